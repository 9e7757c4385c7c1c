#pragma once

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"

// The OpenGL layer's records of ARB and GLSL programs.
namespace dev {

class FragmentProgramObject;
class GlNamedObject;
class VertexProgramObject;

enum class FogModeIndex : u8 { LINEAR, EXP, EXP2, NONE };

// The part that the records of both ARB stages share.
struct ArbProgramRecord {
  ABI_GAP(0, 376);
};

struct ArbVertexProgramRecord {
  static constexpr u32 RUNS_IN_SOFTWARE = 1;  // of fallbackFlags

  ABI_FIELD(0, ArbProgramRecord, common);
  ABI_GAP(376, 480);
  ABI_FIELD(480, u32, fallbackFlags);
  ABI_GAP(484, 496);
  ABI_FIELD(496, VertexProgramObject*, object);
};
static_assert(sizeof(ArbVertexProgramRecord) == 504);

struct ArbFragmentProgramRecord {
  ABI_FIELD(0, ArbProgramRecord, common);
  ABI_GAP(376, 632);
  ABI_FIELD(632, u8, hasFogOption);
  ABI_FIELD(633, FogModeIndex, fogOption);
  ABI_GAP(634, 636);
  ABI_FIELD(636, u8, appliesDepthOffset);
  ABI_GAP(637, 648);
  ABI_FIELD(648, FragmentProgramObject*, object);
};
static_assert(sizeof(ArbFragmentProgramRecord) == 656);

inline ArbVertexProgramRecord& vertexRecord(ArbProgramRecord& record) {
  return reinterpret_cast<ArbVertexProgramRecord&>(record);
}
inline ArbFragmentProgramRecord& fragmentRecord(ArbProgramRecord& record) {
  return reinterpret_cast<ArbFragmentProgramRecord&>(record);
}

enum class ArbProgramKind : u32 { VERTEX = 0, FRAGMENT = 1 };

// What a vertex hands to a GLSL fragment stage.
enum class VaryingKind : u32 {
  NONE = 0,
  GENERIC = 2,
  POSITION = 3,
  FOG_COORDINATE = 4,
  POINT_SIZE = 5,
  COLOR = 6,
  SECONDARY_COLOR = 7,
  BACK_COLOR = 8,
  BACK_SECONDARY_COLOR = 9,
  CLIP_DISTANCES = 10,
  TEX_COORD0 = 11,
  TEX_COORD7 = 18,
  POINT_COORD = 19,
};

struct AttributeEntry {
  VaryingKind kind;
  u32 array;  // the generic attribute that holds it
  u32 components;
};

struct AttributeTable {
  ABI_GAP(0, 8);
  ABI_ARRAY(8, AttributeEntry, entries, GENERIC_ATTRIBUTES);
  ABI_FIELD(200, u32, lastEntry);
};

// A linked GLSL program. The OpenGL layer runs its vertex stage; this library compiles its fragment stage.
struct GlslProgramRecord {
  ABI_GAP(0, 176);
  ABI_FIELD(176, AttributeTable, attributes);
  ABI_GAP(380, 856);
  ABI_FIELD(856, void*, vertexStage);
  ABI_FIELD(864, GlNamedObject*, fragmentStage);
};

struct GlslProgramHolder {
  ABI_FIELD(0, GlslProgramRecord*, current);
  ABI_FIELD(8, u8, fixedLayoutInstalled);
  ABI_GAP(9, 16);
  ABI_FIELD(16, AttributeTable, attributes);  // in force without a program
};

// The layer's own record of an object that this library names.
struct NamedObjectRecord {
  ABI_GAP(0, 40);
  ABI_FIELD(40, GlNamedObject*, object);
};

}  // namespace dev
