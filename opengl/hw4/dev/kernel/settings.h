#pragma once

#include <atomic>

#include "opengl/hw4/dev/abi/settings.h"

namespace dev {

// The OpenGL layer's settings record, from attach on. Attach settles the few words that the library decides; after it
// the library only reads the record, so that contexts on any thread see one configuration.
inline DevSettings* processSettings = nullptr;

inline u32 setting(Setting index) { return (*processSettings)[index]; }

inline bool savesMemory() { return setting(Setting::LOW_MEMORY) == 1; }

// The first level that cannot have an upload scratch switches the scratch copy off for the whole process, on whichever
// thread that happens; a new attach switches it on again.
inline std::atomic<bool> uploadScratchLost{false};

inline bool usesUploadScratch() {
  return setting(Setting::UPLOAD_SCRATCH) != 0 && !uploadScratchLost.load(std::memory_order_relaxed);
}

}  // namespace dev
