#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "core/model/music_library.h"
#include "core/model/track.h"

namespace mervane {

// The songs of one list of a destination's plan, read like a vector of songs. Songs of a shared library
// are referred to rather than copied: the list keeps the library alive and points into it, so the plans
// of several destinations over a large library cost a pointer per song, not a library each. Songs given
// by value (built by hand, or taken from a library nobody shares) are kept by the list itself. The songs
// never change once in a list, so copies of a list share them.
class PlanTrackList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Track;
    using difference_type = std::ptrdiff_t;
    using pointer = const Track*;
    using reference = const Track&;

    const_iterator() = default;

    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --at_;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator, const_iterator) = default;
    friend std::strong_ordering operator<=>(const_iterator, const_iterator) = default;

   private:
    friend class PlanTrackList;
    explicit const_iterator(const Track* const* at) : at_(at) {}

    const Track* const* at_ = nullptr;
  };

  using iterator = const_iterator;
  using value_type = Track;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const Track&;
  using const_reference = const Track&;

  PlanTrackList() = default;
  // Keeps copies of `songs`, in order.
  PlanTrackList(std::initializer_list<Track> songs);
  PlanTrackList(std::vector<Track> songs);  // NOLINT(google-explicit-constructor): reads as a vector

  // Appends `song`, one of `library`'s songs, without copying it; the list keeps `library` alive.
  void pushShared(const std::shared_ptr<const MusicLibrary>& library, const Track& song);
  // Appends a song the list keeps itself.
  void push_back(Track song);
  void clear();

  std::size_t size() const { return songs_.size(); }
  bool empty() const { return songs_.empty(); }
  const Track& operator[](std::size_t position) const { return *songs_[position]; }
  const Track& front() const { return *songs_.front(); }
  const Track& back() const { return *songs_.back(); }
  const_iterator begin() const { return const_iterator(songs_.data()); }
  const_iterator end() const { return const_iterator(songs_.data() + songs_.size()); }

  // Equal when the songs are equal in order, wherever they are kept.
  friend bool operator==(const PlanTrackList& a, const PlanTrackList& b);

 private:
  std::vector<const Track*> songs_;
  // What keeps the songs alive: shared libraries and the list's own songs.
  std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace mervane
