/*
 * Checks how a vault commits revisions and keeps its history index in step with the History
 * folder. A commit writes one JSON file per revision and appends to the index if a usable one
 * exists. A listing compares index and folder, opens only files the index does not account for,
 * rewrites the index when they differ and returns the newest first, while the index stays oldest
 * first. The index is therefore a cache that can be rebuilt from the revision files. Tests arrange
 * those files by hand, call the vault, then compare its answer with the stored bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "core/model/workspace_file_error.h"
#include "tests/support/file_system_faults.h"
#include "tests/support/hostile_files.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
namespace fs = std::filesystem;

namespace MERVANE_TEST_FILE_ID {

// Used for ids refused because of their form, whereas the next message covers a well-formed id
// whose file is absent, cut short, holds another id or has a library that does not validate. Tests
// compare the whole text, so a change of wording in the vault must be made here too.
constexpr std::string_view kInvalidID = "Invalid revision identifier.";
constexpr std::string_view kMissingOrDamaged = "This saved version is missing or damaged.";

const Date kMorning{std::chrono::seconds{1740821400}};

// Spells out the two ranges so that uppercase A to F fails, which a general hex digit test would
// let through.
bool isLowerHex64(const std::string& id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Keeps the order of its input, since the tests using it compare sequences and not sets.
std::vector<std::string> idsOf(const std::vector<RevisionInfo>& revisions) {
  std::vector<std::string> ids;
  for (const RevisionInfo& info : revisions)
    ids.push_back(info.id);
  return ids;
}

// Uses lstat, so a symbolic link would be described itself and not its target. Times become one
// nanosecond count: 1740821400 s and 5 ns give 1740821400000000005. If the call fails, the test is
// marked failed and the zeroed struct still gives defined values.
FileIdentity identityOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return FileIdentity{.device = info.st_dev,
                      .inode = info.st_ino,
                      .size = info.st_size,
                      .modifiedNs = info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                      .changedNs = info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
}

// Sets the file's modification time, to the nanosecond.
void setModified(const fs::path& path, std::int64_t ns) {
  // UTIME_OMIT leaves the access time alone. The split expects a count that is not negative: one
  // nanosecond before 1740821400 s becomes 1740821399 s and 999999999 ns.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = ns / 1000000000, .tv_nsec = ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Fixture with one open vault, plus helpers that read and write the workspace files directly, so
// that what is on disk can be checked without relying on the vault's own reading of it.
class VaultHistoryTest : public VaultTestBase {
 protected:
  void SetUp() override {
    // Must come first, as the vault is then opened on the root_ of the base class.
    VaultTestBase::SetUp();
    vault_.emplace(root_);
  }

  fs::path index() const { return root_ / "history-index.json"; }
  fs::path fileOf(const std::string& id) const { return root_ / "History" / (id + ".json"); }
  // The index as a reader of revisions alone takes it (as older versions do).
  std::vector<RevisionInfo> storedIndex() const {
    // Throws JsonDecodeError as soon as the index also holds an entry for an unreadable file, so
    // tests with such files use indexedRevisions instead.
    return JSON::decode<std::vector<RevisionInfo>>(readFile(index()));
  }
  // The revisions the index lists, in its order, and the unreadable files it remembers.
  std::vector<RevisionInfo> indexedRevisions() const {
    std::vector<RevisionInfo> revisions;
    const boost::json::value stored = boost::json::parse(readFile(index()));
    for (const boost::json::value& element : stored.as_array()) {
      // An entry with an "unreadable" key stands for a file that could not be read; the others are
      // revisions. Each of those is turned back into text so that it passes through the same
      // RevisionInfo codec as the rest.
      if (!element.as_object().contains("unreadable"))
        revisions.push_back(JSON::decode<RevisionInfo>(boost::json::serialize(element)));
    }
    return revisions;
  }
  // Maps each remembered id to the file identity stored with it. The numbers are read as signed
  // 64-bit values, the kind the parser gives integers in that range, and device and inode are then
  // cast to their unsigned types.
  std::map<std::string, FileIdentity> rememberedUnreadable() const {
    std::map<std::string, FileIdentity> files;
    const boost::json::value stored = boost::json::parse(readFile(index()));
    for (const boost::json::value& element : stored.as_array()) {
      const boost::json::object& object = element.as_object();
      if (!object.contains("unreadable")) continue;
      const boost::json::object& identity = object.at("unreadable").as_object();
      files[std::string(object.at("id").as_string())] =
          FileIdentity{.device = static_cast<std::uint64_t>(identity.at("device").as_int64()),
                       .inode = static_cast<std::uint64_t>(identity.at("inode").as_int64()),
                       .size = identity.at("size").as_int64(),
                       .modifiedNs = identity.at("modified").as_int64(),
                       .changedNs = identity.at("changed").as_int64()};
    }
    return files;
  }
  // A revision file written by hand.
  RevisionInfo place(const std::string& id, Date createdAt, const std::string& fileName,
                     std::optional<std::string> parent = std::nullopt) const {
    // The id and the file name are separate arguments so that a test can make them disagree. The
    // index is not touched, which leaves the new file for the next listing to discover.
    const Revision revision{id, std::move(parent), createdAt, "by hand", libraryOf(1), 1};
    writeFileAtomically(root_ / "History" / fileName, JSON::encode(revision, false));
    return revision.info();
  }
  // Gives the revision, in its file and in the index, another creation time.
  void backdate(const std::string& id, Date createdAt) const {
    // The id stays as it was although the content changes, so links from child to parent still
    // hold. Rewriting also renews the file's modification time, which matters to tests that order
    // by it.
    Revision revision = JSON::decode<Revision>(readFile(fileOf(id)));
    revision.createdAt = createdAt;
    writeFileAtomically(fileOf(id), JSON::encode(revision, false));
    if (!fs::exists(index())) return;
    // Entries are changed in place, so the index keeps its order. This works only while the index
    // lists revisions alone, because storedIndex throws otherwise.
    std::vector<RevisionInfo> indexed = storedIndex();
    for (RevisionInfo& info : indexed) {
      if (info.id == id) info.createdAt = createdAt;
    }
    writeFileAtomically(index(), JSON::encode(indexed, false));
  }

  // Optional so that it can be built after the base has set up, and built again by tests that
  // delete the whole workspace.
  std::optional<Vault> vault_;
};

TEST_F(VaultHistoryTest, FirstCommitWritesTheRevisionAndTheNextListingBuildsTheIndex) {
  const Date before = now();
  // The third argument is the library the changes are counted against, here an empty one, and the
  // last is the parent's id, absent for a first revision.
  const Revision first = vault_->commit(libraryOf(2), "Import", MusicLibrary{}, std::nullopt);
  EXPECT_TRUE(isLowerHex64(first.id)) << first.id;
  EXPECT_EQ(first.parent, std::nullopt);
  EXPECT_GE(first.createdAt, before);
  EXPECT_LE(first.createdAt, now());
  EXPECT_EQ(first.message, "Import");
  EXPECT_EQ(first.library, libraryOf(2));
  EXPECT_EQ(first.changes, static_cast<std::int64_t>(DiffEngine::diff(MusicLibrary{}, libraryOf(2)).size()));

  const std::string bytes = readFile(fileOf(first.id));
  EXPECT_EQ(bytes, JSON::encode(first, false));
  // An absent parent is left out of the JSON altogether, not written as null.
  EXPECT_EQ(bytes.find("\"parent\""), std::string::npos);
  EXPECT_EQ(modeOf(fileOf(first.id)), 0600U);
  // A commit only appends to an index that is already there. Creating one here would list this
  // revision alone and say nothing of others in the folder, so that is left to the listing.
  EXPECT_FALSE(fs::exists(index()));

  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_EQ(listing.revisions, std::vector<RevisionInfo>{first.info()});
  EXPECT_EQ(listing.unreadable, 0);
  EXPECT_EQ(storedIndex(), std::vector<RevisionInfo>{first.info()});

  const Revision second = vault_->commit(libraryOf(3), "Edit", first.library, first.id);
  EXPECT_EQ(second.parent, first.id);
  EXPECT_EQ(second.changes, static_cast<std::int64_t>(DiffEngine::diff(libraryOf(2), libraryOf(3)).size()));
  EXPECT_EQ(storedIndex(), (std::vector<RevisionInfo>{first.info(), second.info()})) << "appended at the end";
  // The short form decodes from a full revision file, which means its decoder must put up with the
  // library key.
  EXPECT_EQ(JSON::decode<RevisionInfo>(readFile(fileOf(second.id))), second.info());
  EXPECT_EQ(readFile(fileOf(second.id)), JSON::encode(second, false));
}

TEST_F(VaultHistoryTest, ALibraryLargerThanTheWritersChunksIsWrittenAsItsCodecWritesIt) {
  // Over two MiB of text, so that the library reaches the file in several pieces.
  MusicLibrary library = libraryOf(12000);
  // Quotes and multi-byte characters in the very last track check that escaping still holds in the
  // final piece of the text.
  library.tracks[11999].title = "Last \"song\" \xE2\x80\x94 é";
  const Revision revision = vault_->commit(library, "Large", libraryOf(1), "parent-id");
  const std::string bytes = readFile(fileOf(revision.id));
  // Guards the premise of the test: at 2097152 bytes or less the library might not be split as
  // intended.
  ASSERT_GT(bytes.size(), 1U << 21);
  EXPECT_EQ(bytes, JSON::encode(revision, false));
  EXPECT_TRUE(isLowerHex64(revision.id)) << revision.id;
  // The exact list of names also shows that no temporary file stays behind after a successful
  // write.
  EXPECT_EQ(entryNames(root_ / "History"), std::vector<std::string>{revision.id + ".json"});
  EXPECT_EQ(vault_->revision(revision.id).library, library);
}

// The id cannot depend on message, library and parent alone, or the second commit would land on
// the first one's file. A commit with no changes is stored all the same.
TEST_F(VaultHistoryTest, EveryCommitGetsANewIdEvenForTheSameLibraryAndParent) {
  const Revision a = vault_->commit(libraryOf(1), "Same", libraryOf(1), "parent");
  const Revision b = vault_->commit(libraryOf(1), "Same", libraryOf(1), "parent");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.changes, 0);
  EXPECT_EQ(entryNames(root_ / "History").size(), 2U);
}

TEST_F(VaultHistoryTest, CommitStoresTheCleanedLibraryAndCountsAgainstIt) {
  MusicLibrary edited = libraryOf(2);
  // Only t-0 and t-1 exist in the library, so "missing" has to be dropped while the order of the
  // other two is kept.
  edited.playlists.push_back(playlist("pl-new", {"t-1", "missing", "t-0"}));
  const Revision revision = vault_->commit(edited, "Add playlist", libraryOf(2), std::nullopt);
  const MusicLibrary cleaned = edited.validated();
  EXPECT_EQ(revision.library, cleaned);
  EXPECT_EQ(revision.library.playlists.back().trackIDs, (std::vector<std::string>{"t-1", "t-0"}));
  // The count is taken after cleaning; counting against the raw edit could include a song that is
  // not in the stored revision.
  EXPECT_EQ(revision.changes, static_cast<std::int64_t>(DiffEngine::diff(libraryOf(2), cleaned).size()));
  EXPECT_EQ(JSON::encode(vault_->revision(revision.id), false), JSON::encode(revision, false));
}

// Validation comes before any writing, so a refused library leaves no file in the folder.
TEST_F(VaultHistoryTest, CommitOfAnInvalidLibraryWritesNothing) {
  MusicLibrary invalid = libraryOf(1);
  invalid.tracks.push_back(song(""));
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->commit(invalid, "x", MusicLibrary{}, std::nullopt); }),
            "A track has an empty identifier.");
  EXPECT_EQ(entryNames(root_ / "History"), std::vector<std::string>{});
}

TEST_F(VaultHistoryTest, IndexFailuresNeverFailACommitAndAreLeftAsTheyWere) {
  // An index cut short cannot be appended to. The commit leaves its bytes as they are and still
  // succeeds, because the revision file is what counts and a later listing can rebuild the index.
  writeFileAtomically(index(), "[{\"id\":");
  const Revision revision = vault_->commit(libraryOf(1), "x", MusicLibrary{}, std::nullopt);
  EXPECT_EQ(readFile(index()), "[{\"id\":");
  EXPECT_TRUE(fs::exists(fileOf(revision.id)));

  fs::remove(index());
  // A folder in the index's place can be neither read nor replaced by a file. The listing must
  // then answer from the revision files alone, and finds both commits.
  fs::create_directory(index());
  EXPECT_NO_THROW(vault_->commit(libraryOf(1), "y", MusicLibrary{}, std::nullopt));
  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_EQ(listing.revisions.size(), 2U);
  EXPECT_TRUE(fs::is_directory(index()));
}

TEST_F(VaultHistoryTest, CommitThatCannotBeWrittenSaysWhyInWordsAndLeavesTheIndex) {
  vault_->commit(libraryOf(1), "x", MusicLibrary{}, std::nullopt);
  // Builds the index first, so that there are bytes to compare after the failed commits.
  vault_->historyIndex();
  const std::string indexBytes = readFile(index());
  fs::remove_all(root_ / "History");
  // With a plain file where the folder should be, opening a path below it fails with ENOTDIR,
  // which the message must put into words.
  writeFileAtomically(root_ / "History", "");
  try {
    vault_->commit(libraryOf(2), "y", libraryOf(1), std::nullopt);
    FAIL();
  } catch (const WorkspaceFileError& error) {
    EXPECT_EQ(error.code().value(), ENOTDIR);
    EXPECT_EQ(error.message(), "Mervane could not save a new saved version in History in " + root_.string() +
                                   ". A part of its path is a file, not a folder.");
  }
  // The index is unchanged because an entry may be added only once its revision file has been
  // written.
  EXPECT_EQ(readFile(index()), indexBytes);

  // A write that fails in the middle of the library's text, after some of its pieces were written.
  fs::remove(root_ / "History");
  fs::create_directory(root_ / "History");
  {
    // The limit is 1 MiB, while 12000 tracks take over 2 MiB, so the write breaks off partway. The
    // inner block ends the limit before the checks that follow.
    const FileSizeLimit limit(1 << 20);
    try {
      vault_->commit(libraryOf(12000), "z", libraryOf(1), std::nullopt);
      FAIL();
    } catch (const WorkspaceFileError& error) {
      EXPECT_EQ(error.code().value(), EFBIG);
      EXPECT_EQ(error.message(), "Mervane could not save a new saved version in History in " +
                                     root_.string() + ". The file would be larger than the disk allows.");
    }
  }
  // The pieces already written must be removed, or a later listing would find a damaged leftover.
  EXPECT_EQ(entryNames(root_ / "History"), std::vector<std::string>{});
  EXPECT_EQ(readFile(index()), indexBytes);
}

TEST_F(VaultHistoryTest, EmptyWorkspaceListsNothingAndWritesAnEmptyIndex) {
  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_TRUE(listing.revisions.empty());
  EXPECT_EQ(listing.unreadable, 0);
  // An empty array still counts as an index, so the next commit has something to append to.
  EXPECT_EQ(readFile(index()), "[]");
}

TEST_F(VaultHistoryTest, ListingRepairsAnIndexOutOfStepWithTheFolder) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string c(64, 'c');
  const std::string gone(64, 'd');
  const RevisionInfo infoA = place(a, kMorning, a + ".json");
  const RevisionInfo infoB = place(b, kMorning + std::chrono::hours{1}, b + ".json");
  const RevisionInfo infoC = place(c, kMorning + std::chrono::hours{2}, c + ".json");
  // Has no file in the folder, so an entry for it must disappear from both the listing and the
  // index.
  const RevisionInfo infoGone{gone, std::nullopt, kMorning, "deleted", 0};

  const struct {
    const char* what;
    std::vector<RevisionInfo> index;
  } cases[] = {
      {"entry without a file", {infoA, infoGone, infoB, infoC}},
      {"file without an entry", {infoA, infoC}},
      {"entry repeated", {infoA, infoB, infoB, infoC}},
      {"nothing listed", {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Each case replaces the index but leaves the same three files. With A and C listed, for
    // example, B is read from its file and placed between them by its time.
    writeFileAtomically(index(), JSON::encode(each.index, false));
    const Vault::HistoryListing listing = vault_->historyIndex();
    EXPECT_EQ(listing.revisions, (std::vector<RevisionInfo>{infoC, infoB, infoA}));
    EXPECT_EQ(listing.unreadable, 0);
    EXPECT_EQ(storedIndex(), (std::vector<RevisionInfo>{infoA, infoB, infoC})) << "written oldest first";
  }

  fs::remove(index());
  EXPECT_EQ(vault_->historyIndex().revisions, (std::vector<RevisionInfo>{infoC, infoB, infoA}));
  // An index that does not decode whole is built anew: one element that is neither a revision nor a
  // remembered unreadable file is enough.
  const std::string listed = JSON::encode(infoA, false);
  // Apart from the first, these texts are valid JSON whose last element has the wrong shape: a
  // number, a revision lacking its keys, an identity with only a size, and an identity that is an
  // array. Entry A is fine in each, yet the expected result is the same full rebuild.
  for (const std::string& text :
       {std::string("garbage"), "[" + listed + ",1]", "[" + listed + ",{\"id\":\"" + b + "\"}]",
        "[" + listed + ",{\"id\":\"" + b + "\",\"unreadable\":{\"size\":1}}]",
        "[" + listed + ",{\"id\":\"" + b + "\",\"unreadable\":[]}]"}) {
    writeFileAtomically(index(), text);
    EXPECT_EQ(vault_->historyIndex().revisions, (std::vector<RevisionInfo>{infoC, infoB, infoA})) << text;
    EXPECT_EQ(storedIndex(), (std::vector<RevisionInfo>{infoA, infoB, infoC})) << text;
  }
}

TEST_F(VaultHistoryTest, AnIndexInStepIsTrustedAndNotRewritten) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const RevisionInfo infoA = place(a, kMorning, a + ".json");
  // The index entry, not the file, is what the listing reports: a listed file is not opened.
  writeFileAtomically(root_ / "History" / (b + ".json"), "damaged but listed");
  // Message and count exist only in the index, so their presence in the listing proves where they
  // came from. Had the file been opened, its text would have made it unreadable.
  const RevisionInfo infoB{b, a, kMorning + std::chrono::minutes{5}, "from the index", 7};
  const std::string bytes = JSON::encode(std::vector<RevisionInfo>{infoA, infoB}, false);
  writeFileAtomically(index(), bytes);

  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_EQ(listing.revisions, (std::vector<RevisionInfo>{infoB, infoA}));
  EXPECT_EQ(listing.unreadable, 0);
  EXPECT_EQ(readFile(index()), bytes) << "kept in file order";
}

TEST_F(VaultHistoryTest, UnreadableOrMisnamedFilesAreCountedAndOtherExtensionsIgnored) {
  const std::string a(64, 'a');
  const RevisionInfo infoA = place(a, kMorning, a + ".json");
  // The content says b but the name says e. Such a file counts as unreadable, since an id must
  // lead to its own file.
  place(std::string(64, 'b'), kMorning, std::string(64, 'e') + ".json");
  writeFileAtomically(root_ / "History" / (std::string(64, 'c') + ".json"), "{\"id\":\"cc");
  writeFileAtomically(root_ / "History" / "no-library.json", R"({"id":"no-library"})");
  // This and the next two hold well-formed revisions, so only their names can exclude them: the
  // extension must be exactly ".json", in lower case and at the end.
  place(std::string(64, 'f'), kMorning, std::string(64, 'f') + ".JSON");
  place(std::string(64, '1'), kMorning, std::string(64, '1') + ".json.tmp-1a2b3c4d");
  place(std::string(64, '2'), kMorning, std::string(64, '2') + ".txt");

  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_EQ(listing.revisions, std::vector<RevisionInfo>{infoA});
  // A file named unlike its id, a truncated file and one without the required keys.
  EXPECT_EQ(listing.unreadable, 3);
  EXPECT_EQ(indexedRevisions(), std::vector<RevisionInfo>{infoA});
}

TEST_F(VaultHistoryTest, CommitsOfOneSecondAreListedInTheOrderTheyWereMadeAlsoOnceTheIndexIsBuiltAgain) {
  vault_->historyIndex();  // an index for the commits to append to
  std::vector<std::string> made;
  MusicLibrary library = libraryOf(1);
  std::optional<std::string> head;
  for (int i = 0; i < 12; ++i) {
    // The copy must be taken before the title changes, as it is the base the commit counts
    // against.
    const MusicLibrary previous = library;
    library.tracks[0].title = "Edit " + std::to_string(i);
    head = vault_->commit(library, "Edit", previous, head).id;
    made.push_back(*head);
  }
  // Whatever second each was made in, now all of the same one.
  for (const std::string& id : made)
    backdate(id, kMorning);
  const std::vector<std::string> newestFirst(made.rbegin(), made.rend());
  EXPECT_EQ(idsOf(vault_->historyIndex().revisions), newestFirst);

  // Taken once, before the loop, because every listing below writes the index in full again. Of
  // its 12 entries the cases keep 6, 1 and none.
  const std::vector<RevisionInfo> indexed = storedIndex();
  const struct {
    const char* what;
    std::size_t kept;  // of the index's entries, the first ones
  } cases[] = {
      {"an index that lost its later half", indexed.size() / 2},
      {"an index that lost all but the first", 1},
      {"no index", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kept == 0)
      fs::remove(index());
    else
      writeFileAtomically(index(),
                          JSON::encode(std::vector(indexed.begin(), indexed.begin() + c.kept), false));
    EXPECT_EQ(idsOf(vault_->historyIndex().revisions), newestFirst);
    EXPECT_EQ(idsOf(storedIndex()), made) << "written oldest first";
  }

  // Made now, so it is later than kMorning and belongs at the end of the rebuilt index.
  const Revision next = vault_->commit(libraryOf(2), "Next", library, head);
  std::vector<std::string> withNext = made;
  withNext.push_back(next.id);
  EXPECT_EQ(idsOf(storedIndex()), withNext) << "appended after the others";
}

TEST_F(VaultHistoryTest, RevisionsOfOneSecondTheIndexLacksGoAfterTheirParentThenByTheirFilesTimeThenById) {
  // As text the ids sort low, mid, high. The cases choose times and parents that contradict this
  // order, so that each rule shows on its own.
  const std::string low = "0" + std::string(63, 'f');
  const std::string high = "f" + std::string(63, '0');
  const std::string mid = "8" + std::string(63, '0');
  const std::string later(64, '3');
  // The second of kMorning in nanoseconds, so the files' times differ by single nanoseconds.
  const std::int64_t t = std::int64_t{1740821400} * 1000000000;
  struct File {
    std::string id;
    std::optional<std::string> parent;
    std::int64_t modifiedNs;
  };
  // In the first case the files' times alone would give low, high, mid, but the parents turn that
  // round. In the last, the index fixes high before low although high's file is newer; mid goes
  // after its parent high and, at t against t + 1, before low. Oldest first that is high, mid,
  // low, and the listing reverses it.
  const struct {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> indexed;  // in the index's order; no index when empty
    std::vector<std::string> newestFirst;
  } cases[] = {
      {"a child after its parent, whatever the files' times",
       {{low, std::nullopt, t + 2}, {high, low, t + 1}, {mid, high, t}},
       {},
       {mid, high, low}},
      {"unrelated ones by their files' times",
       {{high, std::nullopt, t}, {low, std::nullopt, t + 1}, {mid, std::nullopt, t + 2}},
       {},
       {mid, low, high}},
      {"unrelated ones of the same time by id, the greater first",
       {{low, std::nullopt, t}, {high, std::nullopt, t}, {mid, std::nullopt, t}},
       {},
       {high, mid, low}},
      {"the index's order among those it lists, and one it lacks after its parent and then by time",
       {{high, std::nullopt, t + 2}, {low, std::nullopt, t + 1}, {mid, high, t}},
       {high, low},
       {low, mid, high}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "History");
    // Does nothing when no index exists, as in the first round.
    fs::remove(index());
    fs::create_directory(root_ / "History");
    std::map<std::string, RevisionInfo> infos;
    for (const File& file : c.files) {
      infos[file.id] = place(file.id, kMorning, file.id + ".json", file.parent);
      // Has to follow the writing, which sets a modification time of its own.
      setModified(fileOf(file.id), file.modifiedNs);
    }
    // A revision of the next second comes first, its file's time earliest notwithstanding.
    place(later, kMorning + std::chrono::seconds{1}, later + ".json");
    // One nanosecond before the others: the creation time is compared first, and the file's time
    // only breaks ties within a second.
    setModified(fileOf(later), t - 1);
    if (!c.indexed.empty()) {
      std::vector<RevisionInfo> listed;
      for (const std::string& id : c.indexed)
        listed.push_back(infos[id]);
      writeFileAtomically(index(), JSON::encode(listed, false));
    }
    std::vector<std::string> expected{later};
    expected.insert(expected.end(), c.newestFirst.begin(), c.newestFirst.end());
    EXPECT_EQ(idsOf(vault_->historyIndex().revisions), expected);
    EXPECT_EQ(idsOf(storedIndex()), std::vector<std::string>(expected.rbegin(), expected.rend()));
  }
}

TEST_F(VaultHistoryTest, AnUnreadableRevisionFileIsReadOnceAcrossStartsAndRememberedInTheIndex) {
  const std::string good(64, 'a');
  const std::string damaged(64, 'b');
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"text cut short", [](const fs::path& path) { writeFileAtomically(path, "{\"id\":"); }},
      {"a revision named after another id",
       [&](const fs::path& path) { place(std::string(64, 'c'), kMorning, path.filename()); }},
      {"a file one byte over the bound, taking no room on disk",
       [](const fs::path& path) { makeSparseFile(path, Vault::kMaxLibraryFileBytes + 1); }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty workspace and a new vault, so no index carries over.
    fs::remove_all(root_);
    vault_.emplace(root_);
    const RevisionInfo listed = place(good, kMorning, good + ".json");
    c.make(fileOf(damaged));

    const WatchedFileSystem watched;
    for (int start = 0; start < 2; ++start) {
      // A new Vault for each start can know of the damaged file only through the index on disk.
      const Vault::HistoryListing listing = Vault(root_).historyIndex();
      EXPECT_EQ(listing.revisions, std::vector<RevisionInfo>{listed});
      EXPECT_EQ(listing.unreadable, 1);
    }
    // One open for two listings: the first reads the file and stores its identity, the second
    // finds the identity unchanged and still counts it as unreadable.
    EXPECT_EQ(watched.opens(fileOf(damaged)), 1);

    const FileIdentity identity = identityOf(fileOf(damaged));
    // The exact text is compared, so the order is fixed as well: revisions first, then unreadable
    // files, with the keys of an identity sorted by name.
    EXPECT_EQ(readFile(index()), "[" + JSON::encode(listed, false) + ",{\"id\":\"" + damaged +
                                     "\",\"unreadable\":{\"changed\":" + std::to_string(identity.changedNs) +
                                     ",\"device\":" + std::to_string(identity.device) +
                                     ",\"inode\":" + std::to_string(identity.inode) +
                                     ",\"modified\":" + std::to_string(identity.modifiedNs) +
                                     ",\"size\":" + std::to_string(identity.size) + "}}]");
    EXPECT_THROW(storedIndex(), JsonDecodeError) << "a reader of revisions alone builds the index anew";
  }
}

TEST_F(VaultHistoryTest, AnUnreadableFileThatChangedIsReadAgainAndOneThatWentIsForgotten) {
  const std::string good(64, 'a');
  const std::string damaged(64, 'b');
  const std::string cutShort = "{\"id\":";
  // The file's identity decides, not its content. The same bytes written anew are read again, and
  // one appended space is enough because the size goes from 6 to 7.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool readable;  // what the file is after the change
    bool there;
  } cases[] = {
      {"written anew with the same bytes", [&](const fs::path& path) { writeFileAtomically(path, cutShort); },
       false, true},
      {"its modification time changed",
       [](const fs::path& path) { setModified(path, std::int64_t{1740821400} * 1000000000); }, false, true},
      {"grown in place", [](const fs::path& path) { std::ofstream(path, std::ios::app) << " "; }, false,
       true},
      {"replaced by a readable revision",
       [&](const fs::path& path) { place(damaged, kMorning, path.filename()); }, true, true},
      {"removed", [](const fs::path& path) { fs::remove(path); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    vault_.emplace(root_);
    place(good, kMorning, good + ".json");
    writeFileAtomically(fileOf(damaged), cutShort);
    vault_->historyIndex();
    // Makes sure the file is remembered before it changes; otherwise a second reading would prove
    // nothing.
    ASSERT_EQ(rememberedUnreadable(),
              (std::map<std::string, FileIdentity>{{damaged, identityOf(fileOf(damaged))}}));

    c.change(fileOf(damaged));
    // Starts after the change, so that opens made by the change itself are not counted.
    const WatchedFileSystem watched;
    for (int start = 0; start < 2; ++start) {
      const Vault::HistoryListing listing = Vault(root_).historyIndex();
      // A file that became readable joins the good one, giving 2. It is then listed in the index,
      // which is why the second start does not open it either.
      EXPECT_EQ(listing.revisions.size(), c.readable ? 2U : 1U);
      EXPECT_EQ(listing.unreadable, c.readable || !c.there ? 0 : 1);
    }
    EXPECT_EQ(watched.opens(fileOf(damaged)), c.there ? 1 : 0) << "read again once";
    const std::map<std::string, FileIdentity> remembered = rememberedUnreadable();
    // An entry must go once its file is readable or gone, or the index would keep a record that
    // matches nothing.
    if (c.readable || !c.there)
      EXPECT_EQ(remembered, (std::map<std::string, FileIdentity>{}));
    else
      EXPECT_EQ(remembered, (std::map<std::string, FileIdentity>{{damaged, identityOf(fileOf(damaged))}}));
  }
}

TEST_F(VaultHistoryTest, ACommitKeepsWhatTheIndexRemembersOfUnreadableFiles) {
  const std::string damaged(64, 'b');
  const Revision first = vault_->commit(libraryOf(1), "First", MusicLibrary{}, std::nullopt);
  writeFileAtomically(fileOf(damaged), "{\"id\":");
  vault_->historyIndex();
  const std::map<std::string, FileIdentity> remembered = rememberedUnreadable();
  ASSERT_EQ(remembered.size(), 1U);

  // The append has to carry the entry for the unreadable file along. If it were dropped, the next
  // listing would open the damaged file again, which the watch below rules out.
  const Revision second = vault_->commit(libraryOf(2), "Second", libraryOf(1), first.id);
  EXPECT_EQ(indexedRevisions(), (std::vector<RevisionInfo>{first.info(), second.info()}));
  EXPECT_EQ(rememberedUnreadable(), remembered);

  const WatchedFileSystem watched;
  const Vault::HistoryListing listing = Vault(root_).historyIndex();
  EXPECT_EQ(listing.revisions, (std::vector<RevisionInfo>{second.info(), first.info()}));
  EXPECT_EQ(listing.unreadable, 1);
  EXPECT_EQ(watched.opens(fileOf(damaged)), 0);
}

TEST_F(VaultHistoryTest, UnlistableFolderListsNothingAndEmptiesTheIndex) {
  const Revision revision = vault_->commit(libraryOf(1), "x", MusicLibrary{}, std::nullopt);
  vault_->historyIndex();
  ASSERT_EQ(storedIndex().size(), 1U);
  fs::remove_all(root_ / "History");
  writeFileAtomically(root_ / "History", "");
  const Vault::HistoryListing listing = vault_->historyIndex();
  EXPECT_TRUE(listing.revisions.empty());
  EXPECT_EQ(listing.unreadable, 0);
  // A folder that cannot be listed is treated as an empty one, without an exception. Emptying the
  // index loses nothing lasting, as it is built from the revision files.
  EXPECT_EQ(readFile(index()), "[]");
  EXPECT_EQ(messageOf<MervaneError>([&] { vault_->revision(revision.id); }), kMissingOrDamaged);
}

TEST_F(VaultHistoryTest, LoadingOneRevisionChecksItsIdAndLibrary) {
  MusicLibrary dangling = libraryOf(2);
  const Revision stored = vault_->commit(dangling, "x", MusicLibrary{}, "p");
  const Revision loaded = vault_->revision(stored.id);
  EXPECT_EQ(JSON::encode(loaded, false), JSON::encode(stored, false));

  // A file edited by hand to name a missing song loads as written.
  Revision handEdited = stored;
  // The id has to match the new file name, or loading would fail for that reason. Unlike a commit,
  // loading does not drop the unknown song.
  handEdited.id = std::string(64, 'a');
  handEdited.library.playlists[0].trackIDs.push_back("missing");
  writeFileAtomically(root_ / "History" / (handEdited.id + ".json"), JSON::encode(handEdited, false));
  EXPECT_EQ(vault_->revision(handEdited.id).library, handEdited.library);

  // The seventy-odd forms an id might take are represented by an empty one, a wrong letter at full
  // length, path separators, a dot, and a zero byte, for which the length 5 is given so that the
  // string does not end at it.
  for (const std::string& id :
       {std::string(), std::string("g"), std::string(63, 'a') + "g", std::string("../x"),
        std::string("ab/cd"), std::string("ab\0cd", 5), std::string("a.json")}) {
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->revision(id); }), kInvalidID) << id;
  }

  Revision repeated = stored;
  repeated.id = std::string(64, 'b');
  // Two tracks with the same id make the library invalid, which loading refuses, although it
  // accepts a playlist naming an unknown song.
  repeated.library.tracks.push_back(repeated.library.tracks.front());
  writeFileAtomically(root_ / "History" / (repeated.id + ".json"), JSON::encode(repeated, false));
  writeFileAtomically(root_ / "History" / (std::string(64, 'c') + ".json"), JSON::encode(stored, false));
  writeFileAtomically(root_ / "History" / (std::string(64, 'd') + ".json"),
                      readFile(fileOf(stored.id)).substr(0, 40));
  std::string upper = stored.id;
  // Digits sort below 'a' and stay as they are, while 'a' (97) becomes 'A' (65).
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
  // In order: a repeated track, a file holding another id, a file cut to 40 bytes, no file at all,
  // and an uppercase id. The last is accepted as to its form, so it gets the message for a missing
  // version and not the one for an invalid id.
  for (const std::string& id :
       {std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'), std::string(64, 'e'), upper}) {
    EXPECT_EQ(messageOf<MervaneError>([&] { vault_->revision(id); }), kMissingOrDamaged) << id;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
