#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include <QCoro/QCoroTask>

#include "app/async/hand_back_runner.h"
#include "app/playback/audio_player.h"
#include "app/playback/music_command_runner.h"
#include "app/playback/poll_timer.h"
#include "app/playback/preview_lookup.h"
#include "core/connectors/http_client.h"
#include "core/model/track.h"

namespace mervane {

namespace test {
class PlaybackControllerTestPeer;
}

// What the controller plays through. The defaults are the program's, except for the HTTP client (none: no
// preview is ever found) and the players (none: silent ones).
struct PlaybackOptions {
  // The script runner that drives the Music app.
  std::string runnerPath = MusicCommandRunner::kDefaultRunnerPath;
  double scriptTimeoutSeconds = MusicCommandRunner::kDefaultTimeoutSeconds;
  // Where previews are looked up: scheme and host.
  std::string catalogueBase = PreviewLookup::kDefaultCatalogueBase;
  std::shared_ptr<HttpClient> httpClient;
  AudioPlayerFactory audioPlayerFactory;
  // The timer that paces polling; none: one on the event loop.
  PollTimerFactory pollTimer;
  // Where scripts and lookups run.
  HandBackRunner runner{WorkerPools::shared()};
};

// The program's one player: one song at a time, in the Music app when the song carries a valid Music app
// persistent id (and the model is not in Demo mode), else as a 30-second preview from the public music
// catalogue. Bound to the main thread; every operation returns at once and leaves the slow work (scripts,
// lookups) to the I/O pool. Each property has its own change signal, emitted only when the value changes.
//
// A playback token (`generation_`) moves on with every play() and stop(); work started for a song checks
// it, its own cancellation and that the controller still exists before it acts, so late answers of an
// earlier song change nothing. Playback never raises errors: the only failure shown is `playbackError`.
class PlaybackController final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPollInterval{750};
  static constexpr std::size_t kPreviewCacheLimit = 500;
  static constexpr double kPreviewSeconds = 30;
  static constexpr const char* kMusicAppLabel = "Music.app";
  static constexpr const char* kPreviewLabel = "30s Preview";

  explicit PlaybackController(PlaybackOptions options = {}, QObject* parent = nullptr);
  ~PlaybackController() override;

  // The song being played, paused or looked up.
  const std::optional<Track>& currentTrack() const { return currentTrack_; }
  // Sound is believed to be running (set before a back end confirms it).
  bool isPlaying() const { return isPlaying_; }
  // The playhead and the song's length as best known, in seconds.
  double currentTime() const { return currentTime_; }
  double duration() const { return duration_; }
  // "Music.app", "30s Preview", or empty when nothing is current.
  const std::string& sourceLabel() const { return sourceLabel_; }
  // The last problem to show beside the song; cleared by play() and stop().
  const std::optional<std::string>& playbackError() const { return playbackError_; }

  // Stops what plays and starts the song: in the Music app when it has a valid persistent id and `demo` is
  // false, else as a preview.
  void play(const Track& track, bool demo);
  // Pauses or resumes the song when it is current (same id), else plays it.
  void togglePlay(const Track& track, bool demo);
  // Pauses or resumes the current song on its back end; a finished preview starts again from 0. Does
  // nothing while a preview is looked up or when none was found.
  void togglePauseResume();
  // Moves the playhead, clamped to 0…duration (to 0 and above while the duration is 0). A value that is not
  // finite does nothing.
  void seek(double seconds);
  // Ends playback at once and clears the current song. Never fails.
  void stop();
  // True when the song with this id is current and playing.
  bool isPlayingTrack(const std::string& trackID) const;
  // The current song as the library holds it after an edit: when `track` has the current song's id, it
  // becomes the current song, and a message that names the song names it anew. Playback goes on as it was;
  // another song changes nothing.
  void followEdit(const Track& track);

 Q_SIGNALS:
  void currentTrackChanged();
  void isPlayingChanged();
  void currentTimeChanged();
  void durationChanged();
  void sourceLabelChanged();
  void playbackErrorChanged();

 private:
  friend class test::PlaybackControllerTestPeer;

  enum class Backend { none, musicApp, avPlayer };

  void setCurrentTrack(std::optional<Track> value);
  void setIsPlaying(bool value);
  void setCurrentTime(double value);
  void setDuration(double value);
  void setSourceLabel(std::string value);
  void setPlaybackError(std::optional<std::string> value);

  bool stale(std::uint64_t token, const std::stop_token& stop) const;
  void stopInternal(bool clearTrack, bool pauseMusicApp);
  void cancelPlayTask();

  QCoro::Task<> startInMusicApp(Track track, std::string persistentID, std::uint64_t token,
                                std::stop_token stop);
  QCoro::Task<> startPreview(Track track, std::uint64_t token, bool pauseMusicAppFirst, std::stop_token stop);
  QCoro::Task<bool> playInMusicApp(std::string persistentID, std::stop_token stop);
  QCoro::Task<> startAVPreview(Track track, std::uint64_t token, std::stop_token stop);
  QCoro::Task<> pauseOrResumeMusicApp(bool pause, std::uint64_t token);
  // Runs a script whose answer nobody reads; holds only a copy of the runner.
  static QCoro::Task<> runIgnoringAnswer(MusicCommandRunner runner, std::string script,
                                         double timeoutSeconds);

  void startPolling(std::uint64_t token);
  void cancelPolling();
  void armPoll(std::uint64_t token, std::uint64_t run);
  void pollTick(std::uint64_t token, std::uint64_t run);
  QCoro::Task<> pollMusicApp(std::uint64_t token, std::uint64_t run, std::stop_token stop);
  void readMusicAppStatus(const std::string& answer);
  void readPreviewPlayer();
  void previewReachedItsEnd(std::uint64_t token);

  // Observable state.
  std::optional<Track> currentTrack_;
  bool isPlaying_ = false;
  double currentTime_ = 0;
  double duration_ = 0;
  std::string sourceLabel_;
  std::optional<std::string> playbackError_;
  // The error names the current song (no preview was found for it).
  bool errorNamesTrack_ = false;

  Backend backend_ = Backend::none;
  std::optional<std::string> activeApplePID_;
  std::unique_ptr<AudioPlayer> avPlayer_;
  // Cancels the work that started the current song.
  std::optional<std::stop_source> playTask_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, std::string> previewURLCache_;

  // The polling loop: at most one runs. `pollRun_` names the running loop; cancelling moves it on, so a
  // tick or a status answer of an earlier loop ends it. `pollStop_` ends a status script still running.
  std::unique_ptr<PollTimer> pollTimer_;
  std::uint64_t pollRun_ = 0;
  bool polling_ = false;
  std::stop_source pollStop_;

  const MusicCommandRunner musicRunner_;
  const double scriptTimeoutSeconds_;
  const std::string catalogueBase_;
  const std::shared_ptr<HttpClient> httpClient_;
  const AudioPlayerFactory audioPlayerFactory_;
  const HandBackRunner runner_;
};

}  // namespace mervane
