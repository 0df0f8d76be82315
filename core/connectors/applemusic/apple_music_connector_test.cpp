/*
 * Exercises the Apple Music connector around the Music app: keeping its two Web API tokens,
 * reporting a connection state, and running scripts that count, mark, create and delete. The
 * shared fixture supplies a temporary folder and an in-memory keychain. A connector is pointed at
 * a runner path, which is either a simulator working on a JSON library or a stub printing fixed
 * text. With a Music app present, the probe prefers complete tokens with the switch on, then the
 * media library reader, then a script's count. Checks look at both ends: the value or message
 * returned, and the keychain item, run list or library left behind.
 */
#include "core/connectors/applemusic/apple_music_connector.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/connectors/keychain_accounts.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/json_file_media_library_reader.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/fakes/script_runner_stub.h"
#include "tests/support/music_app_library.h"
#include "tests/support/scoped_icu_locale.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::musicAppLibrary;
using test::musicAppPlaylist;
using test::musicAppSong;

// The reason a probe gives when neither the reader nor the script yields a count. Denied
// automation, unusable output, a failing exit status and a stop requested beforehand all end in
// this same text.
constexpr std::string_view kPrivacyReason = "Allow Music.app access in System Settings > Privacy";

// Sixteen hexadecimal digits, the form the connector takes as a persistent ID. Later tests show
// that fifteen or seventeen digits, or a G among them, do not qualify.
const std::string kA = "00000000000000A1";
const std::string kB = "00000000000000B2";
const std::string kC = "00000000000000C3";
const std::string kVideo = "00000000000000D4";

// Songs A and B and a music video in the library playlist; C only in a user playlist.
boost::json::object smallLibrary() {
  // The split makes the counting rules distinguishable: 2 for the songs of the library playlist, 3
  // for its tracks with the video, and 3 again for all songs once there is no library playlist,
  // when C takes the place of the video.
  return musicAppLibrary("1111222233334444",
                         {musicAppSong(kA, "Alpha"), musicAppSong(kB, "Beta"),
                          musicAppSong(kVideo, "Clip", {{"mediaKind", 32}}), musicAppSong(kC, "Gamma")},
                         {kA, kB, kVideo}, {musicAppPlaylist("5555666677778888", "Road", {kC})});
}

// How a call ended: its value, or the message of the MervaneError it threw.
template <class T>
struct Outcome {
  // Empty when the call threw, so a call that returned an empty string (value "") stays distinct
  // from one that failed.
  std::optional<T> value;
  std::string error;
};

// T cannot be deduced from a lambda passed as std::function, so callers name it, as in
// outcomeOf<bool>. A connector call without a result is wrapped in a lambda that returns true.
template <class T>
Outcome<T> outcomeOf(const std::function<T()>& call) {
  try {
    return {.value = call(), .error = {}};
  } catch (const MervaneError& error) {
    // Other exception types are not turned into text. The std::system_error of a runner that
    // cannot be started, for example, would pass through here and fail the test.
    return {.value = std::nullopt, .error = error.message()};
  }
}

// GoogleTest builds a new fixture object for each test, so stored tokens, library files and
// recorded runs do not carry over between tests. They do carry over between the cases of a loop,
// which is why several loops make their own folder or clear the keychain item first.
class AppleMusicConnectorTest : public ::testing::Test {
 protected:
  // The default reader gives no count on Linux, so the probe goes on to the runner. Passing a JSON
  // reader lets it answer first, and the runner is then left alone.
  AppleMusicConnector connectorRunning(
      const std::string& runnerPath,
      std::shared_ptr<const MediaLibraryReader> reader = std::make_shared<SystemMediaLibraryReader>()) const {
    return AppleMusicConnector(keychain_, runnerPath, std::move(reader));
  }

  // Writes the keychain item directly instead of through saveWebAPICredentials, so a test can
  // plant text which that call would refuse, such as a blank token or broken JSON.
  void storeCredentialsJSON(const std::string& json) const {
    keychain_.set(json, kAppleMusicAPIKeychainAccount);
  }

  test::TemporaryFolder folder_{"mervane-apple-music"};
  // Must stay above keychain_, since members are initialised in declaration order and keychain_ is
  // built from this pointer. Holding on to the pointer also lets tests make writes fail and remove
  // items underneath the store.
  std::shared_ptr<InMemoryKeychainBackend> backend_ = std::make_shared<InMemoryKeychainBackend>();
  KeychainStore keychain_{"com.mervane.test", backend_};
};

TEST_F(AppleMusicConnectorTest, ServesAppleMusicAndItsCopiesShareALimiterOfSixRequestsASecond) {
  const AppleMusicConnector connector(keychain_);
  const AppleMusicConnector copy = connector;
  EXPECT_EQ(connector.platform(), MusicPlatform::appleMusic);
  // Six requests a second leave 1,000,000,000 / 6 = 166,666,666.67 ns between two of them, and the
  // fraction is cut off.
  EXPECT_EQ(connector.rateLimiter()->minIntervalNs(), 166'666'666u);
  // Compares the limiters themselves, not their settings: a copy draws on the same budget as its
  // source, while a connector built separately, as in the next check, has its own.
  EXPECT_EQ(copy.rateLimiter(), connector.rateLimiter());
  EXPECT_NE(AppleMusicConnector(keychain_).rateLimiter(), connector.rateLimiter());
}

TEST_F(AppleMusicConnectorTest, StoresCompleteCredentialsAsCompactJSON) {
  const AppleMusicConnector connector(keychain_);
  EXPECT_FALSE(connector.hasWebAPICredentials());
  // Blanks and line feeds around a token are trimmed before it is stored, so one pasted with a
  // trailing newline is accepted. The rule against line breaks applies to what is left after
  // trimming.
  connector.saveWebAPICredentials(AppleMusicAPICredentials("  dev-token\n", "user-token"));
  EXPECT_TRUE(connector.hasWebAPICredentials());
  // Compares the raw text, so key names, their order and the absence of spaces are all fixed here.
  // Renaming a key would make items already stored count as no credentials.
  EXPECT_EQ(keychain_.get(kAppleMusicAPIKeychainAccount),
            R"({"developerToken":"dev-token","musicUserToken":"user-token"})");
  connector.clearWebAPICredentials();
  // The second call finds nothing to remove, and that must not be an error.
  connector.clearWebAPICredentials();
  EXPECT_FALSE(connector.hasWebAPICredentials());
  EXPECT_EQ(keychain_.get(kAppleMusicAPIKeychainAccount), std::nullopt);
}

TEST_F(AppleMusicConnectorTest, RefusesIncompleteOrMultiLineCredentialsAndKeepsTheStoredOnes) {
  struct Case {
    std::string developerToken;
    std::string musicUserToken;
    std::string message;
  };
  const std::string incomplete = "Enter both an Apple Music Developer Token and a Music User Token.";
  const std::string lineBreaks = "Credentials must not contain line breaks.";
  // Trimming comes first: a token of "\n" counts as missing, whereas "dev\nelse" keeps its break
  // inside and gets the other message. The NUL case passes the length 5, because a plain literal
  // would end at the NUL and leave the acceptable token "us".
  const Case cases[] = {
      {" \t ", "user", incomplete},  {"dev", "\n", incomplete},
      {"", "", incomplete},          {"dev\nelse", "user", lineBreaks},
      {"dev", "us\rer", lineBreaks}, {"dev", std::string("us\0er", 5), lineBreaks},
  };
  const AppleMusicConnector connector(keychain_);
  connector.saveWebAPICredentials(AppleMusicAPICredentials("kept-dev", "kept-user"));
  // Taken after a good save. Each refused save must leave exactly this text, which shows that both
  // tokens are checked before anything is written.
  const std::optional<std::string> stored = keychain_.get(kAppleMusicAPIKeychainAccount);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.developerToken + " / " + c.musicUserToken);
    const auto outcome = outcomeOf<bool>([&] {
      connector.saveWebAPICredentials(AppleMusicAPICredentials(c.developerToken, c.musicUserToken));
      return true;
    });
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_EQ(keychain_.get(kAppleMusicAPIKeychainAccount), stored);
  }
}

TEST_F(AppleMusicConnectorTest, KeychainWriteErrorsReachTheCaller) {
  const AppleMusicConnector connector(keychain_);
  // Makes adding an item fail in the fake backend. The backend's own text must turn up in brackets
  // inside the message the caller gets, so the reason for a failed save is not lost.
  backend_->failAddsWith({kKeychainFailed, "Cannot create an item in this collection"});
  const auto outcome = outcomeOf<bool>([&] {
    connector.saveWebAPICredentials(AppleMusicAPICredentials("dev", "user"));
    return true;
  });
  EXPECT_EQ(outcome.error,
            "Could not store credentials in the system keyring (Cannot create an item in this collection).");
}

TEST_F(AppleMusicConnectorTest, StoredItemsThatAreNotCompleteCredentialsCountAsNone) {
  const AppleMusicConnector connector(keychain_);
  // Three ways to be unusable: not JSON at all, a missing key, and an empty token. None of them
  // throws; a damaged item simply reads as not set up, and the user can save again.
  for (const std::string item :
       {"not json", R"({"developerToken":"dev"})", R"({"developerToken":"dev","musicUserToken":""})"}) {
    SCOPED_TRACE(item);
    storeCredentialsJSON(item);
    EXPECT_FALSE(connector.hasWebAPICredentials());
  }
}

TEST_F(AppleMusicConnectorTest, WebAPIWithBothTokensConnectsWithoutTouchingTheMusicApp) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector connector = connectorRunning(app.runnerPath());
  connector.saveWebAPICredentials(AppleMusicAPICredentials("dev", "user"));
  EXPECT_EQ(connector.connectionState(PlatformSettings{.appleMusicUseWebAPI = true}, {}),
            PlatformConnectionState::connected("Apple Music (Cloud API + Mac)"));
  // The runner here works, so the empty list shows that the tokens alone settled the state.
  // Without a usable runner or reader the same tokens ask for setup instead, as a later test
  // shows.
  EXPECT_TRUE(app.runs().empty());
}

TEST_F(AppleMusicConnectorTest, WithoutUsableWebAPICredentialsTheProbeCountsTheLocalSongs) {
  struct Case {
    const char* name;
    bool useWebAPI;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"switch on, one blank token", true, R"({"developerToken":"dev","musicUserToken":""})"},
      {"switch on, nothing stored", true, std::nullopt},
      {"switch on, undecodable item", true, "{"},
      {"switch off, both tokens", false, R"({"developerToken":"dev","musicUserToken":"user"})"},
  };
  // The blanks and the line feed around 42 make the probe trim before it parses. One stub serves
  // all the cases and keeps counting its runs.
  const ScriptRunnerStub runner(folder_.path(), " 42 \n");
  const AppleMusicConnector connector = connectorRunning(runner.path());
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case stored. Without this, the case with nothing stored would
    // still find the blank token of the case before it.
    backend_->remove(keychain_.service(), kAppleMusicAPIKeychainAccount);
    if (c.stored) storeCredentialsJSON(*c.stored);
    EXPECT_EQ(connector.connectionState(PlatformSettings{.appleMusicUseWebAPI = c.useWebAPI}, {}),
              PlatformConnectionState::connected("Music.app (42 songs)"));
    // The counter goes up by one for each case, so a probe that skipped the script or ran it twice
    // fails at the case where it happened.
    EXPECT_EQ(runner.runCount(), ++runs);
  }
}

TEST_F(AppleMusicConnectorTest, TheCountIsWrittenForTheUsersLocale) {
  struct Case {
    const char* locale;
    std::string output;
    std::string accountName;
  };
  // The same digits are grouped by locale: 12345 reads 12,345 in en_US and 12.345 in de_DE. A
  // leading plus and surrounding line feeds are accepted, and an empty library with 0 songs still
  // counts as connected.
  const Case cases[] = {
      {"en_US", "12345", "Music.app (12,345 songs)"},
      {"de_DE", "12345", "Music.app (12.345 songs)"},
      {"en_US", "+0", "Music.app (0 songs)"},
      {"en_US", "\n7\n", "Music.app (7 songs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.output);
    // A stub prints the text it was built with, so each case needs its own, in a folder of its own
    // so that two stubs do not share files.
    const test::TemporaryFolder folder("mervane-apple-music");
    const ScriptRunnerStub runner(folder.path(), c.output);
    // Lives for one pass of the loop, so the German format does not leak into the cases and tests
    // that follow.
    const test::ScopedICULocale locale{icu::Locale(c.locale)};
    EXPECT_EQ(connectorRunning(runner.path()).connectionState(PlatformSettings{}, {}),
              PlatformConnectionState::connected(c.accountName));
  }
}

TEST_F(AppleMusicConnectorTest, TheMediaLibraryCountsSongsAndTheScriptCountsEveryLibraryTrack) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  // Reads the same file the simulator works on, so both ways of counting see one library and
  // differ just in their rules.
  const auto reader = std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath());
  // The reader counts the songs of the library playlist (A and B, not the video); nothing runs.
  EXPECT_EQ(connectorRunning(app.runnerPath(), reader).connectionState(PlatformSettings{}, {}),
            PlatformConnectionState::connected("Music.app (2 songs)"));
  EXPECT_TRUE(app.runs().empty());
  // Without a library playlist the reader counts every song (C too).
  boost::json::object withoutMaster = smallLibrary();
  // Without this key no playlist is taken as the library, so the count goes over all four entries
  // and still leaves out the video: A, B and C make 3.
  withoutMaster.erase("libraryPersistentID");
  const test::TemporaryFolder other("mervane-apple-music");
  const MusicAppSimulator noMaster(other.path(), withoutMaster);
  EXPECT_EQ(connectorRunning(noMaster.runnerPath(),
                             std::make_shared<JsonFileMediaLibraryReader>(noMaster.libraryPath()))
                .connectionState(PlatformSettings{}, {}),
            PlatformConnectionState::connected("Music.app (3 songs)"));
  // When the reader fails, the script counts every track of the library playlist, the video included.
  EXPECT_EQ(connectorRunning(app.runnerPath()).connectionState(PlatformSettings{}, {}),
            PlatformConnectionState::connected("Music.app (3 songs)"));
  // The single run belongs to the last probe. The first probe, which had a reader, used the same
  // simulator and added none.
  ASSERT_EQ(app.runs().size(), 1u);
}

TEST_F(AppleMusicConnectorTest, WhenNeitherCountWorksTheProbeAsksForPrivacyAccess) {
  struct Case {
    const char* name;
    // Builds a runner inside the case's folder and returns its path. The simulator or stub object
    // is gone by then, and just the files it wrote are used, so the folder has to outlive the
    // probe.
    std::function<std::string(const std::filesystem::path&)> runner;
  };
  // The last case prints a good number but exits with 1, so the exit status outranks the output. A
  // value of 4.5 is refused rather than cut down to 4.
  const Case cases[] = {
      {"automation denied",
       [](const std::filesystem::path& folder) {
         boost::json::object library = smallLibrary();
         library["automationDenied"] = true;
         return MusicAppSimulator(folder, library).runnerPath();
       }},
      {"output abc",
       [](const std::filesystem::path& folder) { return ScriptRunnerStub(folder, "abc").path(); }},
      {"empty output",
       [](const std::filesystem::path& folder) { return ScriptRunnerStub(folder, "\n").path(); }},
      {"a fraction",
       [](const std::filesystem::path& folder) { return ScriptRunnerStub(folder, "4.5").path(); }},
      {"exit 1",
       [](const std::filesystem::path& folder) { return ScriptRunnerStub(folder, "42", "", 1).path(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TemporaryFolder folder("mervane-apple-music");
    EXPECT_EQ(connectorRunning(c.runner(folder.path())).connectionState(PlatformSettings{}, {}),
              PlatformConnectionState::needsSetup(std::string(kPrivacyReason)));
  }
}

TEST_F(AppleMusicConnectorTest, WithoutTheMusicAppTheProbeAsksForSetupAndNeverReadsAsConnected) {
  const std::string noMusicApp = "The Music app is not available on this computer";
  const std::string tokensOnly = "Cloud API tokens saved; the Music app is not available on this computer";
  struct Case {
    const char* name;
    bool useWebAPI;
    std::optional<std::string> stored;
    std::string reason;
  };
  // The reason mentions saved tokens when the switch is on and both are filled in. Tokens with the
  // switch off, or with one of them blank, give the plain message.
  const Case cases[] = {
      {"nothing stored", false, std::nullopt, noMusicApp},
      {"switch on, both tokens", true, R"({"developerToken":"dev","musicUserToken":"user"})", tokensOnly},
      {"switch off, both tokens", false, R"({"developerToken":"dev","musicUserToken":"user"})", noMusicApp},
      {"switch on, one blank token", true, R"({"developerToken":"dev","musicUserToken":""})", noMusicApp},
  };
  // A runner that is missing, a folder, or a file that cannot be run: with the system's reader (which Linux
  // lacks) there is no Music app.
  const std::filesystem::path notExecutable = folder_.path() / "plain-script";
  // A file made this way has no execute permission, though its text would print a valid count.
  // Checking just that the path exists would therefore take it for a Music app. The temporary
  // stream closes at the end of the statement, so the file is complete before it is used.
  std::ofstream(notExecutable) << "#!/bin/sh\necho 42\n";
  for (const std::string& runner :
       {(folder_.path() / "missing").string(), folder_.path().string(), notExecutable.string()}) {
    const AppleMusicConnector connector = connectorRunning(runner);
    EXPECT_FALSE(connector.musicAppAvailable()) << runner;
    try {
      (void)connector.readSnapshot(PlatformSettings{}, {});
      // Records the failure and carries on, so the remaining runners are still tried.
      ADD_FAILURE() << runner << ": a library was read without the Music app";
    } catch (const MervaneError& error) {
      EXPECT_EQ(error.message(),
                "The Music app is not available on this computer, so its library cannot be read.")
          << runner;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(runner + ": " + c.name);
      // The cases are repeated for each runner, so the item left by the last case of one round
      // must not be seen by the first case of the next.
      backend_->remove(keychain_.service(), kAppleMusicAPIKeychainAccount);
      if (c.stored) storeCredentialsJSON(*c.stored);
      EXPECT_EQ(connector.connectionState(PlatformSettings{.appleMusicUseWebAPI = c.useWebAPI}, {}),
                PlatformConnectionState::needsSetup(c.reason));
    }
  }
  // A present media-library reader is the Music app even without a script runner.
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector withReader = connectorRunning(
      (folder_.path() / "missing").string(), std::make_shared<JsonFileMediaLibraryReader>(app.libraryPath()));
  EXPECT_TRUE(withReader.musicAppAvailable());
  EXPECT_EQ(withReader.connectionState(PlatformSettings{}, {}),
            PlatformConnectionState::connected("Music.app (2 songs)"));
  // The reverse holds as well: a runner that can be executed is enough without a working reader.
  EXPECT_TRUE(connectorRunning(app.runnerPath()).musicAppAvailable());
}

TEST_F(AppleMusicConnectorTest, ScriptsGoToTheRunnerOnStandardInputAndTheirOutputIsTrimmed) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector connector = connectorRunning(app.runnerPath());
  // The script itself puts two blanks before the ID and a line feed after it, so the bare ID
  // expected below proves that runJXA trims.
  const std::string script = "'  ' + Application(\"Music\").libraryPlaylists[0].persistentID() + '\\n'";
  EXPECT_EQ(connector.runJXA(script, 120, {}), "1111222233334444");
  const std::vector<MusicAppSimulator::Run> runs = app.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The lone dash asks for the program on standard input. The script text therefore stays out of
  // the argument list and has to arrive there unchanged.
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-l", "JavaScript", "-"}));
  EXPECT_EQ(runs[0].script, script);
}

TEST_F(AppleMusicConnectorTest, RunResultsFollowTheExitStatusAndStandardError) {
  struct Case {
    const char* name;
    std::string stdoutText;
    std::string stderrText;
    int status;
    Outcome<std::string> expected;
  };
  // Standard error is trimmed and quoted after a failing status and ignored after status 0. Text
  // that is not valid UTF-8 counts as empty: ff fe on standard error gives the unknown error, and
  // c3 28 on the output gives "", because 28 cannot continue the sequence that c3 opens.
  const Case cases[] = {
      {"exit 1, nothing on standard error",
       "ignored",
       "",
       1,
       {.value = std::nullopt, .error = "Music.app automation failed: Unknown Music.app JXA error"}},
      {"exit 1, a message",
       "ignored",
       "  execution error: no (-1728)\n",
       1,
       {.value = std::nullopt, .error = "Music.app automation failed: execution error: no (-1728)"}},
      {"exit 2, standard error not UTF-8",
       "",
       "\xff\xfe",
       2,
       {.value = std::nullopt, .error = "Music.app automation failed: Unknown Music.app JXA error"}},
      {"exit 0 with a warning", "\n 7 \n", "warning: something", 0, {.value = "7", .error = {}}},
      {"exit 0, nothing printed", "", "", 0, {.value = "", .error = {}}},
      {"exit 0, output not UTF-8", "\xc3\x28", "", 0, {.value = "", .error = {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TemporaryFolder folder("mervane-apple-music");
    const ScriptRunnerStub runner(folder.path(), c.stdoutText, c.stderrText, c.status);
    const AppleMusicConnector connector = connectorRunning(runner.path());
    const auto outcome = outcomeOf<std::string>([&] { return connector.runJXA("1", 120, {}); });
    EXPECT_EQ(outcome.value, c.expected.value);
    EXPECT_EQ(outcome.error, c.expected.error);
  }
}

TEST_F(AppleMusicConnectorTest, AScriptErrorComesBackWithTheRunnersMessage) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const auto outcome = outcomeOf<std::string>(
      [&] { return connectorRunning(app.runnerPath()).runJXA("throw new Error(\"boom\")", 120, {}); });
  // The thrown error reaches the connector as text on standard error with a failing status, and
  // the connector puts its own prefix in front of it.
  EXPECT_EQ(outcome.error, "Music.app automation failed: execution error: Error: boom (-2700)");
}

TEST_F(AppleMusicConnectorTest, RunnerFailuresPassThroughUnchanged) {
  const AppleMusicConnector missing = connectorRunning((folder_.path() / "missing").string());
  // A runner that cannot be started is reported by type, without the automation message. outcomeOf
  // would let this exception through, hence the direct check.
  EXPECT_THROW(missing.runJXA("1", 120, {}), std::system_error);

  boost::json::object hanging = smallLibrary();
  hanging["hang"] = true;
  const MusicAppSimulator app(folder_.path(), hanging);
  // A limit of 0 seconds runs out at once, so the hanging app does not hold up the test. The
  // message must come without the "Music.app automation failed" prefix.
  const auto outcome =
      outcomeOf<std::string>([&] { return connectorRunning(app.runnerPath()).runJXA("1", 0, {}); });
  EXPECT_EQ(outcome.error, "Subprocess timed out after 0s.");
}

TEST_F(AppleMusicConnectorTest, SetsAndClearsTheFavouriteMarkOfTheSongsFound) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector connector = connectorRunning(app.runnerPath());
  // Well formed, unlike the catalogue number, but no song has it. Of the five ids passed below, A,
  // b2 and the second A count, which makes 3.
  const std::string missing = "0000000000000FFF";
  // A lower-case id finds its song too; a repeated id counts again; catalogue ids never reach the script.
  EXPECT_EQ(
      connector.batchSetMusicAppFavorites({kA, "1440857781", "00000000000000b2", missing, kA}, true, {}), 3);
  EXPECT_TRUE(test::isFavoritedIn(app.library(), kA));
  EXPECT_TRUE(test::isFavoritedIn(app.library(), kB));
  EXPECT_FALSE(test::isFavoritedIn(app.library(), kC));
  EXPECT_EQ(connector.batchSetMusicAppFavorites({kB}, false, {}), 1);
  EXPECT_FALSE(test::isFavoritedIn(app.library(), kB));
  // The mark from the first call is still there: clearing affects the ids passed in, not the rest
  // of the library.
  EXPECT_TRUE(test::isFavoritedIn(app.library(), kA));
  EXPECT_EQ(app.runs().back().script.find("1440857781"), std::string::npos);
}

TEST_F(AppleMusicConnectorTest, FavouritesWithoutAValidIdRunNothing) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector connector = connectorRunning(app.runnerPath());
  // None of these has the required form: an empty list, a catalogue number, an id with a dot,
  // sixteen characters with a G, and just fifteen digits. With no id left after filtering, the
  // answer is 0 and no process is started.
  for (const std::vector<std::string>& ids : std::vector<std::vector<std::string>>{
           {}, {"1440857781"}, {"i.PkdJvPXh7Ge"}, {"00000000000000G1", "00000000000000A"}}) {
    EXPECT_EQ(connector.batchSetMusicAppFavorites(ids, true, {}), 0);
  }
  EXPECT_TRUE(app.runs().empty());
}

TEST_F(AppleMusicConnectorTest, TheFavouritesCountIsReadFromTheOutputAndIsZeroWhenItIsNoInteger) {
  // The stub prints the same text whatever it is asked, so this shows how output becomes a count.
  // After trimming, the whole text has to be an integer, so "7 songs" gives 0 and not 7. Where the
  // probe would ask for privacy access, this call just reports 0.
  for (const auto& [output, count] : std::vector<std::pair<std::string, std::int64_t>>{
           {"\n7\n", 7}, {"+12", 12}, {"seven", 0}, {"", 0}, {"7 songs", 0}}) {
    SCOPED_TRACE(output);
    const test::TemporaryFolder folder("mervane-apple-music");
    const ScriptRunnerStub runner(folder.path(), output);
    EXPECT_EQ(connectorRunning(runner.path()).batchSetMusicAppFavorites({kA}, true, {}), count);
  }
}

TEST_F(AppleMusicConnectorTest, AnInvalidPlaylistIdIsRefusedBeforeAnythingRuns) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  const AppleMusicConnector connector = connectorRunning(app.runnerPath());
  // One digit short, a G at the end, empty, one digit too long, and a quote after sixteen good
  // digits: the whole string is checked, not just its start. A bad playlist id throws, whereas bad
  // song ids are skipped.
  for (const std::string id :
       {"555566667777888", "555566667777888G", "", "55556666777788889", "5555666677778888\""}) {
    SCOPED_TRACE(id);
    const auto outcome = outcomeOf<bool>([&] {
      connector.deleteMusicAppPlaylist(id, {});
      return true;
    });
    EXPECT_EQ(outcome.error, "Invalid Apple Music playlist identifier.");
  }
  EXPECT_TRUE(app.runs().empty());
  EXPECT_EQ(test::playlistsNamed(app.library(), "Road").size(), 1u);
}

TEST_F(AppleMusicConnectorTest, DeletingAPlaylistRemovesOnlyRegularPlaylistsWithThatId) {
  const std::string id = "ABCDEF0123456789";
  // Five playlists share one ID, so the kind alone decides between them, and the sixth differs in
  // its last digit. Smart, Genius and Folder stay. The one whose class cannot be read is removed
  // along with the regular one.
  const MusicAppSimulator app(
      folder_.path(), musicAppLibrary("1111222233334444", {musicAppSong(kA, "Alpha")}, {kA},
                                      {musicAppPlaylist(id, "Regular", {kA}),
                                       musicAppPlaylist(id, "Smart", {kA}, {{"smart", true}}),
                                       musicAppPlaylist(id, "Genius", {kA}, {{"genius", true}}),
                                       musicAppPlaylist(id, "Folder", {}, {{"folder", true}}),
                                       musicAppPlaylist(id, "Unknown class", {kA}, {{"classFails", true}}),
                                       musicAppPlaylist("ABCDEF0123456780", "Other", {kA})}));
  // The library holds this ID in upper case, so the match must ignore case.
  connectorRunning(app.runnerPath()).deleteMusicAppPlaylist("abcdef0123456789", {});
  const boost::json::object library = app.library();
  std::vector<std::string> names;
  for (const boost::json::value& playlist : library.at("playlists").as_array())
    names.emplace_back(playlist.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Smart", "Genius", "Folder", "Other"}));
  // No playlist with the id is no error.
  EXPECT_NO_THROW(connectorRunning(app.runnerPath()).deleteMusicAppPlaylist("0000000000000001", {}));
}

TEST_F(AppleMusicConnectorTest, CreatesAPlaylistWithExactlyTheNameAndTheSongsInOrder) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  // The quotes, the line feed and the backslash would break a script literal if they were pasted
  // in as they are. The dash and the é check that UTF-8 text survives the way there and back.
  const std::string name = "He said \"hi\"\n\\ and 'bye' – café";
  const std::string id =
      connectorRunning(app.runnerPath())
          .createMusicAppPlaylist(name, {kA, kB, kA, "1440857781", "0000000000000FFF"}, {});
  const std::vector<boost::json::object> created = test::playlistsNamed(app.library(), name);
  // Stops the test on a mismatch, because the lines below index created[0].
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].at("persistentID").as_string(), id);
  EXPECT_TRUE(isValidApplePersistentID(id));
  // The order and the repeated A are kept. The catalogue number and the id no song has are left
  // out without an error.
  EXPECT_EQ(test::texts(created[0].at("tracks")), (std::vector<std::string>{kA, kB, kA}));
  // The name travels inside the encoded request, never as script text.
  EXPECT_EQ(app.runs().back().script.find("He said"), std::string::npos);
}

TEST_F(AppleMusicConnectorTest, APlaylistIsCreatedEvenWhenNoSongIsFound) {
  const MusicAppSimulator app(folder_.path(), smallLibrary());
  // The one id is a catalogue number, so no song remains after filtering. Marking favourites would
  // stop there without a run, but here the playlist itself still has to be made.
  const std::string id =
      connectorRunning(app.runnerPath()).createMusicAppPlaylist("Empty", {"1440857781"}, {});
  const std::vector<boost::json::object> created = test::playlistsNamed(app.library(), "Empty");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].at("persistentID").as_string(), id);
  EXPECT_TRUE(created[0].at("tracks").as_array().empty());
}

TEST_F(AppleMusicConnectorTest, ANameTheAppRefusesFailsTheCreation) {
  boost::json::object library = smallLibrary();
  // The simulated app refuses this name, so the failure arises inside the script and carries the
  // same prefix as a script error from runJXA.
  library["refusedPlaylistNames"] = boost::json::array{"Nope"};
  const MusicAppSimulator app(folder_.path(), library);
  const auto outcome = outcomeOf<std::string>(
      [&] { return connectorRunning(app.runnerPath()).createMusicAppPlaylist("Nope", {kA}, {}); });
  EXPECT_EQ(
      outcome.error,
      "Music.app automation failed: execution error: Error: Can't make a playlist named \"Nope\". (-2700)");
  // A failed creation must not leave an empty playlist behind.
  EXPECT_TRUE(test::playlistsNamed(app.library(), "Nope").empty());
}

// Whether the process is gone, or is no longer the simulator that ran on this library.
bool simulatorGone(std::int64_t pid, const std::filesystem::path& library) {
  // On Linux this file holds the arguments of a running process and cannot be opened once the
  // process is gone. Looking for the library path covers a pid that has been given to another
  // process. A process that has ended but not been collected yet reads as empty and counts as gone
  // too.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return true;
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return commandLine.find(library.string()) == std::string::npos;
}

// Waits until the condition holds, for at most two minutes; the machine may be slow but not stuck.
bool eventually(const std::function<bool()>& condition) {
  // A steady clock, so that setting the system time cannot shorten or stretch the wait.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The condition is tried before the deadline is looked at, so it is checked at least once, and
  // one that already holds returns without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(AppleMusicConnectorTest, StoppingWhileTheAppHangsCancelsAndLeavesNoProcess) {
  struct Case {
    const char* name;
    std::function<void(const AppleMusicConnector&, std::stop_token)> call;
  };
  const Case cases[] = {
      {"read",
       [](const AppleMusicConnector& c, std::stop_token stop) { c.fetchSnapshot(PlatformSettings{}, stop); }},
      {"create", [](const AppleMusicConnector& c,
                    std::stop_token stop) { c.createMusicAppPlaylist("Mix", {kA}, stop); }},
      {"remove duplicates",
       [](const AppleMusicConnector& c, std::stop_token stop) {
         c.removeDuplicates({{.removePersistentID = kB, .keepPersistentID = kA, .title = "Beta"}}, stop);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TemporaryFolder folder("mervane-apple-music");
    boost::json::object library = smallLibrary();
    library["hang"] = true;
    const MusicAppSimulator app(folder.path(), library);
    const AppleMusicConnector connector = connectorRunning(app.runnerPath());
    std::stop_source stop;
    // Written on the thread and read after join, which puts the write before the read, so no lock
    // is needed.
    std::string ending = "returned";
    // The call blocks on the hanging app, so it gets a thread of its own while this one waits for
    // the app to start and then asks for the stop.
    std::thread call([&] {
      // An exception that leaves a thread's function ends the whole program, so it is turned into
      // text here. Handlers are tried in order, which is why the one for cancellation stands
      // before the general one.
      try {
        c.call(connector, stop.get_token());
      } catch (const CancellationError&) {
        ending = "cancelled";
      } catch (const std::exception& error) {
        ending = error.what();
      }
    });
    // Waits until the simulator has recorded its run. A stop requested earlier could end the call
    // before any process existed, and the check for leftovers would then prove nothing.
    const bool started = eventually([&] { return !app.runs().empty(); });
    stop.request_stop();
    call.join();
    // Asserted after the join and not where the value is found: returning from the test with the
    // thread still joinable would end the program.
    ASSERT_TRUE(started);
    EXPECT_EQ(ending, "cancelled");
    const std::int64_t pid = app.runs().front().pid;
    // Polled, because the process may take a moment to disappear after the call has come back.
    EXPECT_TRUE(eventually([&] { return simulatorGone(pid, app.libraryPath()); }));
  }
}

TEST_F(AppleMusicConnectorTest, AProbeStoppedBeforeItRunsAsksForPrivacyAccess) {
  const ScriptRunnerStub runner(folder_.path(), "42");
  std::stop_source stop;
  // The stop comes before the call, so the runner must not start although it would print a valid
  // count. The probe answers with a state here, whereas the read, create and remove calls above
  // throw CancellationError when stopped.
  stop.request_stop();
  EXPECT_EQ(connectorRunning(runner.path()).connectionState(PlatformSettings{}, stop.get_token()),
            PlatformConnectionState::needsSetup(std::string(kPrivacyReason)));
  EXPECT_EQ(runner.runCount(), 0);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
