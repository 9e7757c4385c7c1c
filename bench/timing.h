#pragma once

#include <algorithm>
#include <ctime>
#include <limits>

#include "platform/types.h"

namespace bench {

inline double threadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds for one call of `work`, in the best of many short rounds: whatever else the machine does can only add
// time. `prepare` runs before each round, and is not timed.
template <typename Work, typename Prepare = void (*)()>
double bestTime(
    u32 rounds, u32 callsPerRound, Work work, Prepare prepare = [] {}) {
  double best = std::numeric_limits<double>::infinity();
  for (u32 round = 0; round < rounds; ++round) {
    prepare();
    const double start = threadNanoseconds();
    for (u32 call = 0; call < callsPerRound; ++call) work();
    best = std::min(best, threadNanoseconds() - start);
  }
  return best / callsPerRound;
}

// Nanoseconds for one warm memcpy of that size.
double copyTime(std::size_t bytes);

// Machines differ, so times are given as multiples of a warm copy of 4 KiB.
inline double inUnits(double nanoseconds) { return nanoseconds / copyTime(4096); }

}  // namespace bench
