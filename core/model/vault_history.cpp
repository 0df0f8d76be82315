#include <dirent.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/engine/diff_engine.h"
#include "core/model/atomic_file.h"
#include "core/model/content_digest.h"
#include "core/model/json.h"
#include "core/model/library_blocks.h"
#include "core/model/mervane_error.h"
#include "core/model/revision_beside.h"
#include "core/model/sha256.h"
#include "core/model/text_hash.h"
#include "core/model/uuid.h"
#include "core/model/vault.h"

namespace mervane {

namespace fs = std::filesystem;

namespace {

// The base names of the ".json" files of the folder, in listing order; empty when it cannot be listed.
std::vector<std::string> revisionFiles(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() > 5 && name.ends_with(".json")) names.emplace_back(name.substr(0, name.size() - 5));
  }
  ::closedir(listing);
  return names;
}

std::optional<std::vector<RevisionInfo>> readIndex(const fs::path& path, const ReadLimits& limits) {
  try {
    return JSON::decode<std::vector<RevisionInfo>>(readFile(path, limits));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t changeCount(const MusicLibrary& previous, const MusicLibrary& library) {
  return static_cast<std::int64_t>(DiffEngine::diff(previous, library).size());
}

bool isHexadecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Writes a revision's text to its file, and takes the digests of the part of it that is hashed (the
// library's: the SHA-256 that makes the revision's id, and the digest that checks it when it is read
// back), on a thread of its own while the text that follows is made. Each chunk is copied into one of a few buffers
// that come back once written; the maker waits while all are in use. A failure reaches the maker at its
// next put() or at finish(), and nothing after it is written. Without a thread to spare, put() writes.
class RevisionFeed {
 public:
  // `beside`, when given, is told how many of the hashed bytes (the library's) are in the file after each
  // write.
  RevisionFeed(AtomicFileWriter& file, Sha256& digest, ContentHasher& content, RevisionBeside* beside)
      : file_(file), digest_(digest), content_(content), beside_(beside), spare_(kBuffers) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Written as it comes instead.
    }
  }
  ~RevisionFeed() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      queue_.clear();
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  RevisionFeed(const RevisionFeed&) = delete;
  RevisionFeed& operator=(const RevisionFeed&) = delete;

  void put(std::string_view chunk, bool hashed) {
    if (!thread_.joinable()) {
      consume(chunk, hashed);
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return !spare_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    buffer.assign(chunk);
    lock.lock();
    queue_.push_back(Chunk{std::move(buffer), hashed});
    lock.unlock();
    ready_.notify_one();
  }

  // Waits until every chunk put is written; later ones are written as they are put.
  void finish() {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        done_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kBuffers = 4;
  struct Chunk {
    std::string bytes;
    bool hashed = false;
  };

  void consume(std::string_view chunk, bool hashed) {
    if (hashed) {
      digest_.update(chunk);
      content_.update(chunk);
    }
    file_.write(chunk);
    if (!hashed) return;
    hashedBytes_ += chunk.size();
    if (beside_) beside_->libraryWritten(hashedBytes_);
  }

  void run() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        consume(chunk.bytes, chunk.hashed);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        queue_.clear();
        room_.notify_all();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(chunk.bytes));
      }
      room_.notify_one();
    }
  }

  AtomicFileWriter& file_;
  Sha256& digest_;
  ContentHasher& content_;
  RevisionBeside* beside_;
  std::uint64_t hashedBytes_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk waits, or no more come
  std::condition_variable room_;   // a buffer came back, or writing failed
  std::deque<Chunk> queue_;
  std::vector<std::string> spare_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Revision Vault::commit(const MusicLibrary& library, const std::string& message, const MusicLibrary& previous,
                       const std::optional<std::string>& parent) const {
  MusicLibrary clean = library.validated();
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  Revision revision =
      writeRevision(clean, message, changeCount(previous, clean), parent, earlier.get()).revision;
  revision.library = std::move(clean);
  return revision;
}

std::pair<Revision, SharedLibrary> Vault::commitShared(SharedLibrary library, const std::string& message,
                                                       const MusicLibrary& previous,
                                                       const std::optional<std::string>& parent,
                                                       std::optional<std::int64_t> changes) const {
  if (library->needsCleaning()) {
    library = SharedLibrary(library->validated());
    changes.reset();
  }
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  WrittenRevision written = writeRevision(
      *library, message, changes ? *changes : changeCount(previous, *library), parent, earlier.get());
  rememberLibraryText(library, std::move(written.text));
  return {std::move(written.revision), std::move(library)};
}

std::pair<Revision, SharedLibrary> Vault::commitAndSave(SharedLibrary library, const std::string& message,
                                                        const MusicLibrary& previous,
                                                        const std::optional<std::string>& parent,
                                                        std::optional<std::int64_t> changes,
                                                        const AppState& state) const {
  if (library->needsCleaning()) {
    library = SharedLibrary(library->validated());
    changes.reset();
  }
  const std::int64_t count = changes ? *changes : changeCount(previous, *library);
  AppState saved = state;
  saved.library = library;
  saved.revisionHead.reset();
  // Taken before the save starts, which holds the record of what was saved until it ends.
  const std::unique_ptr<EarlierRevision> earlier = earlierRevision();
  RevisionBeside beside;
  std::exception_ptr saveFailure;
  std::thread saving;
  try {
    saving = std::thread([&] {
      try {
        saveState(saved, &beside, &saved.revisionHead);
      } catch (...) {
        saveFailure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other.
    auto committed = commitShared(std::move(library), message, previous, parent, count);
    saved.revisionHead = committed.first.id;
    save(saved);
    return committed;
  }
  WrittenRevision written;
  try {
    written = writeRevision(*library, message, count, parent, earlier.get(), &beside);
  } catch (...) {
    beside.failed();
    saving.join();
    throw;
  }
  saving.join();
  rememberLibraryText(library, std::move(written.text));
  if (saveFailure) std::rethrow_exception(saveFailure);
  return {std::move(written.revision), std::move(library)};
}

Vault::WrittenRevision Vault::writeRevision(const MusicLibrary& clean, const std::string& message,
                                            std::int64_t changes, const std::optional<std::string>& parent,
                                            const EarlierRevision* earlier, RevisionBeside* beside) const {
  Revision revision;
  revision.createdAt = now();
  revision.parent = parent;
  revision.message = message;
  revision.changes = changes;

  // The id, which names the file and is written before the library, is a digest of the library's text.
  // So the text goes to a file under a provisional name with a placeholder in the id's place, the digest
  // is taken from the library's bytes as they pass, and the id is then written over the placeholder and
  // the file renamed to it: the text is never held whole. The library's blocks are encoded on several
  // threads, and the bytes hashed and written on another while the next ones are made.
  const fs::path folder = root_ / "History";
  AtomicFileWriter file(folder / "revision.json");
  Sha256 digest;
  ContentHasher content;
  bool inLibrary = false;
  RevisionFeed feed(file, digest, content, beside);
  JsonWriter text(false, [&](std::string_view chunk) { feed.put(chunk, inLibrary); });
  text.beginObject();
  text.field("changes", revision.changes);
  text.field("createdAt", revision.createdAt);
  text.key("id");
  const std::uint64_t idOffset = text.startValue() + 1;  // past the opening quote
  text.string(std::string(64, '0'));
  text.key("library");
  const std::uint64_t libraryOffset = text.startValue();
  text.finish();
  if (beside) beside->libraryBegins(file.openForReading(), libraryOffset);
  inLibrary = true;
  std::optional<EarlierLibraryText> earlierText;
  if (earlier)
    earlierText.emplace(EarlierLibraryText{
        .library = *earlier->library, .blocks = earlier->text.blocks, .descriptor = earlier->descriptor});
  LibraryBlocks blocks = writeLibraryByBlocks(
      text, clean, [&feed](std::string_view block) { feed.put(block, true); },
      earlierText ? &*earlierText : nullptr);
  text.finish();
  inLibrary = false;
  const std::uint64_t libraryLength = text.bytesWritten() - libraryOffset;
  feed.finish();
  if (parent) digest.update(*parent);
  digest.update(randomUUID());
  revision.id = digest.hexDigest();
  text.field("message", revision.message);
  text.optionalField("parent", revision.parent);
  text.endObject();
  text.finish();
  file.writeAt(idOffset, revision.id);
  const ContentDigest libraryDigest = content.digest();
  if (beside) beside->textWritten(libraryLength, libraryDigest, revision.id);
  const fs::path committed = folder / (revision.id + ".json");
  try {
    file.commitAs(committed);
  } catch (...) {
    // A revision whose name may not survive a power loss is no revision: the file goes (the name is new,
    // so nothing else was ever under it).
    fileSystemCalls().unlink(committed.c_str());
    throw;
  }
  if (beside) beside->committed();

  const fs::path indexPath = root_ / "history-index.json";
  if (std::optional<std::vector<RevisionInfo>> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes))) {
    try {
      index->push_back(revision.info());
      write(JSON::encode(*index, false), indexPath);
    } catch (const std::exception&) {
      // The index is a cache: listing rebuilds it from the revision files.
    }
  }
  WrittenRevision written{.revision = std::move(revision), .text = std::nullopt};
  if (const std::optional<FileIdentity>& identity = file.committedIdentity())
    written.text = LibraryText{.file = committed,
                               .identity = *identity,
                               .offset = libraryOffset,
                               .length = libraryLength,
                               .digest = libraryDigest,
                               .blocks = std::move(blocks)};
  return written;
}

Vault::HistoryListing Vault::historyIndex() const {
  const fs::path folder = root_ / "History";
  const fs::path indexPath = root_ / "history-index.json";
  const std::vector<std::string> files = revisionFiles(folder);
  const TextSet names(files.begin(), files.end());

  const std::optional<std::vector<RevisionInfo>> index = readIndex(indexPath, ownFile(kMaxHistoryIndexBytes));
  TextMap<RevisionInfo> byID;
  for (const RevisionInfo& info : index.value_or(std::vector<RevisionInfo>{})) {
    if (names.contains(info.id)) byID.insert_or_assign(info.id, info);
  }
  bool outOfStep = !index || byID.size() != index->size();

  HistoryListing listing;
  for (const std::string& name : files) {
    if (byID.contains(name)) continue;
    try {
      RevisionInfo info =
          JSON::decode<RevisionInfo>(readFile(folder / (name + ".json"), ownFile(kMaxLibraryFileBytes)));
      if (info.id != name) {
        ++listing.unreadable;
        continue;
      }
      byID.insert_or_assign(name, std::move(info));
      outOfStep = true;
    } catch (const std::exception&) {
      ++listing.unreadable;
    }
  }

  listing.revisions.reserve(byID.size());
  for (auto& entry : byID)
    listing.revisions.push_back(std::move(entry.second));
  std::sort(listing.revisions.begin(), listing.revisions.end(),
            [](const RevisionInfo& a, const RevisionInfo& b) {
              if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
              return a.id > b.id;
            });
  if (outOfStep) {
    try {
      write(JSON::encode(listing.revisions, false), indexPath);
    } catch (const std::exception&) {
      // The next listing tries again.
    }
  }
  return listing;
}

Revision Vault::revision(const std::string& id) const {
  if (!isHexadecimal(id)) throw MervaneError("Invalid revision identifier.");
  try {
    Revision revision =
        JSON::decode<Revision>(readFile(root_ / "History" / (id + ".json"), ownFile(kMaxLibraryFileBytes)));
    if (revision.id != id) throw MervaneError("mismatch");
    revision.library.validate();
    return revision;
  } catch (const std::exception&) {
    throw MervaneError("This saved version is missing or damaged.");
  }
}

}  // namespace mervane
