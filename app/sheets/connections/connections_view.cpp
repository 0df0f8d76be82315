/*
 * Builds a settings page once, in the constructor, and afterwards changes its widgets in place
 * from the model. A control that edits the model hands its call to change(), which runs it and
 * refreshes before returning. The model's own signals take a second path through
 * scheduleRefresh(), which refreshes later. Both end in refresh(), which fills the shared controls
 * and then runs refreshSection() for each service. The widgets in sections_ are created by
 * buildSection() and used by refreshSection(), so the building must come before the first refresh.
 */
#include "app/sheets/connections/connections_view.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/navigation/window_state/command_context.h"
#include "app/sheets/sheet.h"
#include "app/sheets/sync_rule_pickers.h"
#include "app/views/date_text.h"
#include "app/views/flow_layout.h"
#include "app/views/master_badge.h"
#include "app/views/named_colors.h"
#include "app/views/page_form.h"
#include "app/views/plain_text.h"
#include "app/views/status_mark.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "app/words/platform_words.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/engine/drift_report.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

namespace {

// Used by the service footers and by the Credentials row alike, so that both name the credential
// store with the same words.
QString keyring() {
  return QString::fromUtf8(kKeyringName);
}

// A wrapping text in the callout font and the secondary colour.
QLabel* note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel otherwise guesses the format from the content and could render text that looks like
  // markup as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(calloutFont(label->font()));
  // A palette role instead of a fixed colour lets the label follow a change of palette without any
  // work by the page.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Like note(), but on one line in the default font and without text: the callers fill it later,
// from refresh() or showCredentials(). A null parent is used for labels that are then handed to a
// section's row.
QLabel* secondary(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

QPushButton* button(const QString& text, QWidget* parent) {
  auto* push = new QPushButton(text, parent);
  // Inside a QDialog an auto-default button can be pressed by the Enter key, which must not start
  // an import or a wipe here.
  push->setAutoDefault(false);
  return push;
}

// The text depends on whether the service is connected, not on why it isn't: a service in the
// error or needs-setup state gets the same "Sign In…" or "Connect…" as one that was never set up.
// Apple Music has one label for both cases. There is no default case, so a compiler can warn when
// a new platform is left out.
QString accountLabel(MusicPlatform platform, bool connected) {
  switch (platform) {
    case MusicPlatform::appleMusic:
      return QStringLiteral("Cloud API Settings\u2026");
    case MusicPlatform::spotify:
    case MusicPlatform::tidal:
      return connected ? QStringLiteral("Account Settings\u2026") : QStringLiteral("Sign In\u2026");
    case MusicPlatform::youtubeMusic:
      return connected ? QStringLiteral("Connection Settings\u2026") : QStringLiteral("Connect\u2026");
    case MusicPlatform::qobuz:
      return connected ? QStringLiteral("Credentials\u2026") : QStringLiteral("Connect\u2026");
    case MusicPlatform::deezer:
      return connected ? QStringLiteral("Token Settings\u2026") : QStringLiteral("Connect\u2026");
  }
  return {};
}

}  // namespace

// Demo is tested first and overrides the platform's own text, and musicAppAvailable matters for
// Apple Music alone. buildSection() calls this once, so a section keeps the footer that was right
// when the page was built.
QString ConnectionsView::footer(MusicPlatform platform, bool musicAppAvailable, bool demo) {
  if (demo)
    return QStringLiteral("Simulated in Demo mode: changes reach only a simulated ") +
           qText(displayName(platform)) +
           QStringLiteral(" library, never a real account, so Demo mode takes no backups.");
  switch (platform) {
    case MusicPlatform::appleMusic:
      if (!musicAppAvailable) {
        return QStringLiteral("The Music app is not available on ") + QString::fromUtf8(kThisComputer) +
               QStringLiteral(
                   ", so your Apple Music library, Favourite Songs and playlists cannot be read here. "
                   "Optional Apple Music API tokens serve cloud catalog search, and adding catalog tracks "
                   "where the Music app exists.");
      }
      return QStringLiteral(
          "Reads your Mac Music library directly with zero setup, including Favourite Songs and playlists. "
          "Optional Apple Music API tokens allow adding new cloud catalog tracks.");
    case MusicPlatform::spotify:
      // The address is taken from the connector's constant, so the footer can't differ from the
      // redirect URI defined there.
      return QStringLiteral("Uses OAuth 2.0 PKCE via loopback ") + qText(SpotifyConnector::kRedirectURI) +
             QStringLiteral(". Tokens stay in the ") + keyring() +
             QStringLiteral(". Wipe & Overwrite backs up all Spotify tracks and playlists before clearing.");
    case MusicPlatform::youtubeMusic:
      return QStringLiteral(
          "Supports YouTube Music Browser Session (no daily Google Cloud quota) and Google OAuth (YouTube "
          "Data "
          "API v3). Verified backups run automatically before any wipe or sync.");
    case MusicPlatform::tidal:
      return QStringLiteral("Uses Tidal OAuth 2.0 PKCE via loopback ") + qText(TidalConnector::kRedirectURI) +
             QStringLiteral(" or a personal OpenAPI token stored in the ") + keyring() + QStringLiteral(".");
    case MusicPlatform::qobuz:
      return QStringLiteral("Connects via Qobuz App ID and User Auth Token stored securely in your ") +
             keyring() + QStringLiteral(" for Hi-Res track matching and playlist metadata sync.");
    case MusicPlatform::deezer:
      return QStringLiteral("Connects via Deezer OAuth access token stored securely in your ") + keyring() +
             QStringLiteral(" for tracks, favorites, and playlist sync.");
  }
  return {};
}

// Sections appear in the order they are added: the rules, one section per platform in the order of
// kAllMusicPlatforms, then privacy.
ConnectionsView::ConnectionsView(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), form_(new PageForm(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  form_->addSection(buildRules());
  for (const MusicPlatform platform : kAllMusicPlatforms)
    form_->addSection(buildSection(platform));
  form_->addSection(buildPrivacy());
  // The braced list compiles only while all of these signals have the same pointer-to-member type,
  // so a signal with other parameters needs a connect() of its own. The buttons also depend on
  // values such as canSync(), so a model value that refresh() reads needs a signal here to show
  // its changes.
  for (const auto signal :
       {&AppModel::stateChanged, &AppModel::connectionStatesChanged, &AppModel::busyDepthChanged,
        &AppModel::isSyncingChanged, &AppModel::driftCheckRunningChanged, &AppModel::backupStateChanged,
        &AppModel::keyringUnavailableChanged})
    connect(&model_, signal, this, &ConnectionsView::scheduleRefresh);
  // Fills the controls for the first time. It dereferences the pickers, the toggles and the
  // section widgets, so it can't move above the build calls.
  refresh();
}

FormSection* ConnectionsView::buildRules() {
  auto* section = new FormSection(QStringLiteral("Master Library & Sync Rules"));
  // The picker helpers know nothing of this page: they hand their model call to this function,
  // which gives them the same refresh afterwards as the page's own controls.
  const ModelChange changing = [this](const std::function<void()>& call) { change(call); };
  master_ = makeMasterPicker(model_, changing);
  section->addLabelledRow(QStringLiteral("Master Library"), master_);
  conflict_ = makeConflictPicker(model_, changing);
  section->addLabelledRow(QStringLiteral("Conflict Rule"), conflict_);

  // Index 0 is library songs, 1 playlists and 2 favorites. The handler below, flags[] in refresh()
  // and scopeToggle() use the same order, so all of them must change together.
  const QString scopeLabels[] = {QStringLiteral("Sync Library Songs"), QStringLiteral("Sync Playlists"),
                                 QStringLiteral("Sync Favorites & Liked Songs")};
  for (int i = 0; i < 3; ++i) {
    auto* toggle = new QCheckBox;
    scope_[static_cast<std::size_t>(i)] = toggle;
    section->addLabelledRow(scopeLabels[i], toggle);
    connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) {
      // Starts from the model's current scope and replaces one flag, so the other two come from
      // the model and not from their check boxes. With all three on, turning off toggle 1 sends
      // library on, playlists off, favorites on.
      SyncScope scope = model_.state().syncScope;
      (i == 0 ? scope.libraryTracks : i == 1 ? scope.playlists : scope.favorites) = on;
      change([this, scope] { model_.setSyncScope(scope); });
    });
  }

  drift_ = makeDriftSchedulePicker(model_, [this](const std::function<void()>& call) { change(call); });
  section->addLabelledRow(QStringLiteral("Scheduled Drift Checks"), drift_);

  auto* checkRow = new QWidget;
  auto* line = new QHBoxLayout(checkRow);
  line->setContentsMargins(0, 0, 0, 0);
  checkDrift_ = button(QStringLiteral("Check Drift Now"), checkRow);
  line->addWidget(checkDrift_);
  lastChecked_ = note(QString(), checkRow);
  // note() turns wrapping on; here the text shares a line with the button and a stretch, so it is
  // kept on one line.
  lastChecked_->setWordWrap(false);
  line->addWidget(lastChecked_);
  line->addStretch(1);
  section->addRow(checkRow);
  // The refresh inside change() shows what the call altered at once. The check's later progress
  // and its result arrive through the model's signals.
  connect(checkDrift_, &QPushButton::clicked, this,
          [this] { change([this] { model_.checkDriftNow(false); }); });

  section->setFooter(QStringLiteral(
      "The Master library wins conflicts automatically and defines the authoritative songs, playlists, and "
      "favorites when syncing to other services."));
  return section;
}

FormSection* ConnectionsView::buildSection(MusicPlatform platform) {
  // The enumerator's value is the array index, so each platform's value must be below
  // kAllMusicPlatforms.size(). section() and refreshSection() index the same way.
  Section& parts = sections_[static_cast<std::size_t>(platform)];
  auto* section = new FormSection(qText(displayName(platform)));
  parts.box = section;
  section->setObjectName(QStringLiteral("section-") + qText(rawValue(platform)));

  auto* header = new QWidget;
  auto* headerLine = new QHBoxLayout(header);
  headerLine->setContentsMargins(10, 0, 10, 0);
  headerLine->setSpacing(8);
  auto* symbol = new QLabel(header);
  showSymbol(*symbol, symbolName(platform), 16);
  headerLine->addWidget(symbol);
  auto* title = new QLabel(qText(displayName(platform)), header);
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  headerLine->addWidget(title);
  // Each service gets a badge, and refreshSection() shows it on the Master's section alone. Moving
  // the Master thus needs no rebuilding.
  parts.badge = new MasterBadge(true, header);
  headerLine->addWidget(parts.badge);
  headerLine->addStretch(1);
  section->setHeaderWidget(header);

  parts.status = new StatusMark(QString(), QColor());
  section->addLabelledRow(QStringLiteral("Status"), parts.status);
  parts.snapshot = secondary(nullptr);
  // The row is kept besides its value label, so that refreshSection() can hide the title and the
  // value together.
  parts.snapshotRow = section->addLabelledRow(QStringLiteral("Last Snapshot"), parts.snapshot);
  parts.synced = secondary(nullptr);
  parts.syncedRow = section->addLabelledRow(QStringLiteral("Last Synced"), parts.synced);
  parts.masterRow = section->addRow(
      note(QStringLiteral(
               "Marked as Master. During sync, this library populates your other enabled platforms and is "
               "never overwritten automatically."),
           nullptr));
  parts.include = new QCheckBox;
  parts.includeRow = section->addLabelledRow(QStringLiteral("Include in Sync"), parts.include);
  // toggled is also emitted by setChecked(), which is why refreshSection() blocks this box's
  // signals while it fills it.
  connect(parts.include, &QCheckBox::toggled, this, [this, platform](bool on) {
    change([this, platform, on] { model_.setPlatformEnabled(on, platform); });
  });
  parts.mode = new QComboBox;
  // The mode is stored as item data, so neither the handler below nor selectData() depends on the
  // position of an item in the list.
  for (const PlatformSyncMode mode : kAllPlatformSyncModes)
    parts.mode->addItem(qText(displayName(mode)), static_cast<int>(mode));
  parts.modeRow = section->addLabelledRow(QStringLiteral("Sync Mode"), parts.mode);
  // activated is emitted when the user picks an item, not when code sets the index, so setting the
  // mode from the model doesn't come back here as an edit. Picking the item that is already
  // current does emit it.
  connect(parts.mode, &QComboBox::activated, this, [this, platform](int index) {
    const auto mode = static_cast<PlatformSyncMode>(
        sections_[static_cast<std::size_t>(platform)].mode->itemData(index).toInt());
    change([this, platform, mode] { model_.setSyncMode(mode, platform); });
  });
  parts.caption = note(QString(), nullptr);
  parts.captionRow = section->addRow(parts.caption);

  // On a narrow page the buttons go on in a second line, as words wrap; Wipe keeps to the trailing edge.
  auto* actions = new QWidget;
  auto* line = new FlowLayout(actions, 10, 6);
  line->setContentsMargins(0, 4, 0, 4);
  parts.makeMaster = button(QStringLiteral("Make Master"), actions);
  line->addWidget(parts.makeMaster);
  connect(parts.makeMaster, &QPushButton::clicked, this,
          [this, platform] { change([this, platform] { model_.setMasterPlatform(platform); }); });
  parts.importNow = button(QStringLiteral("Import Now"), actions);
  line->addWidget(parts.importNow);
  // The list holds this one platform, so the other services are not read.
  connect(parts.importNow, &QPushButton::clicked, this, [this, platform] {
    change([this, platform] { model_.importLibraries(std::vector<MusicPlatform>{platform}); });
  });
  parts.account = button(QString(), actions);
  line->addWidget(parts.account);
  // This asks the navigator for the sign-in sheet and changes nothing in the model, so it doesn't
  // go through change(). What the sheet later alters reaches the page by the model's signals.
  connect(parts.account, &QPushButton::clicked, this,
          [this, platform] { ui_.setAuthSheetRequest(PlatformAuthSheetRequest::make(platform)); });
  parts.disconnect = button(QStringLiteral("Disconnect"), actions);
  line->addWidget(parts.disconnect);
  connect(parts.disconnect, &QPushButton::clicked, this, [this, platform] {
    change([this, platform] {
      // Apple Music has nothing to disconnect: its button stays hidden, and the empty case keeps
      // the switch complete. The bare return makes the lambda's result void, so each disconnect
      // call returned here must be void too.
      switch (platform) {
        case MusicPlatform::spotify:
          return model_.disconnectSpotify();
        case MusicPlatform::youtubeMusic:
          return model_.disconnectYouTube();
        case MusicPlatform::tidal:
          return model_.disconnectTidal();
        case MusicPlatform::qobuz:
          return model_.disconnectQobuz();
        case MusicPlatform::deezer:
          return model_.disconnectDeezer();
        case MusicPlatform::appleMusic:
          return;
      }
    });
  });
  parts.wipe = button(QStringLiteral("Wipe Library\u2026"), actions);
  QPalette red = parts.wipe->palette();
  // Red while it can be pressed; dimmed like any other button while it cannot.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    red.setColor(group, QPalette::ButtonText, NamedColors::red());
  parts.wipe->setPalette(red);
  parts.wipe->setToolTip(
      QStringLiteral("Back up ") + qText(displayName(platform)) +
      QStringLiteral(" first, then clear all songs, favorites, and user playlists on it."));
  line->addTrailingWidget(parts.wipe, 4);
  // Pressing this deletes nothing: it asks the model to prepare a wipe plan for this one platform,
  // which is then presented for review.
  connect(parts.wipe, &QPushButton::clicked, this,
          [this, platform] { change([this, platform] { model_.prepareWipePlatformPlan(platform); }); });
  section->addRow(actions);
  section->setFooter(footer(platform, model_.musicAppAvailable(), model_.demo()));
  return section;
}

FormSection* ConnectionsView::buildPrivacy() {
  auto* section = new FormSection(QStringLiteral("Safety & Privacy"));
  credentials_ = secondary(nullptr);
  // Needs credentials_ to be set already. refresh() calls it again, because the keyring can become
  // unavailable or return while the page is open; the footer below is chosen once.
  showCredentials();
  section->addLabelledRow(QStringLiteral("Credentials"), credentials_);
  reveal_ = button(QStringLiteral("Show in ") + QString::fromUtf8(kFileManagerName), nullptr);
  section->addLabelledRow(QStringLiteral("Backups & History"), reveal_);
  // Showing the folder alters no value on the page, so no refresh follows.
  connect(reveal_, &QPushButton::clicked, this, [this] { model_.revealBackups(); });
  section->setFooter(
      model_.demo()
          ? QStringLiteral("Demo mode takes no backup before a sync or wipe: its syncs and wipes reach only "
                           "simulated libraries, never a real account.")
          : QStringLiteral(
                "Mervane creates a SHA-256 verified backup of connected libraries before every sync "
                "or wipe so you can roll back any platform from Backups & History."));
  return section;
}

// Demo is tested before the keyring, so a Demo workspace doesn't report a missing keyring that it
// has no use for.
void ConnectionsView::showCredentials() {
  if (model_.demo())
    credentials_->setText(QStringLiteral("None needed: Demo services are simulated"));
  else if (model_.keyringUnavailable())
    credentials_->setText(QStringLiteral("Unavailable: start or unlock a Secret Service keyring"));
  else
    credentials_->setText(QStringLiteral("Stored in the ") + keyring());
}

// The refresh follows even when the model refuses the call and emits no signal. That is what puts
// a control back to the stored value after the user has already moved it.
void ConnectionsView::change(const std::function<void()>& call) {
  call();
  refresh();
}

// Between the model's signal and the queued refresh the page still shows the earlier values. Code
// that needs them current at once has to go through change().
void ConnectionsView::scheduleRefresh() {
  refreshLater_.request();
}

void ConnectionsView::refresh() {
  const AppState& state = model_.state();
  showMaster(*master_, state);
  showConflictPolicy(*conflict_, state);
  const bool flags[] = {state.syncScope.libraryTracks, state.syncScope.playlists, state.syncScope.favorites};
  for (std::size_t i = 0; i < scope_.size(); ++i) {
    // Without the blocker, setChecked() would emit toggled, whose handler writes the scope to the
    // model and refreshes again from inside this loop. It is released at the end of each pass.
    const QSignalBlocker blockToggle(scope_[i]);
    scope_[i]->setChecked(flags[i]);
  }
  showDriftSchedule(*drift_, state);
  // Connections and backups play no part here, unlike for Import and Wipe: with no service
  // connected the button can still be pressed, and the model answers with a status message.
  checkDrift_->setEnabled(model_.busyDepth() == 0 && !model_.isSyncing() && !model_.driftCheckRunning());
  lastChecked_->setVisible(state.lastDriftCheck.has_value());
  if (state.lastDriftCheck)
    lastChecked_->setText(QStringLiteral("Last checked ") + mediumDateShortTime(*state.lastDriftCheck));
  for (const MusicPlatform platform : kAllMusicPlatforms)
    refreshSection(platform);
  showCredentials();
}

void ConnectionsView::refreshSection(MusicPlatform platform) {
  Section& parts = sections_[static_cast<std::size_t>(platform)];
  const AppState& state = model_.state();
  const PlatformSettings settings = state.settings(platform);
  const bool isMaster = state.masterPlatform == platform;
  // A platform missing from the map, for instance before any probe, is treated exactly like one
  // that reported being disconnected.
  const auto found = model_.connectionStates().find(platform);
  const PlatformConnectionState connection =
      found == model_.connectionStates().end() ? PlatformConnectionState::disconnected() : found->second;
  const bool connected = connection.isConnected();

  parts.badge->setVisible(isMaster);
  // Demo replaces the status line whatever the connection state is, but connected keeps its real
  // value and still decides below whether Import and Wipe can be pressed.
  if (model_.demo()) {
    parts.status->set(QStringLiteral("Simulated in Demo"), NamedColors::green());
  } else {
    switch (connection.kind()) {
      case PlatformConnectionState::Kind::connected:
        // A connected service may come without a name: an empty text shows "Connected", while
        // "Dee" shows "Dee".
        parts.status->set(connection.text().empty() ? QStringLiteral("Connected")
                                                    : QString::fromStdString(connection.text()),
                          NamedColors::green());
        break;
      case PlatformConnectionState::Kind::needsSetup:
        parts.status->set(QString::fromStdString(connection.text()), NamedColors::orange());
        break;
      case PlatformConnectionState::Kind::error:
        parts.status->set(QString::fromStdString(connection.text()), NamedColors::red());
        break;
      case PlatformConnectionState::Kind::disconnected:
        parts.status->set(QStringLiteral("Not connected"), palette().color(QPalette::PlaceholderText));
        break;
    }
  }

  const auto snapshot = state.lastSnapshots.find(platform);
  parts.snapshotRow->setVisible(snapshot != state.lastSnapshots.end());
  // Compares the identity of the stored read, not its content. Once the earlier snapshot is
  // destroyed, lock() gives null and can't equal the new pointer, even if the memory address is
  // used again. The weak pointer also lets a replaced snapshot be freed while the page is open.
  if (snapshot != state.lastSnapshots.end() && parts.shownSnapshot.lock() != snapshot->second.shared()) {
    parts.shownSnapshot = snapshot->second.shared();
    const PlatformSnapshot& read = *snapshot->second;
    // Songs and favorites are written with a thousands separator and playlists without: 1234 songs
    // and 1500 playlists read "1,234 songs" and "1500 playlists".
    parts.snapshot->setText(
        groupedCount(read.libraryTrackCount(), "song", "songs") + QStringLiteral(" \u00B7 ") +
        groupedCount(read.favoriteCount(), "favorite", "favorites") + QStringLiteral(" \u00B7 ") +
        plainCount(static_cast<std::int64_t>(read.playlists.size()), "playlist", "playlists"));
  }
  parts.syncedRow->setVisible(settings.lastSyncedAt.has_value());
  if (settings.lastSyncedAt) parts.synced->setText(mediumDateShortTime(*settings.lastSyncedAt));

  // The Master's section shows the note in place of the three rows of sync settings, because it is
  // the source and not a destination.
  parts.masterRow->setVisible(isMaster);
  parts.includeRow->setVisible(!isMaster);
  parts.modeRow->setVisible(!isMaster);
  parts.captionRow->setVisible(!isMaster);
  {
    // The block ends with these braces, so the check box is silent just while it is set from the
    // model.
    const QSignalBlocker blockInclude(parts.include);
    parts.include->setChecked(settings.enabled);
  }
  selectData(*parts.mode, static_cast<int>(settings.syncMode));
  parts.caption->setText(qText(summary(settings.syncMode)));

  // All four conditions must hold: no work in progress, no sync, this service connected and
  // canSync(), which a missing backup turns false. Make Master, the account button and Disconnect
  // are not tied to it and stay enabled during work.
  const bool actionsFree = model_.busyDepth() == 0 && !model_.isSyncing() && connected && model_.canSync();
  parts.makeMaster->setVisible(!isMaster);
  parts.importNow->setEnabled(actionsFree);
  // A connected service's import held back for want of the backup says so.
  parts.importNow->setToolTip(connected ? qText(heldBackForBackup(model_).value_or(std::string()))
                                        : QString());
  parts.wipe->setEnabled(actionsFree);
  parts.account->setVisible(!model_.demo());
  parts.account->setText(accountLabel(platform, connected));
  // Demo has no account to leave, and for Apple Music the click handler would do nothing.
  parts.disconnect->setVisible(!model_.demo() && connected && platform != MusicPlatform::appleMusic);
}

}  // namespace mervane
