/*
 * Declares to the chip where each attribute lies in a vertex, for three kinds of layout: a
 * program's varyings, fixed-function vertices and vertices for the hardware path. The check
 * entries run before a draw, compare the layout it needs with the installed one and rebuild only
 * on a difference. Each build packs its elements through one running offset in words, then sets
 * the stream's vertex size and the function that writes the vertices. The hardware path and the
 * other two invalidate each other's record, because they share the same element slots.
 */
#include "opengl/hw4/dev/draw/vertex_layout.h"

#include <bit>

#include "norl3d/device/context/render_context.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/hardware_attributes.h"
#include "opengl/hw4/dev/draw/vertex_formats.h"
#include "opengl/hw4/dev/draw/vertex_writers.h"
#include "opengl/hw4/dev/programs/clip_routing.h"

namespace dev {

using namespace norl3d;

namespace {

// A vertex carries the distances to the first six planes: four in its own array, two behind the fog coordinate.
constexpr u32 CARRIED_CLIP_DISTANCES = 6;

// Takes 0 to 4 floats; a larger count would read past the table.
constexpr SurfaceFormat devVertexFormatCode(u32 floats) {
  using enum SurfaceFormat;
  constexpr SurfaceFormat FORMATS[] = {UNKNOWN, R32_FLOAT, RG32_FLOAT, RGB32_FLOAT, RGBA32_FLOAT};
  return FORMATS[floats];
}

// An element of up to four words at the running offset, which it advances. Without words it is switched off.
VertexElement nextElement(u32& offset, u32 words, DeclarationKind usage, u32 usageIndex = 0) {
  // The running offset counts words and the element's is in bytes: three words at offset 4 start
  // at byte 16 and leave the offset at 7.
  const u32 start = std::exchange(offset, offset + words) * sizeof(float);
  return {usage, usageIndex, devVertexFormatCode(words), 0, words ? start : 0, words != 0};
}

// The layouts use different elements, and the chip would go on fetching those that the last one left behind.
void switchOffElements(DevContext& context, u32 first, u32 end) {
  for (u32 index = first; index < end; ++index) context.renderContext().setVertexElement(index, {});
}

// Records what is now installed, for checkLayout to compare with. Every element must have been
// declared by then, since words is the final size of the vertex.
void finishLayout(DevContext& context, u32 format, u32 flags, u32 words) {
  DevicePart& dev = context.dev;
  // The elements no longer match any hardware layout, so the next hardware draw must declare its
  // own again.
  dev.hardwareLayout.reset();
  dev.vertexStream.setVertexSize(context, words);
  dev.vertexFormatCode = format;
  dev.vertexFlags = flags;
  dev.layoutDirty = false;
  // The hook is handed nothing but the context, so the new format and flags are stored there
  // first.
  dev.writeVertices = context.hooks().selectVertexEmitter(context);
  context.gl.glslProgram->fixedLayoutInstalled = format != DevicePart::NO_VERTEX_FORMAT;
}

// Element and table entry share their index, and the used entries are packed without gaps: entries
// of 4, 0 and 2 words start at bytes 0, none and 16, in a vertex of 6 words.
void devSetupProgramVertexLayout(DevContext& context) {
  const AttributeTable& table = devCurrentAttributeTable(context);
  u32 offset = 0;
  for (u32 index = 0; index < GENERIC_ATTRIBUTES; ++index) {
    const AttributeEntry& entry = table.entries[index];
    // The default stands in for kinds that take no room; varyingWords gives those no words, so
    // their element is switched off anyway.
    const VaryingUsage varying = usageOf(entry.kind).value_or(VaryingUsage{});
    context.renderContext().setVertexElement(index,
                                             nextElement(offset, varyingWords(entry), varying.usage, varying.index));
  }
  switchOffElements(context, GENERIC_ATTRIBUTES, MAX_VERTEX_ELEMENTS);
  finishLayout(context, DevicePart::NO_VERTEX_FORMAT, 0, offset);
}

// Every element that the table names is declared, those that the vertices lack as switched off, and the others are
// cleared of what an earlier layout left there.
void declareHardwareElements(RenderContext& renderContext, const HardwareLayout& layout) {
  u32 offset = 0;
  for (u32 entry = 0; entry < std::size(HARDWARE_ATTRIBUTES); ++entry) {
    const HardwareAttribute& source = HARDWARE_ATTRIBUTES[entry];
    const u32 usageIndex = source.usage == DeclarationKind::TEXCOORD ? u32{source.attribute} : 0;
    VertexElement element = nextElement(offset, layout.wordsOf(entry), source.usage, usageIndex);
    // The edge flag is fetched as an integer, so the float format chosen by its word count is
    // replaced.
    if (source.usage == DeclarationKind::EDGE_FLAG) element.format = SurfaceFormat::R32_UINT;
    renderContext.setVertexElement(source.element, element);
  }
  for (u32 index = 0; index < MAX_VERTEX_ELEMENTS; ++index) {
    if (!(HARDWARE_ELEMENTS >> index & 1)) renderContext.setVertexElement(index, {});
  }
}

// The planes whose distances the vertex carries, as a bit mask. The same function serves the
// comparison in checkLayout and the build, so the two cannot disagree.
u32 clipPlanesOf(const GlContext& gl, u32 flags) {
  if (!(flags & VERTEX_CLIP_DISTANCES)) return 0;
  return devActiveClipPlanes(gl) & lowBits(CARRIED_CLIP_DISTANCES);
}

// The fixed-function program reads no coordinates of a disabled unit, and never divides those of a cube.
u32 withoutUnreadTexCoords(const GlContext& gl, u32 format) {
  // A cube map on unit 0 with four coordinates and a disabled unit 1 with two shrink from six
  // words to three. Units past the context's own count keep their field as it is.
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS && static_cast<i32>(unit) < gl.textureUnitCount; ++unit) {
    const u32 others = format & ~texCoordField(unit, TEX_COORD_COUNT_MASK);
    if (!(gl.enabledUnits >> unit & 1)) {
      format = others;
    } else if (texCoordCount(format, unit) == 4 && gl.textureUnits[unit].current->target == TextureTarget::CUBE) {
      format = others | texCoordField(unit, 3);
    }
  }
  return format;
}

struct VertexFormat {
  u32 code, flags;
};

// Describes the vertex that the current state needs. The result must depend on nothing that leaves
// the vertex unchanged, or layouts would be rebuilt needlessly; hence the layer's private bits are
// masked off.
VertexFormat devComputeVertexFormat(const DevContext& context, bool offsetEnabled) {
  const GlContext& gl = context.gl;
  const DevicePart& dev = context.dev;
  VertexFormat format{gl.vertexFormat & ~FORMAT_LAYER_PRIVATE, 0};
  if (devFragmentProgramActive(context)) {
    // The chip's own offset comes too late for a program that reads the depth.
    const bool readsPosition = gl.fragmentProgram->object && gl.fragmentProgram->object->positionRead;
    if (readsPosition) format.flags |= VERTEX_FULL_POSITION;
    if (offsetEnabled && (readsPosition || !dev.chipOffsetsDepth)) format.flags |= VERTEX_PROGRAM_DEPTH_OFFSET;
  } else {
    // Only without a fragment program: one that is active may read the coordinates of any unit, so
    // there the format stays whole.
    format.code = withoutUnreadTexCoords(gl, format.code);
    if (offsetEnabled && !dev.chipOffsetsDepth) format.flags |= VERTEX_DEPTH_OFFSET;
  }
  if (gl.enabledClipPlanes && devProgramHasVertexStage(context)) format.flags |= VERTEX_CLIP_DISTANCES;
  if ((dev.preparedClassState.dirtyBits & DIRTY_STIPPLE_ON) && !(dev.drawGateMask & GATE_POLYGON_STIPPLE)) {
    format.flags |= VERTEX_STIPPLED;
  }
  return format;
}

// With a fragment stage the attribute table decides the layout, and the offset is not looked at.
// The table itself is not compared, so a change to it is noticed here only through layoutDirty or
// the program's fixedLayoutInstalled.
void checkLayout(DevContext& context, bool offsetEnabled) {
  const DevicePart& dev = context.dev;
  if (devProgramHasFragmentStage(context)) {
    if (dev.layoutDirty || context.gl.glslProgram->fixedLayoutInstalled) devSetupProgramVertexLayout(context);
    return;
  }
  const auto [code, flags] = devComputeVertexFormat(context, offsetEnabled);
  // The planes are compared apart from the flags, which say only that there are distances:
  // enabling plane 1 in place of plane 0 changes neither code nor flags.
  if (dev.layoutDirty || code != dev.vertexFormatCode || flags != dev.vertexFlags ||
      clipPlanesOf(context.gl, flags) != dev.vertexClipPlanes) {
    devSetupFixedFunctionVertexLayout(context, code, flags);
  }
}

}  // namespace

void devCheckRunLayout(DevContext& context) { checkLayout(context, false); }
void devCheckPointLayoutOffset(DevContext& context) { checkLayout(context, context.gl.isEnabled(ENABLE_OFFSET_POINT)); }
void devCheckLineLayoutOffset(DevContext& context) { checkLayout(context, context.gl.isEnabled(ENABLE_OFFSET_LINE)); }
void devCheckPolygonLayout(DevContext& context) { checkLayout(context, context.gl.isEnabled(ENABLE_OFFSET_FILL)); }

// The order of the calls is the order of the data in the vertex, which the vertex writers must
// follow. Colour and two coordinates on unit 0, without clip distances, give position at byte 0,
// colour at 16, coordinates at 32 and a vertex of 10 words.
void devSetupFixedFunctionVertexLayout(DevContext& context, u32 format, u32 flags) {
  u32 offset = 0;
  const auto declare = [&](FixedElement element, DeclarationKind usage, u32 words) {
    context.renderContext().setVertexElement(element, nextElement(offset, words, usage));
  };
  declare(POSITION_ELEMENT, DeclarationKind::POSITION, positionWords(format, flags));
  declare(POINT_SIZE_ELEMENT, DeclarationKind::POINT_SIZE, format & FORMAT_POINT_SIZE ? 1 : 0);
  declare(COLOR_ELEMENT, DeclarationKind::COLOR, format & FORMAT_COLOR ? 4 : 0);
  declare(SECONDARY_COLOR_ELEMENT, DeclarationKind::SECONDARY_COLOR, hasSecondaryVector(format) ? 4 : 0);
  declare(FOG_COORDINATE_ELEMENT, DeclarationKind::FOG_COORDINATE, format & FORMAT_FOG_COORDINATE ? 1 : 0);
  // Clip distances lie ahead of the texture coordinates in the vertex, although their elements
  // have higher numbers.
  context.hooks().setClipDistanceElements(context, flags, offset);
  context.hooks().setTexCoordElements(context, format, offset);
  // The gap between the last texture unit and the first clip element is covered by neither hook.
  switchOffElements(context, FIRST_TEX_COORD_ELEMENT + FIXED_TEXTURE_UNITS, FIRST_CLIP_ELEMENT);
  finishLayout(context, format, flags, offset);
}

void devSetTexCoordElements(DevContext& context, u32 format, u32& offset) {
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    const VertexElement element = nextElement(offset, texCoordWords(format, unit), DeclarationKind::TEXCOORD, unit);
    context.renderContext().setVertexElement(FIRST_TEX_COORD_ELEMENT + unit, element);
  }
}

// The distances of the enabled planes are packed, four to an element.
void devSetClipDistanceElements(DevContext& context, u32 vertexFlags, u32& offset) {
  // Stored for checkLayout, which rebuilds the layout once the active planes differ from these.
  context.dev.vertexClipPlanes = clipPlanesOf(context.gl, vertexFlags);
  u32 distances = std::popcount(context.dev.vertexClipPlanes);
  // Five planes give four words to the first element and one to the second. The loop runs on to
  // the last element, so that those left without words are switched off.
  for (u32 index = FIRST_CLIP_ELEMENT; index < MAX_VERTEX_ELEMENTS; ++index) {
    const u32 words = std::min(distances, 4u);
    context.renderContext().setVertexElement(index, nextElement(offset, words, DeclarationKind::GENERIC));
    distances -= words;
  }
}

void devPrepareDrawHardware(DevContext& context) {
  DevicePart& dev = context.dev;
  const HardwareLayout layout(context.gl);
  // An empty record differs from every layout, so the first hardware draw after another kind of
  // layout always declares its elements.
  if (dev.hardwareLayout != layout) declareHardwareElements(context.renderContext(), layout);
  dev.hardwareLayout = layout;
  dev.vertexStream.setVertexSize(context, layout.vertexWords());
  dev.writeVertices = devHwWriteVertices;
  dev.vertexFlags = 0;
  dev.layoutDirty = true;  // for the next vertices that the OpenGL layer transforms
}

}  // namespace dev
