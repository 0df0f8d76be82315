/*
 * Chooses the placeholder for a library page and builds the widget that shows one. The two halves
 * meet only in the EmptyState value, so the view knows nothing of routes or the model. It turns
 * that value into labels and buttons once, during construction, and reports a click by passing the
 * button's action to the callback.
 */
#include "app/views/library/empty_state_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"

namespace mervane {

EmptyState EmptyState::forPage(const AppModel& model, const Navigator& ui) {
  const Route& route = ui.route();
  // The typed text goes into the title as it stands: a search for abba on the favorites page gives
  // “No Results for “abba””, not the favorites message.
  if (!ui.query().empty()) {
    return {.symbol = "magnifyingglass",
            .title = QStringLiteral("No Results for \u201C%1\u201D").arg(QString::fromStdString(ui.query())),
            .description = QStringLiteral("Check the spelling or try a new search.")};
  }
  switch (route.kind()) {
    case Route::Kind::playlist:
      return {.symbol = "music.note.list",
              .title = QStringLiteral("Empty Playlist"),
              .description = QStringLiteral(
                  "Drag songs from All Songs onto this playlist in the sidebar, or add a new song."),
              .buttons = {{.text = QStringLiteral("New Song\u2026"), .action = EmptyStateAction::newSong}}};
    case Route::Kind::smartPlaylist: {
      EmptyState state{
          .symbol = "gearshape.2",
          .title = QStringLiteral("No Matching Songs"),
          .description = QStringLiteral("No songs currently match the rules for this smart playlist.")};
      // The button depends on the lookup by the route's id; the title and description do not.
      if (model.smartPlaylist(route.id()))
        state.buttons.push_back(
            {.text = QStringLiteral("Edit Rules\u2026"), .action = EmptyStateAction::editRules});
      return state;
    }
    case Route::Kind::favorites:
      return {.symbol = "heart",
              .title = QStringLiteral("No Favorites"),
              .description = QStringLiteral(
                  "Import your libraries or mark songs as favorites to sync them across platforms.")};
    case Route::Kind::duplicates:
      return {.symbol = "checkmark.circle",
              .title = QStringLiteral("No Duplicates"),
              .description = QStringLiteral("No duplicate songs were found in your working library.")};
    default:
      break;
  }
  EmptyState state{.symbol = "music.note", .title = QStringLiteral("No Songs Yet")};
  // Decides both the description and the first button: importing when the model can sync, the
  // Setup Guide when it cannot.
  if (model.canSync()) {
    state.description =
        QStringLiteral("Import your Apple Music, Spotify, or YouTube Music library to start syncing.");
    state.buttons.push_back({.text = QStringLiteral("Import Libraries"),
                             .action = EmptyStateAction::importLibraries,
                             .enabled = model.busyDepth() == 0 && !model.isSyncing()});
  } else {
    state.description = QStringLiteral(
        "Follow the Setup Guide to create your first verified backup and import your Master library.");
    state.buttons.push_back(
        {.text = QStringLiteral("Open Setup Guide"), .action = EmptyStateAction::openSetupGuide});
  }
  state.buttons.push_back(
      {.text = QStringLiteral("Connections & Master"), .action = EmptyStateAction::openConnections});
  return state;
}

// Reads state only while constructing and copies onAction into each button's handler, so neither
// argument has to outlive the call. If state has buttons, onAction must hold a function: calling
// an empty std::function throws std::bad_function_call.
EmptyStateView::EmptyStateView(const EmptyState& state, std::function<void(EmptyStateAction)> onAction,
                               QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // Together with the equal stretch at the end, this centers the content vertically.
  column->addStretch(1);
  auto* icon = new QLabel(this);
  // The color is read from the palette once, here, while the description below names a palette
  // role and so follows later palette changes.
  icon->setPixmap(symbolIcon(state.symbol, palette().color(QPalette::PlaceholderText)).pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* title = new QLabel(this);
  // The title can contain the user's search text. Left to guess the format, QLabel could render
  // typed markup such as <b> instead of showing it.
  title->setTextFormat(Qt::PlainText);
  title->setText(state.title);
  title->setAlignment(Qt::AlignCenter);
  QFont font = title->font();
  // Scaled from the label's own font, so it follows the application's font size: 10 pt becomes 13
  // pt.
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title);
  auto* description = new QLabel(this);
  description->setTextFormat(Qt::PlainText);
  description->setText(state.description);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  description->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(description);
  // Without buttons no row is added, so the column gets no extra spacing for it.
  if (!state.buttons.empty()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const EmptyState::Button& button : state.buttons) {
      // QPushButton takes a single ampersand as a shortcut marker, which matters for a text such
      // as “Connections & Master”.
      auto* push = new QPushButton(withLiteralAmpersands(button.text), this);
      push->setEnabled(button.enabled);
      // The action is captured by value because button refers into the caller's state, which may
      // be gone by the time of the click.
      connect(push, &QPushButton::clicked, this, [onAction, action = button.action] { onAction(action); });
      row->addWidget(push);
    }
    row->addStretch(1);
    column->addLayout(row);
  }
  column->addStretch(1);
}

}  // namespace mervane
