/*
 * Builds a table of 32-bit heap offsets for one hardware unit, with a separately uploaded surface
 * state behind each offset that is filled in. The build first allocates and zeroes the table, then
 * goes through the bound program, the render targets and the stream-output state, whose slots
 * become table indexes through the kernel's own bindings. All of these paths end in one function
 * that uploads a state and stores its offset, so entries_ must point at the table before any of
 * them runs. A failure at any step ends the build and is passed to the caller.
 */
#include "norl3d/state/binder/binding_table_builder.h"

#include <algorithm>
#include <cstring>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/objects/unit_state.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

BindingTableBuilder::BindingTableBuilder(const RenderContextP3467& context, LinearUploadBuffer& space, HwUnit unit,
                                         const UnitFacts& kernel)
    : context_(context), shadow_(context.shadow()), space_(space), unit_(unit), kernel_(kernel) {}

// heapOffset is written on success alone; after a failure it still holds what the caller had in
// it.
Status BindingTableBuilder::build(Handle auxScratchView, u32& heapOffset) {
  const u32 bytes = kernel_.bindingTableEntryCount * sizeof(u32);
  UploadSpace table;
  RETURN_IF_FAILED(space_.allocate(bytes, context_.limits().bindingTableAlignment, table));
  entries_ = table.cpuAddress;
  // An entry that nothing fills keeps offset 0. The skips further down, for invalid handles for
  // example, rely on this.
  std::memset(entries_, 0, bytes);

  const auto& requests = shadow_.extraSurfaceFlags;
  if (std::find(requests.begin(), requests.end(), true) != requests.end())
    RETURN_IF_FAILED(bindView(kernel_.extraSurfaceIndex, auxScratchView));

  const std::optional<ShaderStage> stage = shaderStageOf(unit_);
  if (const TokenProgram* program = stage ? boundProgram(context_, *stage) : nullptr) {
    RETURN_IF_FAILED(bindProgramSurfaces(*stage, *program));
    if (unit_ == HwUnit::PS) RETURN_IF_FAILED(bindRenderTargets(static_cast<const FragmentTokenProgram&>(*program)));
  }
  // This stands outside the branch above, so the stream-output surfaces are bound even when the
  // stage has no program.
  if (unit_ == HwUnit::GS) RETURN_IF_FAILED(bindGeometrySurfaces());
  heapOffset = table.heapOffset;
  return STATUS_OK;
}

Status BindingTableBuilder::bindProgramSurfaces(ShaderStage stage, const TokenProgram& program) {
  for (u32 slot : program.getResourceSet())
    RETURN_IF_FAILED(bindView(kernel_.bindings.bindingIndex(slot), shadow_.shaderViews[stage][slot]));
  for (u32 slot : program.getConstantBufferSet()) {
    RETURN_IF_FAILED(bindView(kernel_.bindings.constantBufferIndex(slot), shadow_.constantBuffers[stage][slot]));
  }
  return STATUS_OK;
}

// With dual-source blending, the other colour goes to the blender and not to a target. A kernel without a colour
// still writes to its first target, which delivers the depth and ends the thread: a null one, so that no colour buffer
// takes what its message leaves in the colour's place.
Status BindingTableBuilder::bindRenderTargets(const FragmentTokenProgram& program) {
  const u32 targetLimit = context_.usesDualSourceBlend() ? 1 : MAX_RENDER_TARGETS;
  u32 colorIndex = 0;
  for (u32 output = 0; output < program.getOutputSet().getExtent(); ++output) {
    if (!program.isColorOutput(output)) continue;
    // The index counts colour outputs, whether or not they get a surface. With dual-source
    // blending and two colour outputs for targets 0 and 1, the first fills colour index 0, while
    // the second takes index 1 and leaves that entry at zero.
    const u32 index = kernel_.bindings.renderTargetIndex(colorIndex++);
    if (program.getOutputTarget(output) < targetLimit)
      RETURN_IF_FAILED(bindRenderTargetSurface(index, program.getOutputTarget(output)));
  }
  // Outputs left without a surface were counted too, so this is for programs with no colour output
  // at all.
  if (colorIndex == 0) return bindNullTarget(kernel_.bindings.renderTargetIndex(0));
  return STATUS_OK;
}

Status BindingTableBuilder::bindRenderTargetSurface(u32 index, u32 target) {
  const Handle handle = shadow_.renderTargets[target];
  if (handle == INVALID_HANDLE) return STATUS_OK;
  if (handle == NO_HANDLE) return bindNullTarget(index);
  SurfaceState surface = context_.buildSurfaceState(context_.findView(handle), true);
  if (shadow_.api.colorWriteEnable) {
    surface.setSurfaceWriteMask(shadow_.api.colorWriteMasks[target]);
    surface.setSurfaceBlendEnable(shadow_.api.blendEnables[target]);
  } else {
    // With colour writes off, the surface itself is taken away and the masks of the single targets
    // are not consulted.
    surface.setSurfaceType(SurfaceType::NONE);
  }
  return bindSurface(index, surface);
}

// The chip wants a null target to be as large as the depth buffer beside it.
Status BindingTableBuilder::bindNullTarget(u32 index) {
  SurfaceState surface = context_.buildSurfaceState(nullptr, true);
  // Without a depth view, the null surface keeps the size that buildSurfaceState gave it. A depth
  // view on a volume texture, or on something that is not a surface, fails the whole build.
  if (const ResourceView* depth = context_.findView(shadow_.depthStencilView)) {
    if (!isSurfaceKind(depth->kind()) || depth->kind() == ResourceKind::VOLUME_TEXTURE) return STATUS_INVALID;
    const SurfaceRange& range = depth->surface();
    // Mips 2 to 5 count as 5 - 2 + 1 = 4.
    surface.setSurfaceSize(range.width, range.height, range.lastMip - range.firstMip + 1, range.firstSlice);
  }
  return bindSurface(index, surface);
}

Status BindingTableBuilder::bindGeometrySurfaces() {
  const FeatureWords& features = context_.features();
  const StreamOutputDeclaration* declaration = context_.findStreamOutputDeclaration(shadow_.streamOutputDeclaration);
  if ((declaration || features.has(Feature::GS_COUNTS_PRIMITIVES)) && isBound(shadow_.streamOutputStatisticsView)) {
    RETURN_IF_FAILED(bindView(kernel_.bindings.statisticsIndex(), shadow_.streamOutputStatisticsView));
  }
  if (declaration) {
    RETURN_IF_FAILED(bindStreamOutBuffers(*declaration));
    RETURN_IF_FAILED(bindStreamOutTargets(*declaration));
  }
  const bool countsPrimitiveIds =
      features.has(Feature::GS_FINAL_SURFACE) && shadow_.primitiveTopology == Topology::LINE_STRIP_ADJACENCY;
  if (countsPrimitiveIds && isBound(shadow_.contextBufferView))
    return bindView(kernel_.bindings.primitiveIdIndex(), shadow_.contextBufferView);
  return STATUS_OK;
}

// The vertex counters of the buffers in use.
Status BindingTableBuilder::bindStreamOutBuffers(const StreamOutputDeclaration& declaration) {
  for (u32 buffer = 0; buffer < declaration.getTargetCount(); ++buffer) {
    const StreamOutputDeclaration::Entry* entry = declaration.getEntry(buffer);
    if (!entry) continue;
    const ResourceView* counters = context_.findView(shadow_.streamOutputCounters[entry->target]);
    RETURN_IF_FAILED(
        bindSurface(kernel_.bindings.streamOutIndexBufferIndex(buffer),
                    context_.buildBufferSurfaceState(counters, SurfaceFormat::R32_FLOAT, 0, sizeof(float))));
  }
  return STATUS_OK;
}

// Each entry sees its buffer as an array of its own components. In a single buffer the entries are interleaved.
Status BindingTableBuilder::bindStreamOutTargets(const StreamOutputDeclaration& declaration) {
  constexpr std::array FORMATS{SurfaceFormat::R32_FLOAT, SurfaceFormat::RG32_FLOAT, SurfaceFormat::RGB32_FLOAT,
                               SurfaceFormat::RGBA32_FLOAT};
  const bool interleaved = declaration.usesOnlyTargetZero();
  u32 offsetInVertex = 0;
  u32 registerEntries = 0;
  for (u32 i = 0; i < declaration.getEntryCount(); ++i) {
    const StreamOutputDeclaration::Entry& entry = *declaration.getEntry(i);
    // The running offset moves on before any entry is skipped, so gaps keep their room.
    // Interleaved entries of 12, 4 and 8 bytes start at 0, 12 and 16; with separate buffers each
    // starts at 0.
    const u32 offset = std::exchange(offsetInVertex, interleaved ? offsetInVertex + entry.getByteSize() : 0);
    if (!entry.isSet || !entry.hasRegister()) continue;

    // Counted before the checks below, so that an entry without a buffer still uses up its index
    // and the later ones do not shift.
    const u32 index = kernel_.bindings.streamOutEntryIndex(registerEntries++);
    const Handle handle = shadow_.streamOutputTargets[entry.target];
    const u32 stride = interleaved ? declaration.getStride() : entry.getByteSize();
    // An empty mask must stop here, since FORMATS is indexed by the channel count less one: three
    // channels read element 2, RGB32_FLOAT.
    if (handle == INVALID_HANDLE || entry.componentMask == 0 || stride == 0) continue;

    const ResourceView* view = context_.findView(handle);
    u32 start = shadow_.streamOutputOffsets[entry.target];
    // Appending starts from the position recorded in the resource, or from 0 when there is no
    // resource.
    if (start == STREAM_OUTPUT_APPEND) start = view && view->resource() ? view->resource()->streamOutput.start : 0;
    RETURN_IF_FAILED(
        bindSurface(index, context_.buildBufferSurfaceState(view, FORMATS[channelCount(entry.componentMask) - 1],
                                                            start + offset, stride)));
  }
  return STATUS_OK;
}

Status BindingTableBuilder::bindView(u32 index, Handle view) {
  return view == INVALID_HANDLE ? STATUS_OK
                                : bindSurface(index, context_.buildSurfaceState(context_.findView(view), false));
}

// A surface for which the kernel has no entry is one that it never addresses.
Status BindingTableBuilder::bindSurface(u32 index, const SurfaceState& surface) {
  // Tested before allocating, so a surface without an entry takes no upload space, and the write
  // below stays inside the table.
  if (index >= kernel_.bindingTableEntryCount) return STATUS_OK;
  UploadSpace placed;
  RETURN_IF_FAILED(space_.allocate(sizeof surface.words, context_.limits().surfaceStateAlignment, placed,
                                   LinearUploadBuffer::WhenFull::RETIRE));
  std::memcpy(placed.cpuAddress, surface.words.data(), sizeof surface.words);
  // The table stores heap offsets, not CPU addresses; index 3 lands at byte 12.
  std::memcpy(entries_ + index * sizeof(u32), &placed.heapOffset, sizeof(u32));
  return STATUS_OK;
}

}  // namespace norl3d
