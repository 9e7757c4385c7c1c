#include "opengl/hw4/dev/state/fragment_stage.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/state/conversions.h"

namespace dev {

using namespace norl3d;

namespace {

// The fixed-point fields that fog from window coordinates goes through.
constexpr float FOG_OFFSET_STEPS = 512.0f;
constexpr float MAX_FOG_OFFSET = 65535.0f;
constexpr float MAX_FOG_SCALE = 127.998046875f;

// Notes which of the reasons apply, and answers whether the parameters can go to the chip.
bool chooseFogPath(DevContext& context, FogReason outOfRange, bool isInRange) {
  DevicePart& dev = context.dev;
  dev.fogModeMask = (dev.fogModeMask & ~(FOG_LINEAR_OUT_OF_RANGE | FOG_DENSITY_OUT_OF_RANGE)) | outOfRange;
  if (devHardwarePathAllowed(context)) {
    dev.fogReasons &= ~(FOG_SOFTWARE_VERTICES | FOG_FROM_COORDINATE | outOfRange);
    context.renderContext().setFogSource(FogSource::FOG_COORDINATE);
    return true;
  }
  dev.fogReasons |= FOG_SOFTWARE_VERTICES;
  assignBits(dev.fogReasons, outOfRange, !isInRange);
  return isInRange;
}

void sendLinearFog(DevContext& context) {
  const float scale = context.gl.fogScale;
  const float offset = scale * context.gl.fogEnd;
  const bool isInRange =
      offset >= 0.0f && offset * FOG_OFFSET_STEPS <= MAX_FOG_OFFSET && scale >= 0.0f && scale <= MAX_FOG_SCALE;
  if (chooseFogPath(context, FOG_LINEAR_OUT_OF_RANGE, isInRange))
    context.renderContext().setFogLinearCoefficients(offset, scale);
}

void sendExponentialFog(DevContext& context) {
  const float density = context.gl.fogDensity;
  if (chooseFogPath(context, FOG_DENSITY_OUT_OF_RANGE, density > 0.0f)) context.renderContext().setFogDensity(density);
}

}  // namespace

void devUpdateFog(DevContext& context, u32 name) {
  if (name == GL_FOG_COLOR) context.renderContext().setFogColor(std::to_array(context.gl.fogColor));
  if (name == GL_FOG_COORDINATE_SOURCE) {
    assignBits(context.dev.fogReasons, FOG_FROM_COORDINATE, context.gl.fogCoordinateSource != GL_FRAGMENT_DEPTH);
  }
}

bool devUpdateFogMode(DevContext& context) {
  auto mode = static_cast<FogModeIndex>(context.gl.fogMode);
  if (devFragmentProgramActive(context)) {
    if (!context.gl.fragmentProgram->hasFogOption) return false;
    mode = context.gl.fragmentProgram->fogOption;
  }
  if (mode == FogModeIndex::LINEAR) sendLinearFog(context);
  if (mode == FogModeIndex::EXP || mode == FogModeIndex::EXP2) sendExponentialFog(context);

  const bool onChip = (context.dev.fogReasons & context.dev.fogModeMask) == 0;
  context.renderContext().setFogMode(onChip ? convert(mode) : FogMode::NONE);
  return onChip;
}

void devReselectFragmentProgram(DevContext& context) {
  context.hooks().selectFragmentProgram(context, false);
  context.markAllClasses(DIRTY_FRAGMENT_PROGRAM, false);
}

void devRefreshFragmentProgramHook(DevContext& context) {
  const bool hasOwnProgram =
      (context.gl.programEnables & ENABLE_FRAGMENT_PROGRAM) || devProgramHasFragmentStage(context);
  if (!hasOwnProgram && !(context.gl.flags & GL_FLAG_REVALIDATE_TEXTURES)) devReselectFragmentProgram(context);
}

// The counts are kept while a fragment program stands in as well: when it goes, the fixed-function program is chosen
// from the counts of that time, and a later change must be seen against those.
void devUpdateFragmentStateHw4(DevContext& context) {
  const GlContext& gl = context.gl;
  const bool usesTexEnv = !devFragmentProgramActive(context);
  for (u32 unit = 0; unit < gl.texCoordSetCount; ++unit) {
    const u32 size = texCoordCount(gl.texCoordSizes, unit);
    const u32 previous = std::exchange(context.holder().texCoordSizes[unit], size);
    const bool matters = usesTexEnv && !(gl.flags & GL_FLAG_REVALIDATE_TEXTURES) && (gl.sampledUnits >> unit & 1);
    if (matters && (size == PROJECTIVE_COUNT) != (previous == PROJECTIVE_COUNT)) {
      context.markAllClasses(DIRTY_FRAGMENT_PROGRAM);
      devRestoreDrawEntries(context);
      // The entries of the chip's path do not look at that mark, and which path the next primitive takes is not known
      // yet: its own fallback is checked after this. The program goes to the chip now, and the mark stays for the
      // layer's entries, which choose for their class.
      context.hooks().selectFragmentProgram(context, false);
    }
  }
}

}  // namespace dev
