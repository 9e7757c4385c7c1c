#pragma once

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/texture_object.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"

// The OpenGL layer's records of ARB and GLSL programs.
namespace dev {

class FragmentProgramObject;
class GlNamedObject;
class VertexProgramObject;

constexpr u32 TEXTURE_IMAGE_UNITS = 16;

enum class FogModeIndex : u8 { LINEAR, EXP, EXP2, NONE };

// One numbered value of an ARB program. The layer has evaluated it, whether it is a literal, local or OpenGL state.
struct ProgramParameter {
  ABI_FIELD(0, u32, index);
  ABI_ARRAY(4, float, value, 4);
  ABI_FIELD(20, u32, slot);  // the constant register or buffer element that holds it
  ABI_FIELD(24, u8, inConstantMap);
  ABI_FIELD(25, u8, changed);  // since the last upload
  ABI_GAP(26, 32);
};

// What a translation needed, for the layer's queries.
struct NativeCounts {
  u32 inputs, outputs, parameters, temporaries, instructions;
};

// The part that the records of both ARB stages share. The layer frees the stream and the parameters with the record.
struct ArbProgramRecord {
  static constexpr u32 POSITION_INVARIANT = 0x1;  // of a vertex program's optionFlags
  static constexpr u32 FOG_OPTIONS = 0x7;         // of a fragment program's: one bit for each FogModeIndex

  ABI_GAP(0, 8);
  ABI_FIELD(8, u32, referenceCount);
  ABI_GAP(12, 48);
  ABI_FIELD(48, u32, contextBits);
  ABI_GAP(52, 84);
  ABI_FIELD(84, u8, isUsable);
  ABI_GAP(85, 88);
  ABI_FIELD(88, u32*, instructionStream);
  ABI_GAP(96, 248);
  ABI_FIELD(248, ProgramParameter*, parameters);
  ABI_GAP(256, 280);
  ABI_FIELD(280, u32, layerParameterWord);
  ABI_FIELD(284, u32, optionFlags);
  ABI_GAP(288, 296);
  ABI_FIELD(296, u32, parameterCount);
  ABI_FIELD(300, u32, extraParameterCount);  // numbered behind those; only a fragment program has records for them
  ABI_GAP(304, 312);
  ABI_FIELD(312, u8, nativeCountsValid);
  ABI_FIELD(316, NativeCounts, nativeCounts);
  ABI_GAP(336, 360);
  ABI_FIELD(360, u32, nativeAddressRegisterCount);
  ABI_FIELD(364, u32, aluInstructionCount);
  ABI_FIELD(368, u32, textureInstructionCount);
  ABI_FIELD(372, u32, textureIndirectionCount);

  u32 totalParameterCount() const { return parameterCount + extraParameterCount; }
};

struct ArbVertexProgramRecord {
  static constexpr u32 RUNS_IN_SOFTWARE = 1;  // of fallbackFlags

  ABI_FIELD(0, ArbProgramRecord, common);
  ABI_GAP(376, 480);
  ABI_FIELD(480, u32, fallbackFlags);
  ABI_FIELD(484, u8, requiresBufferConstants);  // the program reads parameters through the address register
  ABI_GAP(485, 496);
  ABI_FIELD(496, VertexProgramObject*, object);

  bool isPositionInvariant() const { return common.optionFlags & ArbProgramRecord::POSITION_INVARIANT; }
};
static_assert(sizeof(ArbVertexProgramRecord) == 504);

struct TexCoordUse {
  u32 set;
  u32 size;  // components up to the last one read
};

// How a fragment program samples one texture unit.
struct ProgramTextureUnit {
  TextureTarget target;
  u8 used;
  u8 shadow;
  u32 rectScaleSlot;  // two rectangle textures share an extra parameter: the even slot is its x and y

  u32 rectScaleParameter(const ArbProgramRecord& record) const { return record.parameterCount + rectScaleSlot / 2; }
  u32 rectScaleChannel() const { return rectScaleSlot % 2 * 2; }
};

struct ArbFragmentProgramRecord {
  ABI_FIELD(0, ArbProgramRecord, common);
  ABI_ARRAY(376, TexCoordUse, texCoords, FIXED_TEXTURE_UNITS);
  ABI_ARRAY(440, ProgramTextureUnit, units, TEXTURE_IMAGE_UNITS);
  ABI_FIELD(632, u8, hasFogOption);
  ABI_FIELD(633, FogModeIndex, fogOption);
  ABI_FIELD(634, u8, fogRead);
  ABI_FIELD(635, u8, secondaryColorRead);
  ABI_FIELD(636, u8, appliesDepthOffset);
  ABI_GAP(637, 640);
  // For the layer, which may read them: the state that the translation made last was made for, the draw buffers that
  // its colour result goes to and the planes that it discards by. Nothing here reads them back, since each translation
  // keeps its own state, and a context that takes a kept translation up again leaves them as they are.
  ABI_FIELD(640, u32, drawBufferCount);
  ABI_FIELD(644, u32, enabledClipPlanes);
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
  ABI_GAP(380, 850);
  ABI_FIELD(850, u8, samplerUnitsChanged);
  ABI_GAP(851, 856);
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
