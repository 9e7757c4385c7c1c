// Platform 8's validation: its order, and the steps that concern the targets and the records in the heaps.

#include <algorithm>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/state/p8/kernel_states_p8.h"
#include "norl3d/state/p8/stage_binder_p8.h"
#include "norl3d/state/p8/state_object_manager_p8.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

using namespace p8;

Status RenderContextP8::buildLeastPixelKernel(Handle handle, ProgramExcess& excess) {
  return getStateManager().buildLeastPixelKernel(handle, excess);
}

Status RenderContextP8::validateAndEmit() {
  if (!isValid(shadow().primitiveTopology) || !isValid(effectiveTopology())) return STATUS_INVALID;
  RETURN_IF_FAILED(emitVertexElements());
  RETURN_IF_FAILED(emitVertexBuffers());
  RETURN_IF_FAILED(emitIndexBuffer());
  RETURN_IF_FAILED(emitDepthBuffer());
  emitAttributeSetup();
  emitClipState();
  emitMultisampleState();
  computeClipViewports();
  computeScissor();
  RETURN_IF_FAILED(updateIndirectImages());
  RETURN_IF_FAILED(emitStateObjects());

  getStateManager().programVertexStage();
  updatePixelUnit();
  emitUrbPartition();
  shadow().viewportsChanged = false;
  return STATUS_OK;
}

Status RenderContextP8::emitDepthBuffer() {
  const std::span<u32> packet = image(PacketP8::DEPTH_BUFFER);
  PacketWords<7> words;
  std::ranges::copy(baseShadow().packets[PacketP8::DEPTH_BUFFER], words.begin());

  if (const ResourceView* view = findView(shadow().depthStencilView)) {
    if (!describeDepthView(words, *view)) return STATUS_INVALID;
    describeDepthMemory(words, *view);
    // An untiled buffer keeps the tile walk of the reset image.
    const Tiling tiling = view->resource()->layout().tiling;
    depth_buffer::TILED.set(words, tiling != Tiling::LINEAR);
    if (tiling != Tiling::LINEAR) depth_buffer::TILE_WALK_Y.set(words, tiling == Tiling::TILED_Y);
    for (Field offset : {depth_buffer::OFFSET_X, depth_buffer::OFFSET_Y}) offset.set(words, offset.get(packet));
  }
  std::ranges::copy(words, packet.begin());
  shadow().dirtyPackets |= PacketP8::DEPTH_BUFFER;
  return STATUS_OK;
}

const ResourceView* RenderContextP8::findWrittenColorTarget() const {
  const FragmentTokenProgram* program = boundPixelShader();
  for (u32 output = 0; program && output < FragmentTokenProgram::OUTPUT_CAPACITY; ++output) {
    const u32 target = program->getOutputTarget(output);
    if (!program->isColorOutput(output) || target >= MAX_RENDER_TARGETS) continue;
    if (const ResourceView* view = findView(shadow().renderTargets[target])) return view;
  }
  return nullptr;
}

// The first colour target that the draw writes, or else the depth buffer.
const ResourceView* RenderContextP8::findSampledTarget() const {
  const ResourceView* view = findWrittenColorTarget();
  return view ? view : findView(shadow().depthStencilView);
}

void RenderContextP8::emitMultisampleState() {
  constexpr u32 MULTISAMPLE_COUNT = 4;
  constexpr u32 OFFSETS_BY_LAYOUT[] = {0xAE2AE662, 0x88888888};  // a rotated grid; all at the centre

  const ResourceView* view = findSampledTarget();
  SurfaceLayout layout;
  if (view && (view->kind() == ResourceKind::TEXTURE || view->kind() == ResourceKind::CUBE_TEXTURE)) {
    layout = view->resource()->layout();
    shadow().renderTargetSampleCount = layout.sampleCount;
  }
  set(multisample::COUNT, layout.sampleCount == 1 ? 0 : std::countr_zero(MULTISAMPLE_COUNT));
  if (layout.sampleCount == MULTISAMPLE_COUNT && layout.sampleLayout < std::size(OFFSETS_BY_LAYOUT))
    set(multisample::OFFSETS, OFFSETS_BY_LAYOUT[layout.sampleLayout]);
}

void RenderContextP8::computeClipViewports() {
  GuardBand band;
  if (get(clip::GUARD_BAND_TEST)) {
    band = api().guardBandRects[0];
    if (!get(clip::SCREEN_SPACE_POSITIONS)) band = normalizeGuardBand(band, api().scissorBoxes[0]);
  }
  shadow().viewportsChanged |= update(shadow().indirect.clipViewport, band);
}

// The clipper leaves to the guard band what lies beside the viewport, and the setup unit has no viewport of its own to
// hold the pixels in, so the scissor that it keeps to is the viewport's within the box. Corners (1, 1) and (0, 0) leave
// no pixel.
void RenderContextP8::computeScissor() {
  const std::optional<PixelRect> rect = scissorWithinViewport(api().viewportRects[0], &api().scissorBoxes[0]);
  shadow().indirect.scissor = rect ? std::array{packPoint(rect->x0, rect->y0), packPoint(rect->x1, rect->y1)}
                                   : std::array{packPoint(1, 1), packPoint(0, 0)};
}

const BlendDescription* RenderContextP8::effectiveBlend() const {
  if (!isBound(shadow().blendState)) return &shadow().blendDescription;
  const BlendStateObject* state = findBlendState(shadow().blendState);
  return state ? &state->description : nullptr;
}

const DepthStencilDescription* RenderContextP8::effectiveDepthStencil() const {
  if (!isBound(shadow().depthStencilState)) return &shadow().depthStencilDescription;
  const DepthStencilStateObject* state = findDepthStencilState(shadow().depthStencilState);
  return state ? &state->description : nullptr;
}

// The alpha test compares floats over a target that stores them, which the colour calculator's record says by the
// format of its reference. The unit holds the colour that it takes in to the first target's range; where that is [0,
// 1], the reference is held alike.
Status RenderContextP8::updateIndirectImages() {
  const BlendDescription* blend = effectiveBlend();
  if (!blend || !effectiveDepthStencil()) return STATUS_INVALID;
  shadow().indirect.blend = buildBlendWords(*blend);
  shadow().indirect.depthStencil = buildDepthStencilWords(*effectiveDepthStencil());
  const ResourceView* target = findWrittenColorTarget();
  const bool comparesFloats = target && storesFloats(target->format());
  const float reference = api().alphaReference;
  const bool clamps = blend->targets[0].clampRange == ColorClampRange::UNSIGNED_NORMALIZED;
  using enum ColorCalcState::AlphaFormat;
  setColorCalcReferenceValue(clamps ? std::clamp(reference, 0.0f, 1.0f) : reference, comparesFloats ? FLOAT : BYTE);
  return STATUS_OK;
}

// Any step may take heap space from what an earlier one has placed. It then fails, and all of them run again.
Status RenderContextP8::emitStateObjects() {
  StateObjectManagerP8& manager = getStateManager();
  StageBinderP8& binder = getStageBinder();
  RETURN_IF_FAILED(manager.validateStages());
  RETURN_IF_FAILED(binder.uploadDrawState());
  manager.stampInUseHeapBlocks();
  manager.markStatesInUse();
  binder.retainForBatch();
  return STATUS_OK;
}

// The depth test must wait for whatever can take a pixel away.
void RenderContextP8::updatePixelUnit() {
  getStateManager().programPixelStage();
  const FragmentTokenProgram* program = boundPixelShader();
  const BlendDescription& description = *effectiveBlend();
  set(ps::KILLS_PIXELS, (program && (program->usesDiscard() || usesChromaKeyKill(*program))) ||
                            description.targets[0].alphaTestEnable || description.alphaToCoverageEnable);
  set(ps::MULTISAMPLED_TARGET, shadow().renderTargetSampleCount != 1);
}

}  // namespace norl3d
