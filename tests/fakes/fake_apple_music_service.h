#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_service.h"
#include "tests/fakes/fixture_songs.h"

namespace mervane {

// A stand-in for the Apple Music Web API on one FakeHttpService, its catalogue made of fixtureSongs() or the
// songs given (song n has the id catalogID(n)). Point the connector's Web API base at baseURL(). Routes, for
// the storefronts "us" and "gb":
//   GET    /v1/catalog/<storefront>/search  "term" words (all of them, any letter case, in title, artist or
//          album), "limit" (default 5); answers {"results":{"songs":{"data":[...]}}}
//   GET    /v1/catalog/<storefront>/songs   "filter[isrc]" (letter case ignored); answers {"data":[...]}
//   POST   /v1/me/library                   "ids[songs]", at most 25 ids joined by ","; adds the known ones
//   PUT    /v1/me/ratings/songs/<id>        exactly {"type":"rating","attributes":{"value":1}} as JSON
//   DELETE /v1/me/ratings/songs/<id>        no body and no content type
// Every request needs "Authorization: Bearer <developer token>" and "Music-User-Token: <user token>" (else
// 401); a malformed write answers 400 and changes nothing. Faults are scripted per route on http()
// (scripted replies come before the handler and skip every check).
class FakeAppleMusicService {
 public:
  explicit FakeAppleMusicService(std::vector<FixtureSong> catalogue = fixtureSongs(),
                                 std::string developerToken = "dev-token",
                                 std::string userToken = "user-token");
  // Stops serving before the data the handlers read goes.
  ~FakeAppleMusicService();

  static std::string catalogID(int songNumber);

  std::string baseURL() const { return http_.baseURL(); }
  FakeHttpService& http() { return http_; }

  // The catalogue ids in the user's library, in the order first added.
  std::vector<std::string> libraryIDs() const;
  // The catalogue ids rated 1.
  std::set<std::string> ratedIDs() const;

 private:
  bool authorized(const RecordedHttpRequest& request) const;

  const std::vector<FixtureSong> catalogue_;
  const std::string developerToken_;
  const std::string userToken_;
  FakeHttpService http_;
  mutable std::mutex mutex_;
  std::vector<std::string> library_;
  std::set<std::string> rated_;
};

}  // namespace mervane
