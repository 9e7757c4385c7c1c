#pragma once

#include "platform/types.h"

namespace dev {

// Word indexes of the settings record, the library's only source of configuration.
enum class Setting : u32 {
  DRIVER_MODE = 0,  // only its low byte is read
  LOW_MEMORY = 5,   // the policy's result, written by attach: 1 saves memory at the cost of quality
  SIZE_GUARD = 10,  // 0 and 1 are the answer itself, more asks for a test of the drawable's size
  PREFER_S3TC = 14,
  PREFER_FXT1 = 15,
  TEXEL_BITS = 16,
  COLOR_BITS = 17,
  DEPTH_BITS = 18,  // non-zero hides the pixel formats with another depth size
  LOW_MEMORY_POLICY = 19,
  ANISOTROPY_MODE = 20,
  FORCED_ANISOTROPY = 21,
  FORCED_LOD_BIAS = 22,
  FORCE_SAMPLING = 23,  // 1 puts the two words above in force
  NULL_DRAWS = 27,
  NULL_HARDWARE = 28,
  SHOW_AFTER_FINISH = 33,
  SOFTWARE_RASTER = 35,
  SOFTWARE_VERTICES = 36,
  CLIP_PLANES_IN_PROGRAMS = 37,
  SELECT_FRAMES = 44,
  FIRST_SELECTED_FRAME = 48,
  LAST_SELECTED_FRAME = 49,
  SELECTED_FRAME_STEP = 50,
  UPLOAD_SCRATCH = 62,
  LAYER_SWITCHES = 76,
  SIZE_LIMIT_MODE = 77,
  SIZE_LIMIT = 78,
  SCOPED_DRAW_ENTRIES = 79,
  SWAP_TIMING = 81,
  FRAMES_AHEAD = 83,
  TEXTURE_UNITS = 90,
  COPY_TEXTURE_BY_BLIT = 103,
  EARLY_DEPTH_TEST = 106,
  BREAK_ON_ATTACH = 115,
  FLUSH_STATE_CACHE = 117,
  FLUSH_RENDER_CACHE = 118,
  FLUSH_TEXTURE_CACHE = 119,
  CACHE_FIXED_VERTEX_PROGRAMS = 121,
  CACHE_TEX_ENV_PROGRAMS = 122,
  WRITE_MARKER = 175,
  WRITE_CACHE_CONTROL = 176,
  FLUSH_AFTER_DRAW = 177,
  FINISH_AFTER_DRAW = 178,
};

constexpr u32 SETTING_COUNT = 179;
constexpr u8 DRIVER_MODE_DISABLED = 4;

enum class LowMemoryPolicy : u32 { OFF = 0, ON = 1, ASK_KERNEL = 2 };

// Owned by the OpenGL layer, which keeps it alive for the life of the process.
struct DevSettings {
  u32 words[SETTING_COUNT];

  u32& operator[](Setting index) { return words[static_cast<u32>(index)]; }
  u32 operator[](Setting index) const { return words[static_cast<u32>(index)]; }
};

}  // namespace dev
