// The depth-buffer packet, and the fields of the clip, setup and colour-calculator units that several values decide.

#include <algorithm>
#include <bit>
#include <optional>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using Scissor = SfViewportEntry::Scissor;
constexpr Scissor EMPTY_SCISSOR{.x0 = 1, .y0 = 1, .x1 = 0, .y1 = 0};

Scissor scissorOf(const Viewport& viewport, const PixelRect* box) {
  const std::optional<PixelRect> rect = scissorWithinViewport(viewport, box);
  if (!rect) return EMPTY_SCISSOR;
  return {static_cast<u16>(rect->x0), static_cast<u16>(rect->y0), static_cast<u16>(rect->x1),
          static_cast<u16>(rect->y1)};
}

// The first target that the program writes and for which `matches` holds.
template <typename Predicate>
std::optional<u32> findWrittenTarget(const FragmentTokenProgram* program, Predicate matches) {
  for (u32 output = 0; program && output < FragmentTokenProgram::OUTPUT_CAPACITY; ++output) {
    if (!program->isColorOutput(output)) continue;
    const u32 target = program->getOutputTarget(output);
    if (target < MAX_RENDER_TARGETS && matches(target)) return target;
  }
  return std::nullopt;
}

// Blending, a logic operation and a partial write mask all make the chip read a target before it writes it.
bool readsColor(const HwStateShadow& shadow, const FragmentTokenProgram* program) {
  const UnitWords& words = shadow.units[HwUnit::COLOR_CALC];
  const auto isPartial = [&](u32 target) {
    const ColorWriteMask mask = shadow.api.colorWriteMasks[target];
    return mask.any() && !mask.all();
  };
  return cc::BLEND_ENABLE.get(words) || cc::LOGIC_OP_ENABLE.get(words) || findWrittenTarget(program, isPartial);
}

bool readsDepth(const UnitWords& words) { return cc::DEPTH_TEST.get(words) || cc::STENCIL_TEST.get(words); }

bool isSecondSource(u32 factorCode) {
  using enum BlendFactor;
  return factorCode == hardwareCode(SOURCE1_COLOR) || factorCode == hardwareCode(ONE_MINUS_SOURCE1_COLOR) ||
         factorCode == hardwareCode(SOURCE1_ALPHA) || factorCode == hardwareCode(ONE_MINUS_SOURCE1_ALPHA);
}

}  // namespace

Status RenderContextP3467::emitDepthBuffer() {
  HwStateShadow& s = shadow();
  PacketWords<6> words = baseShadow().packets.depthBuffer;

  if (const ResourceView* view = findView(s.depthStencilView)) {
    if (!describeDepthView(words, *view)) return STATUS_INVALID;
    if (view->kind() != ResourceKind::CUBE_TEXTURE) {
      depth_buffer::TARGET_SLICES.set(words, depth_buffer::DEPTH.get(words));
      depth_buffer::FIRST_SLICE.set(words, view->surface().firstSlice);
    }
    if (addressed_) {
      describeDepthMemory(words, *view);
      if (view->kind() == ResourceKind::TEXTURE)
        depth_buffer::MIP_LAYOUT.set(words, view->resource()->layout().textureFlag == 1);
      depth_buffer::TILED.set(words, view->resource()->isTiled());
      depth_buffer::TILE_WALK_Y.set(words, view->resource()->layout().tiling == Tiling::TILED_Y);
    }
    for (Field offset : {depth_buffer::OFFSET_X, depth_buffer::OFFSET_Y})
      offset.set(words, offset.get(s.packets.depthBuffer));
    if (platformId() == PlatformId::P3)
      depth_buffer::IGNORES_DRAWING_ORIGIN_P3.set(words, !s.depthFollowsDrawingOrigin);
  }
  s.packets.depthBuffer = words;
  s.dirtyPackets |= Packet::DEPTH_BUFFER;
  return STATUS_OK;
}

// The chip's scissor is always on. An empty one stops a draw that has nothing to do with its pixels.
void RenderContextP3467::emitScissorRects() {
  HwStateShadow& s = shadow();
  const bool active = isPixelPipelineActive();
  updateUnit(HwUnit::SF, sf::SCISSOR_ENABLE, true);
  for (u32 i = 0; i < MAX_VIEWPORTS; ++i) {
    const PixelRect* box = s.api.scissorEnable ? &s.api.scissorBoxes[i] : nullptr;
    if (update(s.sfViewportEntries[i].scissor, active ? scissorOf(s.api.viewportRects[i], box) : EMPTY_SCISSOR)) {
      s.scissorChangeBits |= 1u << i;
    }
  }
}

void RenderContextP3467::emitClipViewports() {
  HwStateShadow& s = shadow();
  const bool xyTestBroken = features().has(Feature::NO_XY_CLIP_FOR_STRIPS) && isTriangleStrip(s.primitiveTopology);
  updateUnit(HwUnit::CLIP, clip::VIEWPORT_XY_TEST, s.api.viewportXyClipEnable && !xyTestBroken);

  const PixelRect& box = s.api.scissorBoxes[0];
  for (u32 i = 0; i < MAX_VIEWPORTS; ++i) {
    if (!s.api.guardBandEnable) {
      s.clipRects[i] = s.clipViewportEntries[i] = GuardBand{};
      continue;
    }
    const GuardBand& band = s.api.guardBandRects[i];
    s.clipRects[i] = normalizeGuardBand(band, box);
    s.clipViewportEntries[i] = s.api.positionSpace == PositionSpace::SCREEN ? band : s.clipRects[i];
  }
}

void RenderContextP3467::emitPointWidthSource() {
  shadow().pointWidthFromState = !vertexSuppliesPointSize();
  updateUnit(HwUnit::SF, sf::POINT_WIDTH_FROM_STATE, shadow().pointWidthFromState);
}

void RenderContextP3467::emitColorCalcState() {
  HwStateShadow& s = shadow();
  const FragmentTokenProgram* program = boundPixelShader();
  s.chromaKeyKills = program && !features().has(Feature::NO_PIXEL_KILL_OR_DEPTH) && usesChromaKeyKill(*program);
  emitBlendState(program);
  emitAlphaTest(program);
  updateUnit(HwUnit::COLOR_CALC, cc::DEPTH_TEST, s.api.depthTestEnable);
  updateUnit(HwUnit::COLOR_CALC, cc::DEPTH_FUNCTION, s.api.depthFunction);
  if (features().has(Feature::FLUSH_ON_READ_BACK_ENABLE) && startsReadingTargets(program))
    s.renderCacheFlushPending = true;
}

// The unit blends when any target does; each target's surface then says whether it takes part.
void RenderContextP3467::emitBlendState(const FragmentTokenProgram* program) {
  const bool blends = findWrittenTarget(program, [&](u32 target) { return api().blendEnables[target]; }).has_value();
  bool separate = api().separateAlphaBlend;
  ApiState::Blend alpha = api().alphaBlend;
  // The saturating factor is one for alpha, which these chips get wrong.
  if (blends && features().has(Feature::FIX_ALPHA_BLEND_FACTORS)) {
    if (!separate) alpha = api().colorBlend;
    for (BlendFactor* factor : {&alpha.source, &alpha.dest}) {
      if (*factor != BlendFactor::SOURCE_ALPHA_SATURATE) continue;
      *factor = BlendFactor::ONE;
      separate = true;
    }
  }
  updateUnit(HwUnit::COLOR_CALC, cc::BLEND_ENABLE, blends);
  updateUnit(HwUnit::COLOR_CALC, cc::SEPARATE_ALPHA_BLEND, separate);
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_BLEND_FUNCTION, alpha.function);
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_SOURCE_FACTOR, hardwareCode(alpha.source));
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_DEST_FACTOR, hardwareCode(alpha.dest));
}

// The test is in floats where the target stores them, or where the colour is not held to [0, 1], which a byte cannot
// stand for. The unit compares floats only where the target's format selects that mode, and a byte's reference is
// rounded, as the fragment's alpha is; elsewhere the kernel tests alpha, and the unit lets everything pass. The format
// selects the unit's blend mode as well. Where the unit holds the colour that it takes in to [0, 1], it tests the alpha
// so held, and the kernel does the same; the reference is held alike.
void RenderContextP3467::emitAlphaTest(const FragmentTokenProgram* program) {
  HwStateShadow& s = shadow();
  const auto target = findWrittenTarget(program, [&](u32 index) { return isBound(s.renderTargets[index]); });
  const SurfaceFormat format = target ? findView(s.renderTargets[*target])->format() : SurfaceFormat::UNKNOWN;
  const bool unitComparesFloats = target && formatCaps(format).has(FormatCap::FLOAT_ALPHA_TEST);
  // It decides the kernel, and the format of the reference in its constants; bytes while the test is off.
  using enum AlphaPrecision;
  AlphaPrecision precision = BYTES;
  float reference = s.api.alphaReference;
  if (s.api.alphaTestEnable && target) {
    const bool clamps = clampsTakenColor();
    if (unitComparesFloats || storesFloats(format) || !clamps) [[unlikely]] {
      precision = unitComparesFloats ? FLOATS : FLOATS_BEYOND_UNIT;
      setApi(s.alphaTestClamps, clamps, ApiChange::ALPHA_FUNCTION);
      if (clamps) reference = std::clamp(reference, 0.0f, 1.0f);
    }
  }
  setApi(s.alphaTestPrecision, precision, ApiChange::ALPHA_FUNCTION);
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_TEST_IS_FLOAT, unitComparesFloats);
  // A byte is held to [0, 1] in any case, and so is its reference.
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_REFERENCE,
             unitComparesFloats ? std::bit_cast<u32>(reference) : toNearestByte(std::min(reference, 1.0f)));
  const bool unitTests = program && s.api.alphaTestEnable && !kernelTestsEnabledAlpha();
  updateUnit(HwUnit::COLOR_CALC, cc::ALPHA_FUNCTION, unitTests ? s.api.alphaFunction : CompareFunction::ALWAYS);
}

// The clamp before blending is on, to [0, 1].
bool RenderContextP3467::clampsTakenColor() const {
  constexpr u32 FIELDS = cc::PRE_BLEND_CLAMP.mask() | cc::CLAMP_RANGE.mask();
  constexpr u32 CLAMPED = cc::PRE_BLEND_CLAMP.mask() | cc::CLAMP_RANGE.encode(ColorClampRange::UNSIGNED_NORMALIZED);
  static_assert(cc::PRE_BLEND_CLAMP.dword == cc::CLAMP_RANGE.dword);
  return (shadow().units[HwUnit::COLOR_CALC][cc::CLAMP_RANGE.dword] & FIELDS) == CLAMPED;
}

bool RenderContextP3467::kernelTestsEnabledAlpha() const {
  const FragmentTokenProgram* program = boundPixelShader();
  return program && (usesDualSourceBlend() || program->getColorOutputCount() > 1 ||
                     shadow().alphaTestPrecision == AlphaPrecision::FLOATS_BEYOND_UNIT);
}

bool RenderContextP3467::startsReadingTargets(const FragmentTokenProgram* program) const {
  const UnitWords& before = emittedShadow().units[HwUnit::COLOR_CALC];
  const bool onlyWroteDepth = cc::DEPTH_WRITE.get(before) && !readsDepth(before);
  return (readsColor(shadow(), program) && !readsColor(emittedShadow(), program)) ||
         (onlyWroteDepth && readsDepth(shadow().units[HwUnit::COLOR_CALC]));
}

bool RenderContextP3467::usesDualSourceBlend() const {
  const UnitWords& words = shadow().units[HwUnit::COLOR_CALC];
  if (!cc::BLEND_ENABLE.get(words)) return false;
  if (isSecondSource(cc::SOURCE_FACTOR.get(words)) || isSecondSource(cc::DEST_FACTOR.get(words))) return true;
  return cc::SEPARATE_ALPHA_BLEND.get(words) &&
         (isSecondSource(cc::ALPHA_SOURCE_FACTOR.get(words)) || isSecondSource(cc::ALPHA_DEST_FACTOR.get(words)));
}

void RenderContextP3467::syncUnitEnableBits() {
  const StatisticsUnits counted = api().countedUnits();
  updatePacket(Packet::STATISTICS, packets().statistics, packet::FETCH_STATISTICS,
               counted.has(StatisticsUnit::VERTEX_FETCH));
  updateUnit(HwUnit::VS, unit::STATISTICS, counted.has(StatisticsUnit::VERTEX_SHADER));
  updateUnit(HwUnit::GS, unit::STATISTICS, counted.has(StatisticsUnit::GEOMETRY_SHADER));
  if (isP7()) {
    updateUnit(HwUnit::GS, gs::OUTPUT_STATISTICS_P7, counted.has(StatisticsUnit::GEOMETRY_OUTPUT));
  } else {
    updateUnit(HwUnit::CLIP, clip::GS_OUTPUT_STATISTICS, counted.has(StatisticsUnit::GEOMETRY_SHADER));
  }
  updateUnit(HwUnit::CLIP, unit::STATISTICS, counted.has(StatisticsUnit::CLIP_AND_SETUP));
  updateUnit(HwUnit::SF, unit::STATISTICS, counted.has(StatisticsUnit::CLIP_AND_SETUP));
  updateUnit(HwUnit::PS, ps::STATISTICS, counted.has(StatisticsUnit::PIXEL_SHADER));
  updateUnit(HwUnit::COLOR_CALC, cc::STATISTICS, counted.has(StatisticsUnit::COLOR_CALC));
}

}  // namespace norl3d
