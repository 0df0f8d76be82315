/*
 * Searches one service for a song and lets the user pin a result as its match. Showing the sheet
 * fills the query field and calls runSearch, which starts a search on the model and hands the
 * pending task to follow; follow stores the outcome, rebuilds the rows and refreshes the page and
 * the Search button. The visible page is derived from loading_, searchError_ and candidates_, so a
 * change to them needs showState after it. Searches are numbered from latestSearch_, and an
 * outcome is stored just when its number still equals that counter.
 */
#include "app/sheets/match/manual_match_picker_sheet.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/async/hand_back_runner.h"
#include "app/views/display_prefix.h"
#include "app/views/empty_state_view.h"
#include "app/views/named_colors.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/primary_button.h"
#include "app/views/spinner.h"
#include "app/views/text_styles.h"
#include "app/views/window_placement.h"
#include "core/engine/track_matcher.h"
#include "core/model/music_platform.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr int kPickerSpacing = 16;
constexpr int kSpinnerSide = 28;
constexpr auto kMostCandidates = static_cast<std::size_t>(AppModel::kMatchCandidateLimit);

// Returns an owned string, so a caller may pass a temporary such as `query_->text().toStdString()`
// and keep the result.
std::string trimmed(std::string_view text) {
  return std::string(trimmingWhitespaceAndNewlines(text));
}

// The song's artist and title as shown and searched: trimmed, with a stand-in for an empty one.
QString artistOf(const Track& track) {
  return displayPrefix(track.displayArtist());
}

QString titleOf(const Track& track) {
  return displayPrefix(track.displayTitle());
}

// Built from the same artistOf and titleOf as the first query. It is set once at construction and
// does not follow later queries.
QString subtitleFor(const Track& track) {
  return QStringLiteral("Searching for “") + artistOf(track) + QStringLiteral(" – ") + titleOf(track) +
         QStringLiteral("”. Pinning a match saves it to your library and Match Cache for future syncs.");
}

QLabel* dimmedLabel(const QString& text, const QFont& font, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// One line that leaves out the middle of a text too long for the row, so that a long title never widens
// the sheet and two titles that differ only at their end (an edition, a remaster) still read apart.
ElidedLabel* lineLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  label->setFont(font);
  label->setElideMode(Qt::ElideMiddle);
  label->setFullText(text);
  return label;
}

}  // namespace

// The labels are children of the row, so Qt deletes them with it. The album and its " · " are left
// out together when the album is empty.
MatchCandidateRow::MatchCandidateRow(const PlatformTrackSnapshot& candidate, MatchConfidence confidence,
                                     QWidget* parent)
    : QWidget(parent),
      title_(lineLabel(qText(candidate.title), scaledFont(font(), 1.0, QFont::Medium), this)),
      artist_(lineLabel(candidate.album.empty() ? displayPrefix(candidate.artist)
                                                : displayPrefix(candidate.artist) + QStringLiteral(" · ") +
                                                      displayPrefix(candidate.album),
                        calloutFont(font()), this)),
      match_(dimmedLabel(matchText(confidence), captionFont(font()), this)),
      pin_(new QPushButton(QStringLiteral("Pin Match"), this)) {
  setObjectName(QStringLiteral("candidateRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(12);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  artist_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(title_);
  texts->addWidget(artist_);
  auto* detail = new QHBoxLayout;
  detail->setSpacing(8);
  const QString duration = durationText(candidate.durationMs);
  // Without a length there is no label at all, so the layout keeps no gap for it.
  if (!duration.isEmpty()) {
    duration_ = dimmedLabel(duration, captionFont(font()), this);
    duration_->setObjectName(QStringLiteral("duration"));
    detail->addWidget(duration_);
  }
  // An ISRC that is present but empty counts as none.
  if (candidate.isrc && !candidate.isrc->empty()) {
    isrc_ = dimmedLabel(QStringLiteral("ISRC ") + qText(*candidate.isrc), captionFont(font()), this);
    isrc_->setObjectName(QStringLiteral("isrc"));
    detail->addWidget(isrc_);
  }
  match_->setObjectName(QStringLiteral("matchLabel"));
  // Green takes both steps: the palette entry is set, then the role moves from PlaceholderText to
  // WindowText. Without the second the label would go on drawing in the dimmed colour.
  if (confidence != MatchConfidence::unmatched) {
    QPalette green = match_->palette();
    green.setColor(QPalette::WindowText, NamedColors::green());
    match_->setPalette(green);
    match_->setForegroundRole(QPalette::WindowText);
  }
  detail->addWidget(match_);
  detail->addStretch(1);
  texts->addLayout(detail);
  // The texts take all spare width, so the button keeps its own size and long titles are shortened
  // instead.
  row->addLayout(texts, 1);

  row->addSpacing(8);
  pin_->setObjectName(QStringLiteral("pinMatch"));
  // Qt lets Return press an auto-default button of a dialog, so Return typed in the query field
  // could otherwise pin a candidate.
  pin_->setAutoDefault(false);
  pin_->setFont(calloutFont(pin_->font()));
  makePrimaryButton(*pin_);
  row->addWidget(pin_, 0, Qt::AlignVCenter);
}

// Whole seconds, rounded down: 61000 gives "1:01", 59999 gives "0:59" and 500 gives "0:00".
QString MatchCandidateRow::durationText(std::int64_t durationMs) {
  if (durationMs < 1) return {};
  const std::int64_t minutes = durationMs / 60000;
  const std::int64_t seconds = (durationMs / 1000) % 60;
  return QString::number(minutes) + QLatin1Char(':') +
         QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
}

QString MatchCandidateRow::matchText(MatchConfidence confidence) {
  if (confidence == MatchConfidence::unmatched) return QStringLiteral("Manual Pick");
  return qText(displayName(confidence));
}

// The base class is built first and reads `request` before request_ takes it over by move; the
// body must therefore use request_ and never the parameter.
ManualMatchPickerSheet::ManualMatchPickerSheet(ManualMatchPickerRequest request, AppModel& model,
                                               QWidget* parent)
    : Sheet(kWidth, QStringLiteral("Pick ") + qText(displayName(request.platform)) + QStringLiteral(" Match"),
            subtitleFor(request.track), parent),
      request_(std::move(request)),
      model_(model),
      query_(new QLineEdit(this)),
      search_(new QPushButton(QStringLiteral("Search"), this)),
      results_(new QStackedWidget(this)),
      searchingPage_(new QWidget(results_)),
      failedPage_(new QWidget(results_)),
      searchingLabel_(nullptr),
      list_(new QScrollArea(results_)),
      emptyState_(new EmptyStateView("magnifyingglass", QStringLiteral("No Candidates Found"),
                                     QStringLiteral("Try shortening the query or removing edition/remaster "
                                                    "words."),
                                     {}, results_)) {
  setObjectName(QStringLiteral("manualMatchPickerSheet"));
  layout()->setSpacing(kPickerSpacing);
  const QString platform = qText(displayName(request_.platform));

  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(8);
  query_->setObjectName(QStringLiteral("searchQuery"));
  query_->setPlaceholderText(QStringLiteral("Search query"));
  query_->setClearButtonEnabled(false);
  searchRow->addWidget(query_, 1);
  search_->setObjectName(QStringLiteral("search"));
  search_->setAutoDefault(false);
  searchRow->addWidget(search_);
  content().addLayout(searchRow);

  // The searching page: a spinner over "Searching <Platform>…", centred.
  auto* searching = new QVBoxLayout(searchingPage_);
  searching->setSpacing(10);
  searching->addStretch(1);
  searching->addWidget(new SpinnerView(kSpinnerSide, searchingPage_), 0, Qt::AlignHCenter);
  searchingLabel_ = dimmedLabel(QStringLiteral("Searching ") + platform + QStringLiteral("…"),
                                calloutFont(font()), searchingPage_);
  searchingLabel_->setAlignment(Qt::AlignCenter);
  searching->addWidget(searchingLabel_);
  searching->addStretch(1);

  list_->setObjectName(QStringLiteral("candidateList"));
  // The rows follow the list's width. With no horizontal scroll bar, anything wider would be cut
  // off, which is why the row's long texts are elided.
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  applyPanelListLook(list_);

  results_->setObjectName(QStringLiteral("results"));
  // A fixed height also sets minimumHeight(), which fitResults reads back as the height now in
  // use.
  results_->setFixedHeight(kResultsHeight);
  results_->addWidget(searchingPage_);
  results_->addWidget(list_);
  results_->addWidget(emptyState_);
  results_->addWidget(failedPage_);
  // Under the search row with the error between them.
  belowError().addWidget(results_);

  openSearch_ = addButton(QStringLiteral("Open Search in ") + platform, ButtonRole::other);
  openSearch_->setObjectName(QStringLiteral("openSearch"));
  addButtonSpacer();
  // closeButton() finds this button as the sheet's cancelling one, so the role must stay.
  QPushButton* close = addButton(QStringLiteral("Close"), ButtonRole::cancelling);
  close->setObjectName(QStringLiteral("close"));

  connect(query_, &QLineEdit::textChanged, this, &ManualMatchPickerSheet::updateSearchEnabled);
  // Connected to runSearch directly and not through the button, so Return still searches while the
  // button is disabled.
  connect(query_, &QLineEdit::returnPressed, this, &ManualMatchPickerSheet::runSearch);
  connect(search_, &QPushButton::clicked, this, &ManualMatchPickerSheet::runSearch);
  connect(openSearch_, &QPushButton::clicked, this,
          [this] { model_.openTrack(request_.track, request_.platform); });
  connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

  showState();
  updateSearchEnabled();
}

// The order of the checks matters. While a search runs, candidates_ still holds the earlier
// results, so loading_ comes first; a failure clears candidates_, so the error must be tested
// before emptiness.
ManualMatchPickerSheet::Results ManualMatchPickerSheet::results() const {
  if (loading_) return Results::searching;
  if (searchError_) return Results::failed;
  return candidates_.empty() ? Results::empty : Results::candidates;
}

// Fits the sheet before the base class shows it. fitResults works from minimumHeight(), so it
// comes after fitHeight.
void ManualMatchPickerSheet::setVisible(bool visible) {
  if (visible) {
    ensurePolished();
    fitHeight();
    fitResults();
  }
  Sheet::setVisible(visible);
}

// Qt sends LayoutRequest when the layout's needs change, as when an error appears above the
// results; the results are then fitted again.
bool ManualMatchPickerSheet::event(QEvent* event) {
  const bool handled = Sheet::event(event);
  if (event->type() == QEvent::LayoutRequest) fitResults();
  return handled;
}

// If the rest of the sheet needs 230 and the area less kTitleBarRoom is 450, the results get 220.
// With 300 there they would get 70 and are held at 140; with 1000 they stop at 290.
void ManualMatchPickerSheet::fitResults() {
  const QRect area = screenArea();
  if (!area.isValid()) return;
  // What the sheet needs besides the results, which then take what the area leaves them.
  const int shown = results_->minimumHeight();
  // Taking out the present results height makes this independent of earlier fits, so repeated
  // calls settle on one value.
  const int others = minimumHeight() - shown;
  const int fitted = std::clamp(area.height() - kTitleBarRoom - others, kLeastResultsHeight, kResultsHeight);
  // A new height asks for layout again, which comes back through event(); skipping an unchanged
  // one ends that round.
  if (fitted != shown) results_->setFixedHeight(fitted);
}

// The first showing alone fills the field and searches; showing the sheet again keeps the user's
// query and results. The text must be set before runSearch, which reads it from the field.
void ManualMatchPickerSheet::showEvent(QShowEvent* event) {
  Sheet::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  query_->setText(artistOf(request_.track) + QLatin1Char(' ') + titleOf(request_.track));
  query_->setFocus();
  runSearch();
}

// A blank query returns before any state changes, so the results on show, or a search still
// running, are left alone. A running search is no obstacle: the new one overtakes it.
void ManualMatchPickerSheet::runSearch() {
  const std::string query = trimmed(query_->text().toStdString());
  if (query.empty()) return;
  loading_ = true;
  searchError_.reset();
  // If search 2 starts while search 1 runs, search 1 later finds 1 != 2 and is dropped.
  const std::uint64_t search = ++latestSearch_;
  showState();
  updateSearchEnabled();
  follow(QPointer<ManualMatchPickerSheet>(this), search,
         model_.searchMatchCandidates(query, request_.platform));
}

// Static, with its parameters by value, so that nothing it needs after the wait belongs to the
// sheet. The QPointer turns null when the sheet is destroyed and must be checked before each use
// that follows a wait.
QCoro::Task<> ManualMatchPickerSheet::follow(QPointer<ManualMatchPickerSheet> sheet, std::uint64_t search,
                                             QCoro::Task<std::vector<PlatformTrackSnapshot>> pending) {
  std::vector<PlatformTrackSnapshot> found;
  // Kept until after the checks below, which apply to failed and successful searches alike.
  std::exception_ptr failure;
  try {
    found = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  // Gone with the sheet, or overtaken by a later search.
  if (!sheet) co_return;
  // Counted before the check for an overtaken search, so dropped outcomes count too.
  ++sheet->endedSearches_;
  // Leaves loading_ as it is: the later search either still needs it or has already reset it.
  if (search != sheet->latestSearch_) co_return;
  if (failure) {
    sheet->searchError_ = QString::fromStdString(describeFailure(failure));
    sheet->candidates_.clear();
  } else {
    // Never more rows than the model asks for, whatever the search hands over.
    if (found.size() > kMostCandidates) found.resize(kMostCandidates);
    sheet->candidates_ = std::move(found);
  }
  sheet->loading_ = false;
  // Rows come before showState, so the list page never appears with the rows of an earlier search.
  sheet->rebuildRows();
  sheet->showState();
  sheet->updateSearchEnabled();
}

void ManualMatchPickerSheet::showState() {
  // An empty optional takes the earlier message away, which is how a new search clears it at its
  // start.
  setError(searchError_);
  switch (results()) {
    case Results::searching:
      results_->setCurrentWidget(searchingPage_);
      break;
    case Results::candidates:
      results_->setCurrentWidget(list_);
      break;
    case Results::empty:
      results_->setCurrentWidget(emptyState_);
      break;
    case Results::failed:
      // A search that could not run found nothing to shorten the query for: the error alone.
      results_->setCurrentWidget(failedPage_);
      break;
  }
}

// Replaces the list's content as a whole. rows_ points into the old widget, so it is cleared
// before that widget is deleted; on the first call takeWidget returns null and the delete does
// nothing. Grading does not reorder: rows_[i] belongs to candidates_[i].
void ManualMatchPickerSheet::rebuildRows() {
  rows_.clear();
  delete list_->takeWidget();
  auto* inner = new QWidget(list_);
  inner->setBackgroundRole(QPalette::AlternateBase);
  inner->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  const TrackMatcher matcher(model_.state().durationToleranceMs());
  for (const PlatformTrackSnapshot& candidate : candidates_) {
    const MatchGrade grade = matcher.score(request_.track, candidate, request_.platform);
    auto* row = new MatchCandidateRow(candidate, grade.confidence, inner);
    // The candidate is captured by copy, because a later search replaces candidates_.
    connect(&row->pinButton(), &QPushButton::clicked, this, [this, candidate] {
      model_.pinManualMatch(candidate, request_.track, request_.platform);
      done(QDialog::Accepted);
    });
    column->addWidget(row);
    rows_.push_back(row);
  }
  column->addStretch(1);
  // QScrollArea needs the widget's layout in place before it takes the widget.
  list_->setWidget(inner);
}

// Trims as runSearch does, so the button is off for a query that runSearch would ignore. Call it
// after each change of loading_; edits of the text reach it by signal.
void ManualMatchPickerSheet::updateSearchEnabled() {
  search_->setEnabled(!loading_ && !trimmed(query_->text().toStdString()).empty());
}

}  // namespace mervane
