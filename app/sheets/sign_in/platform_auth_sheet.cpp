/*
 * Builds and runs the sign-in sheet of one music platform. The constructor lays out that
 * platform's form only, and each showing refills it from the model's saved settings. Edits lead to
 * `updatePrimary()`, which takes the confirming button's label and state from `primary()`; a click
 * goes through `runPrimary()` either to a save done on the spot or to a cancellable task.
 * `follow()` awaits the task and then closes the sheet or shows the failure. The stop source in
 * `task_` links them: closing, hiding or destroying the sheet, or a successful save, asks the
 * running task to stop.
 */
#include "app/sheets/sign_in/platform_auth_sheet.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/async/hand_back_runner.h"
#include "app/model/app_model.h"
#include "app/views/plain_text.h"
#include "app/views/segment_button.h"
#include "app/views/spinner.h"
#include "app/views/text_styles.h"
#include "app/words/platform_words.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"

namespace mervane {

namespace {

// A field this platform's form does not have reads as empty. The text is not trimmed here; callers
// that want it trimmed do so themselves.
std::string text(const QLineEdit* field) {
  return field ? field->text().toStdString() : std::string();
}

// Spaces alone count as blank, and so does a field that was never built, which lets `primary()`
// test fields without null checks.
bool blank(const QLineEdit* field) {
  return !field || field->text().trimmed().isEmpty();
}

// `lead` has to end with a space: "Tokens stay in " becomes "Tokens stay in your ", then the
// keyring's name and a full stop.
QString inKeyring(const char* lead) {
  return QString::fromUtf8(lead) + QStringLiteral("your ") + QString::fromUtf8(kKeyringName) +
         QStringLiteral(".");
}

// Instruction text: callout, dimmed; words between backquotes in a monospaced font, one line per line of
// `plain`. Built from the escaped text, so nothing in it is read as markup.
QLabel* instructions(const QString& plain, QWidget* parent) {
  QString html;
  const QStringList lines = plain.split(QLatin1Char('\n'));
  for (qsizetype l = 0; l < lines.size(); ++l) {
    if (l > 0) html += QStringLiteral("<br>");
    const QStringList parts = lines[l].split(QLatin1Char('`'));
    // Splitting at backquotes puts the quoted words at odd positions: "a `b` c" gives "a ", "b"
    // and " c", and only position 1 becomes code. Quotes are paired within a line, so one left
    // open cannot reach into the next line.
    for (qsizetype p = 0; p < parts.size(); ++p) {
      // Escaped after the split and before the tags go in, so the tags added here are the only
      // markup in the result.
      const QString escaped = parts[p].toHtmlEscaped();
      html += p % 2 == 1 ? QStringLiteral("<code>") + escaped + QStringLiteral("</code>") : escaped;
    }
  }
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setOpenExternalLinks(false);
  label->setText(html);
  label->setWordWrap(true);
  label->setFont(calloutFont(label->font()));
  label->setForegroundRole(QPalette::PlaceholderText);
  // The accessible name is the plain wording, with neither tags nor backquotes to be read aloud.
  label->setAccessibleName(QString(plain).remove(QLatin1Char('`')));
  return label;
}

// A sign-in page's address in full, selectable, wrapped anywhere (an address has no spaces to wrap at) and
// as tall as its lines need.
class WrappedAddress final : public QTextEdit {
 public:
  WrappedAddress(const QString& address, const QFont& font, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("signInAddress"));
    setFont(font);
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves the focus on to the next control instead of being kept by the text.
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both scroll bars off, lines beyond the widget's height could not be reached by a bar,
    // so the row depends on `heightForWidth()` to make room for all of them.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    // The row's fill shows through.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    viewport()->setAutoFillBackground(false);
    // Without its margin the text lines up with the row's own inset, and the height below is that
    // of the lines alone.
    document()->setDocumentMargin(0);
    setPlainText(address);
    // Preferred rather than fixed: a fixed height would be the height at the hint's width, not at the
    // width the row gives.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  // Layouts may ask about widths they never apply, so the lines are counted on a clone and the
  // shown document keeps its wrapping. Margin, font and wrap option are set on the clone to make
  // it break lines as the shown one does. The height is rounded up, 50.4 to 51, so the last line
  // is not cut.
  int heightForWidth(int width) const override {
    const std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDocumentMargin(document()->documentMargin());
    laidOut->setDefaultFont(document()->defaultFont());
    laidOut->setDefaultTextOption(document()->defaultTextOption());
    laidOut->setTextWidth(width - frameWidth() * 2);
    return static_cast<int>(std::ceil(laidOut->size().height())) + frameWidth() * 2;
  }
  // Forty average characters is only a preferred width; the height comes from the same calculation
  // the layout uses, so the two agree.
  QSize sizeHint() const override {
    const int width = fontMetrics().averageCharWidth() * 40;
    return {width, heightForWidth(width)};
  }
  // A single line of ten characters, so that a long address does not force the sheet to be wide or
  // tall.
  QSize minimumSizeHint() const override {
    return {fontMetrics().averageCharWidth() * 10, fontMetrics().height()};
  }

 protected:
  // The base class wraps the text to the new size first. Only a change of width asks for a new
  // layout: the layout answers with a new height, and reacting to that as well would ask again for
  // nothing.
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    // Another width takes another number of lines.
    if (event->oldSize().width() != event->size().width()) updateGeometry();
  }
};

// An address on a faint rounded fill, selectable, in a monospaced font, with "Copy" at the trailing edge
// putting exactly the address on the clipboard. A redirect address keeps to one line; a sign-in page's
// address, far longer, wraps.
class AddressRow final : public QWidget {
 public:
  enum class Kind { redirect, signInPage };

  AddressRow(std::string_view address, Kind kind, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font may come in another size, so it takes the row's own to match the
    // text around it.
    mono.setPointSizeF(font().pointSizeF());
    if (kind == Kind::redirect) {
      setObjectName(QStringLiteral("redirectRow"));
      auto* label = new QLabel(qText(address), this);
      label->setObjectName(QStringLiteral("redirectAddress"));
      label->setTextFormat(Qt::PlainText);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      label->setFont(mono);
      row->addWidget(label);
      // Takes the spare width, so the one-line address stays at its natural size on the left and
      // "Copy" at the far end. The wrapping address instead gets the spare width itself, through
      // its stretch factor.
      row->addStretch(1);
    } else {
      setObjectName(QStringLiteral("signInAddressRow"));
      row->addWidget(new WrappedAddress(qText(address), mono, this), 1);
    }
    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return would then click
    // "Copy" while it has the focus.
    copy_->setAutoDefault(false);
    // Beside an address of several lines the button stays level with the first one.
    row->addWidget(copy_, 0, kind == Kind::redirect ? Qt::Alignment() : Qt::AlignTop);
    // The handler keeps its own copy of the address, so it does not depend on how long the
    // caller's `string_view` stays valid.
    connect(copy_, &QPushButton::clicked, this, [address = qText(address)] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      clipboard->setText(address);
    });
  }

  QPushButton* copyButton() const { return copy_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Text);
    // Six percent of the text colour gives a slight darkening on a light palette and a slight
    // lightening on a dark one, with no colour fixed here.
    fill.setAlphaF(0.06);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
  }

 private:
  QPushButton* copy_;
};

// The grid has no parent yet; the layout it is added to takes it over. `addField()` counts its
// items to find the next row, so nothing else should be put into it.
QGridLayout* fieldGrid(int rowSpacing = 10) {
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(rowSpacing);
  return grid;
}

// How a task's failure reads: the message of the program's errors, the system's description otherwise.
QString messageOf(const std::exception_ptr& failure) {
  return QString::fromStdString(describeFailure(failure));
}

}  // namespace

// The order matters. The form comes first, because the search for line edits below connects only
// those that exist by then; the spinner and the buttons come before the last `updatePrimary()`,
// which writes to them.
PlatformAuthSheet::PlatformAuthSheet(MusicPlatform platform, AppModel& model, QWidget* parent)
    : Sheet(kWidth, qText(displayName(platform)), std::nullopt, parent), platform_(platform), model_(model) {
  setObjectName(QStringLiteral("platformAuthSheet"));
  switch (platform) {
    case MusicPlatform::appleMusic:
      buildAppleMusic();
      break;
    case MusicPlatform::spotify:
      buildSpotify();
      break;
    case MusicPlatform::youtubeMusic:
      buildYouTubeMusic();
      break;
    case MusicPlatform::tidal:
      buildTidal();
      break;
    case MusicPlatform::qobuz:
      buildQobuz();
      break;
    case MusicPlatform::deezer:
      buildDeezer();
      break;
  }
  // Keeps the form at the top when the sheet has height to spare. It must stay the last item of
  // the content, since `showPageNotice()` inserts just before the last one.
  content().addStretch(1);

  spinner_ = new SpinnerView(16, this);
  spinner_->setObjectName(QStringLiteral("signInSpinner"));
  spinner_->hide();
  addButtonRowWidget(spinner_);
  addButtonSpacer();
  QPushButton* close = addButton(QStringLiteral("Close"), ButtonRole::cancelling);
  // Created without a text: its label depends on the platform and on what is typed, and
  // `updatePrimary()` fills it in.
  QPushButton* primaryButton = addButton(QString(), ButtonRole::confirming);
  // Escape and the window's close button arrive here too, since the base class turns them into a
  // click on the cancelling button. The task is asked to stop before the sheet closes.
  connect(close, &QPushButton::clicked, this, [this] {
    stopTask();
    done(QDialog::Rejected);
  });
  connect(primaryButton, &QPushButton::clicked, this, &PlatformAuthSheet::runPrimary);
  for (QLineEdit* field : findChildren<QLineEdit*>())
    connect(field, &QLineEdit::textChanged, this, &PlatformAuthSheet::updatePrimary);
  updatePrimary();
}

// A task can outlast the sheet. It is asked to stop here, and `follow()` finds its pointer to the
// sheet null and touches nothing.
PlatformAuthSheet::~PlatformAuthSheet() {
  stopTask();
}

QLineEdit* PlatformAuthSheet::addField(QGridLayout& grid, const QString& label, const QString& placeholder,
                                       bool secure, int width) {
  // Each field adds two items, a label and an edit, so half the count is the next free row: with
  // two fields in place the count is 4 and the third goes to row 2.
  const int row = grid.count() / 2;
  auto* title = new QLabel(label, this);
  title->setTextFormat(Qt::PlainText);
  auto* field = new QLineEdit(this);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(label);
  title->setBuddy(field);
  if (secure) field->setEchoMode(QLineEdit::Password);
  if (width > 0) field->setFixedWidth(width);
  grid.addWidget(title, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  // A fixed-width field keeps to the left of its cell; one with width 0 fills the column, which
  // takes all spare width.
  grid.addWidget(field, row, 1, width > 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment());
  grid.setColumnStretch(1, 1);
  return field;
}

// The subtitle depends on whether the Music app is available on this computer, because that
// decides what works without tokens. The fields are the same in both cases.
void PlatformAuthSheet::buildAppleMusic() {
  setHeader(
      QStringLiteral("Apple Music Cloud API (Optional)"),
      model_.musicAppAvailable()
          ? QStringLiteral("Local macOS Music.app reading, favorites, and playlists already work with zero "
                           "setup. Add Apple Music API tokens only if you want Mervane to search and add "
                           "new cloud catalog songs into Apple Music.")
          : QStringLiteral("The Music app is not available on ") + QString::fromUtf8(kThisComputer) +
                QStringLiteral(", so your Apple Music library, favorites, and playlists cannot be read "
                               "here. Add Apple Music API tokens if you want Mervane to search the cloud "
                               "catalog; adding catalog songs into Apple Music needs the Music app."));
  QGridLayout* grid = fieldGrid();
  appleDevToken_ =
      addField(*grid, QStringLiteral("Developer Token"), QStringLiteral("JWT Developer Token"), true);
  appleUserToken_ =
      addField(*grid, QStringLiteral("Music User Token"), QStringLiteral("Music-User-Token"), true);
  appleStorefront_ = addField(*grid, QStringLiteral("Storefront"), QStringLiteral("us"), false, 90);
  content().addLayout(grid);
  clearTokens_ = new QPushButton(QStringLiteral("Clear Saved Cloud API Tokens"), this);
  // Return must not be able to wipe the saved tokens just because this button has the focus.
  clearTokens_->setAutoDefault(false);
  clearTokens_->setObjectName(QStringLiteral("destructive"));
  QPalette red = clearTokens_->palette();
  red.setColor(QPalette::ButtonText, QColor(0xE0, 0x3A, 0x3A));
  clearTokens_->setPalette(red);
  // Stays hidden until `loadInitialValues()` finds saved credentials to clear.
  clearTokens_->hide();
  auto* row = new QHBoxLayout;
  row->addWidget(clearTokens_);
  row->addStretch(1);
  content().addLayout(row);
  // Clears at once, without asking again, and closes the sheet as accepted, just as a successful
  // save does.
  connect(clearTokens_, &QPushButton::clicked, this, [this] {
    model_.clearAppleMusicWebAPI();
    stopTask();
    done(QDialog::Accepted);
  });
}

void PlatformAuthSheet::buildSpotify() {
  setHeader(QStringLiteral("Connect Spotify"),
            inKeyring("Uses OAuth 2.0 PKCE with no client secret required. Tokens are stored in "));
  content().addWidget(
      instructions(QStringLiteral("1. Open https://developer.spotify.com/dashboard and create an app.\n"
                                  "2. Add this Redirect URI in your Spotify app settings:"),
                   this));
  // The address comes from the connector's own constant instead of being typed again here. OAuth
  // compares redirect addresses exactly, so the one the user registers must not differ from it by
  // even a character.
  auto* redirect = new AddressRow(SpotifyConnector::kRedirectURI, AddressRow::Kind::redirect, this);
  copy_ = redirect->copyButton();
  content().addWidget(redirect);
  QGridLayout* grid = fieldGrid();
  spotifyClientID_ = addField(*grid, QStringLiteral("Client ID"), QStringLiteral("Spotify Client ID"), false);
  content().addLayout(grid);
}

// Both ways of signing in are built here, each in a widget of its own, and `setYTMode()` shows one
// of them. Text typed in one part therefore survives a switch to the other and back.
void PlatformAuthSheet::buildYouTubeMusic() {
  setHeader(QStringLiteral("Connect YouTube Music"),
            QStringLiteral("Browser Session gives full YouTube Music access without Google Cloud daily quota "
                           "limits. Google OAuth uses the official YouTube Data API."));
  auto* picker = new QWidget(this);
  picker->setObjectName(QStringLiteral("ytModePicker"));
  picker->setAccessibleName(QStringLiteral("Mode"));
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  for (const YouTubeAuthMode mode : kAllYouTubeAuthModes) {
    auto* segment = new SegmentButton(qText(displayName(mode)), picker);
    segments->addWidget(segment);
    (mode == YouTubeAuthMode::oauth ? oauthMode_ : sessionMode_) = segment;
    // The comparison has to come before `setYTMode()`, which overwrites `ytMode_`. Clicking the
    // mode already chosen keeps its error, but still sets the checked state of both segments
    // again.
    connect(segment, &QPushButton::clicked, this, [this, mode] {
      // An error belongs to the way of signing in that gave it.
      if (mode != ytMode_) setError(std::nullopt);
      setYTMode(mode);
    });
  }
  content().addWidget(picker);

  sessionPart_ = new QWidget(this);
  auto* session = new QVBoxLayout(sessionPart_);
  session->setContentsMargins(0, 0, 0, 0);
  session->setSpacing(14);
  session->addWidget(instructions(
      QStringLiteral("1. Open music.youtube.com in your browser while signed in.\n"
                     "2. Open DevTools > Network, click a request to `browse`, and copy the full `cookie` "
                     "request header (must include `SAPISID` or `__Secure-3PAPISID`)."),
      sessionPart_));
  auto* cookie = new QVBoxLayout;
  cookie->setSpacing(6);
  auto* cookieLabel = new QLabel(QStringLiteral("Cookie Header"), sessionPart_);
  cookieLabel->setFont(calloutFont(cookieLabel->font()));
  cookieLabel->setForegroundRole(QPalette::PlaceholderText);
  cookie->addWidget(cookieLabel);
  ytCookie_ = new QLineEdit(sessionPart_);
  ytCookie_->setEchoMode(QLineEdit::Password);
  ytCookie_->setAccessibleName(QStringLiteral("Cookie Header"));
  cookieLabel->setBuddy(ytCookie_);
  cookie->addWidget(ytCookie_);
  session->addLayout(cookie);
  QGridLayout* sessionGrid = fieldGrid(8);
  ytAuthUser_ = addField(*sessionGrid, QStringLiteral("Auth User Index"), QStringLiteral("0"), false, 80);
  ytAuthUser_->setText(QStringLiteral("0"));
  // One row: its label keeps to the leading edge.
  sessionGrid->itemAtPosition(0, 0)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Adding the grid to this layout also moves its fields from the sheet into `sessionPart_`, which
  // is why hiding the part hides them.
  session->addLayout(sessionGrid);
  content().addWidget(sessionPart_);

  oauthPart_ = new QWidget(this);
  auto* oauth = new QVBoxLayout(oauthPart_);
  oauth->setContentsMargins(0, 0, 0, 0);
  oauth->setSpacing(14);
  oauth->addWidget(
      instructions(QStringLiteral("Add this Redirect URI to your Google Cloud OAuth Desktop / Web "
                                  "client (with YouTube Data API v3 enabled):"),
                   oauthPart_));
  auto* redirect =
      new AddressRow(YouTubeMusicConnector::kRedirectURI, AddressRow::Kind::redirect, oauthPart_);
  // Kept apart from `copy_` because `copyButton()` offers it only while the OAuth part is the one
  // shown.
  oauthCopy_ = redirect->copyButton();
  oauth->addWidget(redirect);
  QGridLayout* oauthGrid = fieldGrid();
  ytClientID_ =
      addField(*oauthGrid, QStringLiteral("Client ID"), QStringLiteral("Google OAuth Client ID"), false);
  ytClientSecret_ = addField(*oauthGrid, QStringLiteral("Client Secret"),
                             QStringLiteral("Optional for Desktop clients"), true);
  oauth->addLayout(oauthGrid);
  content().addWidget(oauthPart_);
  // Runs last because it shows or hides both parts. The choice holds only until the sheet is
  // shown, when the stored mode replaces it.
  setYTMode(YouTubeAuthMode::webSession);
}

// One form serves two ways in. A token, once typed, takes precedence: `primary()` then offers to
// save it, and the client ID alone starts the browser sign-in.
void PlatformAuthSheet::buildTidal() {
  setHeader(
      QStringLiteral("Connect Tidal"),
      inKeyring("Sign in with Tidal OAuth 2.0 PKCE or paste an OpenAPI Bearer token. Credentials stay in "));
  auto* redirect = new AddressRow(TidalConnector::kRedirectURI, AddressRow::Kind::redirect, this);
  copy_ = redirect->copyButton();
  content().addWidget(redirect);
  QGridLayout* grid = fieldGrid();
  tidalClientID_ =
      addField(*grid, QStringLiteral("Client ID"), QStringLiteral("Tidal Developer Client ID"), false);
  tidalAccessToken_ =
      addField(*grid, QStringLiteral("Or Access Token"), QStringLiteral("Optional Bearer token"), true);
  content().addLayout(grid);
}

void PlatformAuthSheet::buildQobuz() {
  setHeader(QStringLiteral("Connect Qobuz"),
            inKeyring("Enter your Qobuz App ID and User Auth Token. Both are stored in "));
  QGridLayout* grid = fieldGrid();
  qobuzAppID_ = addField(*grid, QStringLiteral("App ID"), QStringLiteral("Qobuz App ID"), false);
  qobuzAuthToken_ =
      addField(*grid, QStringLiteral("User Auth Token"), QStringLiteral("X-User-Auth-Token"), true);
  content().addLayout(grid);
}

void PlatformAuthSheet::buildDeezer() {
  setHeader(QStringLiteral("Connect Deezer"),
            inKeyring("Enter a Deezer OAuth access token with manage_library and basic_access permissions. "
                      "Tokens stay in "));
  QGridLayout* grid = fieldGrid();
  deezerAccessToken_ =
      addField(*grid, QStringLiteral("Access Token"), QStringLiteral("Deezer OAuth access_token"), true);
  content().addLayout(grid);
}

QPushButton* PlatformAuthSheet::modeButton(YouTubeAuthMode mode) const {
  return mode == YouTubeAuthMode::oauth ? oauthMode_ : sessionMode_;
}

// Null in the session mode, which has no redirect address to copy. On the other platforms it is
// `copy_`, which only the Spotify and Tidal forms set.
QPushButton* PlatformAuthSheet::copyButton() const {
  if (platform_ == MusicPlatform::youtubeMusic)
    return ytMode_ == YouTubeAuthMode::oauth ? oauthCopy_ : nullptr;
  return copy_;
}

// `loadInitialValues()` calls this on every platform. Where there are no YouTube parts, the mode
// is recorded and nothing else happens.
void PlatformAuthSheet::setYTMode(YouTubeAuthMode mode) {
  ytMode_ = mode;
  if (!sessionPart_) return;
  oauthMode_->setChecked(mode == YouTubeAuthMode::oauth);
  sessionMode_->setChecked(mode == YouTubeAuthMode::webSession);
  sessionPart_->setVisible(mode == YouTubeAuthMode::webSession);
  oauthPart_->setVisible(mode == YouTubeAuthMode::oauth);
  // The mode decides both the button's label and which field has to be filled, so switching can
  // enable or disable the button without any typing.
  updatePrimary();
}

void PlatformAuthSheet::showEvent(QShowEvent* event) {
  // A window coming back from being minimised keeps what was typed, and where.
  if (!event->spontaneous()) {
    // Loading comes before the focus, since the stored YouTube mode decides which field is first,
    // and before the base class places the sheet, so that it is placed with the form as it will
    // appear.
    loadInitialValues();
    if (QLineEdit* field = firstField()) field->setFocus(Qt::OtherFocusReason);
  }
  Sheet::showEvent(event);
}

QLineEdit* PlatformAuthSheet::firstField() const {
  switch (platform_) {
    case MusicPlatform::appleMusic:
      return appleDevToken_;
    case MusicPlatform::spotify:
      return spotifyClientID_;
    case MusicPlatform::youtubeMusic:
      return ytMode_ == YouTubeAuthMode::webSession ? ytCookie_ : ytClientID_;
    case MusicPlatform::tidal:
      return tidalClientID_;
    case MusicPlatform::qobuz:
      return qobuzAppID_;
    case MusicPlatform::deezer:
      return deezerAccessToken_;
  }
  return nullptr;
}

// Minimising gives a spontaneous event and leaves a sign-in running while the user is in the
// browser. A hide from within the program, such as closing the sheet, stops it.
void PlatformAuthSheet::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) stopTask();
  Sheet::hideEvent(event);
}

void PlatformAuthSheet::loadInitialValues() {
  const AppState& state = model_.state();
  // Does nothing for a field that was not built, so the calls below can name the fields of all
  // platforms whichever form this is.
  const auto put = [](QLineEdit* field, const std::string& value) {
    if (field) field->setText(QString::fromStdString(value));
  };
  // A sheet shown again starts afresh: what was typed and the message of an earlier showing go.
  for (QLineEdit* field :
       {ytCookie_, appleDevToken_, appleUserToken_, tidalAccessToken_, qobuzAuthToken_, deezerAccessToken_})
    put(field, std::string());
  put(ytAuthUser_, "0");
  setError(std::nullopt);
  removePageNotice();
  // Client IDs, the storefront and the app ID come back from the settings, while the tokens and
  // the cookie emptied above have to be entered anew.
  put(spotifyClientID_, state.settings(MusicPlatform::spotify).spotifyClientID);
  const PlatformSettings youtube = state.settings(MusicPlatform::youtubeMusic);
  put(ytClientID_, youtube.youtubeClientID);
  // The argument would be evaluated before `put` could see a null field, so this test keeps the
  // stored secret from being looked up for the other platforms.
  if (ytClientSecret_) put(ytClientSecret_, model_.storedYouTubeClientSecret());
  put(appleStorefront_, state.settings(MusicPlatform::appleMusic).appleMusicStorefront);
  put(tidalClientID_, state.settings(MusicPlatform::tidal).tidalClientID);
  put(qobuzAppID_, state.settings(MusicPlatform::qobuz).qobuzAppID);
  setYTMode(youtube.youtubeAuthMode);
  if (clearTokens_) clearTokens_->setVisible(model_.hasAppleMusicWebAPICredentials());
  // Setting a field to the text it already has sends no change signal, so the button is brought up
  // to date explicitly.
  updatePrimary();
}

// The one place that decides what the confirming button says, how it acts and whether it is
// enabled. Tasks also require that none is running; saves do not, so a Tidal token typed during a
// browser sign-in can still be saved, and that save then stops the sign-in.
PlatformAuthSheet::Primary PlatformAuthSheet::primary() const {
  switch (platform_) {
    case MusicPlatform::appleMusic:
      // Both tokens are needed. The storefront may be left empty without disabling the button.
      return {QStringLiteral("Save Cloud API Tokens"), ActionKind::immediate,
              !blank(appleDevToken_) && !blank(appleUserToken_)};
    case MusicPlatform::spotify:
      return {QStringLiteral("Sign In with Spotify"), ActionKind::task,
              !working_ && !blank(spotifyClientID_)};
    case MusicPlatform::youtubeMusic:
      if (ytMode_ == YouTubeAuthMode::webSession)
        return {QStringLiteral("Save Session"), ActionKind::immediate, !blank(ytCookie_)};
      return {QStringLiteral("Sign In with Google"), ActionKind::task, !working_ && !blank(ytClientID_)};
    case MusicPlatform::tidal:
      if (!blank(tidalAccessToken_)) return {QStringLiteral("Save Token"), ActionKind::immediate, true};
      return {QStringLiteral("Sign In with Tidal"), ActionKind::task, !working_ && !blank(tidalClientID_)};
    case MusicPlatform::qobuz:
      return {QStringLiteral("Save Credentials"), ActionKind::immediate,
              !blank(qobuzAppID_) && !blank(qobuzAuthToken_)};
    case MusicPlatform::deezer:
      return {QStringLiteral("Connect Deezer"), ActionKind::task, !working_ && !blank(deezerAccessToken_)};
  }
  return {};
}

void PlatformAuthSheet::updatePrimary() {
  QPushButton* button = primaryButton();
  // `buildYouTubeMusic()` gets here through `setYTMode()` before the constructor has made the
  // buttons and the spinner. Returning on a null button also keeps `spinner_` from being used too
  // early.
  if (!button) return;
  const Primary now = primary();
  button->setText(now.label);
  button->setEnabled(now.enabled);
  spinner_->setVisible(working_);
}

void PlatformAuthSheet::runPrimary() {
  // Tested again here, so the conditions hold for a call that does not come from a click on the
  // enabled button.
  if (!primary().enabled) return;
  switch (platform_) {
    case MusicPlatform::appleMusic:
      return runImmediate([this] {
        model_.saveAppleMusicWebAPI(appleDevToken_->text().trimmed().toStdString(),
                                    appleUserToken_->text().trimmed().toStdString(), text(appleStorefront_));
      });
    case MusicPlatform::spotify:
      // The client ID is copied when the button is clicked, so typing while the sign-in runs does
      // not change what it uses.
      return runTask(
          [this, id = text(spotifyClientID_)](std::stop_token stop, PageReport page) {
            return model_.signInSpotify(id, std::move(page), stop);
          },
          true);
    case MusicPlatform::youtubeMusic:
      if (ytMode_ == YouTubeAuthMode::webSession) {
        return runImmediate([this] {
          // A pasted header may carry line breaks; the header is one line.
          QString cookie = ytCookie_->text();
          cookie.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
          model_.saveYouTubeWebSession(cookie.toStdString(), text(ytAuthUser_));
        });
      }
      return runTask(
          [this, id = text(ytClientID_), secret = text(ytClientSecret_)](std::stop_token stop,
                                                                         PageReport page) {
            return model_.signInYouTubeOAuth(id, secret, std::move(page), stop);
          },
          true);
    case MusicPlatform::tidal:
      // The same test as in `primary()`, in the same order, so what runs is what the button's
      // label promised.
      if (!blank(tidalAccessToken_))
        return runImmediate([this] { model_.saveTidalToken(text(tidalClientID_), text(tidalAccessToken_)); });
      return runTask(
          [this, id = text(tidalClientID_)](std::stop_token stop, PageReport page) {
            return model_.signInTidal(id, std::move(page), stop);
          },
          true);
    case MusicPlatform::qobuz:
      return runImmediate([this] { model_.saveQobuzCredentials(text(qobuzAppID_), text(qobuzAuthToken_)); });
    case MusicPlatform::deezer:
      // No browser page is involved, so the page report goes unused. The final `false` means that
      // even a cancellation is shown as an error, unlike in the browser sign-ins.
      return runTask([this, token = text(deezerAccessToken_)](
                         std::stop_token stop, PageReport) { return model_.saveDeezerToken(token, stop); },
                     false);
  }
}

// A throwing operation leaves the sheet open with its message and the typed text in place, and a
// sign-in already running goes on. Only after a success is that task stopped and the sheet closed.
void PlatformAuthSheet::runImmediate(const std::function<void()>& operation) {
  setError(std::nullopt);
  try {
    operation();
  } catch (...) {
    setError(messageOf(std::current_exception()));
    return;
  }
  stopTask();
  done(QDialog::Accepted);
}

// Clears what the previous attempt left, then starts the new one. `working_` is set before
// `updatePrimary()`, so the button is disabled and the spinner shown before the operation begins,
// and no second task can be started from the button meanwhile.
void PlatformAuthSheet::runTask(const TaskOperation& operation, bool cancellationIsQuiet) {
  working_ = true;
  setError(std::nullopt);
  removePageNotice();
  stopTask();
  // A stop source cannot be reset once it has been asked to stop, so each task gets a fresh one.
  // The old one is signalled just before, while it can still be reached.
  task_ = std::make_unique<std::stop_source>();
  updatePrimary();
  // Only this task's report shows, and only while it runs: a task stopped since (the sheet closed, a save
  // or another task took over) is no longer waited for.
  PageReport page = [sheet = QPointer<PlatformAuthSheet>(this), stop = task_->get_token()](
                        const std::string& address, const std::optional<std::string>& failure) {
    // Two tokens are equal when they share one stop state, so a report from an earlier task does
    // not match the current source. The sheet pointer is tested first because the report may come
    // after the sheet is gone.
    if (sheet && !stop.stop_requested() && sheet->task_ && sheet->task_->get_token() == stop)
      sheet->showPageNotice(address, failure.has_value());
  };
  // The operation may end before it returns (a refusal of what was typed); follow() then runs to its end
  // here, leaving the sheet idle again.
  follow(QPointer<PlatformAuthSheet>(this), operation(task_->get_token(), std::move(page)),
         cancellationIsQuiet);
}

// Can be called twice for one sign-in: first with the address alone, then with the same address
// and a failure to start a browser. The second call swaps the sentence and keeps the row; another
// address replaces the whole notice.
void PlatformAuthSheet::showPageNotice(const std::string& address, bool noBrowser) {
  const QString words =
      noBrowser
          ? QStringLiteral("No web browser could be started. Open this address in a browser to sign in:")
          : QStringLiteral("Your browser should open this page. If it does not, open it yourself:");
  // The same page's failure only changes the words, so that a selection in the address stays.
  if (pageNotice_ && pageAddress_ == address) {
    pageWords_->setText(words);
    // The two sentences differ in length and may wrap to a different number of lines.
    fitHeight();
    return;
  }
  removePageNotice();
  auto* notice = new QWidget(this);
  notice->setObjectName(QStringLiteral("signInPageNotice"));
  auto* column = new QVBoxLayout(notice);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* message = new QLabel(words, notice);
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  column->addWidget(message);
  auto* row = new AddressRow(address, AddressRow::Kind::signInPage, notice);
  pageCopy_ = row->copyButton();
  column->addWidget(row);
  // Under the form, before the stretch that keeps the form at the top.
  content().insertWidget(content().count() - 1, notice);
  // Shown now rather than by the layout later, so that the height fitted next makes room for it.
  notice->show();
  pageNotice_ = notice;
  pageWords_ = message;
  pageAddress_ = address;
  fitHeight();
}

// Deletes the notice at once, and with it the label and button that `pageWords_` and `pageCopy_`
// point to, so these are reset together with it. Clearing the address makes the next report build
// a new notice.
void PlatformAuthSheet::removePageNotice() {
  if (!pageNotice_) return;
  delete pageNotice_;
  pageNotice_ = nullptr;
  pageWords_ = nullptr;
  pageCopy_ = nullptr;
  pageAddress_.clear();
  fitHeight();
}

// Takes the sheet as a `QPointer` by value, so the coroutine holds its own guarded pointer across
// the wait and can tell whether the sheet was destroyed meanwhile.
QCoro::Task<> PlatformAuthSheet::follow(QPointer<PlatformAuthSheet> sheet, QCoro::Task<> task,
                                        bool cancellationIsQuiet) {
  // The failure is kept and dealt with after the handler, so success and failure pass through the
  // same check that the sheet still exists.
  std::exception_ptr failure;
  try {
    co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!sheet) co_return;
  if (!failure) {
    sheet->done(QDialog::Accepted);
  } else if (!(cancellationIsQuiet && isCancellation(failure))) {
    // Reached by a real failure, or by a cancellation that is not meant to be quiet. A quiet one
    // leaves no message and only returns the sheet to idle.
    sheet->setError(messageOf(failure));
  }
  // Done for success and failure alike: hides the spinner and lets the button start a task again
  // if its field is filled.
  sheet->working_ = false;
  sheet->updatePrimary();
}

// Only asks; it does not wait. `working_` therefore stays set until the task really ends and
// `follow()` clears it. Calling it before any task has started, or several times, does no harm.
void PlatformAuthSheet::stopTask() {
  if (task_) task_->request_stop();
}

}  // namespace mervane
