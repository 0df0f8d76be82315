#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/mervane_error.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// A list of the account that could not be read to its end. `failure()` says what failed, without a
// closing period: "<Service> could not be read completely: <list>: <reason>", or that the list could not
// be followed ("<Service> repeated a page of <list>; reading stopped"). The message is that followed by
// `ending`: ". Nothing was changed; try again." for the first kind, "." for the others. `status` is the
// HTTP status of the reply that ended it, when one did.
class IncompleteReadError : public MervaneError {
 public:
  IncompleteReadError(std::string failure, std::string_view ending, std::optional<int> status)
      : MervaneError(failure + std::string(ending)), failure_(std::move(failure)), status_(status) {}

  const std::string& failure() const noexcept { return failure_; }
  std::optional<int> status() const noexcept { return status_; }

 private:
  std::string failure_;
  std::optional<int> status_;
};

// A read that passed its bound on the entries it keeps: "<Service> holds more than <bound> songs,
// playlists and playlist entries, more than Mervane reads; nothing was changed.", or on the bytes of text it
// keeps: "<Service> holds more than <bound> of song and playlist texts, more than Mervane reads; nothing was
// changed." (the bound written as "500 MB", "200 KB" or "1,500 bytes"); when a paging link or token passed
// that bound, the texts are "song and playlist texts and paging links". Trying again cannot help, so catch
// sites that retry or pass over an incomplete list let this one through.
class ReadBoundError : public IncompleteReadError {
 public:
  ReadBoundError(std::string_view service, std::size_t maxEntries);
  static ReadBoundError keptBytes(std::string_view service, std::size_t maxKeptBytes);
  static ReadBoundError keptLinks(std::string_view service, std::size_t maxKeptBytes);

 private:
  explicit ReadBoundError(std::string failure);
};

// Reads the paged lists of one account, each whole or not at all. Every page is fetched through the
// caller's `fetch`, parsed as a JSON object and checked for the service's error object; the elements of
// its list member are handed to `each` one by one, an element that is not an object (a null) skipped
// alone; and the list is followed by the service's own paging to its end. Any failure of a page (a request
// error, a reply that is not a JSON object, an error object, a list member that is not a list, a paging
// link that cannot be followed, a page met twice, more than `maxPages` pages) throws IncompleteReadError;
// a stop requested before a page throws CancellationError, which `fetch` may also throw, unwrapped.
// Errors that `each` or the shape's functions throw pass through as they are.
//
// One reader serves one whole read of an account, on one thread: it counts every element of every list
// page it reads, together with what the connector counts through countEntries(), and once that passes
// `maxEntries` the read fails with ReadBoundError, so that no account of endless songs, playlists or
// playlist entries can hold the read, or its memory, without end. It also counts the bytes of the texts
// the read keeps (songs, playlists, playlist entries and whatever a connector holds on to until the read
// ends), which the connector reports through keep() and keepBytes() as it keeps them, texts already cut to
// kMostTextCharacters; once they pass `maxKeptBytes` the read fails with ReadBoundError as well, so that
// songs of long texts cannot fill the memory before the entry bound is reached.
//
// The paging links and continuation tokens a read follows count toward the same bound, each at its whole
// length when it is followed. A list remembers only a digest of each link or token it has followed (to
// know a page met twice), so what it holds of them stays small; counting them whole bounds what the read
// holds of them at any time and what it sends of them in all, so that a service answering empty pages
// with ever new long links cannot hold the read, or its memory, without end either.
class ListingReader {
 public:
  static constexpr std::size_t kDefaultMaxPages = 10'000;
  // Far beyond a real account (a heavy one holds about 100,000 songs, a few thousand playlists and a few
  // hundred thousand playlist entries), yet a snapshot this large still fits well in memory.
  static constexpr std::size_t kDefaultMaxEntries = 1'000'000;
  // A heavy account keeps some tens of MB of text (ids, names, titles, addresses); a read of a million
  // songs whose every text is as long as kMostTextCharacters would keep over 100 GB.
  static constexpr std::size_t kDefaultMaxKeptBytes = 500'000'000;

  using Page = boost::json::object;
  using EachEntry = std::function<void(const boost::json::object& entry)>;

  // Where a page keeps its list and what else the reader must look at on it.
  struct Shape {
    // The list member of a page; nullptr when the page has none, which reads as a page without entries.
    std::function<const boost::json::value*(const Page& page)> entries;
    // The message of the service's error object when a page carries one; unset when the service has none.
    std::function<std::optional<std::string>(const Page& page)> errorOf;
    // Called with each page before its entries; may be unset.
    std::function<void(const Page& page)> onPage;
  };

  // `service` is the name messages start with ("Spotify"). Bounds left out are the default ones.
  ListingReader(std::string service, std::size_t maxPages, std::size_t maxEntries, std::size_t maxKeptBytes,
                std::stop_token stop);
  ListingReader(std::string service, std::size_t maxPages, std::size_t maxEntries, std::stop_token stop);
  ListingReader(std::string service, std::size_t maxPages, std::stop_token stop);

  // Pages linked by a next link, starting at `firstURL`. A link is followed when it is an address on the
  // origin of `apiBase`, or a path starting with "/", which is read below `apiBase` (a link that already
  // starts with `apiBase`'s own path is not given it twice), and when its path, normalised, stays at or
  // below `apiBase`'s path; any other link fails the list.
  void readLinked(std::string_view list, const std::string& firstURL, const std::string& apiBase,
                  const std::function<std::string(const std::string& url)>& fetch, const Shape& shape,
                  const std::function<std::optional<std::string>(const Page& page)>& nextLink,
                  const EachEntry& each) const;

  // Pages read by offset: `fetch` gets the number of elements read so far (0 first). The list ends at a
  // page without elements, or once the page's `total` (when it gives one) is reached.
  void readOffsets(std::string_view list, const std::function<std::string(std::int64_t offset)>& fetch,
                   const Shape& shape,
                   const std::function<std::optional<std::int64_t>(const Page& page)>& total,
                   const EachEntry& each) const;

  // Pages chained by a continuation token: `fetch` gets nothing for the first page and the token of the
  // page before for every later one; the list ends at a page without a token.
  void readTokens(std::string_view list,
                  const std::function<std::string(const std::optional<std::string>& token)>& fetch,
                  const Shape& shape,
                  const std::function<std::optional<std::string>(const Page& page)>& nextToken,
                  const EachEntry& each) const;

  // The error for `list` with `reason`, for a connector's own checks of a list.
  IncompleteReadError incomplete(std::string_view list, std::string_view reason,
                                 std::optional<int> status = std::nullopt) const;

  // The name of a playlist's songs in these messages: "the songs of playlist “<name>”".
  static std::string playlistSongs(std::string_view playlistName);

  // Counts `count` entries that the read keeps besides the elements of the list pages read here (resources
  // a page carries beside its list, entries a connector finds on a page itself); throws ReadBoundError once
  // the read holds more than maxEntries().
  void countEntries(std::size_t count) const;

  // Counts `bytes` of text that the read keeps from now on; throws ReadBoundError once the read keeps more
  // than maxKeptBytes().
  void keepBytes(std::size_t bytes) const;
  // keepBytes for the texts of a song the read keeps (its id included), made through
  // PlatformTrackSnapshot::normalized and so already cut.
  void keep(const PlatformTrackSnapshot& song) const;
  // Cuts the playlist's texts (boundPlaylistTexts) as it is read, then keepBytes for its id and texts; the
  // ids of its songs are counted as they are kept.
  void keep(PlatformPlaylistSnapshot& playlist) const;

  const std::string& service() const { return service_; }
  std::size_t maxPages() const { return maxPages_; }
  std::size_t maxEntries() const { return maxEntries_; }
  std::size_t maxKeptBytes() const { return maxKeptBytes_; }

  // The address a next link leads to, or nothing when it cannot be followed (see readLinked). The path of
  // the address is normalised: dot segments are resolved, "%2e" counts as a dot and "%2f", "%5c" and a
  // backslash as separators (as a server that decodes them would read them, so they are sent as "/"), and
  // empty segments are dropped. A path that climbs above the root, or ends outside `apiBase`'s path, cannot
  // be followed.
  static std::optional<std::string> resolveLink(std::string_view apiBase, std::string_view link);

 private:
  // Fetches and parses one page, turning every failure into IncompleteReadError.
  void readPage(std::string_view list, const std::function<std::string()>& fetch, boost::json::value& storage,
                const Shape& shape) const;
  // Hands the page's entries to `each`; returns how many elements the list member held.
  std::size_t takeEntries(std::string_view list, const Page& page, const Shape& shape,
                          const EachEntry& each) const;
  IncompleteReadError repeatedPage(std::string_view list) const;
  IncompleteReadError tooManyPages(std::string_view list) const;
  // Counts `bytes` toward maxKeptBytes(); once passed, throws ReadBoundError with the texts' message, or
  // the links' message when `link` is true.
  void count(std::size_t bytes, bool link) const;

  std::string service_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
  // Entries and bytes counted so far in this read; counting changes no result, so a const reader counts
  // too.
  mutable std::size_t entries_ = 0;
  mutable std::size_t keptBytes_ = 0;
  std::stop_token stop_;
};

}  // namespace mervane
