// The setters of platform 8 that check or convert their arguments.

#include <algorithm>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {
namespace {

// The setup unit can make up no other colour.
bool isRouteConstant(const Float4& color) {
  // The match is exact: only (0,0,0,0), (0,0,0,1) and (1,1,1,1) pass. The state colour setters
  // drop anything else, such as (0.5,0.5,0.5,1), and the colour set before stays.
  return color == Float4{} || color == Float4{0.0f, 0.0f, 0.0f, 1.0f} || color == filledArray<4>(1.0f);
}

}  // namespace

using Context = RenderContextP8;
using namespace p8;

// Unpacks the bound object into the same packet fields that the single setters write, so a setter
// called afterwards overrides the object's value. The setters' checks apply as well: an invalid
// cull mode in the description leaves the field's former value.
bool Context::bindRasterizerState(Handle handle) {
  if (!RenderContext::bindRasterizerState(handle)) return false;
  const RasterizerStateObject* state = findRasterizerState(handle);
  // Unbinding succeeds without touching the fields, which keep the values they had. Any other
  // handle without an object counts as a failure.
  if (!state) return handle == NO_HANDLE;

  const RasterizerDescription& description = state->description;
  setFrontFillMode(description.frontFillMode);
  setBackFillMode(description.backFillMode);
  setCullMode(description.cullMode);
  setFrontFaceWinding(description.frontFaceWinding);
  setDepthBiasConstant(description.depthBiasConstant);
  setDepthBiasClamp(description.depthBiasClamp);
  setDepthBiasScale(description.depthBiasScale);
  setViewportZClipEnable(description.viewportZClipEnable);
  setScissorEnable(description.scissorEnable);
  setSetupModePair(description.multisampleEnable, description.multisampleEnable && description.samplePatternEnable);
  setLineAntialiasEnable(description.lineAntialiasEnable);
  return true;
}

// The request also goes into a vertex-buffer entry.
void Context::enableVertexStreamFlag(bool enable) {
  RenderContext::enableVertexStreamFlag(enable);
  if (enable) shadow().vertexBufferChangeBits = ALL_VERTEX_STREAMS;
}

void Context::setStateColorA(const Float4& color0) {
  if (isRouteConstant(color0)) RenderContext::setStateColorA(color0);
}

void Context::setStateColorB(const Float4& color1) {
  if (isRouteConstant(color1)) RenderContext::setStateColorB(color1);
}

void Context::setTextureUnitCoordSet(u32 unit, u32 set) {
  if (std::max(unit, set) < MAX_TEX_COORD_SETS) api().unitCoordSets[unit] = set;
}

// ---- Clipping, viewports and scissor.

void Context::setVertexPositionSpace(PositionSpace space) {
  if (!isValid(space)) return;
  const bool screen = space == PositionSpace::SCREEN;
  set(sf::VIEWPORT_TRANSFORM, !screen);
  // Returning early on a repeated call leaves clip::MODE alone, so a mode set since the last
  // switch is not overwritten with NORMAL or ACCEPT_ALL.
  if (get(clip::SCREEN_SPACE_POSITIONS) == screen) return;
  set(clip::SCREEN_SPACE_POSITIONS, screen);
  set(clip::MODE, screen ? ClipMode::ACCEPT_ALL : ClipMode::NORMAL);
}

void Context::setGuardBandRectangle(const GuardBand& band) {
  // The corners are inclusive, hence the added 1: x0 = 0 and x1 = 1919 measure 1920. A band that
  // is too large in either direction is dropped and the former one stays.
  const Range<float> extents{0.0f, limits().maxGuardBandExtent};
  if (extents.contains(band.x1 - band.x0 + 1.0f) && extents.contains(band.y1 - band.y0 + 1.0f))
    api().guardBandRects[0] = band;
}

// No draw reaches a viewport other than the first, so the others need not be kept.
void Context::setViewport(u32 index, const Viewport& viewport) {
  if (index != 0) return;
  api().viewportRects[0] = viewport;
  updateViewportTransform();
}

void Context::setTargetRowOrder(RowOrder rows) {
  RenderContext::setTargetRowOrder(rows);
  updateViewportTransform();
}

void Context::updateViewportTransform() {
  const ViewportTransform transform = ViewportTransform::of(api().viewportRects[0], api().targetRows);
  // The flag is or-ed, so that a call which changes nothing does not cancel an earlier change that
  // is still to be uploaded.
  shadow().viewportsChanged |= update(shadow().indirect.sfViewport, transform);
}

void Context::setDepthRange(u32 index, DepthRange range) {
  if (index == 0) shadow().indirect.depthRange = range;
}

void Context::setScissorRectangle(u32 index, const PixelRect& rect) {
  if (index != 0 || !fitsIn(rect, limits().maxTexture)) return;
  api().scissorBoxes[0] = rect;
}

void Context::setDrawingRectangle(const PixelRect& rect) {
  // The helper edits the packet's words in place, and its result decides whether the packet is
  // marked. The drawing origin lives in the same packet, so a change to either sends both again.
  markIf(storeDrawingRectangle(image(PacketP8::DRAWING_RECTANGLE), rect, limits()), PacketP8::DRAWING_RECTANGLE);
}

void Context::setDrawingOrigin(i32 x, i32 y) {
  markIf(storeDrawingOrigin(image(PacketP8::DRAWING_RECTANGLE), x, y, limits()), PacketP8::DRAWING_RECTANGLE);
}

void Context::setDepthCoordinateOffset(i32 x, i32 y) {
  storeDepthOffset(image(PacketP8::DEPTH_BUFFER), x, y, limits());
}

// ---- Rasterisation.

void Context::setFrontFaceWinding(Winding winding) {
  if (isValid(winding)) set(sf::FRONT_WINDING, canonical(winding));
}

void Context::setFrontFillMode(FillMode mode) {
  // The mode is an index into the table of chip codes, so it is checked against the table's size
  // first; a mode beyond it leaves the field alone.
  if (valueOf(mode) < std::size(sf::FILL_MODE_CODES)) set(sf::FRONT_FILL_MODE, sf::FILL_MODE_CODES[valueOf(mode)]);
}

void Context::setBackFillMode(FillMode mode) {
  if (valueOf(mode) < std::size(sf::FILL_MODE_CODES)) set(sf::BACK_FILL_MODE, sf::FILL_MODE_CODES[valueOf(mode)]);
}

void Context::setPointSize(float size) {
  // The width is stored in fixed point: with 3 fraction bits, for example, 1.5 would become 12. A
  // size outside the limits is ignored.
  if (limits().pointSize.contains(size)) set(sf::POINT_WIDTH, toFixedPoint(size, sf::POINT_WIDTH_FRACTION_BITS));
}

void Context::setPointSpriteCoordReplace(u32 unit, bool replace) {
  if (unit < MAX_TEX_COORD_SETS) api().spriteCoordReplace[unit] = replace;
}

// The chip has one origin for all units.
void Context::setPointSpriteCoordOrigin(u32, SpriteOrigin origin) {
  if (origin <= SpriteOrigin::LOWER_LEFT) set(sf::SPRITE_ORIGIN, origin);
}

void Context::setLineWidth(float width) {
  if (limits().lineWidth.contains(width)) set(sf::LINE_WIDTH, toFixedPoint(width, sf::LINE_WIDTH_FRACTION_BITS));
}

// The sf and ps packets each hold this width, so both are written together to keep them equal.
void Context::setLineEndCapAaRegionWidth(AaRegionWidth width) {
  setCode(sf::LINE_END_CAP_WIDTH, width);
  setCode(ps::LINE_END_CAP_WIDTH, width);
}

void Context::setLineStipplePattern(u32 pattern) {
  markIf(storeLineStipplePattern(image(PacketP8::LINE_STIPPLE), pattern), PacketP8::LINE_STIPPLE);
}

void Context::setLineStippleRepeat(u32 repeat) {
  markIf(storeLineStippleRepeat(image(PacketP8::LINE_STIPPLE), repeat, limits()), PacketP8::LINE_STIPPLE);
}

void Context::setPolygonStippleOffset(u32 x, u32 y) {
  markIf(storePolygonStippleOffset(image(PacketP8::POLYGON_STIPPLE_OFFSET), x, y, limits()),
         PacketP8::POLYGON_STIPPLE_OFFSET);
}

void Context::setPolygonStipplePattern(std::span<const u32, STIPPLE_ROW_COUNT> rows) {
  markIf(storeBody(image(PacketP8::POLYGON_STIPPLE_PATTERN), rows), PacketP8::POLYGON_STIPPLE_PATTERN);
}

// The three bias values are stored as the float's own bits, without conversion, so 1.0f goes in as
// 0x3F800000.
void Context::setDepthBiasConstant(float constant) { set(sf::DEPTH_BIAS_CONSTANT, bitsOf(constant)); }
void Context::setDepthBiasScale(float scale) { set(sf::DEPTH_BIAS_SCALE, bitsOf(scale)); }
void Context::setDepthBiasClamp(float clamp) { set(sf::DEPTH_BIAS_CLAMP, bitsOf(clamp)); }

void Context::setSetupModePair(bool multisample, bool samplePattern) {
  // Bit 0 is multisampling and bit 1 the sample pattern: true and false give 1, true and true give
  // 3. bindRasterizerState never asks for 2, because it drops the pattern when multisampling is
  // off.
  const u32 mode = u32{multisample} | u32{samplePattern} << 1;
  set(sf::MULTISAMPLE_MODE, mode);
  set(ps::MULTISAMPLE_MODE, mode);
}

// ---- Sampling.

void Context::setChromaKey(u32 index, const Float4& low, const Float4& high) {
  // The index has to be checked first, because each key has a packet of its own, counted on from
  // CHROMA_KEY, and a larger index would reach past the keys.
  if (index >= limits().chromaKeyCount) return;
  const PacketP8 key = nthPacket(PacketP8::CHROMA_KEY, index);
  markIf(storeChromaKey(image(key), low, high), key);
}

void Context::loadPaletteEntries(std::span<const u32> entries) {
  markIf(storeBody(image(PacketP8::PALETTE), entries), PacketP8::PALETTE);
}

void Context::setSamplerFilterParameters(u32 width, u32 height) {
  // Both sizes are checked before either is stored, so a bad height cannot leave a new width
  // beside the old height.
  if (!limits().filterWidth.contains(width) || !limits().filterHeight.contains(height)) return;
  set({PacketP8::FILTER_PARAMETERS, packet::FILTER_WIDTH}, width);
  set({PacketP8::FILTER_PARAMETERS, packet::FILTER_HEIGHT}, height);
}

// ---- Tests, blending and colour writes.

// The validation writes it into the colour calculator's record, in the format that the target asks for.
void Context::setAlphaReference(float reference) { api().alphaReference = reference; }

// A byte reference is rounded, as the fragment's alpha is, so that a reference equal to it compares equal.
void Context::setColorCalcReferenceValue(float reference, ColorCalcState::AlphaFormat format) {
  // The format is stored along with the reference because it decides how the word is read: 1.0
  // becomes 0x3F800000 for FLOAT and 255 otherwise.
  colorCalc().alphaFormat = format;
  colorCalc().alphaReference =
      format == ColorCalcState::AlphaFormat::FLOAT ? bitsOf(reference) : toNearestByte(reference);
}

void Context::setBlendEnable(u32 target, bool enable) {
  if (target < MAX_RENDER_TARGETS) blend().targets[target].blendEnable = enable;
}

void Context::setDitherOffset(u32 x, u32 y) {
  // If either offset is too large, the pair is dropped whole.
  if (std::max(x, y) > limits().maxDitherOffset) return;
  setInEveryTarget(&Target::ditherOffsetX, x);
  setInEveryTarget(&Target::ditherOffsetY, y);
}

void Context::setColorWriteMask(u32 target, ColorWriteMask mask) {
  if (target < MAX_RENDER_TARGETS) blend().targets[target].writeMask = mask;
}

// ---- Pipeline statistics.

void Context::setStatisticsEnable(bool enable) {
  RenderContext::setStatisticsEnable(enable);
  // This follows the base call so that countedUnits() already reflects the new setting.
  syncStatisticsBits();
}

void Context::setStatisticsUnitMask(StatisticsUnits units) {
  RenderContext::setStatisticsUnitMask(units);
  syncStatisticsBits();
}

// Spreads the counted units over the enable bits of the separate packets. CLIP_AND_SETUP drives
// two of them, while pixel shader and colour calculator counting share the one in ps. Each set()
// marks its packet only if the bit changes, so repeating a setting marks nothing.
void Context::syncStatisticsBits() {
  using enum StatisticsUnit;
  const StatisticsUnits counted = api().countedUnits();
  set(p8::FETCH_STATISTICS, counted.has(VERTEX_FETCH));
  set(vs::STATISTICS, counted.has(VERTEX_SHADER));
  set(gs::STATISTICS, counted.has(GEOMETRY_SHADER));
  set(gs::OUTPUT_STATISTICS, counted.has(GEOMETRY_OUTPUT));
  set(clip::STATISTICS, counted.has(CLIP_AND_SETUP));
  set(sf::STATISTICS, counted.has(CLIP_AND_SETUP));
  set(ps::STATISTICS, counted.has({PIXEL_SHADER, COLOR_CALC}));
}

}  // namespace norl3d
