/*
 * Translates the shadow state and the declarations of the bound programs into the keys under which
 * vertex, geometry, clip and setup kernels are cached. Equal keys share a kernel, so state that a
 * kernel does not depend on is left out where possible. The attributes leaving the vertex side
 * come from the geometry program, else the vertex program, else the vertex elements;
 * forEachAttribute hides that choice, and the clip and setup keys both use it. The builders count
 * up and set bits in the key they are given, so it must be freshly initialized.
 */
#include <algorithm>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum DeclarationKind;

// Calls `visit(slot, declaration)` for each attribute that leaves the vertex side. Without a program, these are the
// vertex elements.
template <typename Visit>
void forEachAttribute(const StateShadow& shadow, const TokenProgram* program, Visit visit) {
  // Slots from MAX_KEY_ATTRIBUTES on are left out, because the visitors use the slot as an index
  // or a bit position in a key.
  if (program) {
    const OutputUsageSet& outputs = program->getOutputSet();
    for (u32 slot : outputs) {
      if (slot < MAX_KEY_ATTRIBUTES) visit(slot, outputs[slot]);
    }
    return;
  }
  // lastElement is inclusive: a value of 2 visits elements 0, 1 and 2. Disabled elements are
  // passed over but the others keep their numbers, so the slots seen may have gaps.
  for (u32 slot = 0; slot <= shadow.vertexInput.lastElement && slot < MAX_VERTEX_ELEMENTS; ++slot) {
    const VertexElement& element = shadow.vertexElements[slot];
    if (!element.enabled) continue;
    // An index too large for the keys becomes 0 before it is narrowed to a byte.
    const auto semantic = static_cast<u8>(element.usageIndex < MAX_KEY_ATTRIBUTES ? element.usageIndex : 0);
    visit(slot, Declaration{.mask = MASK_XYZW,
                            .kinds = filledArray<CHANNEL_COUNT>(element.usage),
                            .semantics = filledArray<CHANNEL_COUNT>(semantic)});
  }
}

// A mask of 0b1100 gives channel 2. An empty mask would give 32, beyond the four channels, so it
// counts as channel 0.
u32 firstChannel(const Declaration& declaration) {
  return declaration.mask ? std::countr_zero(u32{declaration.mask}) : 0;
}

// Judges the attribute by its first declared channel; the kinds of further channels in the same
// slot are not looked at.
DeclarationKind kindOf(const Declaration& declaration) { return declaration.kinds[firstChannel(declaration)]; }

u32 semanticOf(const Declaration& declaration) { return declaration.semantics[firstChannel(declaration)]; }

// The pixel input that a vertex-side attribute goes to.
u32 pixelInputOf(const StateShadow& shadow, const InputUsageSet& inputs, u32 slot, const Declaration& attribute,
                 bool fromProgram) {
  // Several inputs may map to one slot, and one that the pixel program reads is preferred. If
  // entries 0 and 2 both name slot 3 and only input 0 is read, the result is 0; if neither is
  // read, it is 2, the last match. A slot that no entry names keeps its own number.
  if (shadow.usesAttributeMap) {
    u32 found = slot;
    for (u32 input = 0; input < MAX_MAPPED_ATTRIBUTES; ++input) {
      if (shadow.vertexAttributeMap[input] != slot) continue;
      if (inputs.isUsed(input)) return input;
      found = input;
    }
    return found;
  }
  // Matches by coordinate set instead of by slot: if unitCoordSets[1] is 4, the attribute TEXCOORD
  // 4 goes to the input declared as TEXCOORD 1. Vertex elements do not take part, and an attribute
  // without a match falls back to the input with its own slot number.
  if (shadow.matchesTexCoordSemantics && fromProgram && kindOf(attribute) == TEXCOORD) {
    for (u32 input : inputs) {
      const Declaration declared = inputs[input];
      const u32 unit = semanticOf(declared);
      if (kindOf(declared) == TEXCOORD && unit < MAX_TEX_COORD_SETS &&
          shadow.api.unitCoordSets[unit] == semanticOf(attribute))
        return input;
    }
  }
  return slot;
}

// What the pixel program does not read need not be interpolated, unless a later stage's own code reads it.
ClipKernelKey::Attribute unreadAttribute(const ComponentKinds& kinds) {
  // One channel of such a kind is enough to keep the whole attribute, even if its other channels
  // hold something unread.
  for (DeclarationKind kind : {POSITION, SECONDARY_COLOR, FOG_COORDINATE, FOG_FACTOR, CLIP_DISTANCE}) {
    if (kinds.contains(kind)) return {kinds, true, InterpolationMode::PERSPECTIVE};
  }
  return {kinds, false, InterpolationMode::FLAT};
}

void describeInputRouting(const StateShadow& shadow, SfKernelKey& key) {
  // An entry out of range is not stored, so the key keeps its initial value there.
  auto copyMap = [&](std::span<const u32> map) {
    for (u32 i = 0; i < map.size(); ++i) {
      if (map[i] < MAX_KEY_ATTRIBUTES) key.inputRemap[i] = static_cast<u8>(map[i]);
    }
  };
  key.inputRemapValid = shadow.usesAttributeMap;
  key.matchesSemantics = shadow.matchesTexCoordSemantics;
  // The map is copied only while it is in use. Otherwise draws that differ just in an idle map
  // would get different keys and a kernel each.
  if (key.inputRemapValid) copyMap(shadow.vertexAttributeMap);
  if (key.matchesSemantics) copyMap(shadow.api.unitCoordSets);

  // One bit for each set: replacing sets 0 and 2 gives a mask of 5. The origin of a set that is
  // not replaced is left out, as it would only split the cache.
  for (u32 set = 0; set < MAX_TEX_COORD_SETS; ++set) {
    if (!shadow.api.spriteCoordReplace[set]) continue;
    key.pointCoordReplace |= 1u << set;
    key.pointCoordOrigin |= valueOf(shadow.api.spriteCoordOrigin[set]) << set;
  }
}

}  // namespace

const TokenProgram* boundProgram(const RenderContext& context, ShaderStage stage) {
  if (stage == ShaderStage::VERTEX) return context.boundVertexShader();
  if (stage == ShaderStage::GEOMETRY) return context.boundGeometryShader();
  return context.boundPixelShader();
}

const TokenProgram* vertexSideProgram(const RenderContext& context) {
  const TokenProgram* geometry = context.boundGeometryShader();
  return geometry ? geometry : context.boundVertexShader();
}

// A kind without a shade mode of its own gives SHADE_MODE back, still undecided.
InterpolationMode shadeModeOf(const ApiState& api, DeclarationKind kind) {
  if (kind == TEXCOORD) return api.texCoordShadeMode;
  if (kind == COLOR || kind == SECONDARY_COLOR) return api.colorShadeMode;
  if (kind == FOG_COORDINATE || kind == FOG_FACTOR) return api.fogShadeMode;
  return InterpolationMode::SHADE_MODE;
}

Status buildVsKernelKey(const RenderContextP3467& context, VertexKey& key) {
  const HwStateShadow& shadow = context.shadow();
  const TokenProgram* geometry = context.boundGeometryShader();
  // The next program after the vertex stage. The primitive id is passed on only if that program
  // reads it.
  const TokenProgram* reader = geometry ? geometry : context.boundPixelShader();

  key.programId = shadow.vertexShader;
  key.replacesDepth = shadow.api.replacesDepth;
  key.writesPointSize = context.primitiveClassOf() == PrimitiveClass::POINTS && !shadow.pointWidthFromState;
  key.passesPrimitiveId = reader && reader->usesPrimitiveId();
  key.writesVertexHeader = !geometry;
  // At most one of the two is set: flagging is preferred, and zeroing is used only on chips that
  // lack the flag. With an active geometry stage the vertex kernel does neither, even if no
  // geometry program is bound.
  if (!shadow.stageActive.geometry) {
    key.flagsNegativeW = context.features().has(Feature::NEGATIVE_W_CLIP_FLAG);
    key.zeroesNegativeW = !key.flagsNegativeW && context.features().has(Feature::NEGATIVE_W_ZERO_POSITION);
  }
  // The elements matter only to the kernel that stands in for a missing vertex program.
  if (context.boundVertexShader()) return STATUS_OK;

  for (u8 index = 0; index < MAX_VERTEX_ELEMENTS; ++index) {
    const VertexElement& element = shadow.vertexElements[index];
    if (!element.enabled) continue;
    // The count leaves out disabled elements while the indices below do not: with elements 0 and 3
    // enabled and the position in 3, elementCount is 2 and positionElement is 3.
    ++key.elementCount;
    if (element.usage == POSITION) key.positionElement = index;
    if (element.usage == POINT_SIZE) key.pointSizeElement = index;
  }
  return STATUS_OK;
}

Status buildGsKernelKey(const RenderContextP3467& context, GsKernelKey& key) {
  const HwStateShadow& shadow = context.shadow();
  key.programId = shadow.geometryShader;
  key.streamOutputId = shadow.streamOutputDeclaration;
  key.inputTopology = shadow.primitiveTopology;
  key.outputTopology = context.effectiveTopology();
  key.urbOutputEnabled = shadow.stageActive.pixelPipeline;
  key.primitiveIdInMemory =
      context.features().has(Feature::GS_FINAL_SURFACE) && shadow.primitiveTopology == Topology::LINE_STRIP_ADJACENCY;

  // A kernel goes with every program that its key names. It outlasts a change of those that it does not read, so naming
  // one of them would free its id under the unit states that use it.
  if (context.boundGeometryShader()) return STATUS_OK;
  key.vertexProgramId = shadow.vertexShader;
  // Flat attributes follow the provoking vertex, which stream output leaves in place but for a strip's reversed
  // triangles.
  if (!isBound(shadow.streamOutputDeclaration) || shadow.primitiveTopology == Topology::TRIANGLE_STRIP) {
    // In the remaining case, stream output without a triangle strip, the pixel program and shade
    // modes stay out of the key, so that changing them does not ask for another kernel.
    key.pixelProgramId = shadow.pixelShader;
    key.colorShadeMode = shadow.api.colorShadeMode;
    key.texCoordShadeMode = shadow.api.texCoordShadeMode;
  }
  if (context.boundVertexShader()) return STATUS_OK;

  key.lastElement = static_cast<u8>(shadow.vertexInput.lastElement);
  // No vertex program is bound here, so null makes the walk go over the vertex elements. Elements
  // 0 and 3 give enabledElements the value 9.
  forEachAttribute(shadow, nullptr, [&](u32 slot, const Declaration& element) {
    key.enabledElements |= 1u << slot;
    key.elementKinds[slot] = kindOf(element);
  });
  return STATUS_OK;
}

Status buildClipKernelKey(const RenderContextP3467& context, ClipKernelKey& key) {
  const HwStateShadow& shadow = context.shadow();
  const TokenProgram* source = vertexSideProgram(context);
  const TokenProgram* fragment = context.boundPixelShader();

  forEachAttribute(shadow, source, [&](u32 slot, const Declaration& attribute) {
    // Entries are packed in order of visit, unlike the setup key, which is indexed by slot: slots
    // 0 and 5 fill entries 0 and 1.
    ClipKernelKey::Attribute& entry = key.attributes[key.attributeCount++];
    // The 0 is only a filler: without a pixel program the next test is true before it looks at the
    // input.
    const u32 input = fragment ? pixelInputOf(shadow, fragment->getInputSet(), slot, attribute, source != nullptr) : 0;
    if (!fragment || !fragment->getInputSet().isUsed(input)) {
      entry = unreadAttribute({attribute.kinds});
      return;
    }
    // A mode declared by the pixel input wins. Only SHADE_MODE is resolved from the API state, so
    // a color attribute then takes colorShadeMode.
    const InterpolationMode mode = fragment->getInputSet()[input].mode;
    entry = {{attribute.kinds},
             true,
             mode == InterpolationMode::SHADE_MODE ? shadeModeOf(shadow.api, kindOf(attribute)) : mode};
  });

  key.topology = context.effectiveTopology();
  key.frontFillMode = shadow.frontFillMode;
  key.backFillMode = shadow.backFillMode;
  key.cullMode = shadow.cullMode;
  key.frontFaceFlip = canonical(shadow.frontFaceWinding) == Winding::COUNTER_CLOCKWISE;
  key.screenSpacePositions = shadow.api.positionSpace == PositionSpace::SCREEN;
  key.depthOffsetEnable = shadow.api.depthBiasEnable;
  key.clipsXY = shadow.api.guardBandEnable;
  key.clipsZ = shadow.api.viewportZClipEnable;
  return STATUS_OK;
}

Status buildSfKernelKey(const RenderContextP3467& context, const PsKernelKey* pixelKey, SfKernelKey& key) {
  const HwStateShadow& shadow = context.shadow();
  const ApiState& api = shadow.api;

  forEachAttribute(shadow, vertexSideProgram(context), [&](u32 slot, const Declaration& attribute) {
    SfKernelKey::Output& output = key.upstreamOutputs[slot];
    output = {true, {attribute.kinds}, attribute.semantics};
    // Same limit as for vertex elements: an index that is too large for the key becomes 0, channel
    // by channel.
    std::replace_if(
        output.semanticIndices.begin(), output.semanticIndices.end(),
        [](u8 index) { return index >= MAX_KEY_ATTRIBUTES; }, 0);
  });
  if (const TokenProgram* fragment = context.boundPixelShader()) {
    const InputUsageSet& inputs = fragment->getInputSet();
    for (u32 slot : inputs) key.pixelInputs[slot] = {true, {inputs[slot].kinds}, inputs[slot].mode};
  }
  describeInputRouting(shadow, key);

  // Classes that sort after TRIANGLES are treated as triangles and share their kernel.
  key.primitiveClass = std::min(context.primitiveClassOf(), PrimitiveClass::TRIANGLES);
  key.frontFillMode = shadow.frontFillMode;
  key.backFillMode = shadow.backFillMode;
  key.shadeModes = {api.colorShadeMode, api.fogShadeMode, api.texCoordShadeMode};
  key.color0Constant = api.usesConstantColor[0];
  key.color1Constant = api.usesConstantColor[1];
  key.twoSidedColor = api.twoSidedColor;
  // The pixel kernel's key must be complete by now, since setup has to deliver the fog input and
  // barycentrics in the form that kernel was keyed for. Null leaves these fields at their initial
  // values.
  if (pixelKey) {
    key.fogInputEnable = pixelKey->fog.enabled;
    key.fogInputIndex = pixelKey->fog.inputIndex;
    key.barycentricSetup = pixelKey->barycentricSetup;
  }
  return STATUS_OK;
}

}  // namespace norl3d
