#pragma once

#include <memory>
#include <utility>

#include "core/model/music_library.h"

namespace mervane {

// A library held read-only by everyone who has it: copying shares it, and a change gives the changer a
// library of its own (copied when anyone else still holds the one it had). The holders can be on any
// thread; only the library's own holder changes it.
class SharedLibrary {
 public:
  // An empty library.
  SharedLibrary() : library_(empty()) {}
  SharedLibrary(MusicLibrary library)  // NOLINT(google-explicit-constructor): a library is a library
      : library_(std::make_shared<MusicLibrary>(std::move(library))) {}

  const MusicLibrary& operator*() const { return *library_; }
  const MusicLibrary* operator->() const { return library_.get(); }
  operator const MusicLibrary&() const { return *library_; }  // NOLINT(google-explicit-constructor)

  // The library for holders that keep it beside this one; it never changes.
  std::shared_ptr<const MusicLibrary> shared() const { return library_; }

  // The library to change in place: this holder's alone, copied first when it was shared.
  MusicLibrary& edit() {
    if (library_.use_count() != 1) library_ = std::make_shared<MusicLibrary>(*library_);
    return *library_;
  }

  // Same songs and playlists in the same order.
  friend bool operator==(const SharedLibrary& a, const SharedLibrary& b) {
    return a.library_ == b.library_ || *a.library_ == *b.library_;
  }
  friend bool operator==(const SharedLibrary& a, const MusicLibrary& b) { return *a.library_ == b; }

 private:
  static const std::shared_ptr<MusicLibrary>& empty() {
    // Held by every empty SharedLibrary, so never changed in place: edit() copies it.
    static const std::shared_ptr<MusicLibrary> library = std::make_shared<MusicLibrary>();
    return library;
  }

  std::shared_ptr<MusicLibrary> library_;
};

}  // namespace mervane
