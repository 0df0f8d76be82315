/*
 * Follows a service's paged lists to their end and turns whatever stops a list short into one of
 * the read's own errors. The three loops (links, offsets, tokens) share one page step: readPage
 * fetches and parses a reply into storage the loop owns, takeEntries counts its elements and hands
 * them out, and only then does the loop ask how to go on. The counters belong to the reader and
 * not to a loop, so they add up over the lists read through the same object. A link taken from a
 * page passes through resolveLink before it is fetched, which is what the address helpers serve.
 * Entries go out page by page, so a caller may already hold some when a later page throws.
 */
#include "core/connectors/listing_reader.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/service_request_loop.h"
#include "core/model/cancellation_error.h"
#include "core/model/sha256.h"
#include "core/model/text_bounds.h"

namespace mervane {

namespace {

// Replies of some services nest deeply (the YouTube Music web client's renderers).
constexpr std::size_t kMaxReplyDepth = 1024;

// Turns "Not found. ." into "Not found". The ending that incomplete() adds begins with a period of
// its own, so a reason that kept its period would show two. A text of nothing but periods and
// blanks comes out empty.
std::string withoutClosingPeriod(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' '))
    text.remove_suffix(1);
  return std::string(text);
}

// Printable ASCII without blanks: an address that can be sent as it stands.
bool isSendable(std::string_view url) {
  // The test for an empty text is needed because all_of is true for an empty range.
  return !url.empty() && std::all_of(url.begin(), url.end(), [](char c) {
    // Read as unsigned, a UTF-8 byte such as 0xC3 is 195 and fails the upper bound, whether or not
    // char is signed on the platform.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

// Works on ASCII alone and ignores the locale, unlike std::tolower, so that hosts compare the same
// on every machine.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct SplitAddress {
  std::string origin;  // "scheme://host:port", lower-cased, the default port filled in
  std::string path;    // from the first "/" after the authority, up to "?" or "#"
};

// Nothing comes back for a text without "://", a scheme other than http and https, an empty
// authority, or one with user information.
std::optional<SplitAddress> split(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, schemeEnd));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string authority(rest.substr(0, authorityEnd));
  // In "api@other" the host is "other", not "api"; refusing every "@" keeps such an authority out
  // of the origin comparison.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::transform(authority.begin(), authority.end(), authority.begin(), lower);
  // A bracketed IPv6 host has colons of its own: in "[::1]" the last colon lies before the "]" and
  // marks no port, in "[::1]:8080" it lies after it. Only a host without a port gets the default
  // one, so that an https address with ":443" and one without it compare equal.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    authority += scheme == "https" ? ":443" : ":80";
  SplitAddress address{.origin = scheme + "://" + authority, .path = {}};
  // An authority that ends at "?", "#" or the end of the text leaves the path empty.
  if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
    std::string_view path = rest.substr(authorityEnd);
    address.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return address;
}

// "scheme://authority" as written in `url`, without path.
std::string_view writtenOrigin(std::string_view url) {
  // Keeps the spelling of `url`, unlike split(), because the result becomes part of the address
  // that is sent.
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return url;
  const std::size_t authorityEnd = url.find_first_of("/?#", schemeEnd + 3);
  return url.substr(0, authorityEnd);
}

// A "%2e" or "%2E": a dot that a server may decode before it resolves the path.
bool isEncodedDot(std::string_view text, std::size_t at) {
  // Near the end of the text substr gives fewer than three characters, so a cut-off "%2" simply
  // compares unequal.
  return text.substr(at, 3) == "%2e" || text.substr(at, 3) == "%2E";
}

// True when `segment` names the current or the parent folder once its encoded dots are decoded; a
// parameter after ";" is not part of the name for servers that read one.
bool isDotSegment(std::string_view segment, bool parent) {
  segment = segment.substr(0, segment.find(';'));
  std::size_t dots = 0;
  // Each round counts one dot, however it is written: "%2e." moves on by 3 and then by 1 and gives
  // two dots, a parent segment. Three dots match neither case, and neither does an empty name.
  for (std::size_t at = 0; at < segment.size(); ++dots) {
    if (segment[at] == '.') {
      at += 1;
    } else if (isEncodedDot(segment, at)) {
      at += 3;
    } else {
      return false;
    }
  }
  return dots == (parent ? 2u : 1u);
}

// Where a server may split a path: "/", "\" and their percent-encoded forms. Returns the length of the
// separator at `at`, 0 when there is none.
std::size_t separatorAt(std::string_view path, std::size_t at) {
  // `at` must lie inside `path`, which the loop of normalisedPath sees to.
  if (path[at] == '/' || path[at] == '\\') return 1;
  const std::string_view three = path.substr(at, 3);
  if (three == "%2f" || three == "%2F" || three == "%5c" || three == "%5C") return 3;
  return 0;
}

// `path` (starting with "/") with its dot segments resolved, encoded dots and separators read as a server
// that decodes them would, and empty segments dropped; a trailing separator is kept. Nothing when the path
// climbs above the root.
std::optional<std::string> normalisedPath(std::string_view path) {
  // Views into `path`; the text is copied only when the segments are joined at the end.
  std::vector<std::string_view> segments;
  bool trailingSeparator = false;
  std::size_t start = 0;
  std::size_t at = 0;
  // Closes the segment that runs from `start` to `end`. The result is false only when a parent
  // segment finds no segment left to remove.
  const auto endSegment = [&](std::size_t end) -> bool {
    const std::string_view segment = path.substr(start, end - start);
    // Every segment overwrites the flag, so the last one decides: "/a/" ends in an empty segment
    // and "/a/b/.." in a dot segment, and both name a folder and keep a final "/", while "/a/b"
    // does not.
    trailingSeparator = segment.empty() || isDotSegment(segment, false) || isDotSegment(segment, true);
    if (segment.empty() || isDotSegment(segment, false)) return true;
    if (isDotSegment(segment, true)) {
      if (segments.empty()) return false;
      segments.pop_back();
      return true;
    }
    segments.push_back(segment);
    return true;
  };
  // For "/v1/a/%2e%2E/b" the first "/" closes an empty segment, "v1" and "a" are stored, "%2e%2E"
  // removes "a", and "b" is closed after the loop, which gives "/v1/b".
  while (at < path.size()) {
    if (const std::size_t length = separatorAt(path, at)) {
      if (!endSegment(at)) return std::nullopt;
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  // No separator follows the last segment, so the loop leaves it open; without this call "/a/b"
  // would come out as "/a".
  if (!endSegment(path.size())) return std::nullopt;
  std::string normalised;
  for (const std::string_view segment : segments)
    normalised.append("/").append(segment);
  // When no segment is left, as for "/a/..", the result is the root, with one "/" and not two.
  if (normalised.empty() || trailingSeparator) normalised += "/";
  return normalised;
}

// 10000 as "10,000".
std::string groupedThousands(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A comma goes before a digit when the digits from there to the end are a multiple of three:
    // in "10000" that is index 2, with three left. Without `at > 0`, "100000" would begin with a
    // comma.
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

// 500000000 as "500 MB", 200000 as "200 KB", 1500 as "1,500 bytes".
std::string byteSize(std::size_t bytes) {
  // Only an exact multiple takes the larger unit, so a bound is never rounded in a message:
  // 1,500,000 reads "1,500 KB", and 1,234,567 stays in bytes. The units are decimal.
  if (bytes >= 1'000'000 && bytes % 1'000'000 == 0) return groupedThousands(bytes / 1'000'000) + " MB";
  if (bytes >= 1'000 && bytes % 1'000 == 0) return groupedThousands(bytes / 1'000) + " KB";
  return groupedThousands(bytes) + " bytes";
}

// A list's paging links or tokens already followed, each kept as its SHA-256 digest: a page met twice is
// known without holding whole links, and no service can make two links agree on a digest.
class FollowedPages {
 public:
  // False when `link` was followed before.
  bool insert(std::string_view link) {
    Sha256 sha;
    sha.update(link);
    return digests_.insert(sha.digest()).second;
  }

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
      std::size_t hash = 0;
      // The bytes of a SHA-256 digest are spread evenly already, so the first few serve as the
      // hash. memcpy reads them without needing the array to be aligned for a size_t.
      std::memcpy(&hash, digest.data(), sizeof hash);
      return hash;
    }
  };

  std::unordered_set<Digest, DigestHash> digests_;
};

}  // namespace

// No status goes along, since the bound is passed by counting and not by what a reply's status
// says.
ReadBoundError::ReadBoundError(std::string failure)
    : IncompleteReadError(std::move(failure), "; nothing was changed.", std::nullopt) {}

ReadBoundError::ReadBoundError(std::string_view service, std::size_t maxEntries)
    : ReadBoundError(std::string(service) + " holds more than " + groupedThousands(maxEntries) +
                     " songs, playlists and playlist entries, more than Mervane reads") {}

ReadBoundError ReadBoundError::keptBytes(std::string_view service, std::size_t maxKeptBytes) {
  return ReadBoundError(std::string(service) + " holds more than " + byteSize(maxKeptBytes) +
                        " of song and playlist texts, more than Mervane reads");
}

ReadBoundError ReadBoundError::keptLinks(std::string_view service, std::size_t maxKeptBytes) {
  return ReadBoundError(std::string(service) + " holds more than " + byteSize(maxKeptBytes) +
                        " of song and playlist texts and paging links, more than Mervane reads");
}

// A page bound of 0 becomes 1, as the loops fetch a first page before they look at the bound. The
// other two are kept as given, so a 0 there fails at the first entry or byte.
ListingReader::ListingReader(std::string service, std::size_t maxPages, std::size_t maxEntries,
                             std::size_t maxKeptBytes, std::stop_token stop)
    : service_(std::move(service)),
      maxPages_(std::max<std::size_t>(maxPages, 1)),
      maxEntries_(maxEntries),
      maxKeptBytes_(maxKeptBytes),
      stop_(std::move(stop)) {}

ListingReader::ListingReader(std::string service, std::size_t maxPages, std::size_t maxEntries,
                             std::stop_token stop)
    : ListingReader(std::move(service), maxPages, maxEntries, kDefaultMaxKeptBytes, std::move(stop)) {}

ListingReader::ListingReader(std::string service, std::size_t maxPages, std::stop_token stop)
    : ListingReader(std::move(service), maxPages, kDefaultMaxEntries, std::move(stop)) {}

// With a bound of 100 and 80 counted, 20 more are accepted and 21 throw. entries_ never exceeds
// maxEntries_, so the subtraction cannot go below zero.
void ListingReader::countEntries(std::size_t count) const {
  // Compared before adding, so no count can wrap around; once passed, the bound stays used up.
  if (count > maxEntries_ - entries_) {
    entries_ = maxEntries_;
    throw ReadBoundError(service_, maxEntries_);
  }
  entries_ += count;
}

// Texts and links fill one counter, and `link` only chooses the message: a short link can be the
// one that passes a bound that texts had nearly used up. As in countEntries, the counter never
// exceeds its bound.
void ListingReader::count(std::size_t bytes, bool link) const {
  if (bytes > maxKeptBytes_ - keptBytes_) {
    keptBytes_ = maxKeptBytes_;
    throw link ? ReadBoundError::keptLinks(service_, maxKeptBytes_)
               : ReadBoundError::keptBytes(service_, maxKeptBytes_);
  }
  keptBytes_ += bytes;
}

void ListingReader::keepBytes(std::size_t bytes) const {
  count(bytes, false);
}

void ListingReader::keep(const PlatformTrackSnapshot& song) const {
  keepBytes(textBytes(song));
}

void ListingReader::keep(PlatformPlaylistSnapshot& playlist) const {
  // The cut has to come before the count; the other way round, text that is not kept would use up
  // the bound.
  boundPlaylistTexts(playlist);
  keepBytes(playlist.nativeID.size() + playlist.name.size() + playlist.summary.size() +
            (playlist.artworkURL ? playlist.artworkURL->size() : 0));
}

IncompleteReadError ListingReader::incomplete(std::string_view list, std::string_view reason,
                                              std::optional<int> status) const {
  return IncompleteReadError(
      service_ + " could not be read completely: " + std::string(list) + ": " + withoutClosingPeriod(reason),
      ". Nothing was changed; try again.", status);
}

std::string ListingReader::playlistSongs(std::string_view playlistName) {
  return "the songs of playlist " + quotedName(playlistName);
}

// Builds a full address from either form of link first and checks its path afterwards, so that one
// check covers both. With a base path of "/v2", the links "/v2/tracks?page=2" and "/tracks?page=2"
// lead to the same address.
std::optional<std::string> ListingReader::resolveLink(std::string_view apiBase, std::string_view link) {
  if (!isSendable(link)) return std::nullopt;
  const std::optional<SplitAddress> base = split(apiBase);
  if (!base) return std::nullopt;
  std::string_view basePath = base->path;
  // Makes "/v2/" and "/v2" the same base, and "/" a base without a path. The comparisons below add
  // the "/" they need.
  while (basePath.ends_with('/'))
    basePath.remove_suffix(1);
  std::string address;
  // "//host/path" names a host of its own and is no path on this origin; it goes to the other
  // branch, where split() refuses it for want of a scheme. A link such as "tracks?page=2" ends
  // there too.
  if (link.starts_with("/") && !link.starts_with("//")) {
    const std::string_view origin = writtenOrigin(apiBase);
    // The "/" or "?" after the base path matters: with a base of "/v2", the link "/v20/tracks"
    // does not count as starting with it and is read below it, as "/v2/v20/tracks".
    if (basePath.empty() || link == basePath || link.starts_with(std::string(basePath) + "/") ||
        link.starts_with(std::string(basePath) + "?"))
      address = std::string(origin) + std::string(link);
    else
      address = std::string(origin) + std::string(basePath) + std::string(link);
  } else {
    const std::optional<SplitAddress> target = split(link);
    if (!target || target->origin != base->origin) return std::nullopt;
    address = std::string(link);
  }
  // The path is sent as normalised here, and must stay at or below the base path.
  const std::string_view origin = writtenOrigin(address);
  // `origin`, `rest` and `path` are views into `address`, which must stay unchanged until the
  // result is built.
  const std::string_view rest = std::string_view(address).substr(origin.size());
  const std::size_t pathEnd = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, pathEnd);
  const std::optional<std::string> normalised = normalisedPath(path.empty() ? "/" : path);
  if (!normalised) return std::nullopt;
  // This has to look at the normalised path: "/v2/../admin" starts with "/v2/" as written and
  // leaves it only once resolved. The added "/" keeps "/v2x" from passing as a path below "/v2".
  if (!basePath.empty() && *normalised != basePath && !normalised->starts_with(std::string(basePath) + "/"))
    return std::nullopt;
  // Only the path is rewritten; a query goes out exactly as the service gave it.
  return std::string(origin) + *normalised +
         std::string(pathEnd == std::string_view::npos ? std::string_view() : rest.substr(pathEnd));
}

IncompleteReadError ListingReader::repeatedPage(std::string_view list) const {
  return IncompleteReadError(service_ + " repeated a page of " + std::string(list) + "; reading stopped", ".",
                             std::nullopt);
}

IncompleteReadError ListingReader::tooManyPages(std::string_view list) const {
  return IncompleteReadError(service_ + " listed more than " + groupedThousands(maxPages_) + " pages of " +
                                 std::string(list) + "; reading stopped",
                             ".", std::nullopt);
}

void ListingReader::readPage(std::string_view list, const std::function<std::string()>& fetch,
                             boost::json::value& storage, const Shape& shape) const {
  if (stop_.stop_requested()) throw CancellationError();
  std::string body;
  try {
    body = fetch();
  } catch (const CancellationError&) {
    // The first handler that matches is taken, so the special cases stand before the general one.
    // A cancellation must not be reported as a list that failed.
    throw;
  } catch (const IncompleteReadError&) {
    // This error already names its list; wrapping it would put a second "could not be read
    // completely" around it and would turn a ReadBoundError into a plain IncompleteReadError.
    throw;
  } catch (const ServiceStatusError& error) {
    throw incomplete(list, error.message(), error.status());
  } catch (const std::exception& error) {
    throw incomplete(list, error.what());
  }
  boost::json::parse_options options;
  options.max_depth = kMaxReplyDepth;
  boost::system::error_code parseError;
  // With an error code the parser does not throw on bad input, so the failure can name the list. A
  // reply nested deeper than kMaxReplyDepth sets the code as well and is also reported as not
  // JSON.
  storage = boost::json::parse(body, parseError, {}, options);
  if (parseError) throw incomplete(list, "the reply is not JSON");
  if (!storage.is_object()) throw incomplete(list, "the reply is not a JSON object");
  // Has to come before the entries are looked at: a reply that carries only an error has no list,
  // which takeEntries would read as an empty page, and the list could seem to have ended.
  if (shape.errorOf) {
    if (const std::optional<std::string> message = shape.errorOf(storage.get_object()))
      throw incomplete(list, *message);
  }
}

std::size_t ListingReader::takeEntries(std::string_view list, const Page& page, const Shape& shape,
                                       const EachEntry& each) const {
  if (shape.onPage) shape.onPage(page);
  const boost::json::value* entries = shape.entries ? shape.entries(page) : nullptr;
  if (entries == nullptr || entries->is_null()) return 0;
  const boost::json::array* elements = entries->if_array();
  if (elements == nullptr) throw incomplete(list, "the reply's list is not a list");
  // Counts the whole page before any element is handed out, so `each` sees nothing of a page that
  // passes the bound.
  countEntries(elements->size());
  for (const boost::json::value& element : *elements) {
    if (const boost::json::object* entry = element.if_object()) each(*entry);
  }
  // Skipped elements are part of this number because readOffsets builds the next offset from it:
  // after 50 elements with one null the next page starts at 50, and 49 would fetch the last
  // element again.
  return elements->size();
}

void ListingReader::readLinked(std::string_view list, const std::string& firstURL, const std::string& apiBase,
                               const std::function<std::string(const std::string& url)>& fetch,
                               const Shape& shape,
                               const std::function<std::optional<std::string>(const Page& page)>& nextLink,
                               const EachEntry& each) const {
  FollowedPages followed;
  // Noting the first address lets a link that leads back to the first page count as a repeat.
  followed.insert(firstURL);
  std::string url = firstURL;
  for (std::size_t pages = 1;; ++pages) {
    // Declared inside the loop, so each page is released before the next one is fetched and a long
    // list does not pile up replies.
    boost::json::value storage;
    readPage(
        list, [&] { return fetch(url); }, storage, shape);
    const Page& page = storage.get_object();
    takeEntries(list, page, shape, each);
    const std::optional<std::string> link = nextLink(page);
    if (!link) return;
    std::optional<std::string> next = resolveLink(apiBase, *link);
    if (!next) throw incomplete(list, "the service gave a paging link that cannot be followed");
    // Tested before the link is counted, so that pages going round in a circle are reported as a
    // repeat and not as a bound that was passed.
    if (!followed.insert(*next)) throw repeatedPage(list);
    count(next->size(), true);
    // Reached only when another page follows, so a list of exactly maxPages_ pages is read whole:
    // with a bound of 3, the third page throws only if it links to a fourth.
    if (pages >= maxPages_) throw tooManyPages(list);
    url = std::move(*next);
  }
}

void ListingReader::readOffsets(std::string_view list,
                                const std::function<std::string(std::int64_t offset)>& fetch,
                                const Shape& shape,
                                const std::function<std::optional<std::int64_t>(const Page& page)>& total,
                                const EachEntry& each) const {
  // For 120 elements in pages of 50 the offsets are 0, 50 and 100; after the third page `read` is
  // 120, and a total of 120 ends the list without a fourth request.
  std::int64_t read = 0;
  for (std::size_t pages = 1;; ++pages) {
    boost::json::value storage;
    readPage(
        list, [&] { return fetch(read); }, storage, shape);
    const Page& page = storage.get_object();
    const std::size_t count = takeEntries(list, page, shape, each);
    // Ends the list even when the total promises more, since the offset would no longer move and
    // the same page would be asked for again.
    if (count == 0) return;
    read += static_cast<std::int64_t>(count);
    // Asked of each page anew, so a total that changes during the read is taken at its latest
    // value.
    const std::optional<std::int64_t> expected = total ? total(page) : std::nullopt;
    if (expected && *expected <= read) return;
    if (pages >= maxPages_) throw tooManyPages(list);
  }
}

void ListingReader::readTokens(
    std::string_view list, const std::function<std::string(const std::optional<std::string>& token)>& fetch,
    const Shape& shape, const std::function<std::optional<std::string>(const Page& page)>& nextToken,
    const EachEntry& each) const {
  FollowedPages followed;
  // Unset for the first page, which is why `followed` starts empty here, unlike in readLinked.
  std::optional<std::string> token;
  for (std::size_t pages = 1;; ++pages) {
    boost::json::value storage;
    readPage(
        list, [&] { return fetch(token); }, storage, shape);
    const Page& page = storage.get_object();
    takeEntries(list, page, shape, each);
    std::optional<std::string> next = nextToken(page);
    // An empty token ends the list as a missing one does; passed on, it would have to mean a page
    // of its own.
    if (!next || next->empty()) return;
    if (!followed.insert(*next)) throw repeatedPage(list);
    count(next->size(), true);
    if (pages >= maxPages_) throw tooManyPages(list);
    token = std::move(next);
  }
}

}  // namespace mervane
