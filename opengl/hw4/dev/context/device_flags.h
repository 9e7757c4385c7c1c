#pragma once

#include "platform/types.h"

// The flag words of a context's device part.
namespace dev {

// Reasons why the chip cannot draw, so that the OpenGL layer's own rasteriser must.
enum DrawGate : u32 {
  GATE_SOFTWARE_RASTER = 0x1,
  GATE_INVALID_DRAWABLE = 0x2,
  GATE_CLIPPED_WINDOW = 0x4,
  GATE_TEXTURE_FAILED = 0x78,  // a texture that the units or an ARB fragment program sample cannot be bound
  GATE_FRAGMENT_STAGE = 0x80,  // the chip cannot run the fragment stage's program, ARB or GLSL, in the context's state
  // Draw buffers of different formats, which a fragment operation treats differently where the chip has one for all.
  GATE_FRAGMENT_OPERATIONS = 0x100,
  // An alpha test that compares an alpha and a reference which the chip's unit holds to [0, 1] and OpenGL does not.
  GATE_ALPHA_TEST = 0x200,
  GATE_LINE_STIPPLE = 0x800,
  GATE_POINT_SMOOTH = 0x1000,
  GATE_POLYGON_STIPPLE = 0x2000,
  GATE_EMPTY_SCISSOR = 0x4000,
  GATE_ALL_TEXTURE_REASONS = 0x7F8078,
  GATE_ALL = 0x7FFFFF,
  GATE_NO_VOLUME_TEXTURES = 0x800000,  // only ever in the enable word
};

// Reasons why the chip cannot transform the vertices, so that the OpenGL layer must.
enum FallbackReason : u32 {
  FALLBACK_SETTING = 0x1,
  FALLBACK_FLAT_QUADS = 0x2,
  FALLBACK_LAYER_STATE = 0x8,
  FALLBACK_NO_ATTRIBUTE_BUFFERS = 0x10,
  FALLBACK_PROGRAM_INCOMPLETE = 0x20,
  FALLBACK_PROGRAM_TRANSLATION = 0x40,
  FALLBACK_PROGRAM_REFUSED = 0x80,
  FALLBACK_PROGRAM_CONSTANTS = 0x400,
  FALLBACK_LAYER_REQUEST = 0x800,
  FALLBACK_WIDE_LINES = 0x1000,
  FALLBACK_MIXED_POLYGON_MODES = 0x2000,
  FALLBACK_OUTLINES = 0x4000,
  FALLBACK_RENDER_MODE = 0x8000,
  FALLBACK_PROGRAM_SWITCH = 0x10000,
  FALLBACK_DRAW_GATE = 0x20000,
  FALLBACK_GLSL_CLIP_PLANES = 0x40000,  // a GLSL fragment stage under a plane that only the pixel kernel cuts by
  // No reason, and in no mask: a texture or the program of the fragment stage found no memory, and the layer has its
  // draws. No change of state need follow once the memory is back, so the check of the next primitive asks for it
  // again, as it does for the stores that FALLBACK_NO_ATTRIBUTE_BUFFERS waits for.
  FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY = 0x80000000,
  FALLBACK_LACKED_MEMORY = FALLBACK_NO_ATTRIBUTE_BUFFERS | FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY,
  FALLBACK_FOR_ONE_PRIMITIVE = FALLBACK_FLAT_QUADS | FALLBACK_WIDE_LINES | FALLBACK_MIXED_POLYGON_MODES |
                               FALLBACK_OUTLINES | FALLBACK_GLSL_CLIP_PLANES,
  FALLBACK_INITIAL_MASK = 0x7FCFF,
};

// Reasons why the vertices must bring their own fog factor.
enum FogReason : u32 {
  FOG_SOFTWARE_VERTICES = 0x1,
  FOG_FROM_COORDINATE = 0x2,
  FOG_LINEAR_OUT_OF_RANGE = 0x4,
  FOG_DENSITY_OUT_OF_RANGE = 0x8,
};

enum FrameFlag : u32 {
  FRAME_WORK_PENDING = 0x1,
  FRAME_FINISHED = 0x2,
  FRAME_ENDED = 0x4,
  FRAME_SUBMIT_WANTED = 0x8,  // the next flush submits even without work
  FRAME_FLUSHED = 0x10,       // the next draw starts a batch, and must bring the whole state
};

// A class of primitives is prepared again when its bits differ from those of the class prepared last, so the first
// three, which describe state, make polygons differ from points and lines for as long as they are set.
enum DeviceDirtyBit : u32 {
  DIRTY_STIPPLE_ON = 0x1,
  DIRTY_OFFSET_ON = 0x2,
  DIRTY_CULLING_ON = 0x4,
  DIRTY_POINT_STATE = 0x8,
  DIRTY_LINE_STATE = 0x10,
  DIRTY_CULL_STATE = 0x20,
  DIRTY_STENCIL = 0x200,
  DIRTY_RASTER_STATE = 0x400,
  DIRTY_FRAGMENT_PROGRAM = 0x800,
  DIRTY_DEPTH_OFFSET = 0x1000,
};

// What a fixed-function vertex needs beyond its format word.
enum VertexFlag : u32 {
  VERTEX_DEPTH_OFFSET = 0x1,
  VERTEX_STIPPLED = 0x2,
  VERTEX_FULL_POSITION = 0x4,  // the fragment program reads the position
  VERTEX_PROGRAM_DEPTH_OFFSET = 0x8,
  VERTEX_CLIP_DISTANCES = 0x10,
};

constexpr void assignBits(u32& word, u32 bits, bool on) { word = on ? word | bits : word & ~bits; }

}  // namespace dev
