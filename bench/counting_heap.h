#pragma once

#include <atomic>

// The program heap as operator new counts it, for the benchmarks linked with counting_heap.cpp (which
// replaces the global operator new and delete): the bytes in use and the most in use at once since the last
// reset.
namespace mervane::bench {

extern std::atomic<long long> liveBytes;
extern std::atomic<long long> peakBytes;

}  // namespace mervane::bench
