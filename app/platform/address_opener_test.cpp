/*
 * Exercises both routes an address can take: to Qt's URL handlers, where a recording object is
 * registered for three schemes, and to an opener program, played by small shell scripts that log
 * their arguments. Handler calls and refusals arrive before `open` returns and are checked at
 * once. A program's failure is posted to the event loop from another thread, so those checks first
 * wait with the loop running.
 */
#include "app/platform/address_opener.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

using namespace mervane;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// Stands in for the desktop's handlers: records every address that reaches it, as encoded text.
class RecordingHandler : public QObject {
  Q_OBJECT

 public:
  // In order of arrival; a test that runs several cases clears it between them.
  std::vector<std::string> received;

 public Q_SLOTS:
  // Found by its name as text when the handler is registered, so renaming it means changing the
  // fixture too. The encoded form is kept because a decoded one would hide whether %2F had
  // survived.
  void handle(const QUrl& url) { received.push_back(url.toEncoded().toStdString()); }
};

class AddressOpenerTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so `handler_` already exists when its address is
  // registered.
  AddressOpenerTest() {
    for (const char* scheme : {"https", "spotify", "music"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &handler_, "handle");
  }
  // The registrations are global to the process. This body runs before `handler_` is destroyed, so
  // they are withdrawn while their receiver still lives.
  ~AddressOpenerTest() override {
    for (const char* scheme : {"https", "spotify", "music"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  RecordingHandler handler_;
};

TEST_F(AddressOpenerTest, HandsEachAddressToItsSchemesHandlerWithItsEscapesKept) {
  // Addresses already escaped must arrive unchanged. The last two hold raw characters: the blank
  // becomes %20, and the two bytes C3 B3 become %C3%B3.
  const struct {
    std::string address;
    std::string arrives;
  } cases[] = {
      {"https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more",
       "https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more"},
      {"https://music.apple.com/search?term=Nina%20Blue", "https://music.apple.com/search?term=Nina%20Blue"},
      {"https://play.qobuz.com/search?q=Sigur%20R%C3%B3s",
       "https://play.qobuz.com/search?q=Sigur%20R%C3%B3s"},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      {"music://song/77", "music://song/77"},
      {"https://tidal.example/track/a b", "https://tidal.example/track/a%20b"},
      {"https://tidal.example/track/Sigur R\xC3\xB3s", "https://tidal.example/track/Sigur%20R%C3%B3s"},
  };
  // An empty program name skips the lookup on PATH, so the address goes straight to Qt's handlers.
  const AddressOpener opener("");
  for (const auto& c : cases) {
    handler_.received.clear();
    opener.open(c.address, {});
    EXPECT_THAT(handler_.received, ElementsAre(c.arrives)) << c.address;
  }
}

TEST_F(AddressOpenerTest, DropsWhatIsNoAddress) {
  const AddressOpener opener("");
  // An empty text, two texts without a scheme and a host with a blank in it. The empty callback
  // also shows that a refusal with nobody listening is harmless.
  for (const char* text : {"", "no scheme here", "https://exa mple.com/", "%zz"})
    opener.open(text, {});
  EXPECT_THAT(handler_.received, IsEmpty());
}

// A stand-in for the desktop's opener: writes each argument it was given on a line of its own to `heard`,
// then says `says` on its error output and ends with `status`.
std::filesystem::path fakeOpener(const std::filesystem::path& folder, const std::string& name, int status,
                                 const std::string& says) {
  // One line per argument makes a split address visible as extra lines. The log is appended to, so
  // it gathers the runs of several cases.
  const std::filesystem::path script = folder / name;
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '"
                        << (folder / (name + ".heard")).string() << "'; done\n"
                        << "echo '" << says << "' >&2\n"
                        << "exit " << status << "\n";
  // Without the execute permission the lookup would not find the script and the address would fall
  // through to Qt.
  chmod(script.c_str(), 0755);
  return script;
}

// Gives an empty string when the file cannot be opened.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(AddressOpenerTest, TheOpenerProgramGetsTheAddressAsOneArgumentAndItsFailureIsTold) {
  // An upper bound only: waiting ends as soon as the condition holds.
  constexpr int kWaitBoundMs = 60000;
  test::TemporaryFolder folder("mervane-address-opener");
  const std::filesystem::path failing =
      fakeOpener(folder.path(), "failing", 3, "xdg-open: no method available for opening the address");
  const std::filesystem::path working = fakeOpener(folder.path(), "working", 0, "");
  std::vector<std::string> failures;
  // Holds `failures` by reference, so the vector has to outlive every run still being watched.
  const AddressOpener::Failed failed = [&](const std::string& reason) { failures.push_back(reason); };

  // An opener that starts and then finds nothing to open with is told; Qt's handlers are not asked.
  const struct {
    // The first address carries a command substitution and an ampersand, which a shell would act
    // on.
    std::string address;
    std::string reason;
  } cases[] = {
      {"https://open.spotify.com/search/AC%2FDC%20$(touch x) & more", "no web browser could be started"},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "no program for “spotify” addresses could be started"},
  };
  std::string heard;
  for (const auto& c : cases) {
    failures.clear();
    // The opener object is gone after this statement; the watching thread has its own copies of
    // the reason and the callback.
    AddressOpener(failing.string()).open(c.address, failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, kWaitBoundMs)) << c.address;
    EXPECT_THAT(failures, ElementsAre(c.reason));
  }
  // Each run was waited for, so the log has the cases in order. Only the blanks were escaped; %2F,
  // the dollar sign, the parentheses and the ampersand came through as they were.
  EXPECT_EQ(readAll(folder.path() / "failing.heard"),
            "https://open.spotify.com/search/AC%2FDC%20$(touch%20x)%20&%20more\n"
            "spotify:track:6rqhFgbbKwnb9MLmUQDhG6\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x")) << "the address went through a shell";
  EXPECT_THAT(handler_.received, IsEmpty());

  // What is no address never reaches the program.
  failures.clear();
  // Refused before any program is started, so the reason is there without waiting.
  AddressOpener(failing.string()).open("-h", failed);
  EXPECT_THAT(failures, ElementsAre("the address is not valid"));

  // An opener that ends well is not taken for a failure: its run is seen to end, then a failing one's,
  // and only the failing one is told.
  failures.clear();
  AddressOpener(working.string()).open("https://example.com/a", failed);
  // Success reports nothing, so the log file is the sign that the script ran.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(folder.path() / "working.heard"); },
                              kWaitBoundMs));
  AddressOpener(failing.string()).open("https://example.com/b", failed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, kWaitBoundMs));
  // Delivers whatever else is queued, so that a wrongly reported success would show up as a second
  // entry.
  QCoreApplication::processEvents();
  EXPECT_THAT(failures, ElementsAre("no web browser could be started"));
  EXPECT_EQ(readAll(folder.path() / "working.heard"), "https://example.com/a\n");

  // Without the program, Qt's handlers are asked.
  AddressOpener((folder.path() / "missing").string()).open("https://example.com/c", failed);
  // Being the only entry, it also shows that none of the earlier addresses reached Qt's handlers.
  EXPECT_THAT(handler_.received, ElementsAre("https://example.com/c"));
}

}  // namespace MERVANE_TEST_FILE_ID

#include "address_opener_test.moc"
