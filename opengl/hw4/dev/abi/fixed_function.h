#pragma once

#include <set>
#include <string>

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"

// The OpenGL layer's fixed-function state, from which programs are made.
namespace dev {

constexpr u32 MAX_CLIP_PLANES = 8;
constexpr u32 MAX_LIGHTS = 16;
constexpr u32 TEX_GEN_COORDINATES = 4;

// The translation of a fragment program decides how a plane's distance travels, and that of a vertex program follows.
struct UserClipPlane {
  ABI_FIELD(0, u32, constantIndex);  // the parameter number that the last vertex translation gave the plane
  ABI_FIELD(4, u32, vertexOutput);
  ABI_FIELD(8, u32, fragmentAttribute);
  ABI_FIELD(12, u32, component);
  ABI_ARRAY(16, float, plane, 4);  // in object space
};

struct LightRecord {
  ABI_GAP(0, 76);
  ABI_FIELD(76, u32, keyWord);
  ABI_GAP(80, 160);
  ABI_FIELD(160, u8, keyByte);
  ABI_GAP(161, 384);
};

struct TexGenRecord {
  ABI_FIELD(0, u32, mode);
  ABI_GAP(4, 64);
};

struct TexGenUnit {
  TexGenRecord coordinates[TEX_GEN_COORDINATES];
};

enum class TexEnvMode : u32 { REPLACE, MODULATE, DECAL, BLEND, ADD, COMBINE };
enum class CombineFunction : u32 { MODULATE, REPLACE, ADD, ADD_SIGNED, INTERPOLATE, SUBTRACT, DOT3_RGB, DOT3_RGBA };
enum class CombineSource : u32 { TEXTURE, CONSTANT, PRIMARY_COLOR, PREVIOUS, TEXTURE0 };  // then the other units
enum class CombineOperand : u32 { ALPHA, ONE_MINUS_ALPHA, COLOR, ONE_MINUS_COLOR };
enum class CombineScale : u32 { ONE, TWO, FOUR };

constexpr u32 COMBINE_ARGUMENTS = 3;

struct TextureEnvironment {
  ABI_FIELD(0, TexEnvMode, mode);
  ABI_ARRAY(4, float, color, 4);
  ABI_FIELD(20, CombineFunction, rgbFunction);
  ABI_FIELD(24, CombineFunction, alphaFunction);
  ABI_ARRAY(28, CombineSource, rgbSources, COMBINE_ARGUMENTS);
  ABI_ARRAY(40, CombineSource, alphaSources, COMBINE_ARGUMENTS);
  ABI_ARRAY(52, CombineOperand, rgbOperands, COMBINE_ARGUMENTS);
  ABI_ARRAY(64, CombineOperand, alphaOperands, COMBINE_ARGUMENTS);
  ABI_FIELD(76, CombineScale, rgbScale);
  ABI_FIELD(80, CombineScale, alphaScale);
  ABI_GAP(84, 92);
  ABI_FIELD(92, float, lodBias);
  ABI_FIELD(96, u32, coordReplace);
};

// All that the layer's builder needs to write a vertex program. This library only copies and compares it, and knows
// the meaning of few of its fields: the others are numbered by their place, here and in the context.
struct FixedFunctionVertexKey {
  static constexpr u32 CLIP_PLANES = 6;

  ABI_FIELD(0, u32, renderMode);
  ABI_FIELD(4, u32, word1);
  ABI_ARRAY(8, u8, enables, 5);  // the first is fog
  ABI_GAP(13, 16);
  ABI_FIELD(16, u32, texGenEnables);
  ABI_ARRAY(20, u32, unitEnables, 16);
  ABI_FIELD(84, u32, word21);
  ABI_FIELD(88, u8, byte88);
  ABI_FIELD(89, u8, wantsVertexFallback);
  ABI_GAP(90, 92);
  ABI_FIELD(92, u32, word23);
  ABI_ARRAY(96, u8, lightBytes, MAX_LIGHTS);
  ABI_ARRAY(112, u32, lightWords, MAX_LIGHTS);
  ABI_FIELD(176, u32, word44);
  ABI_FIELD(180, u32, word45);
  ABI_ARRAY(184, u32, texGenModes, TEX_GEN_COORDINATES* FIXED_TEXTURE_UNITS);  // all units of one coordinate together
  ABI_ARRAY(312, u32, textureFormats, FIXED_TEXTURE_UNITS);
  ABI_FIELD(344, u32, fogCoordinateSource);
  ABI_FIELD(348, u32, word87);
  ABI_FIELD(352, u32, texCoordAttributes);
  ABI_ARRAY(356, u32, clipPlanes, CLIP_PLANES);
};
static_assert(sizeof(FixedFunctionVertexKey) == 380);

// The builder's workspace. It gets an empty one and leaves the finished text in it.
struct FixedFunctionVertexGenerator {
  std::string leadingParts[5];
  std::string lightParts[MAX_LIGHTS];
  std::string trailingParts[4];
  std::string programText;
  std::set<std::string> declaredNames;
  bool flags[4] = {};
};

}  // namespace dev
