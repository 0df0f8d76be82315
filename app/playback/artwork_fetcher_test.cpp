/*
 * Checks the fetcher's disk cache, its two slots, shared fetches, stopping and remembered misses
 * against fake sources and a settable clock. ask() starts a request whose coroutine stores the
 * answer in a Request, and waitUntil lets the event loop run, since worker results and slot
 * releases come back through it. A shut gate holds a source's work on its worker, so a test can
 * freeze fetches in a known state, look at the counters and then let them go. The evidence is
 * mainly the ordered list of what the sources were asked and the files left in the cache folder.
 */
#include "app/playback/artwork_fetcher.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_model_fixture.h"
#include "tests/support/fake_artwork_sources.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// A file that is missing or cannot be opened reads as an empty string, which the polling reader
// further down relies on.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next request looks for it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Weaker than the fetcher's own test of a cached file: any format Qt can decode passes, and so
// does a JPEG that was cut short.
bool isImage(const std::string& bytes) {
  return !QImage::fromData(QByteArray::fromStdString(bytes)).isNull();
}

// A picture in the given format full of detail, so that most of a JPEG of it is entropy-coded data.
std::string detailed(int width, int height, const char* format) {
  // The channel values wrap at 256, which breaks up smooth areas: pixel (10, 20) gets red 70,
  // green 200 and blue 260 % 256 = 4.
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgb((x * 7) % 256, (x * y) % 256, (y * 13) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// One request: its stop source, its answer once it has one, and what to do when it arrives.
struct Request {
  std::stop_source stop;
  // Two levels: the outer one is empty until the request ends, the inner one is empty when it
  // ended without a picture.
  std::optional<std::optional<std::string>> answer;
  std::function<void()> then;

  bool answered() const { return answer.has_value(); }
};

class ArtworkFetcherTest : public ::testing::Test {
 protected:
  ~ArtworkFetcherTest() override {
    // Every request ends before the fetcher goes, and every worker before the pools.
    sources_.openAllGates();
    // The gates had to be opened first: work held at a gate would leave its request unanswered and
    // this wait would run out.
    EXPECT_TRUE(waitUntil([&] {
      for (const auto& request : requests_)
        if (!request->answered()) return false;
      return true;
    }));
    fetcher_.reset();
    // A fetch posts the release of its slot just before it answers, so that call may still be
    // queued here.
    QCoreApplication::processEvents();
    // A stopped fetch answers without waiting for its worker, so work that calls the fake sources
    // may still be running although every request has its answer.
    pools_->waitForDone();
  }

  // Asks for the key, the catalogue knowing it by the key as title.
  std::shared_ptr<Request> ask(const std::string& key,
                               std::optional<std::string> persistentID = std::nullopt) {
    auto request = std::make_shared<Request>();
    requests_.push_back(request);
    // The returned task is dropped on purpose: a QCoro task starts when it is called and goes on
    // without its handle. When ask() returns, the key is therefore already in the fetcher's table,
    // and a second ask() for it joins the first.
    collect(fetcher_->fetchArtworkData(key, std::move(persistentID), "Some Band", "First Record", key,
                                       request->stop.get_token()),
            request);
    return request;
  }
  // Takes both arguments by value, so they live in the coroutine's frame for as long as it is
  // suspended.
  static QCoro::Task<> collect(QCoro::Task<std::optional<std::string>> fetching,
                               std::shared_ptr<Request> request) {
    std::optional<std::string> answer = co_await fetching;
    request->answer = std::move(answer);
    // Called straight from the resumed coroutine, before control returns to the fetcher, with the
    // answer already stored.
    if (request->then) request->then();
  }

  // Asks for the keys one after the other, each once the one before has reached the source or the queue,
  // so that they come in this order.
  std::vector<std::shared_ptr<Request>> askInTurn(const std::vector<std::string>& keys) {
    std::vector<std::shared_ptr<Request>> asked;
    for (const std::string& key : keys) {
      // Shut before the request starts, so the source cannot finish and free its slot while later
      // keys are being asked.
      sources_.gate(key);
      // Each new key raises this sum by one, whether it gets a slot or has to queue: for five keys
      // it ends at 2 asked plus 3 waiting. Without the wait below, the disk reads that come first
      // could finish in another order and the keys would queue in that order.
      const std::size_t reached = sources_.asked().size() + fetcher_->waitingFetches();
      asked.push_back(ask(key));
      EXPECT_TRUE(waitUntil([&] { return sources_.asked().size() + fetcher_->waitingFetches() > reached; }));
    }
    return asked;
  }

  // The answer, once it has come.
  static std::optional<std::string> answerOf(const std::shared_ptr<Request>& request) {
    EXPECT_TRUE(waitUntil([&] { return request->answered(); }));
    // Flattens the two levels: a request that never answered also reads as none, but the
    // expectation above has then failed already.
    return request->answer.value_or(std::nullopt);
  }

  std::filesystem::path fileOf(const std::string& key) const { return folder_ / (key + ".jpg"); }

  TemporaryFolder temporary_{"mervane-artwork"};
  std::filesystem::path folder_ = temporary_.path() / "Artwork";
  SettableClock clock_;
  FakeArtworkSources sources_;
  std::shared_ptr<WorkerPools> pools_ = std::make_shared<WorkerPools>();
  // Members are initialised in the order they are declared, so the folder, clock, sources and
  // pools this is built from have to stand above it.
  std::unique_ptr<ArtworkFetcher> fetcher_ = std::make_unique<ArtworkFetcher>(
      folder_, sources_.sources(), HandBackRunner(pools_), clock_.function());
  std::vector<std::shared_ptr<Request>> requests_;
};

TEST(ArtworkFetcherFolder, CreatesItsCacheFolderWithParents) {
  const TemporaryFolder temporary("mervane-artwork");
  const std::filesystem::path folder = temporary.path() / "cache" / "Mervane" / "Artwork";
  // No fetch is started, so the empty sources and the default runner are not called; the
  // constructor alone makes the folders.
  const ArtworkFetcher fetcher(folder, ArtworkSources{}, HandBackRunner(), &now);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(fetcher.cacheFolder(), folder);
  EXPECT_EQ(fetcher.freeSlots(), 2);
}

TEST(ArtworkFetcherFolder, FolderThatCannotBeMadeIsIgnored) {
  const TemporaryFolder temporary("mervane-artwork");
  const std::filesystem::path blocker = temporary.path() / "cache";
  std::ofstream(blocker) << "a file where the folder should go";
  // A regular file in the middle of the path makes creating the directories fail; the constructor
  // drops that error instead of throwing.
  EXPECT_NO_THROW(ArtworkFetcher(blocker / "Mervane" / "Artwork", ArtworkSources{}, HandBackRunner(), &now));
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

TEST_F(ArtworkFetcherTest, MissIsRememberedForFiveMinutesWithoutLookingAtTheDisk) {
  sources_.answer("k", std::nullopt);
  EXPECT_EQ(answerOf(ask("k")), std::nullopt);
  EXPECT_EQ(sources_.asked(), std::vector<std::string>{"k"});
  // The miss is recorded before the request's coroutine returns, so it can be counted as soon as
  // the answer is there.
  EXPECT_EQ(fetcher_->rememberedMisses(), 1u);

  // A file that appears meanwhile is not read while the miss lives.
  const std::string cached = jpegBytes();
  writeFile(fileOf("k"), cached);
  // The miss was stored with an expiry of 300 s after the start; at 299 s it still answers for the
  // key.
  clock_.set(clock_.now() + std::chrono::seconds(299));
  EXPECT_EQ(answerOf(ask("k")), std::nullopt);
  EXPECT_EQ(sources_.asked().size(), 1u);

  // Exactly 300 s: a miss counts only while the time is before its expiry, so it is erased now and
  // the file on disk is read.
  clock_.set(clock_.now() + std::chrono::seconds(1));
  EXPECT_EQ(answerOf(ask("k")), cached);
  EXPECT_EQ(fetcher_->rememberedMisses(), 0u);

  // Expired and without a file: the sources are asked again.
  std::filesystem::remove(fileOf("k"));
  sources_.answer("k", std::nullopt);
  EXPECT_EQ(answerOf(ask("k")), std::nullopt);
  EXPECT_EQ(sources_.asked().size(), 2u);
}

TEST_F(ArtworkFetcherTest, AboveAThousandMissesOnlyTheExpiredAreForgotten) {
  // Starts all the requests before waiting for any of them. The clock stands still meanwhile, so
  // all misses of one call get the same expiry.
  const auto missAll = [&](const std::string& prefix, int count) {
    std::vector<std::shared_ptr<Request>> asked;
    for (int i = 0; i < count; ++i) {
      sources_.answer(prefix + std::to_string(i), std::nullopt);
      asked.push_back(ask(prefix + std::to_string(i)));
    }
    for (const auto& request : asked)
      EXPECT_EQ(answerOf(request), std::nullopt);
  };
  const Date start = clock_.now();
  missAll("early", 500);
  clock_.set(start + std::chrono::seconds(200));
  missAll("late", 501);
  EXPECT_EQ(fetcher_->rememberedMisses(), 1001u);

  // 1,001 live entries all stay.
  missAll("live", 1);
  EXPECT_EQ(fetcher_->rememberedMisses(), 1002u);

  // At 300 s the first 500 have expired; the next request forgets them and nothing else.
  clock_.set(start + std::chrono::seconds(300));
  missAll("after", 1);
  // 1002 less the 500 early ones, whose expiry equals the current time and so counts as passed,
  // plus the new miss.
  EXPECT_EQ(fetcher_->rememberedMisses(), 503u);
  const std::size_t calls = sources_.asked().size();
  EXPECT_EQ(answerOf(ask("late7")), std::nullopt);
  EXPECT_EQ(sources_.asked().size(), calls);
}

TEST_F(ArtworkFetcherTest, RequestsForOneKeyShareOneFetch) {
  sources_.gate("k");
  const auto first = ask("k");
  // The first ask() has already entered its fetch in the table, so this one waits for that result
  // and starts no work.
  const auto second = ask("k");
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 1; }));
  sources_.gate("k")->open();
  const std::optional<std::string> bytes = answerOf(first);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(isImage(*bytes));
  EXPECT_EQ(answerOf(second), bytes);
  EXPECT_EQ(sources_.asked().size(), 1u);
  // The worker writes the file before it hands back the bytes, so no further wait is needed.
  EXPECT_EQ(readFile(fileOf("k")), *bytes);
}

TEST_F(ArtworkFetcherTest, StoppingAJoinedRequestLeavesTheFetchRunning) {
  sources_.gate("k");
  const auto first = ask("k");
  const auto second = ask("k");
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 1; }));
  // Only the request that started the fetch has its stop tied to it; a joined request looks at its
  // own token on entry and not again.
  second->stop.request_stop();
  sources_.gate("k")->open();
  const std::optional<std::string> bytes = answerOf(first);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(answerOf(second), bytes);
  EXPECT_EQ(sources_.asked().size(), 1u);
}

TEST_F(ArtworkFetcherTest, StoppingTheFirstRequestStopsTheFetchForAllAndRemembersNoMiss) {
  sources_.gate("k");
  const auto first = ask("k");
  const auto second = ask("k");
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 1; }));
  first->stop.request_stop();
  // The source ends early on the stop; the gate stays shut.
  EXPECT_EQ(answerOf(first), std::nullopt);
  EXPECT_EQ(answerOf(second), std::nullopt);
  // A stopped fetch says nothing about whether the key has artwork. A miss stored here would make
  // the next request come back empty without asking.
  EXPECT_EQ(fetcher_->rememberedMisses(), 0u);
  EXPECT_FALSE(std::filesystem::exists(fileOf("k")));

  sources_.gate("k")->open();
  EXPECT_TRUE(answerOf(ask("k")));
  // The stopped fetch had left the table, so the new request started one of its own: one call for
  // each.
  EXPECT_EQ(sources_.asked().size(), 2u);
}

TEST_F(ArtworkFetcherTest, TwoFetchesRunAndTheOthersAreWokenInTheOrderTheyCame) {
  askInTurn({"k1", "k2", "k3", "k4", "k5"});
  EXPECT_EQ(fetcher_->waitingFetches(), 3u);
  EXPECT_EQ(sources_.asked(), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(fetcher_->freeSlots(), 0);

  // The second fetch is let go before the first, to show that the queue decides who is next, not
  // which slot is freed: k2 lets in k3, k1 lets in k4 and k3 lets in k5.
  sources_.gate("k2")->open();
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 3; }));
  sources_.gate("k1")->open();
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 4; }));
  sources_.gate("k3")->open();
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 5; }));
  EXPECT_EQ(sources_.asked(), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5"}));
  sources_.openAllGates();
  for (const auto& request : requests_)
    EXPECT_TRUE(answerOf(request));
  EXPECT_EQ(sources_.mostAtOnce(), 2);
  // The release is posted to the event loop while the answer is handed over directly, so the last
  // slot can come free after the last answer.
  EXPECT_TRUE(waitUntil([&] { return fetcher_->freeSlots() == 2; }));
}

TEST_F(ArtworkFetcherTest, WaiterStoppedInTheQueueLeavesItAtOnce) {
  const auto asked = askInTurn({"k1", "k2", "k3", "k4"});
  const auto third = asked[2];
  EXPECT_EQ(fetcher_->waitingFetches(), 2u);

  third->stop.request_stop();
  // No events have run since the stop: the waiter leaves the queue inside request_stop(), and only
  // its resumption is posted.
  EXPECT_EQ(fetcher_->waitingFetches(), 1u);
  EXPECT_EQ(answerOf(third), std::nullopt);

  sources_.gate("k1")->open();
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 3; }));
  // The slot k1 frees goes to k4, as k3 no longer stands before it.
  EXPECT_EQ(sources_.asked(), (std::vector<std::string>{"k1", "k2", "k4"}));
  EXPECT_EQ(fetcher_->rememberedMisses(), 0u);
}

TEST_F(ArtworkFetcherTest, WaiterStoppedAfterARelease_WokeItPassesTheSlotOn) {
  const auto asked = askInTurn({"k1", "k2", "k3", "k4"});
  const auto first = asked[0];
  const auto third = asked[2];
  const auto fourth = asked[3];
  EXPECT_EQ(fetcher_->waitingFetches(), 2u);

  // The first fetch's slot is released after its answer; the release wakes the third, and this stop comes
  // after that and before the third runs.
  first->then = [&] {
    // The fetcher has queued the slot's release before it resumes this request, so this call lands
    // behind it. The release then takes k3 out of the queue and posts its resumption behind this
    // call, which puts the stop exactly between the two.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          EXPECT_EQ(fetcher_->waitingFetches(), 1u) << "the release has woken the third request";
          // The waiter is no longer in the queue, so the cancel finds nothing to take out. The
          // third request sees its stop when it resumes, and must then wake k4 itself or the free
          // slot would lie idle.
          third->stop.request_stop();
        },
        Qt::QueuedConnection);
  };
  sources_.gate("k1")->open();
  EXPECT_EQ(answerOf(third), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 3; }));
  EXPECT_EQ(sources_.asked(), (std::vector<std::string>{"k1", "k2", "k4"}));
  // k2 is still held at its gate and k4 has the other slot.
  EXPECT_EQ(fetcher_->freeSlots(), 0);
  sources_.gate("k4")->open();
  EXPECT_TRUE(answerOf(fourth));
}

TEST_F(ArtworkFetcherTest, StoppedFetchGivesItsSlotBackAtOnceAndDecodesNothing) {
  // The first source is busy with something it cannot break off, and hands a picture over afterwards.
  sources_.ignoreStop("k1");
  // A picture that can be decoded, so that a missing file at the end comes from the stop and not
  // from a failed decode.
  sources_.answer("k1", detailed(600, 600, "jpeg"));
  const auto asked = askInTurn({"k1", "k2", "k3"});
  ASSERT_EQ(fetcher_->waitingFetches(), 1u);

  asked[0]->stop.request_stop();
  EXPECT_EQ(answerOf(asked[0]), std::nullopt);
  // The third takes the first one's slot while the first one's work still holds its worker.
  ASSERT_TRUE(waitUntil([&] { return sources_.asked().size() == 3; }));
  // The first one's worker is still held at the gate, although its request is answered and its
  // slot has been passed on.
  EXPECT_EQ(sources_.gate("k1")->waiting(), 1);
  EXPECT_EQ(fetcher_->waitingFetches(), 0u);

  // Let go, the first one's work sees the stop before decoding the picture: nothing is written for it.
  sources_.openAllGates();
  EXPECT_TRUE(answerOf(asked[1]));
  EXPECT_TRUE(answerOf(asked[2]));
  // The other two answers do not prove that the first one's work has ended; until it has, a
  // missing file would show nothing.
  pools_->waitForDone();
  EXPECT_FALSE(std::filesystem::exists(fileOf("k1")));
  EXPECT_TRUE(std::filesystem::exists(fileOf("k3")));
  EXPECT_EQ(fetcher_->rememberedMisses(), 0u);
  EXPECT_TRUE(waitUntil([&] { return fetcher_->freeSlots() == 2; }));
}

TEST_F(ArtworkFetcherTest, OnlyAValidPersistentIDAsksTheMusicAppAndItsFailuresFallToTheCatalogue) {
  // `asked` lists the calls in order: the Music app shows up under the persistent id, the
  // catalogue under the title, which is the key.
  struct Case {
    const char* name;
    std::optional<std::string> persistentID;
    std::optional<std::string> musicAppAnswer;
    std::vector<std::string> asked;
  };
  const std::string id = "0123456789ABCDEF";
  // The two malformed ids come with a picture ready in the Music app, so asking it by mistake
  // would show in the list. The expected names hold the row's position, c0 to c5, so a row that is
  // moved needs a new name.
  const Case cases[] = {
      {"no id", std::nullopt, std::nullopt, {"c0"}},
      {"15 characters", "0123456789ABCDE", jpegBytes(), {"c1"}},
      {"not hexadecimal", "0123456789ABCDEG", jpegBytes(), {"c2"}},
      {"valid, found", id, jpegBytes(), {id}},
      {"valid, nothing there", id, std::nullopt, {id, "c4"}},
      {"valid, not an image", id, std::string("not an image"), {id, "c5"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string key = "c" + std::to_string(index++);
    sources_.answer(id, c.musicAppAnswer);
    // The fake keeps one list for all rows, so each row compares only what was added after this
    // point.
    const std::size_t before = sources_.asked().size();
    EXPECT_TRUE(answerOf(ask(key, c.persistentID))) << c.name;
    const std::vector<std::string> asked = sources_.asked();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
              c.asked)
        << c.name;
  }
}

TEST_F(ArtworkFetcherTest, CachedFileIsReadAndAnEmptyOrDamagedOneIsFetchedAgain) {
  struct Case {
    const char* name;
    std::string onDisk;
    bool asksSources;
  };
  const std::string good = jpegBytes(30, 30, Qt::blue);
  // 280 is the largest side the cache keeps, so this one sits on the limit and has to be accepted.
  const std::string whole = detailed(280, 280, "jpeg");
  const std::string half = whole.substr(0, whole.size() / 2);
  // Cut off in the middle of its picture data, the JPEG still decodes (grey below the cut, with a warning).
  ASSERT_TRUE(isImage(half));
  const Case cases[] = {
      {"a JPEG", good, false},
      {"a detailed JPEG of the largest size kept", whole, false},
      {"empty", "", true},
      {"garbage", "garbage, not an image", true},
      {"a cut-off JPEG header", good.substr(0, 20), true},
      {"a JPEG cut in half", half, true},
      {"a PNG", detailed(30, 30, "png"), true},
      {"a JPEG larger than the cache keeps", jpegBytes(600, 300), true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string key = "d" + std::to_string(index++);
    writeFile(fileOf(key), c.onDisk);
    const std::size_t before = sources_.asked().size();
    const std::optional<std::string> bytes = answerOf(ask(key));
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_TRUE(isImage(*bytes)) << c.name;
    EXPECT_EQ(sources_.asked().size() - before, c.asksSources ? 1u : 0u) << c.name;
    if (!c.asksSources) {
      // A cache hit hands out the file's own bytes, neither scaled nor encoded again.
      EXPECT_EQ(*bytes, c.onDisk) << c.name;
    }
    // Holds for both kinds of row: a good file is left as it was, a bad one has been replaced by
    // what the request was given.
    EXPECT_EQ(readFile(fileOf(key)), *bytes) << c.name;
  }
}

TEST_F(ArtworkFetcherTest, WhatIsNotACachedPictureFileIsNeverReadAndIsFetchedAgain) {
  const std::string good = jpegBytes(30, 30, Qt::blue);
  const std::filesystem::path elsewhere = temporary_.path() / "elsewhere.jpg";
  writeFile(elsewhere, good);
  struct Case {
    const char* name;
    // Puts the odd entry at the cache path and returns a watch that tells whether its content was
    // read, or null where the row has none.
    std::function<std::unique_ptr<test::ReadWatch>(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a named pipe",
       [&](const std::filesystem::path& path) { return std::make_unique<test::FedPipe>(path, good); }},
      {"a link to a picture",
       [&](const std::filesystem::path& path) {
         std::filesystem::create_symlink(elsewhere, path);
         return std::make_unique<test::ReadWatch>(elsewhere);
       }},
      {"a file far larger than a cached picture",
       [](const std::filesystem::path& path) {
         // 64 MiB against the 4 MiB the cache will read; being sparse, it takes hardly any space
         // on disk.
         test::makeSparseFile(path, 64ull * 1024 * 1024);
         return std::make_unique<test::ReadWatch>(path);
       }},
      // Last: a reader that follows it never ends, so the rows above stop such a reader first.
      {"a link to an endless device",
       [](const std::filesystem::path& path) {
         std::filesystem::create_symlink("/dev/zero", path);
         return std::unique_ptr<test::ReadWatch>();
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string key = "h" + std::to_string(index++);
    const std::unique_ptr<test::ReadWatch> watch = c.make(fileOf(key));
    const std::size_t before = sources_.asked().size();
    const std::optional<std::string> bytes = answerOf(ask(key));
    ASSERT_TRUE(bytes) << c.name;
    // Fatal, so that a failing row ends the test before the endless device is reached.
    ASSERT_EQ(sources_.asked().size() - before, 1u) << c.name;
    if (watch) {
      EXPECT_FALSE(watch->wasRead()) << c.name;
    }
    // symlink_status looks at the entry itself: a link left in place would pass a check that
    // follows it to the picture.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fileOf(key)))) << c.name;
    EXPECT_EQ(readFile(fileOf(key)), *bytes) << c.name;
  }
  // The new picture replaced the link and was not written through it into the file it pointed to.
  EXPECT_EQ(readFile(elsewhere), good);
}

TEST_F(ArtworkFetcherTest, FileIsNeverSeenHalfWritten) {
  // A large picture, so that writing it takes a while; a reader polls the file the whole time.
  sources_.answer("k", jpegBytes(2000, 2000, Qt::darkGreen));
  // An empty file counts as not cached, so the sources are asked; the reader passes over empty
  // reads, which also cover the time when the file is gone.
  writeFile(fileOf("k"), "");
  std::atomic<bool> done = false;
  std::vector<std::size_t> sizesSeen;
  std::string last;
  std::thread reader([&] {
    while (!done) {
      std::string seen = readFile(fileOf("k"));
      // Notes a content once, when it differs from the last one seen, so the list stays short
      // however often the reader polls.
      if (!seen.empty() && seen != last) {
        sizesSeen.push_back(seen.size());
        last = std::move(seen);
      }
    }
  });
  const std::optional<std::string> bytes = answerOf(ask("k"));
  done = true;
  // Joined before the fatal assertion: returning with a running thread would end the program. The
  // sizes are also read only after this, as the reader fills them without a lock.
  reader.join();
  ASSERT_TRUE(bytes);
  for (const std::size_t size : sizesSeen)
    EXPECT_EQ(size, bytes->size());
  // Nothing but the cache file is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  // The picture is written under a temporary name and then renamed, so a leftover of that step
  // would show up here.
  EXPECT_EQ(names, std::vector<std::string>{"k.jpg"});
}

}  // namespace MERVANE_TEST_FILE_ID
