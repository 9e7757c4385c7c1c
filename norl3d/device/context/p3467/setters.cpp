// The setters for which platforms 3, 4, 6 and 7 have a field, or that only they keep. A field is compared on its own,
// not through the value's copy: a fresh image and the copies' defaults do not agree everywhere.

#include <algorithm>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"

namespace norl3d {

using Context = RenderContextP3467;

// ---- Clipping, viewports and scissor.

void Context::setVertexPositionSpace(PositionSpace space) {
  if (!isValid(space)) return;
  setApi(api().positionSpace, space, ApiChange::POSITION_SPACE);
  // SCREEN sets the clip unit's bit and clears the viewport transform; NORMALIZED does the
  // reverse. The two units have to change together, or positions would be transformed twice or not
  // at all.
  updateUnit(HwUnit::CLIP, clip::SCREEN_SPACE_POSITIONS, space == PositionSpace::SCREEN);
  updateUnit(HwUnit::SF, sf::VIEWPORT_TRANSFORM, space == PositionSpace::NORMALIZED);
}

void Context::setGuardBandEnable(bool enable) {
  setApi(api().guardBandEnable, enable, ApiChange::CLIP_ENABLES);
  updateUnit(HwUnit::CLIP, clip::GUARD_BAND_TEST, enable);
}

void Context::setGuardBandRectangle(const GuardBand& band) {
  // Extents count both edges, so a band from 0 to 99 measures 100. The lower bound of 1 also turns
  // away an inverted band: x0 = 10 with x1 = 5 gives -4. A band that fails on either axis leaves
  // the old one in place.
  const Range<float> extents{1.0f, limits().maxGuardBandExtent};
  if (!extents.contains(band.x1 - band.x0 + 1.0f) || !extents.contains(band.y1 - band.y0 + 1.0f)) return;
  setApi(api().guardBandRects[0], band, ApiChange::GUARD_BAND);
}

// Only recorded as API state, under the change flag shared with the guard band and Z clip enables.
// Unlike those two, it writes no clip unit field here.
void Context::setViewportXyClipEnable(bool enable) {
  setApi(api().viewportXyClipEnable, enable, ApiChange::CLIP_ENABLES);
}

void Context::setViewportZClipEnable(bool enable) {
  setApi(api().viewportZClipEnable, enable, ApiChange::CLIP_ENABLES);
  updateUnit(HwUnit::CLIP, clip::VIEWPORT_Z_TEST, enable);
}

void Context::setViewport(u32 index, const Viewport& viewport) {
  // The index is tested first, because the update on the right already writes the array element.
  // An unchanged viewport stops here too, so its transform is not computed again.
  if (index >= limits().maxViewports || !update(api().viewportRects[index], viewport)) return;
  shadow().sfViewportEntries[index].transform = ViewportTransform::of(viewport, api().targetRows);
  // One bit per viewport: index 2 sets the value 4. The scissor's bits serve for the transform as
  // well, since both sit in the same entry.
  shadow().scissorChangeBits |= 1u << index;
}

// The viewports that have been set turn with the rows; the transform and the scissor go to the chip in one entry.
void Context::setTargetRowOrder(RowOrder rows) {
  RenderContext::setTargetRowOrder(rows);
  for (u32 index = 0; index < limits().maxViewports; ++index) {
    const Viewport& viewport = api().viewportRects[index];
    // A viewport equal to the default counts as never set, and its transform is left as it is.
    if (sameValue(viewport, Viewport{})) continue;
    // The new row order is passed in directly, and an entry is marked only if its transform really
    // comes out different.
    if (update(shadow().sfViewportEntries[index].transform, ViewportTransform::of(viewport, rows)))
      shadow().scissorChangeBits |= 1u << index;
  }
}

// The range has no API copy; the colour calculator's viewport entry is the stored value and the
// one compared. These entries have change bits of their own, apart from those of the transform and
// scissor.
void Context::setDepthRange(u32 index, DepthRange range) {
  if (index >= limits().maxViewports || !update(shadow().colorCalcViewportEntries[index], range)) return;
  shadow().viewportChangeBits |= 1u << index;
}

void Context::setScissorEnable(bool enable) { setApi(api().scissorEnable, enable, ApiChange::SCISSOR); }

void Context::setScissorRectangle(u32 index, const PixelRect& rect) {
  // An index or rectangle out of bounds is dropped without a report, and the previous box stays.
  // All boxes share one change flag, so the flag does not tell which of them moved.
  if (index >= limits().maxViewports || !fitsIn(rect, limits().maxTexture)) return;
  setApi(api().scissorBoxes[index], rect, ApiChange::SCISSOR);
}

// Only platform 7 can take a rectangle that holds no pixel.
void Context::setDrawingRectangle(const PixelRect& rect) {
  // Both corners are inside the rectangle: x0 = x1 = 5 is one pixel wide, and only x0 = 5 with x1
  // = 4 is empty. When an empty one is refused, the rectangle set before remains in force.
  const bool empty = rect.x0 > rect.x1 || rect.y0 > rect.y1;
  if (empty && !isP7()) return;
  markIf(storeDrawingRectangle(packets().drawingRectangle, rect, limits()), Packet::DRAWING_RECTANGLE);
}

void Context::setDrawingOrigin(i32 x, i32 y) {
  // The origin lives in the same packet image as the rectangle, so changing either one marks the
  // whole packet.
  markIf(storeDrawingOrigin(packets().drawingRectangle, x, y, limits()), Packet::DRAWING_RECTANGLE);
}

void Context::setDepthCoordinateOffset(i32 x, i32 y) { storeDepthOffset(packets().depthBuffer, x, y, limits()); }

void Context::setLegacyStateFlag(bool depthFollowsDrawingOrigin) {
  // The platform is tested before the update, so elsewhere the shadow flag never changes through
  // this call. A change requests the depth buffer's emit group, not a single packet.
  if (platformId() != PlatformId::P3 || !update(shadow().depthFollowsDrawingOrigin, depthFollowsDrawingOrigin)) return;
  shadow().emitGroups |= EmitGroup::DEPTH_BUFFER;
}

// ---- Rasterisation.

void Context::setCullMode(CullMode mode) {
  RenderContext::setCullMode(mode);
  // The base class has to run first: the field is filled from the shadow's code, not from the
  // argument, and would otherwise get the previous mode. The winding below depends on the same
  // order.
  updateUnit(HwUnit::SF, sf::CULL_MODE, shadow().cullMode);
}

void Context::setFrontFaceWinding(Winding winding) {
  RenderContext::setFrontFaceWinding(winding);
  updateUnit(HwUnit::SF, sf::FRONT_WINDING, shadow().frontFaceWinding);
}

void Context::setPointSize(float size) {
  // A size out of range is dropped before anything is stored, so the API value and the unit's
  // field cannot part. Line widths are treated alike.
  if (!limits().pointSize.contains(size)) return;
  setApi(api().pointSize, size, ApiChange::POINT_SIZE);
  // Fixed point scales the size by two to the power of the fraction bits; with three such bits,
  // 1.5 would become 12.
  updateUnit(HwUnit::SF, sf::POINT_WIDTH, toFixedPoint(size, sf::POINT_WIDTH_FRACTION_BITS));
}

void Context::setLineWidth(float width) {
  if (!limits().lineWidth.contains(width)) return;
  setApi(api().lineWidth, width, ApiChange::LINE_WIDTH);
  updateUnit(HwUnit::SF, sf::LINE_WIDTH, toFixedPoint(width, sf::LINE_WIDTH_FRACTION_BITS));
}

// The unit's field is the only record of this setting; there is no API copy and no change flag.
void Context::setLineLastPixelEnable(bool enable) { updateUnit(HwUnit::SF, sf::LINE_LAST_PIXEL, enable); }

void Context::setLineAntialiasEnable(bool enable) {
  setApi(api().lineAntialiasEnable, enable, ApiChange::LINE_ANTIALIAS);
  updateUnit(HwUnit::SF, sf::LINE_ANTIALIAS, enable);
}

void Context::setLineAaRegionWidth(AaRegionWidth width) {
  if (isValid(width)) updateUnit(HwUnit::PS, ps::LINE_AA_WIDTH, width);
}

// Two units hold this width, and both are written so that they agree. The plain line width above
// is in the pixel unit alone.
void Context::setLineEndCapAaRegionWidth(AaRegionWidth width) {
  if (!isValid(width)) return;
  updateUnit(HwUnit::PS, ps::LINE_END_CAP_WIDTH, width);
  updateUnit(HwUnit::SF, sf::LINE_END_CAP_WIDTH, width);
}

void Context::setLineStippleEnable(bool enable) {
  setApi(api().lineStippleEnable, enable, ApiChange::LINE_STIPPLE);
  updateUnit(HwUnit::PS, ps::LINE_STIPPLE, enable);
}

// The enable is a unit field, but pattern and repeat share one packet. Each store function changes
// its part of the image, and its result decides whether the packet is marked.
void Context::setLineStipplePattern(u32 pattern) {
  markIf(storeLineStipplePattern(packets().lineStipple, pattern), Packet::LINE_STIPPLE);
}

void Context::setLineStippleRepeat(u32 repeat) {
  markIf(storeLineStippleRepeat(packets().lineStipple, repeat, limits()), Packet::LINE_STIPPLE);
}

void Context::setPolygonStippleEnable(bool enable) { updateUnit(HwUnit::PS, ps::POLYGON_STIPPLE, enable); }

void Context::setPolygonStippleOffset(u32 x, u32 y) {
  markIf(storePolygonStippleOffset(packets().polygonStippleOffset, x, y, limits()), Packet::POLYGON_STIPPLE_OFFSET);
}

// The span's fixed extent ties the caller to the row count for which the packet image is sized, so
// no length is tested at run time.
void Context::setPolygonStipplePattern(std::span<const u32, STIPPLE_ROW_COUNT> rows) {
  markIf(storeBody(packets().polygonStipplePattern, rows), Packet::POLYGON_STIPPLE_PATTERN);
}

// The palette image is 17 dwords long: the header and room for 16 entries.
void Context::loadPaletteEntries(std::span<const u32> entries) {
  markIf(storeBody(packets().palette, entries), Packet::PALETTE);
}

void Context::setDepthBiasEnable(bool enable) {
  setApi(api().depthBiasEnable, enable, ApiChange::DEPTH_BIAS_ENABLE);
  updateUnit(HwUnit::PS, ps::DEPTH_BIAS_ENABLE, enable);
}

void Context::setDepthBiasConstant(float constant) {
  setApi(api().depthBiasConstant, constant, ApiChange::DEPTH_BIAS);
  // The float goes in as its bit pattern, not as a converted number: 1.0 is 0x3F800000. The scale
  // is stored likewise.
  updateUnit(HwUnit::PS, ps::DEPTH_BIAS_CONSTANT, bitsOf(constant));
}

void Context::setDepthBiasScale(float scale) {
  setApi(api().depthBiasScale, scale, ApiChange::DEPTH_BIAS);
  updateUnit(HwUnit::PS, ps::DEPTH_BIAS_SCALE, bitsOf(scale));
}

void Context::setDepthBiasClamp(float clamp) {
  setApi(api().depthBiasClamp, clamp, ApiChange::DEPTH_BIAS);
  // Of the three bias values, only the clamp travels in a packet; constant and scale are pixel
  // unit fields. All three raise the same API change flag.
  updatePacket(Packet::DEPTH_OFFSET_CLAMP, packets().depthOffsetClamp, packet::DEPTH_OFFSET_CLAMP, bitsOf(clamp));
}

// ---- Sampling.

void Context::setChromaKey(u32 index, const Float4& low, const Float4& high) {
  if (index >= limits().chromaKeyCount) return;
  // Each key has a packet bit of its own, counted from the first: the four take bits 5 to 8, so
  // index 2 marks bit 7.
  markIf(storeChromaKey(packets().chromaKeys[index], low, high), nthPacket(Packet::CHROMA_KEY, index));
}

void Context::setSamplerFilterParameters(u32 width, u32 height) {
  // Width and height are accepted or dropped as a pair. Platform 7's override relies on this when
  // it reads the stored pair back.
  if (!limits().filterWidth.contains(width) || !limits().filterHeight.contains(height)) return;
  setApi(api().filterParameters, {width, height}, ApiChange::FILTER_PARAMETERS);
}

// ---- Alpha, depth and stencil tests.

void Context::setPixelTest(bool& stored, bool enable, ApiChange change) {
  if (setApi(stored, enable, change) && features().has(Feature::DEPTH_PACKET_FOLLOWS_ENABLES)) {
    shadow().emitGroups |= EmitGroup::DEPTH_BUFFER;
  }
}

// For the enumerations whose values are the chip's codes.
template <typename Code>
void Context::setColorCalcCode(Field field, Code code) {
  if (isValid(code)) updateUnit(HwUnit::COLOR_CALC, field, code);
}

void Context::setColorCalcByte(Field field, u32 value) {
  // A value too wide for its field is dropped, not cut down: with eight bits, 255 is stored and
  // 256 changes nothing.
  if (value <= field.maxValue()) updateUnit(HwUnit::COLOR_CALC, field, value);
}

void Context::setAlphaTestEnable(bool enable) {
  setPixelTest(api().alphaTestEnable, enable && !features().has(Feature::NO_PIXEL_KILL_OR_DEPTH),
               ApiChange::ALPHA_TEST);
  // Takes the stored value, not the argument. Where the feature forbids pixel kill, the test has
  // just been forced off, and the argument would switch the unit's bit on again.
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_TEST, api().alphaTestEnable);
}

void Context::setAlphaFunction(CompareFunction function) {
  if (isValid(function)) setApi(api().alphaFunction, function, ApiChange::ALPHA_FUNCTION);
}

void Context::setAlphaReference(float reference) {
  setApi(api().alphaReference, reference, ApiChange::ALPHA_REFERENCE);
}

// Unlike the depth write enable, this writes no unit field here; it records the API state and may
// request the depth buffer group.
void Context::setDepthTestEnable(bool enable) { setPixelTest(api().depthTestEnable, enable, ApiChange::DEPTH_TEST); }

void Context::setDepthFunction(CompareFunction function) {
  if (isValid(function)) setApi(api().depthFunction, function, ApiChange::DEPTH_FUNCTION);
}

void Context::setDepthWriteEnable(bool enable) {
  setPixelTest(api().depthWriteEnable, enable, ApiChange::DEPTH_WRITE);
  updateUnit(HwUnit::COLOR_CALC, cc::DEPTH_WRITE, enable);
}

void Context::setEarlyDepthTestEnable(bool enable) {
  setPixelTest(api().earlyDepthTestEnable, enable, ApiChange::EARLY_DEPTH_TEST);
  // This bit belongs to the pixel unit, whereas the depth write and stencil enables are in the
  // colour calculator.
  updateUnit(HwUnit::PS, ps::EARLY_DEPTH_TEST, enable);
}

void Context::setStencilTestEnable(bool enable) {
  setPixelTest(api().stencilTestEnable, enable, ApiChange::STENCIL_TEST);
  updateUnit(HwUnit::COLOR_CALC, cc::STENCIL_TEST, enable);
}

void Context::setStencilWriteEnable(bool enable) {
  setPixelTest(api().stencilWriteEnable, enable, ApiChange::STENCIL_WRITE);
  updateUnit(HwUnit::COLOR_CALC, cc::STENCIL_WRITE, enable);
}

// Only the switch. The back face setters below write their own fields whatever its state, so back
// values may be set before it is turned on and survive its being turned off.
void Context::setTwoSidedStencilEnable(bool enable) { updateUnit(HwUnit::COLOR_CALC, cc::TWO_SIDED_STENCIL, enable); }

void Context::setStencilFunction(CompareFunction function) { setColorCalcCode(cc::STENCIL_FUNCTION, function); }
void Context::setStencilFailOp(StencilOp op) { setColorCalcCode(cc::STENCIL_FAIL_OP, op); }
void Context::setStencilDepthFailOp(StencilOp op) { setColorCalcCode(cc::STENCIL_DEPTH_FAIL_OP, op); }
void Context::setStencilDepthPassOp(StencilOp op) { setColorCalcCode(cc::STENCIL_DEPTH_PASS_OP, op); }
void Context::setStencilReference(u32 value) { setColorCalcByte(cc::STENCIL_REFERENCE, value); }
void Context::setStencilTestMask(u32 mask) { setColorCalcByte(cc::STENCIL_TEST_MASK, mask); }
void Context::setStencilWriteMask(u32 mask) { setColorCalcByte(cc::STENCIL_WRITE_MASK, mask); }

void Context::setBackStencilFunction(CompareFunction function) {
  setColorCalcCode(cc::BACK_STENCIL_FUNCTION, function);
}
void Context::setBackStencilFailOp(StencilOp op) { setColorCalcCode(cc::BACK_STENCIL_FAIL_OP, op); }
void Context::setBackStencilDepthFailOp(StencilOp op) { setColorCalcCode(cc::BACK_STENCIL_DEPTH_FAIL_OP, op); }
void Context::setBackStencilDepthPassOp(StencilOp op) { setColorCalcCode(cc::BACK_STENCIL_DEPTH_PASS_OP, op); }
void Context::setBackStencilReference(u32 value) { setColorCalcByte(cc::BACK_STENCIL_REFERENCE, value); }
void Context::setBackStencilTestMask(u32 mask) { setColorCalcByte(cc::BACK_STENCIL_TEST_MASK, mask); }
void Context::setBackStencilWriteMask(u32 mask) { setColorCalcByte(cc::BACK_STENCIL_WRITE_MASK, mask); }

// ---- Blending and colour writes.

void Context::setBlendEnable(u32 target, bool enable) {
  // All targets share one change flag; a target beyond the maximum is ignored.
  if (target < MAX_RENDER_TARGETS) setApi(api().blendEnables[target], enable, ApiChange::BLEND_ENABLE);
}

void Context::setBlendFunction(BlendFunction function) {
  if (!isValid(function)) return;
  setApi(api().colorBlend.function, function, ApiChange::BLEND_FUNCTION);
  updateUnit(HwUnit::COLOR_CALC, cc::BLEND_FUNCTION, function);
}

void Context::setBlendSourceFactor(BlendFactor factor) {
  if (!isValid(factor)) return;
  setApi(api().colorBlend.source, factor, ApiChange::BLEND_SOURCE_FACTOR);
  // API factors are not the chip's codes, so they are translated here, while the API state keeps
  // the original factor. The blend function needs no translation.
  updateUnit(HwUnit::COLOR_CALC, cc::SOURCE_FACTOR, hardwareCode(factor));
}

void Context::setBlendDestFactor(BlendFactor factor) {
  if (!isValid(factor)) return;
  setApi(api().colorBlend.dest, factor, ApiChange::BLEND_DEST_FACTOR);
  updateUnit(HwUnit::COLOR_CALC, cc::DEST_FACTOR, hardwareCode(factor));
}

// The alpha equation is only recorded, here and in the three setters below. Those do not look at
// this switch, so the order of the calls does not matter.
void Context::setSeparateAlphaBlendEnable(bool enable) {
  setApi(api().separateAlphaBlend, enable, ApiChange::SEPARATE_ALPHA_BLEND);
}

void Context::setBlendAlphaFunction(BlendFunction function) {
  if (isValid(function)) setApi(api().alphaBlend.function, function, ApiChange::BLEND_ALPHA_FUNCTION);
}

void Context::setBlendAlphaSourceFactor(BlendFactor factor) {
  if (isValid(factor)) setApi(api().alphaBlend.source, factor, ApiChange::BLEND_ALPHA_SOURCE_FACTOR);
}

void Context::setBlendAlphaDestFactor(BlendFactor factor) {
  if (isValid(factor)) setApi(api().alphaBlend.dest, factor, ApiChange::BLEND_ALPHA_DEST_FACTOR);
}

void Context::setBlendColor(const Float4& color) {
  auto& words = packets().constantColor;
  // The header is carried over from the stored words, so the comparison turns on the four colour
  // components alone. They are compared as bits: 0.0 and -0.0 count as different.
  if (update(words, {words[0], bitsOf(color[0]), bitsOf(color[1]), bitsOf(color[2]), bitsOf(color[3])})) {
    shadow().dirtyPackets |= Packet::CONSTANT_COLOR;
  }
}

void Context::setPreBlendClampEnable(bool enable) { updateUnit(HwUnit::COLOR_CALC, cc::PRE_BLEND_CLAMP, enable); }
void Context::setPostBlendClampEnable(bool enable) { updateUnit(HwUnit::COLOR_CALC, cc::POST_BLEND_CLAMP, enable); }
void Context::setColorClampRange(ColorClampRange range) { setColorCalcCode(cc::CLAMP_RANGE, range); }
void Context::setDitherEnable(bool enable) { updateUnit(HwUnit::COLOR_CALC, cc::DITHER_ENABLE, enable); }

void Context::setDitherOffset(u32 x, u32 y) {
  // The larger coordinate stands for both, so one that is too large drops the pair and leaves
  // neither field half updated.
  if (std::max(x, y) > limits().maxDitherOffset) return;
  updateUnit(HwUnit::COLOR_CALC, cc::DITHER_OFFSET_X, x);
  updateUnit(HwUnit::COLOR_CALC, cc::DITHER_OFFSET_Y, y);
}

void Context::setLogicOpEnable(bool enable) { updateUnit(HwUnit::COLOR_CALC, cc::LOGIC_OP_ENABLE, enable); }
void Context::setLogicOp(LogicOp op) { setColorCalcCode(cc::LOGIC_OP, op); }

void Context::setColorWriteMask(u32 target, ColorWriteMask mask) {
  // Masks are kept per target as API state; no unit field is written here.
  if (target < MAX_RENDER_TARGETS) setApi(api().colorWriteMasks[target], mask, ApiChange::COLOR_WRITE_MASKS);
}

}  // namespace norl3d
