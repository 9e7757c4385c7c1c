// Without a vertex program of the application's, the chip runs one that the OpenGL layer writes for the current state.

#include <algorithm>

#include "opengl/hw4/dev/programs/clip_routing.h"
#include "opengl/hw4/dev/programs/layer_programs.h"
#include "opengl/hw4/dev/programs/program_entries.h"

namespace dev {
namespace {

constexpr u32 KEY_ENABLES[] = {ENABLE_FOG, 1u << 7, 1u << 16, 1u << 23, 1u << 24};

FixedFunctionVertexKey devBuildFixedFunctionVertexKey(const GlContext& gl) {
  FixedFunctionVertexKey key{
      .renderMode = gl.renderMode,
      .word1 = gl.vertexKeyWord1,
      .texGenEnables = gl.texGenEnables,
      .word21 = gl.vertexKeyWord21,
      .byte88 = gl.vertexKeyByte88,
      .wantsVertexFallback = gl.wantsVertexFallback,
      .word23 = gl.vertexKeyWord23,
      .word44 = gl.vertexKeyWord44,
      .word45 = gl.vertexKeyWord45,
      .fogCoordinateSource = gl.fogCoordinateSource,
      .word87 = gl.vertexKeyWord87,
      .texCoordAttributes = gl.attributeMask & TEX_COORD_ATTRIBUTES,
  };
  std::ranges::transform(KEY_ENABLES, key.enables, [&](u32 bit) { return gl.isEnabled(bit); });
  std::ranges::copy(gl.unitEnables, key.unitEnables);
  for (u32 light = 0; light < MAX_LIGHTS; ++light) {
    key.lightBytes[light] = gl.lights[light].keyByte;
    key.lightWords[light] = gl.lights[light].keyWord;
  }
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    for (u32 coordinate = 0; coordinate < TEX_GEN_COORDINATES; ++coordinate) {
      key.texGenModes[coordinate * FIXED_TEXTURE_UNITS + unit] = gl.texGen[unit].coordinates[coordinate].mode;
    }
    if (const TextureObject* texture = gl.textureUnits[unit].current)
      key.textureFormats[unit] = texture->internalFormat;
  }
  const u32 planes = setting(Setting::CLIP_PLANES_IN_PROGRAMS) ? devActiveClipPlanes(gl) : 0;
  for (u32 plane = 0; plane < FixedFunctionVertexKey::CLIP_PLANES; ++plane) key.clipPlanes[plane] = planes >> plane & 1;
  return key;
}

// Has the layer write the program's text, parse it and load it. False when either fails.
bool devGenerateFixedFunctionVertexProgram(DevContext& context, const FixedFunctionVertexKey& key,
                                           ArbProgramRecord& program) {
  const GlContext& gl = context.gl;
  program.contextBits |= gl.contextBits;
  FixedFunctionVertexGenerator generator;
  if (gl.buildVertexProgramText(key, gl.lightCount, gl.texCoordSetCount, generator)) return false;
  const std::string& text = generator.programText;
  return !gl.loadProgramString(0, GL_VERTEX_PROGRAM_ARB, static_cast<u32>(text.size()), text.c_str(), program);
}

bool selectCached(DevContext& context, const FixedFunctionVertexKey& key) {
  GlContext& gl = context.gl;
  FfVertexProgramCache& cache = context.dev.ffVertexProgramCache;
  if (ArbProgramRecord** found = cache.find(key)) {
    // Its parameters are as they were at its last use, and other programs have had the constant registers since.
    ArbVertexProgramRecord& program = vertexRecord(**found);
    gl.vertexProgram = &program;
    devMarkProgramParametersDirty(gl, ArbProgramKind::VERTEX);
    gl.vertexProgramChanged(context);
    program.object->updateParameters(context, program.common);
    return true;
  }

  NewProgram made(context, ArbProgramKind::VERTEX);
  ArbProgramRecord* program =
      made && devGenerateFixedFunctionVertexProgram(context, key, *made) ? made.moveInto(cache, key) : nullptr;
  if (!program) return false;
  gl.vertexProgram = &vertexRecord(*program);
  gl.vertexProgramChanged(context);
  return true;
}

bool selectUncached(DevContext& context, const FixedFunctionVertexKey& key) {
  GlContext& gl = context.gl;
  if (!gl.uncachedVertexProgram) gl.uncachedVertexProgram = NewProgram(context, ArbProgramKind::VERTEX).release();
  if (!gl.uncachedVertexProgram) return false;
  const bool generated = devGenerateFixedFunctionVertexProgram(context, key, *gl.uncachedVertexProgram);
  gl.vertexProgram = &vertexRecord(*gl.uncachedVertexProgram);
  if (generated) gl.vertexProgramChanged(context);
  return generated;
}

}  // namespace

// A failure holds for the program that it leaves current, and goes with it: the application's own program, or the one
// of a later validation, has nothing of it.
void devValidateFixedFunctionVertexProgram(DevContext& context) {
  context.dev.incompleteVertexProgram = nullptr;
  const FixedFunctionVertexKey key = devBuildFixedFunctionVertexKey(context.gl);
  if (setting(Setting::CACHE_FIXED_VERTEX_PROGRAMS) && selectCached(context, key)) return;
  if (selectUncached(context, key)) return;
  context.dev.incompleteVertexProgram = context.gl.vertexProgram;
  context.gl.fixedFunctionReady = false;
}

}  // namespace dev
