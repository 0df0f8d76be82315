/*
 * Serves a small in-memory imitation of a music web API over a fake HTTP service. The constructor
 * registers every route, each wrapped in a token check, so a handler only sees requests that carry
 * both tokens. Catalogue routes read data that never changes after construction, while library and
 * rating routes change two containers under a mutex that the accessors also take. Tests send
 * requests to the base URL and then inspect the outcome through those accessors.
 */
#include "tests/fakes/fake_apple_music_service.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <utility>

namespace mervane {

namespace {

constexpr std::size_t kMaxAddedIDs = 25;

std::string lowerASCII(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are kept: "a," gives "a" and "", and an empty text gives one empty part. The min
  // turns "not found" into the end of the text, and the <= lets a trailing separator yield its
  // last empty part.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

boost::json::object resourceOf(const FixtureSong& song) {
  const std::string id = FakeAppleMusicService::catalogID(song.number);
  return {{"id", id},
          {"type", "songs"},
          {"attributes",
           {{"name", song.title},
            {"artistName", song.artist},
            {"albumName", song.album},
            {"durationInMillis", song.durationMs},
            {"isrc", song.isrc},
            {"url", "https://music.example/song/" + id}}}};
}

FakeHttpResponse bodiless(int status) {
  FakeHttpResponse response;
  response.status = status;
  return response;
}

FakeHttpResponse failure(int status, std::string_view title) {
  boost::json::object error{{"status", std::to_string(status)}, {"title", title}};
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"errors", {error}}}), status);
}

}  // namespace

std::string FakeAppleMusicService::catalogID(int songNumber) {
  // Song 7 becomes "1440000007".
  return std::to_string(1440000000 + songNumber);
}

FakeAppleMusicService::FakeAppleMusicService(std::vector<FixtureSong> catalogue, std::string developerToken,
                                             std::string userToken)
    : catalogue_(std::move(catalogue)),
      developerToken_(std::move(developerToken)),
      userToken_(std::move(userToken)) {
  using Handler = std::function<FakeHttpResponse(const RecordedHttpRequest&)>;
  // Wraps a handler so that a request without the right tokens gets 401 before any parameter is
  // looked at. The handler is moved into the returned closure, which therefore does not depend on
  // this local scope.
  const auto guarded = [this](Handler handler) {
    return [this, handler = std::move(handler)](const RecordedHttpRequest& request) {
      if (!authorized(request)) return failure(401, "Unauthorized");
      return handler(request);
    };
  };

  for (const std::string storefront : {"us", "gb"}) {
    http_.handle(
        "GET", "/v1/catalog/" + storefront + "/search", guarded([this](const RecordedHttpRequest& request) {
          // An absent or empty term splits into one empty word, which is found in every text, so
          // it matches every song up to the limit.
          const std::vector<std::string> words =
              split(lowerASCII(request.queryValue("term").value_or("")), ' ');
          const std::size_t limit = std::stoul(request.queryValue("limit").value_or("5"));
          boost::json::array data;
          for (const FixtureSong& song : catalogue_) {
            // Tested before a song is added, so a limit of 0 returns nothing.
            if (data.size() == limit) break;
            // Words are matched as substrings of the joined text and may come from different
            // fields: one can match the title and the next the album.
            const std::string text = lowerASCII(song.title + " " + song.artist + " " + song.album);
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& word) { return text.find(word) != std::string::npos; }))
              data.push_back(resourceOf(song));
          }
          boost::json::object results;
          // Without a match the "songs" key is left out altogether, so the answer is
          // {"results":{}} and not an empty list.
          if (!data.empty()) results["songs"] = boost::json::object{{"data", std::move(data)}};
          return FakeHttpResponse::json(
              boost::json::serialize(boost::json::object{{"results", std::move(results)}}));
        }));
    http_.handle("GET", "/v1/catalog/" + storefront + "/songs",
                 guarded([this](const RecordedHttpRequest& request) {
                   const std::string isrc = lowerASCII(request.queryValue("filter[isrc]").value_or(""));
                   boost::json::array data;
                   // There is no limit here: every song sharing the code is returned, in catalogue
                   // order.
                   for (const FixtureSong& song : catalogue_) {
                     if (lowerASCII(song.isrc) == isrc) data.push_back(resourceOf(song));
                   }
                   return FakeHttpResponse::json(
                       boost::json::serialize(boost::json::object{{"data", std::move(data)}}));
                 }));
  }

  http_.handle("POST", "/v1/me/library", guarded([this](const RecordedHttpRequest& request) {
                 const std::optional<std::string> joined = request.queryValue("ids[songs]");
                 if (!joined || joined->empty()) return failure(400, "Missing ids");
                 const std::vector<std::string> ids = split(*joined, ',');
                 // Counts the ids as sent, before unknown or repeated ones are dropped, so 26
                 // copies of one id are refused too.
                 if (ids.size() > kMaxAddedIDs) return failure(400, "Too many ids");
                 // Taken after the checks, which touch no shared state, and held for the whole
                 // loop so that libraryIDs() cannot see a half-finished addition.
                 std::lock_guard lock(mutex_);
                 for (const std::string& id : ids) {
                   const bool known =
                       std::any_of(catalogue_.begin(), catalogue_.end(),
                                   [&](const FixtureSong& song) { return catalogID(song.number) == id; });
                   // Unknown ids are skipped without an error, and a repeated id keeps its first
                   // position; the answer is 202 either way.
                   if (known && std::find(library_.begin(), library_.end(), id) == library_.end())
                     library_.push_back(id);
                 }
                 return bodiless(202);
               }));

  // Each song gets its own pair of rating routes, so ids outside the catalogue have none. The
  // handlers copy the id because the loop's string is gone by the time they run.
  for (const FixtureSong& song : catalogue_) {
    const std::string id = catalogID(song.number);
    const std::string path = "/v1/me/ratings/songs/" + id;
    http_.handle("PUT", path, guarded([this, id](const RecordedHttpRequest& request) {
                   // The body is compared character by character, so extra spaces or another key
                   // order are refused even when the JSON means the same.
                   if (request.header("Content-Type") != "application/json" ||
                       request.body != R"({"type":"rating","attributes":{"value":1}})")
                     return failure(400, "Malformed rating");
                   std::lock_guard lock(mutex_);
                   rated_.insert(id);
                   return FakeHttpResponse::json(R"({"data":[{"id":")" + id +
                                                 R"(","type":"ratings","attributes":{"value":1}}]})");
                 }));
    http_.handle("DELETE", path, guarded([this, id](const RecordedHttpRequest& request) {
                   if (!request.body.empty() || request.header("Content-Type"))
                     return failure(400, "Unexpected body");
                   std::lock_guard lock(mutex_);
                   // Erasing an id that is not rated does nothing and still answers 204.
                   rated_.erase(id);
                   return bodiless(204);
                 }));
  }
}

bool FakeAppleMusicService::authorized(const RecordedHttpRequest& request) const {
  // An absent header compares unequal, so it is refused just like a wrong token.
  return request.header("Authorization") == "Bearer " + developerToken_ &&
         request.header("Music-User-Token") == userToken_;
}

std::vector<std::string> FakeAppleMusicService::libraryIDs() const {
  // The returned copy is made while the lock is held, so the caller can use it freely as later
  // requests arrive.
  std::lock_guard lock(mutex_);
  return library_;
}

std::set<std::string> FakeAppleMusicService::ratedIDs() const {
  std::lock_guard lock(mutex_);
  return rated_;
}

FakeAppleMusicService::~FakeAppleMusicService() {
  // Members are destroyed in reverse order, so the mutex and both containers, declared after
  // http_, would go first while a handler could still be using them.
  http_.stop();
}

}  // namespace mervane
