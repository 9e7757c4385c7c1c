#pragma once

#include <optional>

#include "norl3d/core/device_limits.h"
#include "norl3d/device/context/p3467/hw_state_shadow.h"

namespace norl3d {

// What a draw asks of the URB, the on-chip memory through which the units pass their results. Sizes count URB rows.
struct UrbDemand {
  // A unit whose threads each hold a few entries.
  struct Threaded {
    bool active = false;
    u32 entryRows = 0;
    u32 entriesPerThread = 0;
    u32 threads = 0;  // the most that it may run
  };

  u32 constantRows = 0;
  u32 vertexEntryRows = 0;
  u32 fewestVertexEntries = 0;
  Threaded geometry;
  Threaded clip;
  u32 setupEntryRows = 1;
};

struct UrbPartition {
  UrbRegionSizes regions;  // together they fill the URB
  u32 geometryThreads = 0;
  u32 clipThreads = 0;
};

// Empty when the demand does not fit even with the fewest threads and a single setup entry.
std::optional<UrbPartition> partitionUrb(const UrbDemand& demand, const DeviceLimits& limits);

}  // namespace norl3d
