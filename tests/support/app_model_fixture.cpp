/*
 * Builds models whose outside dependencies are fakes shared with the test, and drives the Qt event
 * loop until their work is done. A test adjusts the fakes, makes or opens a model, acts on it and
 * waits; teardown then destroys the models that are left. No event loop runs in between, so queued
 * work on the test's thread proceeds only while something such as waitUntil() processes events.
 */
#include "tests/support/app_model_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaMethod>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/model/vault.h"

namespace mervane::test {

namespace {

// Long enough for any machine, however loaded; reaching it means the condition never came true.
constexpr std::chrono::milliseconds kWaitBound = std::chrono::minutes(2);

// processEvents() called outside a running event loop leaves deleteLater() requests pending, so
// they are delivered explicitly.
void flushDeferredDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

SignalLog::SignalLog(AppModel& model) {
  const QMetaObject& meta = AppModel::staticMetaObject;
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
  // Starting at methodOffset() skips the signals inherited from the base class, such as
  // destroyed().
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    // record() takes no arguments, so it can be connected to a signal with any parameters.
    if (method.methodType() == QMetaMethod::Signal) QObject::connect(&model, method, this, slot);
  }
}

int SignalLog::count(const std::string& name) const {
  return static_cast<int>(std::count(names_.begin(), names_.end(), name));
}

void SignalLog::record() {
  // sender() and senderSignalIndex() mean something only while a signal is calling this slot.
  const QMetaMethod signal = sender()->metaObject()->method(senderSignalIndex());
  names_.push_back(signal.name().toStdString());
}

bool waitUntil(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(kWaitBound);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    // Limited to about 10 ms, so a steady stream of events can't keep the condition from being
    // checked again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    flushDeferredDeletes();
  }
  return true;
}

AppModelTest::AppModelTest() {
  for (const MusicPlatform platform : kAllMusicPlatforms)
    connectors_.emplace(platform, std::make_shared<ScriptedConnector>(platform));
}

void AppModelTest::TearDown() {
  while (!models_.empty())
    destroyModel(*models_.back());
}

AppModelOptions AppModelTest::withoutMusicApp(AppModelOptions options) const {
  // The previous factory moves into the new one, which calls it first, so the options passed in
  // must already have a factory.
  options.connectorFactory =
      [connectors = std::move(options.connectorFactory),
       runner = (temporary_.path() / "no-osascript").string()](const KeychainStore& keychain) {
        StoredConnectors stored = connectors(keychain);
        // insert_or_assign() replaces the scripted connector; emplace() would have kept it.
        stored.insert_or_assign(MusicPlatform::appleMusic,
                                std::make_shared<AppleMusicConnector>(keychain, runner));
        return stored;
      };
  return options;
}

AppModelOptions AppModelTest::options(bool demo) const {
  AppModelOptions options;
  options.demo = demo;
  options.root = root_;
  options.keychainBackend = keychain_;
  // The map is copied but its connectors are shared, so scripting one after the model is made
  // still takes effect.
  options.connectorFactory = [connectors = connectors_](const KeychainStore&) {
    StoredConnectors stored;
    for (const auto& [platform, connector] : connectors)
      stored.emplace(platform, connector);
    return stored;
  };
  options.desktopServices = desktop_;
  options.clock = clock_.function();
  options.artworkCacheFolder = temporary_.path() / "Cache" / "Mervane" / "Artwork";
  options.workerPools = pools_;
  // Playback reaches no catalogue and no Music app unless a test points it at its fakes.
  options.previewHttpClient = nullptr;
  options.musicScriptRunner = (temporary_.path() / "no-script-runner").string();
  return options;
}

AppModel& AppModelTest::makeModel(AppModelOptions options) {
  // Models are held by pointer, so references returned earlier stay valid when the vector grows.
  models_.push_back(std::make_unique<AppModel>(std::move(options)));
  return *models_.back();
}

AppModel& AppModelTest::openWorkspace(MusicLibrary library) {
  AppState state;
  state.library = std::move(library);
  // Saved before bootstrap(), which loads this state.
  Vault(root_).save(state);
  AppModel& model = makeModel();
  model.bootstrap();
  EXPECT_TRUE(model.workspaceLoaded()) << model.error().value_or("");
  return model;
}

void AppModelTest::destroyModel(AppModel& model) {
  // A timeout is a non-fatal failure, so the model is still removed and the loop in TearDown()
  // ends.
  waitForIdle(model);
  const auto kept = std::find_if(models_.begin(), models_.end(),
                                 [&](const std::unique_ptr<AppModel>& held) { return held.get() == &model; });
  ASSERT_NE(kept, models_.end()) << "the model was not made by this fixture";
  models_.erase(kept);
  flushDeferredDeletes();
}

void AppModelTest::waitForIdle(const AppModel& model) {
  EXPECT_TRUE(waitUntil([&] { return model.isIdle(); })) << "the model's work never ended";
}

int AppModelTest::probeCalls() const {
  int calls = 0;
  for (const auto& [platform, connector] : connectors_)
    calls += connector->probeCalls();
  return calls;
}

}  // namespace mervane::test
