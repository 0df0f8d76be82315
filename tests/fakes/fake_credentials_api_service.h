#pragma once

#include <boost/json.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_service.h"

namespace mervane {

// What the fakes of services reached with pasted credentials have in common: one FakeHttpService, an
// in-memory catalogue of song objects by numeric id, the account's favourites, the raw JSON of its user,
// lists sent out in pages of at most a set number of entries, and pages a test replaces. Every route is
// served behind the subclass's check of the credentials. All members may be called from any thread.
class FakeCredentialsAPIService {
 public:
  FakeCredentialsAPIService(const FakeCredentialsAPIService&) = delete;
  FakeCredentialsAPIService& operator=(const FakeCredentialsAPIService&) = delete;

  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }

  // What the user lookup answers from now on, as raw JSON.
  void setUser(std::string json);
  // At most this many entries go out per list page, whatever the request asks.
  void setPageCap(std::size_t cap);

  // Adds a song (an object with an integer "id") to the catalogue, replacing one of the same id.
  void addToCatalog(boost::json::object track);
  void favorite(std::int64_t trackID);
  std::vector<std::int64_t> favoriteIDs() const;

  // The next request for the page of the list at `path` (the request path, as the service sees it) that
  // starts at entry `position` is answered with `reply` instead, once: a failing, unreadable or error page
  // in the middle of a list.
  void replacePage(const std::string& path, std::size_t position, FakeHttpResponse reply);

 protected:
  // The reply that refuses a request, or nothing when its credentials (and form) are right.
  using Guard = std::function<std::optional<FakeHttpResponse>(const RecordedHttpRequest& request)>;

  FakeCredentialsAPIService(std::string user, std::size_t pageCap, Guard guard);
  ~FakeCredentialsAPIService();

  // Answers `method` `path` with `handler` behind the guard.
  void serve(const std::string& method, const std::string& path, FakeHttpHandler handler);

  // The entries [begin, end) of a page of a list of `size` entries that starts at `position` and asks for
  // `limit` entries; the page cap applies. Call with mutex_ held.
  std::pair<std::size_t, std::size_t> pageLocked(std::size_t position, std::size_t limit,
                                                 std::size_t size) const;
  // The replacement of the page at `position` of `path`, taken out; nothing when none was set. Call with
  // mutex_ held.
  std::optional<FakeHttpResponse> takeReplacedPageLocked(const std::string& path, std::size_t position);
  // Up to `limit` catalogue songs, in id order, whose lower-cased title occurs in the lower-cased query.
  // Call with mutex_ held.
  boost::json::array searchLocked(std::string_view query, std::size_t limit) const;
  // Whether every id is in the catalogue. Call with mutex_ held.
  bool knownTracksLocked(const std::vector<std::int64_t>& ids) const;

  template <class Number>
  static std::optional<Number> parseNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
  }
  // Whether the request has no body or a form-encoded one ("Content-Type:
  // application/x-www-form-urlencoded").
  static bool hasFormOrNoBody(const RecordedHttpRequest& request);
  // The parameter `name` as the services read it: the query item, else the field of a form-encoded body.
  static std::optional<std::string> parameter(const RecordedHttpRequest& request, std::string_view name);
  // "1,2,3" as numbers; nothing for an empty text or one that is not such a list.
  static std::optional<std::vector<std::int64_t>> parseIDs(const std::optional<std::string>& text);

  FakeHttpService http_;
  mutable std::mutex mutex_;
  std::string user_;
  std::map<std::int64_t, boost::json::object> catalog_;
  std::vector<std::int64_t> favorites_;

 private:
  Guard guard_;
  std::size_t pageCap_;
  std::map<std::pair<std::string, std::size_t>, FakeHttpResponse> replacedPages_;
};

}  // namespace mervane
