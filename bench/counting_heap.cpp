/*
 * Routes the replaced operators through one malloc/free pair that adds each block's usable size to
 * a shared live count, raises the peak to match, and subtracts the same figure on delete.
 */
#include "bench/counting_heap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace mervane::bench {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

}  // namespace mervane::bench

namespace {

using mervane::bench::liveBytes;
using mervane::bench::peakBytes;

void* allocate(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  const auto usable = static_cast<long long>(malloc_usable_size(pointer));
  const long long now = liveBytes.fetch_add(usable, std::memory_order_relaxed) + usable;
  long long peak = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads the peak, so the loop ends once another thread's peak is at least
  // this one: with 150 stored meanwhile, 120 stops.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return pointer;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  // The size must be read before the block is freed.
  liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)), std::memory_order_relaxed);
  std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
// The size passed in is ignored, as it can be smaller than the usable size that was counted.
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}
