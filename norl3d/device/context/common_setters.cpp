// The setters that only keep their value. A family whose chip has a field for one overrides it.

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"

namespace norl3d {
namespace {

// The texture units and coordinate sets of the fixed-function pipeline.
constexpr u32 TEXTURE_UNIT_COUNT = 8;
// The set after them carries the coordinate that fragment programs read for a point sprite.
constexpr u32 SPRITE_COORD_SET_COUNT = TEXTURE_UNIT_COUNT + 1;
// Bounds the attribute a map entry may name. It is larger than the map's 32 entries, so index and
// attribute need separate checks.
constexpr u32 VERTEX_ATTRIBUTE_COUNT = 34;

}  // namespace

// ---- Vertex input.

// A buffer that is bound already counts as new when its contents have changed.
bool RenderContext::replaceStream(RefPtr<Resource>& stored, Resource* buffer, BindingRole role) {
  // Setting null over null is no change. The same buffer passes only while its pending roles
  // include this one: a vertex buffer with VERTEX_BUFFER pending is bound afresh, but INDEX_BUFFER
  // pending on it does not count here.
  if (stored == buffer && !(buffer && (buffer->pendingRoles & valueOf(role)) != 0)) return false;
  // The stored pointer holds a reference, so a bound buffer outlives its caller's own reference,
  // unlike the objects that the record names by handle.
  stored = buffer;
  if (buffer) markBound(*buffer, role, ResourceAccess::READ);
  return true;
}

// Offset and format are left as they were, so they carry over to the new buffer until their own
// setters change them.
void RenderContext::setIndexStream(Resource* buffer) {
  if (!replaceStream(current_->indexStream, buffer, BindingRole::INDEX_BUFFER)) return;
  current_->bindingChanges |= BindingChange::INDEX_STREAM;
}

void RenderContext::setIndexStreamOffset(u32 bytes) {
  setBinding(current_->indexStreamOffset, bytes, BindingChange::INDEX_STREAM_OFFSET);
}
void RenderContext::setIndexFormat(SurfaceFormat format) {
  setBinding(current_->indexFormat, format, BindingChange::INDEX_FORMAT);
}
void RenderContext::setIndexCutEnable(bool enable) {
  setBinding(current_->indexCutEnable, enable, BindingChange::INDEX_CUT);
}

// Only the platform's limit guards the arrays, so that limit must not exceed MAX_VERTEX_STREAMS.
void RenderContext::setVertexStream(u32 stream, Resource* buffer) {
  if (stream >= limits_.maxVertexStreams) return;
  if (!replaceStream(current_->vertexStreams[stream], buffer, BindingRole::VERTEX_BUFFER)) return;
  // One handle serves all streams: after buffers are replaced on stream 0 and then stream 1, it
  // belongs to the buffer of stream 1.
  current_->vertexStreamCounter = findCounterBuffer(buffer);
  current_->bindingChanges |= BindingChange::VERTEX_STREAMS;
  // The change bit says that some stream differs, this mask says which: stream 3 sets 0x8. Both
  // must be raised together.
  current_->vertexBufferChangeBits |= 1u << stream;
}

// The range check comes first because the second operand already indexes the array. The stream's
// bit is raised only when the setter reports a change.
void RenderContext::setVertexStreamOffset(u32 stream, u32 bytes) {
  if (stream < limits_.maxVertexStreams &&
      setBinding(current_->vertexStreamOffsets[stream], bytes, BindingChange::VERTEX_STREAM_OFFSETS)) {
    current_->vertexBufferChangeBits |= 1u << stream;
  }
}

void RenderContext::setVertexStreamStride(u32 stream, u32 bytes) {
  if (stream < limits_.maxVertexStreams &&
      setBinding(current_->vertexStreamStrides[stream], bytes, BindingChange::VERTEX_STREAM_STRIDES)) {
    current_->vertexBufferChangeBits |= 1u << stream;
  }
}

// The mode lives in the API state, while the stream's bit lives in the binding record, so a change
// has to be noted in both.
void RenderContext::setVertexBufferStepMode(u32 stream, StepMode mode) {
  if (stream < limits_.maxVertexStreams && isValid(mode) &&
      setApi(api().vertexStepping[stream].mode, mode, ApiChange::VERTEX_STEPPING)) {
    current_->vertexBufferChangeBits |= 1u << stream;
  }
}

// The rate is kept whatever the step mode is, so rate and mode can be set in either order.
void RenderContext::setVertexBufferStepRate(u32 stream, u32 rate) {
  if (stream < limits_.maxVertexStreams &&
      setApi(api().vertexStepping[stream].rate, rate, ApiChange::VERTEX_STEPPING)) {
    current_->vertexBufferChangeBits |= 1u << stream;
  }
}

// Requests accumulate: passing false does not withdraw an earlier true.
void RenderContext::enableVertexStreamFlag(bool enable) { current_->vertexStreamFlag |= enable; }

void RenderContext::setVertexElement(u32 index, const VertexElement& element) {
  if (index >= MAX_VERTEX_ELEMENTS || index >= limits_.maxVertexElements) return;
  // An element equal in every member cannot move the edge flag, so returning here leaves
  // edgeFlagElement correct.
  if (!setBinding(current_->vertexElements[index], element, BindingChange::VERTEX_ELEMENTS)) return;
  // A layout may declare the edge flag switched off; only a present one is fetched, or the fetch would read offset 0.
  if (element.usage == DeclarationKind::EDGE_FLAG && element.enabled) {
    // If several enabled elements declare an edge flag, the one changed last is remembered.
    current_->edgeFlagElement = static_cast<i32>(index);
  } else if (current_->edgeFlagElement == static_cast<i32>(index)) {
    // Reached when the remembered element itself is overwritten or switched off. With the edge
    // flag in element 2, changing element 5 keeps it, while turning element 2 into a colour clears
    // it.
    current_->edgeFlagElement = BindingRecord::NO_ELEMENT;
  }
}

// Shares its change bit with the map entries, since either one alters which attributes result.
void RenderContext::setVertexStateFlag(bool usesAttributeMap) {
  setBinding(current_->usesAttributeMap, usesAttributeMap, BindingChange::ATTRIBUTE_MAP);
}

// Entries start as the identity map and are stored even while the map is not in use.
void RenderContext::setVertexAttributeMapping(u32 index, u32 attribute) {
  if (index >= MAX_MAPPED_ATTRIBUTES || attribute >= VERTEX_ATTRIBUTE_COUNT) return;
  setBinding(current_->vertexAttributeMap[index], attribute, BindingChange::ATTRIBUTE_MAP);
}

// Setting the same offset again starts the target over, so this one does not compare.
void RenderContext::setStreamOutputOffset(u32 index, u32 bytes) {
  if (index >= limits_.maxStreamOutputTargets) return;
  current_->streamOutputOffsets[index] = bytes;
  current_->bindingChanges |= BindingChange::STREAM_OUTPUT_OFFSETS;

  // The restart reaches only the target bound at this moment. With none bound, just the record's
  // offset changes.
  const ResourceView* view = findView(current_->streamOutputTargets[index]);
  // Appending must leave the resource's position alone, because that position is where writing
  // goes on.
  if (bytes == STREAM_OUTPUT_APPEND || !view || !view->resource()) return;
  StreamOutputPosition& position = view->resource()->streamOutput;
  // The position belongs to the resource, not to the view or the record, so other views of the
  // same resource see the restart too.
  position.start = bytes;
  position.capacity = 0;
  position.startPending = true;
}

// ---- Constants and fixed-function values.

void RenderContext::setConstant(ShaderStage stage, u32 index, const Float4& value) {
  // An index of 32 or more is ignored. The stage picks both the bank and the change bit, so it
  // must be a valid one.
  if (index < CONSTANTS_PER_BANK)
    setApi(api().constants[stage][index], value, forStage(ApiChange::VS_CONSTANTS, stage));
}

// Writes the same bank as setConstant with the fragment stage, so the later call of either wins.
void RenderContext::setPixelShaderConstant(u32 index, const Float4& value) {
  setConstant(ShaderStage::FRAGMENT, index, value);
}

// Switch and depth value are separate: the value set by setStateFloatA is kept while the switch is
// off.
void RenderContext::setVertexTransformFlag(bool replacesDepth) {
  setApi(api().replacesDepth, replacesDepth, ApiChange::REPLACES_DEPTH);
}
void RenderContext::setStateFloatA(float replacementDepth) {
  setApi(api().replacementDepth, replacementDepth, ApiChange::REPLACEMENT_DEPTH);
}
void RenderContext::setVertexBypassFlag(bool ignoresVertexPointSize) {
  setApi(api().ignoresVertexPointSize, ignoresVertexPointSize, ApiChange::IGNORES_VERTEX_POINT_SIZE);
}

// Storing a colour does not turn its use on; setStateFlagC does that for this one and
// setStateFlagD for the second.
void RenderContext::setStateColorA(const Float4& color0) {
  setApi(api().constantColors[0], color0, ApiChange::CONSTANT_COLOR0);
}
void RenderContext::setStateColorB(const Float4& color1) {
  setApi(api().constantColors[1], color1, ApiChange::CONSTANT_COLOR1);
}
void RenderContext::setStateFlagC(bool usesConstantColor0) {
  setApi(api().usesConstantColor[0], usesConstantColor0, ApiChange::USES_CONSTANT_COLOR0);
}
void RenderContext::setStateFlagD(bool usesConstantColor1) {
  setApi(api().usesConstantColor[1], usesConstantColor1, ApiChange::USES_CONSTANT_COLOR1);
}
void RenderContext::setStateColorC(const Float4& blendFactorColor) {
  setApi(api().blendFactorColor, blendFactorColor, ApiChange::BLEND_FACTOR_COLOR);
}

// The eight colours share one change bit, which does not tell which of them changed.
void RenderContext::setIndexedColor(u32 index, const Float4& color) {
  if (index < INDEXED_COLOR_COUNT) setApi(api().indexedColors[index], color, ApiChange::INDEXED_COLORS);
}

// The flag is stored in the binding record but reported as an API change, under the same bit as
// setTextureUnitCoordSet, because it decides whether the unit map is consulted.
void RenderContext::setStateFlagE(bool matchesTexCoordSemantics) {
  setApi(current_->matchesTexCoordSemantics, matchesTexCoordSemantics, ApiChange::TEX_COORD_SETS);
}
void RenderContext::setStateFlagF(bool twoSidedColor) {
  setApi(api().twoSidedColor, twoSidedColor, ApiChange::TWO_SIDED_COLOR);
}

void RenderContext::setShadeMode(InterpolationMode color) {
  setApi(api().colorShadeMode, color, ApiChange::COLOR_SHADE_MODE);
}
void RenderContext::setAuxShadeMode(InterpolationMode fog) {
  setApi(api().fogShadeMode, fog, ApiChange::FOG_SHADE_MODE);
}
void RenderContext::setTexCoordShadeMode(InterpolationMode texCoord) {
  setApi(api().texCoordShadeMode, texCoord, ApiChange::TEX_COORD_SHADE_MODE);
}

// Set 8, the one for point sprites, is refused here, so no unit can be mapped to it.
void RenderContext::setTextureUnitCoordSet(u32 unit, u32 set) {
  if (unit < TEXTURE_UNIT_COUNT && set < TEXTURE_UNIT_COUNT)
    setApi(api().unitCoordSets[unit], set, ApiChange::TEX_COORD_SETS);
}

void RenderContext::setTexCoordWrapMode(u32 set, bool wrapX, bool wrapY, bool wrapZ) {
  // One bit per axis, x lowest: wrapping x and z gives 1 | 4 = 5. A single byte lets all three be
  // compared and stored at once.
  const auto wrap = static_cast<u8>(u32{wrapX} | u32{wrapY} << 1 | u32{wrapZ} << 2);
  if (set < MAX_TEX_COORD_SETS) setApi(api().texCoordWrap[set], wrap, ApiChange::TEX_COORD_WRAP);
}

void RenderContext::setFogEnable(bool enable) { setApi(api().fog.enable, enable, ApiChange::FOG_ENABLE); }
void RenderContext::setFogMode(FogMode mode) { setApi(api().fog.mode, mode, ApiChange::FOG_MODE); }
void RenderContext::setFogSource(FogSource source) { setApi(api().fog.source, source, ApiChange::FOG_SOURCE); }
void RenderContext::setFogColor(const Float4& color) { setApi(api().fog.color, color, ApiChange::FOG_COLOR); }
void RenderContext::setFogDensity(float density) { setApi(api().fog.density, density, ApiChange::FOG_DENSITY); }

// The pair is stored offset first, then scale, and a change of either marks both.
void RenderContext::setFogLinearCoefficients(float offset, float scale) {
  setApi(api().fog.linearCoefficients, {offset, scale}, ApiChange::FOG_COEFFICIENTS);
}

// ---- Rasterisation and the rest.

void RenderContext::setCullMode(CullMode mode) {
  if (isValid(mode)) setBinding(current_->cullMode, mode, BindingChange::CULL_MODE);
}

void RenderContext::setFrontFaceWinding(Winding winding) {
  // Folding comes before the comparison, so sending 3 after 1 is no change, and the record never
  // holds 2 or 3.
  if (isValid(winding)) setBinding(current_->frontFaceWinding, canonical(winding), BindingChange::FRONT_FACE_WINDING);
}

void RenderContext::setFrontFillMode(FillMode mode) {
  setBinding(current_->frontFillMode, mode, BindingChange::FRONT_FILL_MODE);
}
void RenderContext::setBackFillMode(FillMode mode) {
  setBinding(current_->backFillMode, mode, BindingChange::BACK_FILL_MODE);
}

// A size outside the platform's range leaves the old one in force. Both ends share one change bit.
void RenderContext::setPointSizeMin(float size) {
  if (limits_.pointSize.contains(size)) setBinding(current_->pointSizeMin, size, BindingChange::POINT_SIZE_RANGE);
}

void RenderContext::setPointSizeMax(float size) {
  if (limits_.pointSize.contains(size)) setBinding(current_->pointSizeMax, size, BindingChange::POINT_SIZE_RANGE);
}

// Accepts index 8 besides the eight texture units, for the coordinate that fragment programs read.
void RenderContext::setPointSpriteCoordReplace(u32 unit, bool replace) {
  if (unit < SPRITE_COORD_SET_COUNT) setApi(api().spriteCoordReplace[unit], replace, ApiChange::SPRITE_COORD_REPLACE);
}

void RenderContext::setPointSpriteCoordOrigin(u32 unit, SpriteOrigin origin) {
  if (unit < SPRITE_COORD_SET_COUNT) setApi(api().spriteCoordOrigin[unit], origin, ApiChange::SPRITE_COORD_ORIGIN);
}

// A pixel kernel takes the window's row from its constants; a platform turns its viewports with the rows too.
void RenderContext::setTargetRowOrder(RowOrder rows) { setApi(api().targetRows, rows, ApiChange::PS_CONSTANTS); }

void RenderContext::setColorWriteEnable(bool enable) {
  setApi(api().colorWriteEnable, enable, ApiChange::COLOR_WRITE_ENABLE);
}
// The switch and the unit mask are kept apart, so turning statistics off does not lose the chosen
// units.
void RenderContext::setStatisticsEnable(bool enable) {
  setApi(api().statisticsEnable, enable, ApiChange::STATISTICS_ENABLE);
}
void RenderContext::setStatisticsUnitMask(StatisticsUnits units) {
  setApi(api().statisticsUnitMask, units, ApiChange::STATISTICS_UNITS);
}

}  // namespace norl3d
