/*
 * Works out the key of a pixel kernel from the context's state and the fragment program's
 * declarations. buildPixelKey runs the steps in order: samplers, shade modes and fog, then depth,
 * colour writes and clip distances, and last the input count and barycentric setup, which read
 * what earlier steps left in the key. A template argument selects the draw being validated or the
 * least draw, for which steps are skipped or given fixed answers. The steps add to a key that must
 * arrive with its defaults. Settings without effect are mostly left at those defaults, so that
 * draws differing only in them share a key.
 */
#include <algorithm>
#include <optional>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum DeclarationKind;

// Takes the first declaration that holds the kind, and the lowest of its channels: a mask of
// binary 1100 gives channel 2.
std::optional<u8> findChannel(const DeclarationSet& set, DeclarationKind kind) {
  for (u32 index : set) {
    if (const u32 channels = set[index].channelsOf(kind)) return static_cast<u8>(std::countr_zero(channels));
  }
  return std::nullopt;
}

// The channel in which the vertex side delivers a fog value of that kind.
std::optional<u8> findFogChannel(const RenderContext& context, const TokenProgram& fragment, DeclarationKind kind) {
  // The program's own declaration decides first, then the outputs of the geometry or vertex
  // program. The enabled vertex elements come last, and a match there means x whatever the
  // element's format.
  if (const auto channel = findChannel(fragment.getInputSet(), kind)) return channel;
  if (const TokenProgram* source = vertexSideProgram(context)) {
    if (const auto channel = findChannel(source->getOutputSet(), kind)) return channel;
  }
  for (const VertexElement& element : context.currentShadow().vertexElements) {
    if (element.enabled && element.usage == kind) return CHANNEL_X;
  }
  return std::nullopt;
}

SamplerKey describeSamplers(const RenderContext& context, const TokenProgram& program) {
  SamplerKey key;
  for (u32 slot : program.getSamplerSet()) {
    const SamplerDesc* description = context.findSampler(context.currentShadow().samplers[ShaderStage::FRAGMENT][slot]);
    if (!description) continue;
    const SamplerParams& params = description->params();
    // Each field holds one bit per sampler slot, so slot 3 sets the value 8. The fields have 16
    // bits, and a slot without a sampler description leaves its bits clear.
    auto note = [slot](u16& bits, bool on) { bits |= static_cast<u16>(u32{on} << slot); };
    note(key.killPixel, params.killsOnChromaKey() && !context.features().has(Feature::NO_PIXEL_KILL_OR_DEPTH));
    note(key.killMaskInverted, params.chromaKeyEnable && params.chromaKeyMode == ChromaKeyMode::KILL_ON_NEAREST_MATCH);
    note(key.yuv, params.colorConversionEnable);
    // The selection counts only while conversion is on; otherwise a leftover setting would make a
    // different key for the same sampling.
    note(key.yuvStandard, params.colorConversionEnable && params.colorConversionSelect);
  }
  return key;
}

// The states in which a chip that cannot test depth early must have the kernel hand the depth back after all.
bool needsDepthWithoutEarlyTest(const PixelConditions& conditions) {
  // These are values of PixelConditions::index(), so a change to how that function numbers the
  // conditions has to be carried over to this list.
  constexpr std::array<u32, 7> INDICES{66, 67, 82, 83, 98, 99, 114};
  return std::find(INDICES.begin(), INDICES.end(), conditions.index()) != INDICES.end();
}

// The least draw has none of the tests, counters, chroma keys or fog that decide on depth: only what the program does,
// and the context's choice of early depth testing.
template <PixelDraw DRAW>
void describeDepth(const RenderContextP3467& context, const FragmentTokenProgram& program, PsKernelKey& key) {
  constexpr bool CURRENT = DRAW == PixelDraw::CURRENT;
  const HwStateShadow& shadow = context.shadow();
  const ApiState& api = shadow.api;
  PixelConditions conditions = pixelConditions(context, program);
  if constexpr (!CURRENT) {
    conditions = {.kills = conditions.kills,
                  .computesDepth = conditions.computesDepth,
                  .earlyDepthTest = conditions.earlyDepthTest};
  }
  // Kept apart from the chroma key, which also kills pixels and joins the conditions on the next
  // line. The mode has to see every kind of kill, while the statistics case below asks only about
  // discards and the alpha test.
  const bool discardsOrTestsAlpha = conditions.kills || (CURRENT && api.alphaTestEnable);
  conditions.kills = discardsOrTestsAlpha || (CURRENT && shadow.chromaKeyKills);
  const PixelMode mode(conditions);
  // Depth fog needs the interpolated depth in the payload. A program that computes its own depth
  // does not ask for it on this account, and with a fog mode of NONE the source plays no part.
  const bool fogReadsDepth = CURRENT && api.fog.enable && api.fog.mode != FogMode::NONE &&
                             api.fog.source == FogSource::DEPTH && !conditions.computesDepth;

  key.sourceDepthInPayload = mode.sourceDepthPresent() || program.hasPositionInput() || fogReadsDepth;
  key.writesSourceDepth = mode.sourceDepthToTarget();
  key.passesDestinationDepth = mode.destinationDepthPresent();
  key.passesStencil = mode.destinationStencilPresent();

  if (context.features().has(Feature::NO_EARLY_DEPTH)) {
    // By now the conditions include alpha test and chroma key kills, so their index differs from
    // that of the program's discards alone.
    key.writesSourceDepth |= needsDepthWithoutEarlyTest(conditions);
  } else if (CURRENT && api.statisticsEnable && mode.isPromoted() && discardsOrTestsAlpha) {
    // Pixels are counted at the depth test, which must then wait until the killed ones are known.
    key.writesSourceDepth = true;
    // A kernel that must write depth without computing one can only pass on the payload's, so the
    // payload has to carry it.
    key.sourceDepthInPayload |= !conditions.computesDepth;
  }
}

// The least draw writes every colour, alone, and draws no line.
template <PixelDraw DRAW>
void describeColorWrites(const RenderContextP3467& context, const FragmentTokenProgram& program, PsKernelKey& key) {
  const HwStateShadow& shadow = context.shadow();
  const ApiState& api = shadow.api;
  if constexpr (DRAW == PixelDraw::LEAST) {
    key.colorWriteEnable = true;
    key.multipleColorOutputs = program.getColorOutputCount() > 1;
    return;
  }
  key.colorWriteEnable = api.colorWriteEnable;
  key.dualSourceBlend = context.usesDualSourceBlend();
  // Outputs matter to the alpha test even when no colour is written, so either setting is enough
  // to tell the kernel that there are several.
  key.multipleColorOutputs = (api.colorWriteEnable || api.alphaTestEnable) && program.getColorOutputCount() > 1;
  // With colour writes off the kernel always carries out the alpha test; with them on, the context
  // decides. The details of the test are filled in only when the kernel does it.
  key.alphaTestEnable = api.alphaTestEnable && (!api.colorWriteEnable || context.testsAlphaInKernel());
  if (key.alphaTestEnable) {
    key.alphaTestIsFloat = shadow.alphaTestPrecision != AlphaPrecision::BYTES;
    key.alphaTestBeyondUnit = shadow.alphaTestPrecision == AlphaPrecision::FLOATS_BEYOND_UNIT;
    key.alphaTestClamps = key.alphaTestIsFloat && shadow.alphaTestClamps;
    key.alphaTestFunction = api.alphaFunction;
  }

  // Only a line brings its coverage in the payload. The polygon modes outline polygons alone: points and rectangles
  // drawn while both faces are outlined have none, and a kernel that waited for it would read the payload askew.
  const bool outlinesPolygons = shadow.frontFillMode == FillMode::LINES && shadow.backFillMode == FillMode::LINES &&
                                classOf(context.effectiveTopology()) == PrimitiveClass::TRIANGLES;
  const bool drawsLines = shadow.primitiveClass == PrimitiveClass::LINES || outlinesPolygons;
  key.antialiasInPayload = drawsLines && api.lineAntialiasEnable && api.lineWidth > 0.0f;
  // With dual source blending the coverage still arrives and takes up payload space, so
  // antialiasInPayload stays set, but the kernel does not pass it on.
  key.passesAntialias = key.antialiasInPayload && !key.dualSourceBlend;
}

void describeClipDistances(const RenderContext& context, PsKernelKey& key) {
  const TokenProgram* source = vertexSideProgram(context);
  // A program that writes only cull distances gets past this check, but then no output has a
  // CLIP_DISTANCE channel and the count stays 0.
  if (!source || !source->writesClipOrCullDistance()) return;
  for (u32 index : source->getOutputSet()) {
    const ChannelMask channels = source->getOutputSet()[index].channelsOf(CLIP_DISTANCE);
    // Each output declaration with clip distances makes one set, in the order of the output set.
    // Sets beyond MAX_KEY_CLIP_SETS are left out, which keeps the index within the array.
    if (channels != 0 && key.clipSetCount < MAX_KEY_CLIP_SETS) key.clipSetMasks[key.clipSetCount++] = channels;
  }
}

InterpolationMode pixelShadeMode(const ApiState& api, DeclarationKind kind, u32 channel) {
  if (kind == TEXCOORD) return api.texCoordShadeMode;
  // This must come before the colour test: w of the secondary colour may hold the fog factor, as
  // fogKeyOf assumes when none is declared, and so follows the fog mode while x, y and z follow
  // the colour mode.
  if (kind == FOG_FACTOR || (kind == SECONDARY_COLOR && channel == CHANNEL_W)) return api.fogShadeMode;
  if (kind == COLOR || kind == SECONDARY_COLOR) return api.colorShadeMode;
  return InterpolationMode::FLAT;
}

Status chooseBarycentricSetup(const ApiState& api, const InputUsageSet& inputs, PsKernelKey& key) {
  // Clip distances ask for perspective setup by themselves, even when the program's inputs are all
  // flat or linear.
  bool perspective = key.clipSetCount != 0;
  bool linear = false;
  bool valid = true;
  auto classify = [&](InterpolationMode mode) {
    perspective |= mode == InterpolationMode::PERSPECTIVE || mode == InterpolationMode::PERSPECTIVE_CENTROID;
    linear |= mode == InterpolationMode::LINEAR || mode == InterpolationMode::LINEAR_CENTROID;
    valid &= mode >= InterpolationMode::FLAT && mode <= InterpolationMode::LINEAR_CENTROID;
  };

  for (u32 index : inputs) {
    const Declaration input = inputs[index];
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      const DeclarationKind kind = input.kinds[channel];
      if (!hasChannel(input.mask, channel) || kind == POSITION || kind == FRONT_FACING) continue;
      classify(input.mode == InterpolationMode::SHADE_MODE ? pixelShadeMode(api, kind, channel) : input.mode);
    }
  }
  if (key.fog.readsInput()) classify(api.fogShadeMode);

  // Flat inputs set neither flag, so a program with nothing else gets LINEAR. A perspective
  // texture coordinate beside a linear colour gives BOTH, and without the linear colour
  // PERSPECTIVE.
  key.barycentricSetup = !perspective ? BarycentricSetup::LINEAR
                         : linear     ? BarycentricSetup::BOTH
                                      : BarycentricSetup::PERSPECTIVE;
  return valid ? STATUS_OK : STATUS_INVALID;
}

// The modes of the kinds that the program does not shade stay as they are.
void setShadeModes(const ApiState& api, const FragmentTokenProgram& program, ShadeModes& modes) {
  if (program.hasShadedColorInputs()) modes.color = api.colorShadeMode;
  if (program.hasShadedFogInputs()) modes.fog = api.fogShadeMode;
  if (program.hasShadedTexCoordInputs()) modes.texCoord = api.texCoordShadeMode;
}

// The position is set up whether or not the program reads it.
u32 inputSlotsOf(const FragmentTokenProgram& program, const PsKernelKey& key) {
  // Five declared inputs without a position, plus one clip set, make 5 + 1 + 1 = 7 slots. If one
  // of the five is the position, they make 6.
  return program.getInputSet().getUsedCount() + key.clipSetCount + (program.hasPositionInput() ? 0 : 1);
}

Status describeInputs(const RenderContextP3467& context, const ApiState& api, const FragmentTokenProgram& program,
                      PsKernelKey& key) {
  constexpr u32 BARYCENTRIC_SLOTS = 2;
  const u32 slots = inputSlotsOf(program, key);
  if (slots > MAX_KEY_PIXEL_INPUTS) return STATUS_INVALID;
  // Choosing a setup takes the extra setup row and two more slots, and the sum must stay below the
  // limit: reaching it exactly is already too much. Otherwise the key keeps its default setup.
  if (!context.limits().kernel.extraSetupRow || slots + BARYCENTRIC_SLOTS >= MAX_KEY_PIXEL_INPUTS) return STATUS_OK;
  return chooseBarycentricSetup(api, program.getInputSet(), key);
}

}  // namespace

template <PixelDraw DRAW>
void buildPixelStateKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key) {
  const StateShadow& shadow = context.currentShadow();
  // The least draw's program need not be the bound one, so its caller sets the name.
  if constexpr (DRAW == PixelDraw::CURRENT) key.programId = shadow.pixelShader;
  setShadeModes(shadow.api, program, key.shadeModes);
  if constexpr (DRAW == PixelDraw::LEAST) return;
  key.samplers = describeSamplers(context, program);
  key.fog = fogKeyOf(context, program);
  // Fog that reads an input is interpolated by the fog shade mode even where the program shades no
  // fog input itself, in which case setShadeModes left that mode alone.
  if (key.fog.readsInput()) key.shadeModes.fog = shadow.api.fogShadeMode;
  key.replicatesColor = context.effectiveTopology() == Topology::RECTANGLE_LIST_TILED;
}

// The header only declares the template, so both forms are instantiated here for the callers in
// other source files.
template void buildPixelStateKey<PixelDraw::CURRENT>(const RenderContext&, const FragmentTokenProgram&,
                                                     PixelStateKeyP8&);
template void buildPixelStateKey<PixelDraw::LEAST>(const RenderContext&, const FragmentTokenProgram&, PixelStateKeyP8&);

namespace {

template <PixelDraw DRAW>
Status buildPixelKey(const RenderContextP3467& context, const FragmentTokenProgram& program, PsKernelKey& key) {
  // The order matters: describeInputs comes last because it counts the clip sets and checks
  // whether fog reads an input. The least draw has no clip sets, as its program is not yet paired
  // with a vertex side.
  buildPixelStateKey<DRAW>(context, program, key);
  describeDepth<DRAW>(context, program, key);
  describeColorWrites<DRAW>(context, program, key);
  if constexpr (DRAW == PixelDraw::CURRENT) describeClipDistances(context, key);
  return describeInputs(context, context.shadow().api, program, key);
}

}  // namespace

FogKey fogKeyOf(const RenderContext& context, const FragmentTokenProgram& program) {
  const ApiState& api = context.currentShadow().api;
  FogKey fog;
  if (!api.fog.enable) return fog;
  fog.enabled = true;
  fog.mode = api.fog.mode;
  // Without a mode the source has no effect and stays at its default, so that it does not split
  // the keys.
  if (api.fog.mode != FogMode::NONE) fog.source = api.fog.source;
  if (!fog.readsInput()) return fog;

  // A factor that is declared nowhere is taken from w of the secondary colour. A missing coordinate turns fog off.
  const std::optional<u8> channel = api.fog.mode == FogMode::NONE
                                        ? findFogChannel(context, program, FOG_FACTOR).value_or(CHANNEL_W)
                                        : findFogChannel(context, program, FOG_COORDINATE);
  // Only a missing coordinate gets here, because the factor has already fallen back to w.
  if (!channel) {
    fog.enabled = false;
    return fog;
  }
  // The fog value goes to the first input that the program leaves free: with 0, 1 and 2 taken,
  // that is 3. An index past the key's limit becomes 0.
  const u32 unusedInput = program.getInputSet().findFirstUnused();
  fog.inputIndex = static_cast<u8>(unusedInput < MAX_KEY_PIXEL_INPUTS ? unusedInput : 0);
  fog.component = *channel;
  return fog;
}

PixelConditions pixelConditions(const RenderContext& context, const FragmentTokenProgram& program) {
  const ApiState& api = context.currentShadow().api;
  // On a chip with this restriction, discards and computed depth are treated as absent, whatever
  // the program contains. Alpha test and chroma key kills are not included here; describeDepth
  // adds them.
  const bool allowed = !context.features().has(Feature::NO_PIXEL_KILL_OR_DEPTH);
  return {.kills = allowed && program.usesDiscard(),
          .computesDepth = allowed && program.writesDepth(),
          .depthWrite = api.depthWriteEnable,
          .depthTest = api.depthTestEnable,
          .stencilWrite = api.stencilWriteEnable,
          .stencilTest = api.stencilTestEnable,
          .earlyDepthTest = api.earlyDepthTestEnable};
}

// A draw builds it whenever the pixel side changes, so every step of the builder is inlined into it.
[[gnu::flatten]] Status buildPsKernelKey(const RenderContextP3467& context, PsKernelKey& key) {
  const FragmentTokenProgram* program = context.boundPixelShader();
  if (!program) return STATUS_INVALID;
  return buildPixelKey<PixelDraw::CURRENT>(context, *program, key);
}

Status buildLeastPixelKey(const RenderContextP3467& context, u32 shader, const FragmentTokenProgram& program,
                          PsKernelKey& key, ProgramExcess& excess) {
  key.programId = shader;
  const Status status = buildPixelKey<PixelDraw::LEAST>(context, program, key);
  // The slots are counted again because STATUS_INVALID can also come from an interpolation mode
  // outside the valid range. In that case `excess` stays NONE, and only a count above the limit
  // blames the inputs.
  excess = inputSlotsOf(program, key) > MAX_KEY_PIXEL_INPUTS ? ProgramExcess::PIXEL_INPUTS : ProgramExcess::NONE;
  return status;
}

}  // namespace norl3d
