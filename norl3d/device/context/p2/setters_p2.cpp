// The setters of platform 2. For comparisons, operations and functions, the chip's codes are the library's own.

#include <algorithm>
#include <bit>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p2/render_context_p2.h"

namespace norl3d {

using Context = RenderContextP2;

// For enumerations whose values are already the chip's codes. Those that need translation go
// through a table instead, as in setBlendFactor().
template <typename Code>
void Context::setValidCode(Field field, Code code) {
  if (isValid(code)) setField(field, code);
}

// Drops a value that is too large instead of cutting it down: for a field of 8 bits, 255 is
// stored, while 256 leaves the old value and does not become 0.
void Context::setFittingNumber(Field field, u32 value) {
  if (value <= field.maxValue()) setField(field, value);
}

// ---- Programs, constants and fixed-function values.

// Binding even the same program again uploads its constants.
bool Context::bindPixelShader(Handle handle) {
  // Noted before the base class sees the handle, so the constants are due for upload whatever it
  // returns.
  shadow().validateGroups |= ValidateGroup::FRAGMENT_CONSTANTS;
  return RenderContext::bindPixelShader(handle);
}

void Context::setVertexAttributeMapping(u32 index, u32 attribute) {
  // One comparison checks both numbers: if the larger is below the limit, so is the smaller.
  // Otherwise the old mapping stays.
  if (std::max(index, attribute) < limits().maxVertexElements)
    RenderContext::setVertexAttributeMapping(index, attribute);
}

void Context::setPixelShaderConstant(u32 index, const Float4& value) {
  // Tested here although setIndexedColor() tests it too, because an index out of range must not
  // cause an upload either.
  if (index >= limits().p2.fragmentConstants) return;
  setIndexedColor(index, value);
  // This is the difference from setIndexedColor(), which stores the value but does not ask for an
  // upload.
  shadow().validateGroups |= ValidateGroup::FRAGMENT_CONSTANTS;
}

// The fixed-function colours are fragment constants here, and reach the chip with the next upload.
void Context::setIndexedColor(u32 index, const Float4& color) {
  if (index < limits().p2.fragmentConstants) api().constants[ShaderStage::FRAGMENT][index] = color;
}
// The blend factor colour has no field of its own. It occupies fragment constant 0, so a program
// that uses constant 0 for something else shares it with this setter.
void Context::setStateColorC(const Float4& blendFactorColor) { setIndexedColor(0, blendFactorColor); }

void Context::setStateFloatA(float depth) {
  // The float's bit pattern is stored unconverted, so 1.0 becomes 0x3F800000. Without the cast,
  // setField() would be handed a float and not its bits.
  setField(p2::wordIn(p2::Packet::REPLACEMENT_DEPTH, 1), std::bit_cast<u32>(depth));
}
void Context::setVertexBypassFlag(bool ignores) { setField(p2::IGNORES_VERTEX_POINT_SIZE, ignores); }
void Context::setStateColorA(const Float4& color) {
  setField(p2::wordIn(p2::Packet::CONSTANT_COLOR0, 1), packArgb8(color));
}
void Context::setStateColorB(const Float4& color) {
  setField(p2::wordIn(p2::Packet::CONSTANT_COLOR1, 1), packArgb8(color));
}
void Context::setStateFlagC(bool uses) { setField(p2::USES_CONSTANT_COLOR0, uses); }
void Context::setStateFlagD(bool uses) { setField(p2::USES_CONSTANT_COLOR1, uses); }

void Context::setTextureUnitCoordSet(u32 unit, u32 set) {
  // Units and coordinate sets have the same limit, so the larger of the two decides for both.
  if (std::max(unit, set) < limits().p2.texCoordSets) setField(p2::unitCoordSet(unit), set);
}

void Context::setTexCoordWrapMode(u32 set, bool wrapX, bool wrapY, bool wrapZ) {
  // X takes the highest bit and Z the lowest: wrapping X and Z but not Y gives 0b101. The three
  // are replaced together, so a caller cannot change one axis alone.
  if (set < limits().p2.texCoordSets) setField(p2::coordWrap(set), u32{wrapX} << 2 | u32{wrapY} << 1 | u32{wrapZ});
}

// ---- Fog.

void Context::setFogEnable(bool enable) { setField(p2::FOG_ENABLE, enable); }
void Context::setFogMode(FogMode mode) { setFittingNumber(p2::FOG_MODE, valueOf(mode)); }
// Besides choosing the source, this bit decides how setFogCoefficient() encodes later values.
// Density and scale that are already stored are not converted when it changes.
void Context::setFogSource(FogSource source) { setField(p2::FOG_FROM_W, source); }
void Context::setFogColor(const Float4& color) { setField(p2::FOG_COLOR, packArgb8(color)); }
void Context::setFogDensity(float density) { setFogCoefficient(p2::FOG_DENSITY, density); }

void Context::setFogLinearCoefficients(float offset, float scale) {
  constexpr u32 FRACTION_BITS = 9;
  // Unlike scale and density, the offset is fixed point with either source. With 9 fraction bits,
  // 1.5 becomes 768.
  setField(p2::FOG_OFFSET, toFixedPoint(offset, FRACTION_BITS));
  setFogCoefficient(p2::FOG_SCALE, scale);
}

// The format is that of the source at this moment, so the source is to be set first.
void Context::setFogCoefficient(Field field, float value) {
  constexpr u32 FRACTION_BITS = 16;
  // The encoding is read back from the shadow and not from a parameter. A value of 0.5 is stored
  // as the float bits 0x3F000000 when fog comes from w, and as 0.5 * 65536 = 32768 otherwise.
  setField(field, p2::FOG_FROM_W.get(shadow().words) ? std::bit_cast<u32>(value) : toFixedPoint(value, FRACTION_BITS));
}

// ---- Rectangles.

void Context::setScissorEnable(bool enable) { setField(p2::SCISSOR_ENABLE, enable); }

void Context::setScissorRectangle(u32 index, const PixelRect& rect) {
  // The index is checked but selects nothing: each accepted one writes the same two fields, so the
  // last call wins. A rejected rectangle leaves both corners as they were.
  if (index >= limits().maxRenderTargets || !fitsIn(rect, limits().maxTexture)) return;
  setField(p2::SCISSOR_MIN, packPoint(rect.x0, rect.y0));
  setField(p2::SCISSOR_MAX, packPoint(rect.x1, rect.y1));
}

void Context::setDrawingRectangle(const PixelRect& rect) {
  // Corners in the wrong order are refused, while equal ones pass. The test comes before both
  // writes, so the fields never hold one corner of a new rectangle and one of an old.
  if (rect.x0 > rect.x1 || rect.y0 > rect.y1 || !fitsIn(rect, limits().maxTexture)) return;
  setField(p2::DRAWING_MIN, packPoint(rect.x0, rect.y0));
  setField(p2::DRAWING_MAX, packPoint(rect.x1, rect.y1));
}

void Context::setDrawingOrigin(i32 x, i32 y) {
  if (!limits().drawingOriginX.contains(x) || !limits().drawingOriginY.contains(y)) return;
  // Negative coordinates within the limits are allowed. The cast keeps their two's complement
  // bits, so -1 reaches packPoint() as 0xFFFFFFFF.
  setField(p2::DRAWING_ORIGIN, packPoint(static_cast<u32>(x), static_cast<u32>(y)));
}

void Context::setLegacyStateFlag(bool depthFollowsDrawingOrigin) {
  // The field has the opposite sense of the parameter, so differing values mean that nothing
  // changes. With the field at 1 and a request for false, the depth buffer already ignores the
  // origin and the method returns.
  if (p2::DEPTH_IGNORES_ORIGIN.get<bool>(shadow().words) != depthFollowsDrawingOrigin) return;
  setField(p2::DEPTH_IGNORES_ORIGIN, !depthFollowsDrawingOrigin);
  // The flag also counts as a change of the depth-stencil binding. The early return above keeps
  // repeated calls from causing that work.
  shadow().bindingChanges |= BindingChange::DEPTH_STENCIL_VIEW;
}

// ---- Rasterisation.

void Context::setCullMode(CullMode mode) {
  // The base class goes first, since updateCulling() reads the mode from the shadow and not from
  // an argument. The same order holds in setFrontFaceWinding().
  RenderContext::setCullMode(mode);
  updateCulling();
}

void Context::setFrontFaceWinding(Winding winding) {
  RenderContext::setFrontFaceWinding(winding);
  updateCulling();
}

// The chip culls by winding, and its codes are those of the faces when clockwise is the front.
void Context::updateCulling() {
  CullMode mode = shadow().cullMode;
  // A counter-clockwise front swaps the two faces: FRONT is sent as BACK, and BACK as FRONT. A
  // mode below FRONT names no face and passes unchanged. The swap works on a copy, so the shadow
  // keeps the caller's mode and a later change of winding starts from it.
  if (shadow().frontFaceWinding == Winding::COUNTER_CLOCKWISE && mode >= CullMode::FRONT)
    mode = mode == CullMode::FRONT ? CullMode::BACK : CullMode::FRONT;
  setField(p2::CULL_MODE, mode);
}

void Context::setPointSize(float size) {
  // The chip takes whole sizes here: 3.7 is stored as 3. The range is tested on the float, before
  // the fraction is lost.
  if (limits().pointSize.contains(size)) setField(p2::POINT_SIZE, truncateToInteger(size));
}

void Context::setLineWidth(float width) {
  // One fraction bit gives steps of half a pixel, so a width of 1.5 is stored as 3.
  if (limits().lineWidth.contains(width)) setField(p2::LINE_WIDTH, toFixedPoint(width, 1));
}

// One bit serves all units, so the unit is ignored and the last call decides for every one of
// them.
void Context::setPointSpriteCoordReplace(u32, bool replace) { setField(p2::POINT_SPRITES, replace); }
void Context::setLineLastPixelEnable(bool enable) { setField(p2::LINE_LAST_PIXEL, enable); }
void Context::setLineAntialiasEnable(bool enable) { setField(p2::LINE_ANTIALIAS, enable); }
void Context::setLineAaRegionWidth(AaRegionWidth width) { setValidCode(p2::LINE_AA_REGION, width); }
void Context::setLineEndCapAaRegionWidth(AaRegionWidth width) { setValidCode(p2::LINE_END_CAP_AA_REGION, width); }
void Context::setPlatform2FlagA(bool stippleEnable) { setField(p2::STIPPLE_ENABLE, stippleEnable); }
void Context::setPlatform2ValueA(u16 stipplePattern) { setField(p2::STIPPLE_PATTERN, stipplePattern); }
void Context::setDepthBiasEnable(bool enable) { setField(p2::DEPTH_BIAS_ENABLE, enable); }
void Context::setDepthBiasConstant(float constant) { setField(p2::DEPTH_BIAS_CONSTANT, std::bit_cast<u32>(constant)); }
void Context::setDepthBiasScale(float scale) {
  setField(p2::wordIn(p2::Packet::DEPTH_BIAS_SCALE, 1), std::bit_cast<u32>(scale));
}

// ---- Sampling.

void Context::setChromaKey(u32 index, const Float4& low, const Float4& high) {
  if (index >= limits().chromaKeyCount) return;
  // Relies on the chroma key packets following one another in the enumeration, at least
  // `chromaKeyCount` of them from CHROMA_KEY_0 on.
  const auto key = static_cast<p2::Packet>(valueOf(p2::Packet::CHROMA_KEY_0) + index);
  // The bounds are judged separately: if one is not normalized, it keeps its old value while the
  // other is still replaced.
  if (isNormalized(low)) setField(in(key, p2::chroma_key::LOW), packArgb8(low));
  if (isNormalized(high)) setField(in(key, p2::chroma_key::HIGH), packArgb8(high));
}

void Context::loadPaletteEntries(std::span<const u32> entries) {
  auto& palette = shadow().palette;
  // All or nothing: fewer than 16 entries change nothing, and of more than 16 the first 16 are
  // taken.
  if (entries.size() < palette.size()) return;
  std::copy_n(entries.begin(), palette.size(), palette.begin());
  // Noted without comparing, so loading the same palette again still asks for the static state to
  // be rebuilt.
  shadow().validateGroups |= ValidateGroup::STATIC_STATE;
}

// ---- Alpha, depth and stencil tests.

void Context::setAlphaTestEnable(bool enable) { setField(p2::ALPHA_TEST, enable); }
void Context::setAlphaFunction(CompareFunction function) { setValidCode(p2::ALPHA_FUNCTION, function); }

void Context::setAlphaReference(float reference) {
  // Stored as a byte, so 0.2 becomes 51 and 1.0 becomes 255. A reference outside 0 to 1 is ignored
  // and not clamped.
  if (Range{0.0f, 1.0f}.contains(reference)) setField(p2::ALPHA_REFERENCE, toNearestByte(reference));
}

void Context::setDepthTestEnable(bool enable) { setField(p2::DEPTH_TEST, enable); }
void Context::setDepthFunction(CompareFunction function) { setValidCode(p2::DEPTH_FUNCTION, function); }
void Context::setDepthWriteEnable(bool enable) { setField(p2::DEPTH_WRITE, enable); }

// Whether the chip can do it depends on the buffers.
void Context::setEarlyDepthTestEnable(bool enable) {
  // Writes no packet field. The wish is kept with the API state, and the binding change leaves the
  // decision to validation, when the buffers are known.
  setBinding(api().earlyDepthTestEnable, enable, BindingChange::DEPTH_STENCIL_VIEW);
}

void Context::setStencilTestEnable(bool enable) { setField(p2::STENCIL_TEST, enable); }
void Context::setStencilWriteEnable(bool enable) { setField(p2::STENCIL_WRITE, enable); }
void Context::setTwoSidedStencilEnable(bool enable) { setField(p2::TWO_SIDED_STENCIL, enable); }
void Context::setStencilFunction(CompareFunction function) { setValidCode(p2::STENCIL_FUNCTION, function); }
void Context::setStencilFailOp(StencilOp op) { setValidCode(p2::STENCIL_FAIL_OP, op); }
void Context::setStencilDepthFailOp(StencilOp op) { setValidCode(p2::STENCIL_DEPTH_FAIL_OP, op); }
void Context::setStencilDepthPassOp(StencilOp op) { setValidCode(p2::STENCIL_DEPTH_PASS_OP, op); }
void Context::setStencilReference(u32 value) { setFittingNumber(p2::STENCIL_REFERENCE, value); }
void Context::setStencilTestMask(u32 mask) { setFittingNumber(p2::STENCIL_TEST_MASK, mask); }
void Context::setStencilWriteMask(u32 mask) { setFittingNumber(p2::STENCIL_WRITE_MASK, mask); }
void Context::setBackStencilFunction(CompareFunction function) { setValidCode(p2::BACK_STENCIL_FUNCTION, function); }
void Context::setBackStencilFailOp(StencilOp op) { setValidCode(p2::BACK_STENCIL_FAIL_OP, op); }
void Context::setBackStencilDepthFailOp(StencilOp op) { setValidCode(p2::BACK_STENCIL_DEPTH_FAIL_OP, op); }
void Context::setBackStencilDepthPassOp(StencilOp op) { setValidCode(p2::BACK_STENCIL_DEPTH_PASS_OP, op); }
void Context::setBackStencilReference(u32 value) { setFittingNumber(p2::BACK_STENCIL_REFERENCE, value); }
void Context::setBackStencilTestMask(u32 mask) { setFittingNumber(p2::BACK_STENCIL_TEST_MASK, mask); }
void Context::setBackStencilWriteMask(u32 mask) { setFittingNumber(p2::BACK_STENCIL_WRITE_MASK, mask); }

// ---- Blending and colour writes.

// There is no second source colour: those four factors take the first.
void Context::setBlendFactor(Field field, BlendFactor factor) {
  // Indexed by the factor's value. The first 15 entries are that value plus one; the last four
  // repeat codes 3 to 6, so that value 15 yields 3, just as value 2 does. The order must follow
  // that of BlendFactor.
  constexpr u8 CODES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6};
  // A factor beyond the table's 19 entries keeps the old one; without the test it would read past
  // the array.
  if (valueOf(factor) < std::size(CODES)) setField(field, CODES[valueOf(factor)]);
}

void Context::setBlendEnable(u32 target, bool enable) {
  // Blending exists for the first target alone. Calls for others are dropped, so that they cannot
  // switch it for target 0.
  if (target == 0) setField(p2::BLEND_ENABLE, enable);
}

void Context::setBlendFunction(BlendFunction function) { setValidCode(p2::BLEND_FUNCTION, function); }
void Context::setBlendSourceFactor(BlendFactor factor) { setBlendFactor(p2::SOURCE_FACTOR, factor); }
void Context::setBlendDestFactor(BlendFactor factor) { setBlendFactor(p2::DEST_FACTOR, factor); }
void Context::setSeparateAlphaBlendEnable(bool enable) { setField(p2::SEPARATE_ALPHA_BLEND, enable); }
void Context::setBlendAlphaFunction(BlendFunction function) { setValidCode(p2::ALPHA_BLEND_FUNCTION, function); }
void Context::setBlendAlphaSourceFactor(BlendFactor factor) { setBlendFactor(p2::ALPHA_SOURCE_FACTOR, factor); }
void Context::setBlendAlphaDestFactor(BlendFactor factor) { setBlendFactor(p2::ALPHA_DEST_FACTOR, factor); }

void Context::setBlendColor(const Float4& color) {
  // A colour with a component out of range is dropped as a whole, and the previous blend colour
  // stays.
  if (isNormalized(color)) setField(p2::wordIn(p2::Packet::BLEND_COLOR, 1), packArgb8(color));
}

void Context::setDitherEnable(bool enable) { setField(p2::DITHER, enable); }

void Context::setDitherOffset(u32 x, u32 y) {
  // The limit itself is allowed. If either offset exceeds it, neither is stored, so the pair stays
  // consistent.
  if (std::max(x, y) > limits().maxDitherOffset) return;
  setField(p2::DITHER_OFFSET_X, x);
  setField(p2::DITHER_OFFSET_Y, y);
}

void Context::setLogicOpEnable(bool enable) { setField(p2::LOGIC_OP_ENABLE, enable); }
void Context::setLogicOp(LogicOp op) { setValidCode(p2::LOGIC_OP, op); }
void Context::setColorWriteEnable(bool enable) { setField(p2::COLOR_WRITE, enable); }

void Context::setColorWriteMask(u32 target, ColorWriteMask mask) {
  if (target != 0) return;
  // The chip's bits have the opposite sense, each protecting a channel from being written. A mask
  // with red alone thus clears KEEPS_RED and sets the other three.
  setField(p2::KEEPS_RED, !mask.red);
  setField(p2::KEEPS_GREEN, !mask.green);
  setField(p2::KEEPS_BLUE, !mask.blue);
  setField(p2::KEEPS_ALPHA, !mask.alpha);
}

}  // namespace norl3d
