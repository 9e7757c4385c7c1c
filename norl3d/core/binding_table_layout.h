#pragma once

#include "platform/types.h"

namespace norl3d {

// Where a kernel expects its surfaces in the binding table. The code that addresses them and the binder that places
// them both ask here. In order: the program's resources, its constant buffers, then the render targets of a pixel
// kernel, or a geometry kernel's statistics, stream-output indices, stream-output entries and primitive id.
struct BindingTableLayout {
  static constexpr u32 USABLE_RUN = 15;

  u32 base = 1;  // entry 0 is the scratch surface
  u32 resourceCount = 0;
  u32 constantBufferCount = 0;

  // Geometry kernels only.
  u32 streamOutBufferCount = 0;
  u32 streamOutEntryCount = 0;
  bool hasStatistics = false;
  bool skipsEvery16th = false;  // an erratum: entries 16, 32, ... must stay free

  constexpr u32 bindingIndex(u32 resource) const { return place(base + resource); }
  constexpr u32 constantBufferIndex(u32 buffer) const { return place(base + resourceCount + buffer); }
  constexpr u32 renderTargetIndex(u32 target) const { return place(programEnd() + target); }

  constexpr u32 statisticsIndex() const { return place(programEnd()); }
  constexpr u32 streamOutIndexBufferIndex(u32 buffer) const { return place(programEnd() + 1 + buffer); }
  constexpr u32 streamOutEntryIndex(u32 entry) const { return place(programEnd() + 1 + streamOutBufferCount + entry); }
  constexpr u32 primitiveIdIndex() const {
    return place(programEnd() + (hasStatistics ? 1 + streamOutBufferCount + streamOutEntryCount : 0));
  }

  // The length of a geometry kernel's table. It has an entry for the statistics whether they are kept or not.
  constexpr u32 geometryEntryCount(bool hasPrimitiveId) const {
    return place(programEnd() + streamOutBufferCount + streamOutEntryCount + hasPrimitiveId) + 1;
  }

  // The entries up to the last constant buffer.
  constexpr u32 programEnd() const { return base + resourceCount + constantBufferCount; }

 private:
  constexpr u32 place(u32 index) const { return skipsEvery16th ? index + index / USABLE_RUN + 1 : index; }
};

}  // namespace norl3d
