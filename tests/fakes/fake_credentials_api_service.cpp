/*
 * Holds the account data and request helpers shared by fakes of credential-based services. serve()
 * wraps a handler so that the guard sees the request first, without mutex_ held; the handler then
 * takes mutex_ once and calls the helpers whose names end in Locked. The public setters take
 * mutex_ themselves, and it is not recursive, so a handler must not call them while holding it. A
 * list is answered by trying takeReplacedPageLocked() first and cutting a page with pageLocked()
 * otherwise.
 */
#include "tests/fakes/fake_credentials_api_service.h"

#include <algorithm>

namespace mervane {

namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

}  // namespace

// The guard is only stored here and first runs on a request, so a subclass may pass one that reads
// its own later-initialised members.
FakeCredentialsAPIService::FakeCredentialsAPIService(std::string user, std::size_t pageCap, Guard guard)
    : user_(std::move(user)), guard_(std::move(guard)), pageCap_(pageCap) {}

void FakeCredentialsAPIService::setUser(std::string json) {
  std::lock_guard lock(mutex_);
  user_ = std::move(json);
}

void FakeCredentialsAPIService::setPageCap(std::size_t cap) {
  std::lock_guard lock(mutex_);
  pageCap_ = cap;
}

void FakeCredentialsAPIService::addToCatalog(boost::json::object track) {
  std::lock_guard lock(mutex_);
  // Read before the song is moved into the map; a missing or non-integer id throws and leaves the
  // catalogue as it was.
  const std::int64_t id = track.at("id").as_int64();
  catalog_.insert_or_assign(id, std::move(track));
}

void FakeCredentialsAPIService::favorite(std::int64_t trackID) {
  std::lock_guard lock(mutex_);
  // Repeats and unknown ids are kept; FakeDeezerService looks favourites up with catalog_.at(),
  // which throws for an id outside the catalogue.
  favorites_.push_back(trackID);
}

std::vector<std::int64_t> FakeCredentialsAPIService::favoriteIDs() const {
  std::lock_guard lock(mutex_);
  return favorites_;
}

void FakeCredentialsAPIService::replacePage(const std::string& path, std::size_t position,
                                            FakeHttpResponse reply) {
  std::lock_guard lock(mutex_);
  replacedPages_.insert_or_assign({path, position}, std::move(reply));
}

void FakeCredentialsAPIService::serve(const std::string& method, const std::string& path,
                                      FakeHttpHandler handler) {
  http_.handle(method, path, [this, handler = std::move(handler)](const RecordedHttpRequest& request) {
    if (std::optional<FakeHttpResponse> refusal = guard_(request)) return std::move(*refusal);
    return handler(request);
  });
}

std::pair<std::size_t, std::size_t> FakeCredentialsAPIService::pageLocked(std::size_t position,
                                                                          std::size_t limit,
                                                                          std::size_t size) const {
  // With a large cap, 60 entries, position 50 and limit 25 give [50, 60); position 70 gives the
  // empty range [60, 60), because the start is pulled back to the end.
  const std::size_t end = std::min({size, position + limit, position + pageCap_});
  return {std::min(position, end), end};
}

std::optional<FakeHttpResponse> FakeCredentialsAPIService::takeReplacedPageLocked(const std::string& path,
                                                                                  std::size_t position) {
  const auto found = replacedPages_.find({path, position});
  if (found == replacedPages_.end()) return std::nullopt;
  FakeHttpResponse reply = std::move(found->second);
  replacedPages_.erase(found);
  return reply;
}

boost::json::array FakeCredentialsAPIService::searchLocked(std::string_view query, std::size_t limit) const {
  boost::json::array found;
  const std::string wanted = lowered(query);
  for (const auto& [id, track] : catalog_) {
    if (found.size() == limit) break;
    // The title has to occur in the query, not the reverse: "Some Band Blue Sky" finds "Blue Sky",
    // but "Blue" does not. get_string() does not check the kind, so a catalogue song needs a
    // string title.
    if (wanted.find(lowered(track.at("title").get_string())) != std::string::npos) found.push_back(track);
  }
  return found;
}

bool FakeCredentialsAPIService::knownTracksLocked(const std::vector<std::int64_t>& ids) const {
  return std::all_of(ids.begin(), ids.end(), [this](std::int64_t id) { return catalog_.contains(id); });
}

bool FakeCredentialsAPIService::hasFormOrNoBody(const RecordedHttpRequest& request) {
  if (request.body.empty()) return true;
  const std::optional<std::string> type = request.header("Content-Type");
  return type && type->starts_with("application/x-www-form-urlencoded");
}

std::optional<std::string> FakeCredentialsAPIService::parameter(const RecordedHttpRequest& request,
                                                                std::string_view name) {
  if (std::optional<std::string> value = request.queryValue(name)) return value;
  if (request.body.empty() || !hasFormOrNoBody(request)) return std::nullopt;
  for (auto& [field, value] : request.formFields()) {
    if (field == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> FakeCredentialsAPIService::parseIDs(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    const std::optional<std::int64_t> id =
        parseNumber<std::int64_t>(text->substr(start, comma == std::string::npos ? comma : comma - start));
    // One bad piece rejects the whole list: "7,8" gives 7 and 8, but "7," and "7, 8" give nothing,
    // since an empty piece or a leading space does not parse.
    if (!id) return std::nullopt;
    ids.push_back(*id);
    if (comma == std::string::npos) return ids;
    start = comma + 1;
  }
}

FakeCredentialsAPIService::~FakeCredentialsAPIService() {
  // http_ is declared first and so destroyed last; without this stop a handler could still run on
  // members already gone.
  http_.stop();
}

}  // namespace mervane
