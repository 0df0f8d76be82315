/*
 * Answers music searches over a local HTTP service with replies that a test stores by search term.
 * One map holds finished replies, the other holds artwork results that become JSON when a search
 * arrives, because the request decides between album and song shape. The setters and search()
 * share both maps and the hold flag under one mutex; image routes carry their own data and do
 * without it. Made-up details in the results come from their position in the list, so the same
 * list gives the same body.
 */
#include "tests/fakes/fake_music_catalogue.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace mervane {

namespace {

void putIfNotEmpty(boost::json::object& object, const char* name, const std::string& value) {
  if (!value.empty()) object[name] = value;
}

}  // namespace

FakeMusicCatalogue::FakeMusicCatalogue() {
  // The handler keeps a pointer to this object, which therefore must stay at its address; the
  // deleted copy operations ensure that.
  http_.handle("GET", "/search", [this](const RecordedHttpRequest& request) { return search(request); });
}

FakeMusicCatalogue::~FakeMusicCatalogue() {
  // http_ is the first member and so would be destroyed last, after the maps and the mutex that
  // search() uses. Stopping it here comes while they still exist.
  http_.stop();
}

std::string FakeMusicCatalogue::base() const {
  return http_.baseURL();
}

void FakeMusicCatalogue::answer(const std::string& term, std::vector<Song> results) {
  answer(term, FakeHttpResponse::json(searchReply(results)));
}

void FakeMusicCatalogue::answer(const std::string& term, FakeHttpResponse reply) {
  std::lock_guard lock(mutex_);
  // search() lets an artwork answer win over a plain one, so an older artwork answer left here
  // would hide the new reply. Both setters erase from the other map, which keeps a term in at most
  // one of them.
  artworkAnswers_.erase(term);
  answers_.insert_or_assign(term, std::move(reply));
}

void FakeMusicCatalogue::answerArtwork(const std::string& term, std::vector<Artwork> results) {
  std::lock_guard lock(mutex_);
  answers_.erase(term);
  artworkAnswers_.insert_or_assign(term, std::move(results));
}

void FakeMusicCatalogue::serveImage(const std::string& path, std::string bytes,
                                    const std::string& contentType) {
  // The route owns its copy of the bytes and copies them into each reply, so it can be fetched
  // repeatedly. It does not look at hold_: holding applies to searches.
  http_.handle("GET", path, [bytes = std::move(bytes), contentType](const RecordedHttpRequest&) {
    FakeHttpResponse reply;
    reply.headers = {{"Content-Type", contentType}};
    reply.body = bytes;
    return reply;
  });
}

void FakeMusicCatalogue::holdReplies(bool hold) {
  {
    // The flag is cleared before the release, so searches answered afterwards are not marked as
    // held again. The lock is dropped first, as http_ needs none of the state it guards.
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  if (!hold) http_.releaseHeldReplies();
}

void FakeMusicCatalogue::releaseHeldReplies() {
  // hold_ stays as it is: after holdReplies(true), searches that arrive after this call are held
  // again.
  http_.releaseHeldReplies();
}

std::vector<RecordedHttpRequest> FakeMusicCatalogue::requests() const {
  return http_.requests();
}

std::size_t FakeMusicCatalogue::requestCount() const {
  return http_.requests().size();
}

bool FakeMusicCatalogue::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  return http_.waitForRequests(count, limit);
}

boost::json::object FakeMusicCatalogue::songObject(const Song& song, std::size_t position) {
  // Ids depend on the position alone: position 2 gives artist 500000003, collection 700000003 and
  // track 900000003. The first results of two different searches therefore share their ids.
  const auto artistID = static_cast<std::int64_t>(500000001 + position);
  const auto collectionID = static_cast<std::int64_t>(700000001 + position);
  const auto trackID = static_cast<std::int64_t>(900000001 + position);
  const std::string site = "https://catalogue.test/";
  const std::string artwork = "https://artwork.catalogue.test/" + std::to_string(collectionID) + "/";
  boost::json::object object{
      {"wrapperType", "track"},       {"kind", "song"},     {"artistId", artistID},
      {"collectionId", collectionID}, {"trackId", trackID},
  };
  putIfNotEmpty(object, "artistName", song.artistName);
  // A Song has no album name, so the collection takes the track's name.
  putIfNotEmpty(object, "collectionName", song.trackName);
  putIfNotEmpty(object, "trackName", song.trackName);
  putIfNotEmpty(object, "collectionCensoredName", song.trackName);
  putIfNotEmpty(object, "trackCensoredName", song.trackName);
  object["artistViewUrl"] = site + "artist/" + std::to_string(artistID);
  object["collectionViewUrl"] =
      site + "album/" + std::to_string(collectionID) + "?i=" + std::to_string(trackID);
  object["trackViewUrl"] = site + "album/" + std::to_string(collectionID) + "?i=" + std::to_string(trackID);
  putIfNotEmpty(object, "previewUrl", song.previewUrl);
  object["artworkUrl30"] = artwork + "30x30bb.jpg";
  object["artworkUrl60"] = artwork + "60x60bb.jpg";
  object["artworkUrl100"] = artwork + "100x100bb.jpg";
  object["collectionPrice"] = 1.29;
  object["trackPrice"] = 1.29;
  object["releaseDate"] = "2012-06-15T07:00:00Z";
  object["collectionExplicitness"] = "notExplicit";
  object["trackExplicitness"] = "notExplicit";
  object["discCount"] = 1;
  object["discNumber"] = 1;
  object["trackCount"] = 1;
  object["trackNumber"] = 1;
  // Lengths differ by a second per position: position 0 gives 215000 ms, position 2 gives 217000
  // ms.
  object["trackTimeMillis"] = 215000 + static_cast<std::int64_t>(position) * 1000;
  object["country"] = "USA";
  object["currency"] = "USD";
  object["primaryGenreName"] = "Rock";
  object["isStreamable"] = true;
  return object;
}

std::string FakeMusicCatalogue::searchReply(const std::vector<Song>& results) {
  boost::json::array array;
  for (std::size_t i = 0; i < results.size(); ++i)
    array.push_back(songObject(results[i], i));
  return boost::json::serialize(
      boost::json::object{{"resultCount", results.size()}, {"results", std::move(array)}});
}

boost::json::object FakeMusicCatalogue::albumObject(const Artwork& album, std::size_t position) {
  const auto artistID = static_cast<std::int64_t>(500000001 + position);
  const auto collectionID = static_cast<std::int64_t>(700000001 + position);
  const std::string site = "https://catalogue.test/";
  boost::json::object object{
      {"wrapperType", "collection"},
      {"collectionType", "Album"},
      {"artistId", artistID},
      {"collectionId", collectionID},
  };
  putIfNotEmpty(object, "artistName", album.artistName);
  putIfNotEmpty(object, "collectionName", album.name);
  putIfNotEmpty(object, "collectionCensoredName", album.name);
  object["artistViewUrl"] = site + "artist/" + std::to_string(artistID);
  object["collectionViewUrl"] = site + "album/" + std::to_string(collectionID);
  object["collectionPrice"] = 9.99;
  object["collectionExplicitness"] = "notExplicit";
  // Position 0 gives 10 tracks, position 3 gives 13, so albums in one reply can be told apart by
  // it.
  object["trackCount"] = 10 + static_cast<std::int64_t>(position);
  object["copyright"] = "℗ 2012 Test Records";
  object["country"] = "USA";
  object["currency"] = "USD";
  object["releaseDate"] = "2012-06-15T07:00:00Z";
  object["primaryGenreName"] = "Rock";
  return object;
}

namespace {

std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Sets the artwork members from the 100-pixel address, or removes them when there is none.
void putArtwork(boost::json::object& object, const std::optional<std::string>& artworkUrl100) {
  // songObject() has already put in made-up artwork addresses, which must go even when the result
  // has no artwork. For an album there is nothing to erase.
  object.erase("artworkUrl30");
  object.erase("artworkUrl60");
  object.erase("artworkUrl100");
  if (!artworkUrl100) return;
  // An address ending in "100x100bb.jpg" gives one ending in "60x60bb.jpg". An address without
  // "100x100bb" comes out unchanged for the smaller sizes too.
  object["artworkUrl60"] = replacingAll(*artworkUrl100, "100x100bb", "60x60bb");
  object["artworkUrl100"] = *artworkUrl100;
  // An album gets no 30-pixel member. at() needs "wrapperType" to be present, which both object
  // builders see to.
  if (object.at("wrapperType") == "track")
    object["artworkUrl30"] = replacingAll(*artworkUrl100, "100x100bb", "30x30bb");
}

}  // namespace

std::string FakeMusicCatalogue::artworkReply(const std::vector<Artwork>& results, bool albums) {
  boost::json::array array;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The empty previewUrl makes songObject() leave that member out, so song results of an artwork
    // search have no preview.
    boost::json::object object =
        albums
            ? albumObject(results[i], i)
            : songObject(
                  Song{.previewUrl = "", .trackName = results[i].name, .artistName = results[i].artistName},
                  i);
    putArtwork(object, results[i].artworkUrl100);
    array.push_back(std::move(object));
  }
  return boost::json::serialize(
      boost::json::object{{"resultCount", results.size()}, {"results", std::move(array)}});
}

FakeHttpResponse FakeMusicCatalogue::search(const RecordedHttpRequest& request) {
  const std::optional<std::string> term = request.queryValue("term");
  std::lock_guard lock(mutex_);
  // This empty result stays in place both for a term without an answer and for a request without a
  // "term" item.
  FakeHttpResponse reply = FakeHttpResponse::json(R"({"resultCount":0,"results":[]})");
  if (term) {
    if (const auto found = answers_.find(*term); found != answers_.end()) reply = found->second;
    if (const auto found = artworkAnswers_.find(*term); found != artworkAnswers_.end())
      reply = FakeHttpResponse::json(artworkReply(found->second, request.queryValue("entity") == "album"));
  }
  // The flag is only ever set here, not cleared: a raw reply stored with its own hold keeps it
  // even when hold_ is false.
  if (hold_) reply.hold = true;
  return reply;
}

}  // namespace mervane
