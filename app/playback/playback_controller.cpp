/*
 * Plays one song at a time, in the Music app through scripts or as a catalogue preview in an
 * AudioPlayer, and announces each change of state by a signal. play() takes down the previous song
 * and starts a coroutine that, once sound is on, leads into polling; a poll copies position,
 * length and play state from the backend into the fields. Coroutines resume later, when the
 * controller may be gone or busy with another song, so they check a QPointer and a number before
 * touching it: generation_ moves on with play() and stop(), pollRun_ whenever polling is
 * cancelled.
 */
#include "app/playback/playback_controller.h"

#include <QPointer>
#include <cmath>
#include <utility>

#include <boost/json.hpp>

#include "core/model/music_platform.h"

namespace mervane {

namespace {

// The Music app persistent id the song may be played by, when there is a valid one and the model is not in
// Demo mode.
std::optional<std::string> playablePersistentID(const Track& track, bool demo) {
  if (demo) return std::nullopt;
  const auto ref = track.platformRefs.find(MusicPlatform::appleMusic);
  // An id of the wrong form counts as no id, so the song goes to a preview and the id never
  // reaches a script.
  if (ref == track.platformRefs.end() || !isValidApplePersistentID(ref->second.nativeID)) return std::nullopt;
  return ref->second.nativeID;
}

// Accepts whole numbers as well as fractions, so both 200 and 187.5 pass. The null pointer is what
// if_contains() gives for a missing member.
std::optional<double> finiteNumber(const boost::json::value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string noPreviewMessage(const Track& track) {
  return "No audio preview available for \u201C" + track.displayTitle() + "\u201D.";
}

// A missing member and one of another type both read as "", which readMusicAppStatus() takes as no
// song or as not playing.
std::string stringMember(const boost::json::object& object, const char* name) {
  const boost::json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

}  // namespace

// options.runner is copied into musicRunner_ and then moved into runner_. Members are initialised
// in the order of their declaration, so musicRunner_ has to be declared first.
PlaybackController::PlaybackController(PlaybackOptions options, QObject* parent)
    : QObject(parent),
      pollTimer_(options.pollTimer ? options.pollTimer() : makeEventLoopPollTimer()),
      musicRunner_(std::move(options.runnerPath), options.runner),
      scriptTimeoutSeconds_(options.scriptTimeoutSeconds),
      catalogueBase_(std::move(options.catalogueBase)),
      httpClient_(std::move(options.httpClient)),
      audioPlayerFactory_(std::move(options.audioPlayerFactory)),
      runner_(std::move(options.runner)) {}

PlaybackController::~PlaybackController() {
  // Work still running ends at its next check; a script still running is ended now.
  cancelPlayTask();
  cancelPolling();
  if (avPlayer_) {
    // The handler captures this controller, so it goes before the player gets its last command.
    avPlayer_->setEndOfItemHandler(nullptr);
    avPlayer_->pause();
  }
}

// Like the setters below, this stores the value before it emits, so a directly connected slot
// reads the new one. An equal value emits nothing, which keeps polls that find no change silent.
void PlaybackController::setCurrentTrack(std::optional<Track> value) {
  if (currentTrack_ == value) return;
  currentTrack_ = std::move(value);
  Q_EMIT currentTrackChanged();
}

void PlaybackController::setIsPlaying(bool value) {
  if (isPlaying_ == value) return;
  isPlaying_ = value;
  Q_EMIT isPlayingChanged();
}

void PlaybackController::setCurrentTime(double value) {
  if (currentTime_ == value) return;
  currentTime_ = value;
  Q_EMIT currentTimeChanged();
}

void PlaybackController::setDuration(double value) {
  if (duration_ == value) return;
  duration_ = value;
  Q_EMIT durationChanged();
}

void PlaybackController::setSourceLabel(std::string value) {
  if (sourceLabel_ == value) return;
  sourceLabel_ = std::move(value);
  Q_EMIT sourceLabelChanged();
}

void PlaybackController::setPlaybackError(std::optional<std::string> value) {
  // Cleared even when the text stays the same. A caller whose message names the song has to set
  // the mark again afterwards.
  errorNamesTrack_ = false;
  if (playbackError_ == value) return;
  playbackError_ = std::move(value);
  Q_EMIT playbackErrorChanged();
}

bool PlaybackController::stale(std::uint64_t token, const std::stop_token& stop) const {
  return token != generation_ || stop.stop_requested();
}

bool PlaybackController::isPlayingTrack(const std::string& trackID) const {
  return currentTrack_ && currentTrack_->id == trackID && isPlaying_;
}

// Matches by id, so an edited copy of the current song replaces it without disturbing playback.
void PlaybackController::followEdit(const Track& track) {
  if (!currentTrack_ || currentTrack_->id != track.id) return;
  setCurrentTrack(track);
  if (errorNamesTrack_) {
    setPlaybackError(noPreviewMessage(track));
    // setPlaybackError() has just cleared the mark; left that way, a second edit would keep the
    // old title in the message.
    errorNamesTrack_ = true;
  }
}

void PlaybackController::play(const Track& track, bool demo) {
  // Moves on before anything is taken down, so the previous song's work is already outdated while
  // the signals below go out.
  const std::uint64_t token = ++generation_;
  const std::optional<std::string> persistentID = playablePersistentID(track, demo);
  // A new Music app song simply replaces the old one there; only a song that plays elsewhere silences it.
  const bool pauseMusicApp = backend_ == Backend::musicApp && !persistentID;
  // Resets backend_, which is why pauseMusicApp is worked out beforehand. The old track stays set
  // until the new one replaces it, so listeners see no gap without a song.
  stopInternal(false, pauseMusicApp);

  setCurrentTrack(track);
  setCurrentTime(0);
  // 187500 ms gives 187.5 seconds; a length of 0 or less counts as unknown and gives the preview's
  // length.
  setDuration(track.durationMs >= 1 ? static_cast<double>(track.durationMs) / 1000.0 : kPreviewSeconds);
  setPlaybackError(std::nullopt);

  // A new stop source for each song, since one that has been triggered cannot be used again.
  playTask_.emplace();
  const std::stop_token stop = playTask_->get_token();
  if (persistentID) {
    backend_ = Backend::musicApp;
    activeApplePID_ = persistentID;
    setSourceLabel(kMusicAppLabel);
    // Shown as playing before the Music app has answered. If it cannot play the song and no
    // preview is found either, startAVPreview() takes this back.
    setIsPlaying(true);
    startInMusicApp(track, *persistentID, token, stop);
  } else {
    setSourceLabel(kPreviewLabel);
    setIsPlaying(true);
    startPreview(track, token, pauseMusicApp, stop);
  }
}

void PlaybackController::togglePlay(const Track& track, bool demo) {
  if (currentTrack_ && currentTrack_->id == track.id) {
    togglePauseResume();
  } else {
    play(track, demo);
  }
}

void PlaybackController::togglePauseResume() {
  if (!currentTrack_) return;
  // The number is read, not raised: the same song goes on, and its running work stays valid.
  const std::uint64_t token = generation_;
  switch (backend_) {
    // Nothing to pause or resume: no player has been made yet, or no preview was found.
    case Backend::none:
      return;
    case Backend::musicApp: {
      const bool wasPlaying = isPlaying_;
      setIsPlaying(!wasPlaying);
      // Stops a status already on its way from switching isPlaying_ back on. When resuming,
      // polling starts once the script has answered.
      if (wasPlaying) cancelPolling();
      pauseOrResumeMusicApp(wasPlaying, token);
      return;
    }
    case Backend::avPlayer:
      if (isPlaying_) {
        avPlayer_->pause();
        setIsPlaying(false);
        cancelPolling();
        return;
      }
      // A preview within a quarter second of its end starts over: with a length of 30, that is
      // from 29.75 on, while 29.5 simply continues.
      if (duration_ > 0 && currentTime_ >= duration_ - 0.25) {
        avPlayer_->seek(0);
        setCurrentTime(0);
      }
      avPlayer_->play();
      setIsPlaying(true);
      startPolling(token);
      return;
  }
}

void PlaybackController::seek(double seconds) {
  if (!std::isfinite(seconds)) return;
  // With a length of 30, 45 becomes 30 and -5 becomes 0. Without a known length there is no upper
  // limit, and 45 stays 45.
  const double upper = duration_ > 0 ? duration_ : seconds;
  const double value = std::max(std::min(seconds, upper), 0.0);
  // Shown at once instead of waiting for the next poll to report it.
  setCurrentTime(value);
  switch (backend_) {
    case Backend::none:
      return;
    case Backend::musicApp:
      runIgnoringAnswer(musicRunner_, MusicPlayerScripts::position(value), scriptTimeoutSeconds_);
      return;
    case Backend::avPlayer:
      avPlayer_->seek(value);
      return;
  }
}

void PlaybackController::stop() {
  ++generation_;
  stopInternal(true, true);
}

void PlaybackController::cancelPlayTask() {
  if (!playTask_) return;
  // The tokens handed out share the source's state and still see the request once the source is
  // gone. Dropping the source alone would leave them unstopped.
  playTask_->request_stop();
  playTask_.reset();
}

void PlaybackController::stopInternal(bool clearTrack, bool pauseMusicApp) {
  cancelPlayTask();
  cancelPolling();
  switch (backend_) {
    case Backend::none:
      break;
    case Backend::musicApp:
      // Runs without the song's stop token, which was triggered just above and would end this
      // script too.
      if (pauseMusicApp) runIgnoringAnswer(musicRunner_, MusicPlayerScripts::pause(), scriptTimeoutSeconds_);
      break;
    case Backend::avPlayer:
      // Removed before the player is paused and destroyed, so no end of item arrives during the
      // teardown.
      avPlayer_->setEndOfItemHandler(nullptr);
      avPlayer_->pause();
      avPlayer_.reset();
      break;
  }
  backend_ = Backend::none;
  activeApplePID_.reset();
  setIsPlaying(false);
  setCurrentTime(0);
  if (clearTrack) {
    setCurrentTrack(std::nullopt);
    setSourceLabel("");
    setPlaybackError(std::nullopt);
  }
}

// Takes the runner by value: nobody waits for this coroutine, and its copy keeps the script
// running even if the controller goes.
QCoro::Task<> PlaybackController::runIgnoringAnswer(MusicCommandRunner runner, std::string script,
                                                    double timeoutSeconds) {
  auto running = runner.run(std::move(script), timeoutSeconds);
  co_await running;
}

// The parameters are copies because the coroutine goes on after play() has returned and the
// caller's track may be gone.
QCoro::Task<> PlaybackController::startInMusicApp(Track track, std::string persistentID, std::uint64_t token,
                                                  std::stop_token stop) {
  const QPointer<PlaybackController> self(this);
  auto starting = playInMusicApp(std::move(persistentID), stop);
  const bool started = co_await starting;
  // The pointer has to be tested first, because stale() reads members of the controller.
  if (!self || stale(token, stop)) co_return;
  if (started) {
    startPolling(token);
    co_return;
  }
  // The Music app could not play it: the song falls back to a preview, silently.
  auto previewing = startAVPreview(std::move(track), token, stop);
  co_await previewing;
}

QCoro::Task<bool> PlaybackController::playInMusicApp(std::string persistentID, std::stop_token stop) {
  if (!isValidApplePersistentID(persistentID)) co_return false;
  auto running = musicRunner_.run(MusicPlayerScripts::playByID(persistentID), scriptTimeoutSeconds_, stop);
  const std::optional<std::string> answer = co_await running;
  // An empty answer is unequal to "OK", so a timeout, a failed script and "MISSING" all count as
  // not started.
  co_return answer == "OK";
}

QCoro::Task<> PlaybackController::startPreview(Track track, std::uint64_t token, bool pauseMusicAppFirst,
                                               std::stop_token stop) {
  const QPointer<PlaybackController> self(this);
  if (pauseMusicAppFirst) {
    // The Music app falls silent before the preview sounds.
    auto pausing = musicRunner_.run(MusicPlayerScripts::pause(), scriptTimeoutSeconds_, stop);
    co_await pausing;
    if (!self || stale(token, stop)) co_return;
  }
  auto previewing = startAVPreview(std::move(track), token, stop);
  co_await previewing;
}

QCoro::Task<> PlaybackController::startAVPreview(Track track, std::uint64_t token, std::stop_token stop) {
  const QPointer<PlaybackController> self(this);
  if (stale(token, stop)) co_return;

  std::optional<std::string> url;
  if (const auto cached = previewURLCache_.find(track.id); cached != previewURLCache_.end()) {
    url = cached->second;
  } else {
    // The lookup is not cancelled with the song: what it finds is cached for the next play.
    auto looking =
        runner_.onIO([client = httpClient_, base = catalogueBase_, artist = track.displayArtist(),
                      title = track.displayTitle()](std::stop_token) -> std::optional<std::string> {
          if (!client) return std::nullopt;
          return PreviewLookup::lookupPreviewURL(*client, base, artist, title);
        });
    WorkOutcome<std::optional<std::string>> found = co_await looking;
    // Only the controller's existence matters up to here. Whether the song is still wanted is
    // asked after the cache is filled, so an address found for a replaced song is kept.
    if (!self) co_return;
    if (found.succeeded()) url = std::move(found.value());
    // Only addresses are cached. A lookup that failed or found nothing is made again at the next
    // play.
    if (url) {
      // No eviction order: a full cache starts again empty.
      if (previewURLCache_.size() >= kPreviewCacheLimit) previewURLCache_.clear();
      previewURLCache_.insert_or_assign(track.id, *url);
    }
    if (stale(token, stop)) co_return;
  }

  if (!url) {
    // After a failed start in the Music app this still says musicApp, and toggling or seeking
    // would go on sending scripts there.
    backend_ = Backend::none;
    setIsPlaying(false);
    // Named as the song is now: it may have been edited while it was looked up.
    setPlaybackError(noPreviewMessage(currentTrack_.value_or(track)));
    errorNamesTrack_ = true;
    co_return;
  }

  backend_ = Backend::avPlayer;
  setSourceLabel(kPreviewLabel);
  std::unique_ptr<AudioPlayer> player = audioPlayerFactory_ ? audioPlayerFactory_(*url) : nullptr;
  // Falls back to the silent player when there is no factory or it returns null, because
  // togglePauseResume() and seek() use avPlayer_ without a check.
  avPlayer_ = player ? std::move(player) : makeSilentAudioPlayer();
  // Replaces the length of the full song, which does not apply to the preview. Polling puts in the
  // item's own length once it is known.
  setDuration(kPreviewSeconds);
  avPlayer_->setEndOfItemHandler([this, token] { previewReachedItsEnd(token); });
  // A pause while the preview was looked up leaves the player waiting at its start.
  if (isPlaying_) {
    avPlayer_->play();
    startPolling(token);
  }
}

QCoro::Task<> PlaybackController::pauseOrResumeMusicApp(bool pause, std::uint64_t token) {
  const QPointer<PlaybackController> self(this);
  auto running = musicRunner_.run(pause ? MusicPlayerScripts::pause() : MusicPlayerScripts::resume(),
                                  scriptTimeoutSeconds_);
  co_await running;
  // Waits for the resume script, because a status read before it took effect could still say
  // "paused" and switch isPlaying_ off.
  if (!pause && self && token == generation_) startPolling(token);
}

void PlaybackController::previewReachedItsEnd(std::uint64_t token) {
  if (token != generation_) return;
  setIsPlaying(false);
  // The last poll may lie a little before the end. At the full length, togglePauseResume()
  // recognises a finished preview and starts it over.
  setCurrentTime(duration_);
  cancelPolling();
}

void PlaybackController::startPolling(std::uint64_t token) {
  cancelPolling();
  polling_ = true;
  // pollRun_ is read after cancelPolling() has raised it, so a tick of the earlier run no longer
  // matches.
  armPoll(token, pollRun_);
}

// The raised number outdates ticks and answers still to come, and the stop request ends a status
// script that is running. The source is then replaced, as a stopped one stays stopped.
void PlaybackController::cancelPolling() {
  ++pollRun_;
  polling_ = false;
  pollTimer_->stop();
  pollStop_.request_stop();
  pollStop_ = std::stop_source();
}

void PlaybackController::armPoll(std::uint64_t token, std::uint64_t run) {
  // The timer belongs to the controller, so its tick never outlives it.
  pollTimer_->start(kPollInterval, [this, token, run] { pollTick(token, run); });
}

void PlaybackController::pollTick(std::uint64_t token, std::uint64_t run) {
  // Tested before the token: a tick from an old run must not cancel the polling that has since
  // taken its place.
  if (run != pollRun_) return;
  if (token != generation_) {
    cancelPolling();
    return;
  }
  switch (backend_) {
    case Backend::none:
      cancelPolling();
      return;
    case Backend::musicApp:
      // The next tick is armed once the status has answered, so status scripts never overlap.
      pollMusicApp(token, run, pollStop_.get_token());
      return;
    case Backend::avPlayer:
      readPreviewPlayer();
      // readPreviewPlayer() may have cancelled polling, which shows in a changed pollRun_; arming
      // then would bring the loop back.
      if (run == pollRun_) armPoll(token, run);
      return;
  }
}

QCoro::Task<> PlaybackController::pollMusicApp(std::uint64_t token, std::uint64_t run, std::stop_token stop) {
  const QPointer<PlaybackController> self(this);
  auto running = musicRunner_.run(MusicPlayerScripts::status(), scriptTimeoutSeconds_, stop);
  const std::optional<std::string> answer = co_await running;
  if (!self || run != pollRun_) co_return;
  // Without an answer the fields keep their values and the next poll is armed all the same, so one
  // failed status does not end polling.
  if (answer && token == generation_) readMusicAppStatus(*answer);
  if (run == pollRun_) armPoll(token, run);
}

void PlaybackController::readMusicAppStatus(const std::string& answer) {
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(answer, error);
  // An answer that is not a JSON object changes nothing; the next poll asks again.
  if (error || !parsed.is_object()) return;
  const boost::json::object& status = parsed.get_object();
  const std::string state = stringMember(status, "state");
  const std::string pid = stringMember(status, "pid");

  // An empty pid means that the player reports no song, not a different one, and is left to the
  // state check below.
  if (activeApplePID_ && !pid.empty() && pid != *activeApplePID_) {
    // The user has put another song on in the Music app: ours is halted, and stays the current song.
    setIsPlaying(false);
    cancelPolling();
    return;
  }
  if (const std::optional<double> position = finiteNumber(status.if_contains("pos")))
    setCurrentTime(*position);
  // A stopped player reports a length of 0, which is ignored so that the last known length stays.
  if (const std::optional<double> length = finiteNumber(status.if_contains("dur")); length && *length > 0)
    setDuration(*length);
  // Any other state ends polling, a missing one included, after the last position has been taken
  // over.
  if (state != "playing") {
    setIsPlaying(false);
    cancelPolling();
  }
}

void PlaybackController::readPreviewPlayer() {
  if (!avPlayer_) return;
  // The time may be non-finite before the player knows its item; the position shown then stays as
  // it is.
  if (const double time = avPlayer_->currentTime(); std::isfinite(time)) setCurrentTime(time);
  if (const std::optional<double> length = avPlayer_->itemDuration();
      length && std::isfinite(*length) && *length > 0)
    setDuration(*length);
  // Looked at last, so the final position and length are in place before polling ends. A player
  // that is buffering does not read paused and goes on being polled.
  if (avPlayer_->isPaused()) {
    setIsPlaying(false);
    cancelPolling();
  }
}

}  // namespace mervane
