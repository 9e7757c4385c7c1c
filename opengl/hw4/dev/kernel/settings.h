#pragma once

#include "opengl/hw4/dev/abi/settings.h"

namespace dev {

// The OpenGL layer's settings record, from attach on.
inline DevSettings* processSettings = nullptr;

inline u32 setting(Setting index) { return (*processSettings)[index]; }
inline void changeSetting(Setting index, u32 value) { (*processSettings)[index] = value; }

inline bool savesMemory() { return setting(Setting::LOW_MEMORY) == 1; }

}  // namespace dev
