#pragma once

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/settings.h"

namespace dev {

class KernelAdapter;
struct DevContext;
struct DevProcessRecord;
struct Drawable;
struct FenceTable;
struct PixelFormatRecord;

// Filled by the kernel driver when the adapter is initialised.
struct DevProcessPrivate {
  static constexpr u32 CAN_TRANSFORM_VERTICES = 1u << 6;
  static constexpr u32 CAN_OPENGL_2 = 1u << 8;
  static constexpr u32 MEMORY_ALIGNED_VERTEX_STREAM = 1u << 14;
  static constexpr u32 MEMORY_SHORT_BATCH_BUFFERS = 1u << 29;

  static constexpr u32 CAPABILITY_WORD = 7;    // of kernelBlockA
  static constexpr u32 MEMORY_FLAGS_WORD = 9;  // of kernelBlockB

  ABI_FIELD(0, u32, deviceClass);
  ABI_FIELD(4, u32, platformWord1);
  ABI_FIELD(8, u32, chipFamily);
  ABI_GAP(12, 20);
  ABI_FIELD(20, u32, lowMemoryPolicy);
  ABI_ARRAY(24, u32, kernelBlockA, 14);
  ABI_ARRAY(80, u32, kernelBlockB, 18);
  ABI_FIELD(152, const FenceTable*, fenceTable);

  u32 capabilityBits() const { return kernelBlockA[CAPABILITY_WORD]; }
  u32 memoryFlags() const { return kernelBlockB[MEMORY_FLAGS_WORD]; }
};
static_assert(sizeof(DevProcessPrivate) == 160);

// The OpenGL layer's description of the pixel format that a context is created for.
struct ContextDescriptor {
  ABI_GAP(0, 56);
  ABI_FIELD(56, u32, colorBits);
  ABI_GAP(60, 84);
  ABI_FIELD(84, u32, depthBits);
};

using DescribePixelFormatEntry = Entry<u32(void* unused, void* deviceContext, i32 index, i32 size, PixelFormatRecord*)>;

struct DevEntryTable {
  Entry<u32(DevProcessRecord&)> processDetach;
  Entry<u32(DevProcessRecord&)> threadDetach;
  DescribePixelFormatEntry describePixelFormatOwn;
  DescribePixelFormatEntry describePixelFormatMerged;
  Entry<bool(DevContext&, i32 devicePartOffset, u64 value, const ContextDescriptor&)> createContext;
  Entry<bool(Drawable&)> setupDrawable;
};

// Sizes that the OpenGL layer allocates on this library's behalf.
struct DevSizeTable {
  u32 unused[2];
  u32 maxViewportWidth;
  u32 maxViewportHeight;
  u32 context;
  u32 textureObject;
  u32 fragmentProgramRecord;
  u32 vertexProgramRecord;
};

constexpr u32 CAPABILITY_SWITCH_COUNT = 77;

struct DevProcessRecord {
  ABI_GAP(0, 16);
  ABI_FIELD(16, KernelAdapter*, adapter);
  ABI_FIELD(24, void*, deviceContext);
  ABI_GAP(32, 56);
  ABI_ARRAY(56, u32, capabilitySwitches, CAPABILITY_SWITCH_COUNT);
  ABI_GAP(364, 384);
  ABI_FIELD(384, DevEntryTable, entries);
  ABI_FIELD(432, DevSizeTable, sizes);
  ABI_FIELD(464, DevProcessPrivate*, processPrivate);
};

using ProcessAttachEntry = Entry<u32(DevProcessRecord*, u32 flags, DevSettings*)>;

}  // namespace dev

// The library's one export. Answers 1, or 0 when the library cannot serve this process.
extern "C" u32 devProcessAttach(dev::DevProcessRecord* record, u32 flags, dev::DevSettings* settings);
