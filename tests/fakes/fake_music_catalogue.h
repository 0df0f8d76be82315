#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_service.h"

namespace mervane {

// A stand-in for the public music catalogue's search: GET "/search" answers by its decoded "term" query item
// with the replies a test set for that term, {"resultCount":0,"results":[]} for any other term; the image
// routes a test set answer their bytes; every other route is answered 404. Every request is recorded. The
// preview addresses in the results are only handed out, never served. All members may be called from any
// thread.
class FakeMusicCatalogue {
 public:
  // One search result. An empty member is left out of the result object, as a result without it.
  struct Song {
    std::string previewUrl;
    std::string trackName;
    std::string artistName;
  };

  // Serves on 127.0.0.1 at a port the system picks. Throws std::runtime_error when no port can be bound.
  FakeMusicCatalogue();
  ~FakeMusicCatalogue();
  FakeMusicCatalogue(const FakeMusicCatalogue&) = delete;
  FakeMusicCatalogue& operator=(const FakeMusicCatalogue&) = delete;

  // "http://127.0.0.1:<port>": the catalogue base to point the code under test at.
  std::string base() const;

  // A search for `term` answers {"resultCount": n, "results": [...]} with these songs in this order, each
  // shaped as the catalogue writes a song (see songObject). Replaces an earlier answer for the term.
  void answer(const std::string& term, std::vector<Song> results);
  // A search for `term` answers with this raw reply (status, body, ...).
  void answer(const std::string& term, FakeHttpResponse reply);

  // One result of an artwork search. An empty name is left out of the result object.
  struct Artwork {
    // The result's "artworkUrl100" (its "artworkUrl30" and "artworkUrl60" are made from it); none: the result
    // has no artwork members.
    std::optional<std::string> artworkUrl100;
    // The album's name for an album search, the song's for a song search.
    std::string name;
    std::string artistName;
  };
  // A search for `term` answers {"resultCount": n, "results": [...]} with these results in this order,
  // shaped by the request's "entity": as the catalogue writes an album for "album" (see albumObject), as it
  // writes a song otherwise (see songObject). Replaces an earlier answer for the term.
  void answerArtwork(const std::string& term, std::vector<Artwork> results);

  // GET `path` (any query) answers `bytes` with this content type.
  void serveImage(const std::string& path, std::string bytes, const std::string& contentType = "image/jpeg");

  // While held, search replies wait until releaseHeldReplies() (or holdReplies(false)) lets them go.
  void holdReplies(bool hold);
  // Lets every reply that waits right now go out.
  void releaseHeldReplies();

  std::vector<RecordedHttpRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests have arrived or `limit` has passed; true in the first case.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // `song` as the `position`-th (from 0) result of a search: the catalogue's members for a song, with ids
  // and the other details made up from the position.
  static boost::json::object songObject(const Song& song, std::size_t position);
  // The reply body listing `results`.
  static std::string searchReply(const std::vector<Song>& results);
  // `album` as the `position`-th (from 0) result of an album search: the catalogue's members for an album
  // ("wrapperType" "collection"), with ids and the other details made up from the position.
  static boost::json::object albumObject(const Artwork& album, std::size_t position);

 private:
  FakeHttpResponse search(const RecordedHttpRequest& request);
  static std::string artworkReply(const std::vector<Artwork>& results, bool albums);

  FakeHttpService http_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeHttpResponse> answers_;
  std::map<std::string, std::vector<Artwork>> artworkAnswers_;
  bool hold_ = false;
};

}  // namespace mervane
