#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <system_error>
#include <vector>

namespace mervane {

// Runs `work(begin, end)` over the positions [0, count) in a few pieces at once, each at least
// `smallestPiece` long (so a short range runs whole on the calling thread), the last piece on the calling
// thread; returns once every piece is done and passes on the first failure. Where no thread can be
// started, a piece runs on the calling thread instead. The pieces must not touch the same data.
template <class Work>
void acrossThreads(std::size_t count, std::size_t smallestPiece, const Work& work) {
  constexpr std::size_t kMostPieces = 4;
  const std::size_t pieces =
      std::clamp<std::size_t>(count / std::max<std::size_t>(smallestPiece, 1), 1, kMostPieces);
  std::vector<std::future<void>> running;
  running.reserve(pieces);
  std::size_t begin = 0;
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    const std::size_t end = count * piece / pieces;
    try {
      running.push_back(std::async(std::launch::async, [&work, begin, end] { work(begin, end); }));
    } catch (const std::system_error&) {
      running.push_back(std::async(std::launch::deferred, [&work, begin, end] { work(begin, end); }));
    }
    begin = end;
  }
  work(begin, count);
  for (std::future<void>& piece : running)
    piece.get();
}

}  // namespace mervane
