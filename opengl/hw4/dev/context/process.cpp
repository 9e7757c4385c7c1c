/*
 * Sets up and takes down what the library holds for a whole process. Attaching stores the settings
 * pointer, creates the private record and the kernel adapter, hands sizes and entry points back
 * through the caller's record, and then fits the settings to the chip and the memory policy. A
 * failed attach goes through the same detach as a normal end. The settings are changed in place,
 * so this has to be over before contexts read them.
 */
#include <algorithm>

#include "opengl/hw4/dev/context/context_lifecycle.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/generation.h"
#include "opengl/hw4/dev/context/pixel_formats.h"
#include "opengl/hw4/dev/drawable/drawable_functions.h"

namespace dev {
namespace {

constexpr u32 MAX_VIEWPORT_SIZE = 4096;

// Places among the capability switches. Every other switch is on.
constexpr u32 SWITCHES_OFF[] = {7, 56, 58, 65};
constexpr u32 SWITCH_OPENGL_2 = 48;
constexpr u32 SWITCH_LEFT_TO_LAYER = 69;

u32 devProcessDetach(DevProcessRecord& record) {
  const bool hadAdapter = record.adapter != nullptr;
  // Both pointers are cleared as they are deleted, so a half-built record can be detached, and a
  // second detach does nothing and answers 0.
  delete std::exchange(record.processPrivate, nullptr);
  delete std::exchange(record.adapter, nullptr);
  return hadAdapter;
}

u32 devThreadDetach(DevProcessRecord& record) {
  if (record.adapter) record.adapter->threadDetach();
  return record.adapter != nullptr;
}

void devFillCapabilityFlags(DevProcessRecord& record) {
  u32* switches = record.capabilitySwitches;
  for (u32 index = 0; index < CAPABILITY_SWITCH_COUNT; ++index) {
    // This one switch keeps the value that it had on entry.
    if (index != SWITCH_LEFT_TO_LAYER) switches[index] = 1;
  }
  for (u32 index : SWITCHES_OFF) switches[index] = 0;
  // Has to follow the loop, which has just set this switch to 1 whatever the chip can do.
  switches[SWITCH_OPENGL_2] = (record.processPrivate->capabilityBits() & DevProcessPrivate::CAN_OPENGL_2) != 0;
}

void changeSetting(Setting index, u32 value) { (*processSettings)[index] = value; }

void settleLowMemoryPolicy(const DevProcessPrivate& processPrivate) {
  // A policy word that is none of the three leaves LOW_MEMORY as it stands.
  switch (LowMemoryPolicy{setting(Setting::LOW_MEMORY_POLICY)}) {
    case LowMemoryPolicy::OFF: changeSetting(Setting::LOW_MEMORY, 0); break;
    case LowMemoryPolicy::ON: changeSetting(Setting::LOW_MEMORY, 1); break;
    case LowMemoryPolicy::ASK_KERNEL: changeSetting(Setting::LOW_MEMORY, processPrivate.lowMemoryPolicy); break;
  }
  if (!savesMemory()) return;
  constexpr u32 SMALL_PIXEL_BITS = 16;
  changeSetting(Setting::SIZE_GUARD, 0);
  for (Setting bits : {Setting::TEXEL_BITS, Setting::COLOR_BITS, Setting::DEPTH_BITS}) {
    // Only a setting left at 0 is lowered; a chosen 24 stays 24. A depth setting of 16 also drops
    // the 24-bit layout from the library's own pixel formats.
    if (setting(bits) == 0) changeSetting(bits, SMALL_PIXEL_BITS);
  }
}

// A chip that cannot transform vertices has every context of the process transform them in software. Settled here
// rather than as each context starts, since contexts on other threads may be reading the word by then.
void settleVertexPath(const DevProcessPrivate& processPrivate) {
  if (!(processPrivate.capabilityBits() & DevProcessPrivate::CAN_TRANSFORM_VERTICES))
    changeSetting(Setting::SOFTWARE_VERTICES, 1);
}

bool attach(DevProcessRecord& record) {
  if (setting(Setting::BREAK_ON_ATTACH)) platform::breakIntoDebugger();
  record.processPrivate = new (std::nothrow) DevProcessPrivate();
  record.adapter = record.processPrivate ? devCreateKernelAdapter(record.deviceContext) : nullptr;
  // Nothing below may read the chip family, the capability bits or the kernel's memory policy
  // until init has run on the private record.
  if (!record.adapter || !record.adapter->init(*record.processPrivate)) {
    devProcessDetach(record);
    return false;
  }

  record.sizes = {.maxViewportWidth = MAX_VIEWPORT_SIZE,
                  .maxViewportHeight = MAX_VIEWPORT_SIZE,
                  .context = CONTEXT_SIZE,
                  .textureObject = sizeof(TextureObject),
                  .fragmentProgramRecord = sizeof(ArbFragmentProgramRecord),
                  .vertexProgramRecord = sizeof(ArbVertexProgramRecord)};
  record.entries = {devProcessDetach, devThreadDetach, devDescribePixelFormatOwn, devDescribePixelFormatMerged,
                    devCreateContext, devSetupDrawable};
  // For a chip of another family the capability switches and the vertex setting stay untouched.
  if (isHw4Family(norl3d::PlatformId{record.processPrivate->chipFamily})) {
    devFillCapabilityFlags(record);
    settleVertexPath(*record.processPrivate);
  }
  settleLowMemoryPolicy(*record.processPrivate);
  uploadScratchLost.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace
}  // namespace dev

u32 devProcessAttach(dev::DevProcessRecord* record, u32 /*flags*/, dev::DevSettings* settings) {
  // Stored first, because attach reads a setting in its first line. The block is not copied, so it
  // must stay valid for as long as settings are read.
  dev::processSettings = settings;
  return dev::attach(*record);
}
