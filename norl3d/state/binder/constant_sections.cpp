/*
 * Fills the constant section that a unit's kernel reads, as a run of groups of eight 32-bit words.
 * For the shader stages and SF, a writer holds the kernel's window of groups: values are numbered
 * from group 0 of the stage, and what falls outside the window is dropped. The clip unit has a
 * layout of its own, and the colour calculator gets nothing. The geometry section is the one that
 * can fail, because its stream-output capacities may have to be worked out from counters in a
 * buffer.
 */
#include "norl3d/state/binder/constant_sections.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {
namespace {

// The kernels have a base-2 exponential only.
constexpr float LN_2 = std::bit_cast<float>(0x3F317217u);
constexpr float ROOT_OF_LN_2 = std::bit_cast<float>(0x3F55224Cu);

// Values left out of the braces are zero, so a short list still fills all eight words.
ConstantGroup groupOf(const std::array<float, 8>& values) { return std::bit_cast<ConstantGroup>(values); }

// Of a stage's groups, the driver's own come first, and then the application's constants two by two. The kernel reads
// one run of them.
class SectionWriter {
 public:
  SectionWriter(const UnitFacts& kernel, u8* destination)
      : destination_(destination), first_(kernel.constantGroupStart), end_(first_ + kernel.constantGroupCount) {}

  bool wants(u32 group) const { return group >= first_ && group < end_; }
  // Ask `wants` first: nothing is checked here, and a group outside the window would land outside
  // the section.
  void put(u32 group, const ConstantGroup& words) { std::memcpy(at(group), words.data(), sizeof words); }

  // Copies the part that overlaps the window. Ten constants from group 1 on fill groups 1 to 5; a
  // kernel that reads groups 3 and 4 gets from = 3 and to = 5, so two groups are copied, starting
  // at constant 4.
  void putConstants(u32 firstGroup, std::span<const Float4> constants) {
    const u32 from = std::max(first_, firstGroup);
    const u32 to = std::min(end_, firstGroup + static_cast<u32>(constants.size_bytes() / CONSTANT_GROUP_BYTES));
    if (from < to)
      std::memcpy(at(from), constants.data() + 2 * (from - firstGroup), (to - from) * CONSTANT_GROUP_BYTES);
  }

 private:
  u8* at(u32 group) const { return destination_ + (group - first_) * CONSTANT_GROUP_BYTES; }

  u8* destination_;
  u32 first_;
  u32 end_;
};

// How many more vertices fit into one stream-output buffer.
Status streamOutputCapacity(const RenderContext& context, u32 target, Resource& buffer, u32 stride, u32& capacity) {
  const StateShadow& shadow = context.currentShadow();
  StreamOutputPosition& position = buffer.streamOutput;
  u64 usedBytes = shadow.streamOutputOffsets[target];

  if (usedBytes == STREAM_OUTPUT_APPEND) {
    // With a matching stride the recorded capacity already counts vertices of the right size, and
    // no counter is read.
    if (position.stride == stride) {
      capacity = position.capacity;
      return STATUS_OK;
    }
    const ResourceView* view = context.findView(shadow.streamOutputCounters[target]);
    MappableBuffer* counters = view && view->resource() ? view->resource()->asMappable() : nullptr;
    // Leaves the capacity as the caller set it, which is zero.
    if (!counters) return STATUS_OK;
    u32 written = 0;
    RETURN_IF_FAILED(
        context.device().getResourceTracker().readLargestCounter(*counters, context.limits().sfThreads.max, written));
    // The vertices already written have the recorded stride, not the new one. From start 0, 100
    // vertices of 16 bytes use 1600 bytes; in a buffer of 4096 the remaining 2496 hold 78 vertices
    // of 32 bytes.
    usedBytes = position.start + u64{written} * position.stride;
  }
  capacity = position.capacity =
      usedBytes < buffer.sizeBytes() ? static_cast<u32>(buffer.sizeBytes() - usedBytes) / stride : 0;
  return STATUS_OK;
}

// With several buffers, each takes one entry of the declaration.
Status streamOutputCapacities(const RenderContext& context, ConstantGroup& capacities) {
  const StateShadow& shadow = context.currentShadow();
  const StreamOutputDeclaration* declaration = context.findStreamOutputDeclaration(shadow.streamOutputDeclaration);
  u32 nextEntry = 0;
  for (u32 target = 0; declaration && target < MAX_STREAM_OUTPUT_TARGETS; ++target) {
    const ResourceView* view =
        declaration->usesTarget(target) ? context.findView(shadow.streamOutputTargets[target]) : nullptr;
    Resource* buffer = view ? view->resource() : nullptr;
    if (!buffer || buffer->kind() != ResourceKind::STREAM_OUTPUT_BUFFER) continue;

    u32 stride = declaration->getStride();
    if (!declaration->usesOnlyTargetZero()) {
      const StreamOutputDeclaration::Entry* entry = declaration->getEntry(nextEntry++);
      stride = entry ? entry->getByteSize() : 0;
    }
    // A zero stride would end in a division by zero, so such a target keeps its capacity of zero.
    if (stride != 0) RETURN_IF_FAILED(streamOutputCapacity(context, target, *buffer, stride, capacities[target]));
  }
  return STATUS_OK;
}

// The viewport transforms, the guard bands two by two, and the depth offset; for one viewport or for all.
void writeClipSection(const HwStateShadow& shadow, u32 groupCount, u8* destination) {
  // A kernel with more groups than MAX_VIEWPORTS gets all viewports. Otherwise there is one: group
  // 0 holds its transform, group 1 the guard bands, and any group from 2 on the depth offset.
  const u32 viewports = groupCount > MAX_VIEWPORTS ? MAX_VIEWPORTS : 1;
  const u32 guardBandGroups = divideRoundingUp(viewports, 2u);
  for (u32 group = 0; group < groupCount; ++group, destination += CONSTANT_GROUP_BYTES) {
    ConstantGroup words;
    if (group < viewports) {
      const auto& [scale, translate] = shadow.sfViewportEntries[group].transform;
      words = groupOf({scale[0], scale[1], scale[2], 0.0f, translate[0], translate[1], translate[2], 0.0f});
    } else if (group < viewports + guardBandGroups) {
      std::memcpy(words.data(), &shadow.clipRects[2 * (group - viewports)], sizeof words);
    } else {
      words = groupOf(
          {shadow.api.depthBiasScale, shadow.api.depthBiasConstant, shadow.api.depthBiasClamp, 0.0f, -1.0f, 1.0f});
    }
    std::memcpy(destination, words.data(), sizeof words);
  }
}

ConstantGroup vertexStateGroup(const StateShadow& shadow) {
  return groupOf({shadow.pointSizeMin, shadow.pointSizeMax, shadow.api.replacementDepth});
}

// The alpha reference, as the test compares it, takes the place of the fog colour's alpha.
ConstantGroup fogAndAlphaGroup(const HwStateShadow& shadow) {
  constexpr u32 ALPHA_REFERENCE = 3;
  ConstantGroup words = fogGroup(shadow.api);
  const float reference = shadow.api.alphaReference;
  if (shadow.alphaTestPrecision == AlphaPrecision::BYTES) {
    // This word holds an integer, such as 255 for a reference of 1.0, while the other branch
    // stores the bits of a float.
    words[ALPHA_REFERENCE] = toNearestByte(std::min(reference, 1.0f));
  } else {
    words[ALPHA_REFERENCE] = bitsOf(shadow.alphaTestClamps ? std::clamp(reference, 0.0f, 1.0f) : reference);
  }
  return words;
}

}  // namespace

// A program's y at the centre of the render target's first row, and its step for each row down: a window's buffers
// keep its top row first, an application's framebuffer its lowest.
ConstantGroup windowRowsGroup(const RenderContext& context) {
  constexpr float TO_CENTRE = 0.5f;
  if (context.currentShadow().api.targetRows == RowOrder::LOWEST_FIRST) return groupOf({TO_CENTRE, 1.0f});
  // Stays 0 when no colour target is a texture. A height of 600 gives 599, so the first row reads
  // 599.5 and each row down takes 1 away, to 0.5 in the last. Of several targets, the last one
  // found decides.
  float lastRow = 0.0f;
  const FragmentTokenProgram* program = context.boundPixelShader();
  for (u32 output = 0; program && output < program->getOutputSet().getExtent(); ++output) {
    const u32 target = program->getOutputTarget(output);
    if (!program->isColorOutput(output) || target >= MAX_RENDER_TARGETS) continue;
    const ResourceView* view = context.findView(context.currentShadow().renderTargets[target]);
    if (view && isTextureKind(view->kind())) lastRow = static_cast<float>(view->surface().height - 1);
  }
  return groupOf({lastRow + TO_CENTRE, -1.0f});
}

ConstantGroup fogGroup(const ApiState& api) {
  const ApiState::Fog& fog = api.fog;
  // A base-2 exponential needs a rescaled density: e^(-dz) is 2^(-dz / ln 2), and e^(-(dz)^2) is
  // 2^(-(dz / root of ln 2)^2). A density of 0.5 becomes about 0.721 and 0.601.
  return groupOf({fog.color[0], fog.color[1], fog.color[2], fog.color[3], fog.linearCoefficients[0],
                  fog.linearCoefficients[1], fog.density / LN_2, fog.density / ROOT_OF_LN_2});
}

// The destination needs room for constantGroupCount groups. Application constants follow the
// driver's groups: from 1 for vertex and geometry, from 2 for fragment, and from 0 for SF, which
// has no driver groups.
Status writeConstantSection(const RenderContextP3467& context, HwUnit unit, const UnitFacts& kernel, u8* destination) {
  const HwStateShadow& shadow = context.shadow();
  const ApiState& api = shadow.api;
  SectionWriter section(kernel, destination);
  switch (unit) {
    case HwUnit::VS:
      if (section.wants(0)) section.put(0, vertexStateGroup(shadow));
      section.putConstants(1, api.constants[ShaderStage::VERTEX]);
      break;
    case HwUnit::GS:
      if (section.wants(0)) {
        // Zeroed first, because a target without a usable buffer is never written.
        ConstantGroup capacities{};
        RETURN_IF_FAILED(streamOutputCapacities(context, capacities));
        section.put(0, capacities);
      }
      section.putConstants(1, api.constants[ShaderStage::GEOMETRY]);
      break;
    case HwUnit::CLIP: writeClipSection(shadow, kernel.constantGroupCount, destination); break;
    case HwUnit::SF: section.putConstants(0, api.constantColors); break;
    case HwUnit::PS:
      if (section.wants(0)) section.put(0, windowRowsGroup(context));
      if (section.wants(1)) section.put(1, fogAndAlphaGroup(shadow));
      section.putConstants(2, api.constants[ShaderStage::FRAGMENT]);
      break;
    case HwUnit::COLOR_CALC: break;
  }
  return STATUS_OK;
}

}  // namespace norl3d
