#pragma once

#include <QHashFunctions>
#include <cstddef>
#include <string>

namespace mervane {

// The page of the main window. Two routes are equal when they are the same case and, for the playlist and
// smart playlist cases, their ids are the same text.
class Route {
 public:
  // The cases in declaration order; the order fixes the position number used in hashing.
  enum class Kind {
    allSongs,
    favorites,
    duplicates,
    unmatched,
    playlist,
    smartPlaylist,
    connections,
    history,
    setup
  };

  static Route allSongs() { return Route(Kind::allSongs); }
  static Route favorites() { return Route(Kind::favorites); }
  static Route duplicates() { return Route(Kind::duplicates); }
  static Route unmatched() { return Route(Kind::unmatched); }
  static Route playlist(std::string id) { return Route(Kind::playlist, std::move(id)); }
  static Route smartPlaylist(std::string id) { return Route(Kind::smartPlaylist, std::move(id)); }
  static Route connections() { return Route(Kind::connections); }
  static Route history() { return Route(Kind::history); }
  static Route setup() { return Route(Kind::setup); }

  Kind kind() const { return kind_; }
  // The playlist's or smart playlist's id; empty for the other cases.
  const std::string& id() const { return id_; }
  // The routes whose page is the song list.
  bool isLibrary() const;

  friend bool operator==(const Route&, const Route&) = default;

 private:
  explicit Route(Kind kind, std::string id = {}) : kind_(kind), id_(std::move(id)) {}

  Kind kind_;
  std::string id_;
};

// Combines the case's position and, for the two id cases, the id.
std::size_t qHash(const Route& route, std::size_t seed = 0) noexcept;

}  // namespace mervane
