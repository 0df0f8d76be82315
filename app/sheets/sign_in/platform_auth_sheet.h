#pragma once

#include <QCoro/QCoroTask>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/sheets/sheet.h"
#include "core/model/music_platform.h"
#include "core/model/platform_settings.h"

namespace mervane {

class AppModel;

// The sheet in which the user connects one service: the form of that service (its header, the instructions
// for getting credentials, the loopback redirect address where it signs in through the browser, and its
// fields), an inline error, and "Close" beside the primary button that saves what was typed or starts the
// browser sign-in. Typed values live only as long as the sheet; every credential goes to the model's
// operation, which keeps secrets in the keyring. A browser sign-in runs as a task the sheet stops when it
// closes or hides; as soon as the sign-in hands its page to the desktop, the sheet shows, under the form, the
// page's address with "Copy" and words saying the browser should open it, which turn at once to saying that
// no browser could be started when the desktop reports so; shown until the next task starts or the sheet
// is shown afresh. Each showing starts with the keyboard in the form's first field. Main thread.
class PlatformAuthSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;

  PlatformAuthSheet(MusicPlatform platform, AppModel& model, QWidget* parent = nullptr);
  ~PlatformAuthSheet() override;

  MusicPlatform platform() const { return platform_; }

  // The fields of the shown form; null for the fields of other services.
  QLineEdit* spotifyClientID() const { return spotifyClientID_; }
  QLineEdit* ytCookie() const { return ytCookie_; }
  QLineEdit* ytAuthUser() const { return ytAuthUser_; }
  QLineEdit* ytClientID() const { return ytClientID_; }
  QLineEdit* ytClientSecret() const { return ytClientSecret_; }
  QLineEdit* appleDevToken() const { return appleDevToken_; }
  QLineEdit* appleUserToken() const { return appleUserToken_; }
  QLineEdit* appleStorefront() const { return appleStorefront_; }
  QLineEdit* tidalClientID() const { return tidalClientID_; }
  QLineEdit* tidalAccessToken() const { return tidalAccessToken_; }
  QLineEdit* qobuzAppID() const { return qobuzAppID_; }
  QLineEdit* qobuzAuthToken() const { return qobuzAuthToken_; }
  QLineEdit* deezerAccessToken() const { return deezerAccessToken_; }

  // The first field of the form shown (of the YouTube Music mode shown).
  QLineEdit* firstField() const;

  YouTubeAuthMode ytMode() const { return ytMode_; }
  // The YouTube Music mode picker's segment; null on the other forms.
  QPushButton* modeButton(YouTubeAuthMode mode) const;
  // The shown redirect row's "Copy" (null when the form shows none).
  QPushButton* copyButton() const;
  // "Clear Saved Cloud API Tokens" on the Apple Music form (null on the others); hidden while no complete
  // tokens are stored.
  QPushButton* clearTokensButton() const { return clearTokens_; }
  QPushButton* primaryButton() const { return confirmingButton(); }
  QPushButton* closeButton() const { return cancellingButton(); }
  // A sign-in task runs.
  bool working() const { return working_; }
  // The spinner beside the buttons, shown while working.
  QWidget* spinner() const { return spinner_; }
  // The notice under the form with the running sign-in's page address and its "Copy", and words about
  // whether a browser was started for it; null while none is shown.
  QWidget* pageNotice() const { return pageNotice_; }
  QPushButton* pageCopyButton() const { return pageCopy_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class ActionKind { immediate, task };
  // Hears the whole sign-in address as it is handed to the desktop, and again with the desktop's reason
  // when no browser could be started for it.
  using PageReport =
      std::function<void(const std::string& address, const std::optional<std::string>& failure)>;
  using TaskOperation = std::function<QCoro::Task<>(std::stop_token stop, PageReport page)>;
  struct Primary {
    QString label;
    ActionKind kind = ActionKind::immediate;
    bool enabled = false;
  };

  void buildAppleMusic();
  void buildSpotify();
  void buildYouTubeMusic();
  void buildTidal();
  void buildQobuz();
  void buildDeezer();

  QLineEdit* addField(QGridLayout& grid, const QString& label, const QString& placeholder, bool secure,
                      int width = 0);
  void setYTMode(YouTubeAuthMode mode);
  void loadInitialValues();
  Primary primary() const;
  void updatePrimary();
  void runPrimary();
  void runImmediate(const std::function<void()>& operation);
  void runTask(const TaskOperation& operation, bool cancellationIsQuiet);
  // Shows the page's address with words for a browser that should open it or, `noBrowser`, could not be
  // started.
  void showPageNotice(const std::string& address, bool noBrowser);
  void removePageNotice();
  static QCoro::Task<> follow(QPointer<PlatformAuthSheet> sheet, QCoro::Task<> task,
                              bool cancellationIsQuiet);
  void stopTask();

  MusicPlatform platform_;
  AppModel& model_;
  YouTubeAuthMode ytMode_ = YouTubeAuthMode::webSession;
  bool working_ = false;
  std::unique_ptr<std::stop_source> task_;

  QLineEdit* spotifyClientID_ = nullptr;
  QLineEdit* ytCookie_ = nullptr;
  QLineEdit* ytAuthUser_ = nullptr;
  QLineEdit* ytClientID_ = nullptr;
  QLineEdit* ytClientSecret_ = nullptr;
  QLineEdit* appleDevToken_ = nullptr;
  QLineEdit* appleUserToken_ = nullptr;
  QLineEdit* appleStorefront_ = nullptr;
  QLineEdit* tidalClientID_ = nullptr;
  QLineEdit* tidalAccessToken_ = nullptr;
  QLineEdit* qobuzAppID_ = nullptr;
  QLineEdit* qobuzAuthToken_ = nullptr;
  QLineEdit* deezerAccessToken_ = nullptr;

  QPushButton* oauthMode_ = nullptr;
  QPushButton* sessionMode_ = nullptr;
  QWidget* sessionPart_ = nullptr;
  QWidget* oauthPart_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* oauthCopy_ = nullptr;
  QPushButton* clearTokens_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* pageNotice_ = nullptr;
  QLabel* pageWords_ = nullptr;
  QPushButton* pageCopy_ = nullptr;
  std::string pageAddress_;
};

}  // namespace mervane
