// Platform 8's vertex-element, vertex-buffer and index-buffer packets, and the room that vertices get in the URB.

#include <algorithm>

#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/device/context/vertex_elements.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/state/p8/state_object_manager_p8.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

// Without a program the fetcher builds the vertex record itself: a header, the position, and the other attributes.
Status addVertexRecord(ElementList& list, std::span<const VertexElement> elements) {
  const auto position = std::ranges::find_if(elements, [](const VertexElement& element) {
    return element.enabled && element.usage == DeclarationKind::POSITION;
  });
  if (position == elements.end()) return STATUS_INVALID;
  list.addGenerated(filledArray<4>(ComponentControl::ZERO));
  list.add(*position, controlsFor(position->format));
  for (u32 index = 0; index < elements.size(); ++index) {
    if (p8::followsPosition(elements[index])) list.addAttribute(index, elements[index]);
  }
  return STATUS_OK;
}

}  // namespace

Status RenderContextP8::emitVertexElements() {
  HwStateShadowP8& s = shadow();
  const TokenProgram* program = boundVertexShader();
  if (!program) program = boundGeometryShader();

  decltype(s.fetchedElements) entries{};
  ElementList list(*this, entries);
  if (program) {
    list.addProgramInputs(program->getInputSet(), DeclarationKind::EDGE_FLAG);
  } else {
    RETURN_IF_FAILED(addVertexRecord(list, s.vertexElements));
  }
  if (s.edgeFlagElement != BindingRecord::NO_ELEMENT) list.addEdgeFlag(s.vertexElements[s.edgeFlagElement]);
  // The packet cannot be empty, and a draw without it would fetch with whatever elements came before: a program that
  // reads no inputs still fetches one.
  if (list.layout.elementCount == 0) list.addDefault();
  if (list.layout.elementCount == 1 && features().has(Feature::TWO_VERTEX_ELEMENTS_MINIMUM)) list.addDefault();
  RETURN_IF_FAILED(list.status());

  s.vertexInput = list.layout;
  markIf(update(s.fetchedElements, entries), PacketP8::VERTEX_ELEMENTS);
  return STATUS_OK;
}

Status RenderContextP8::emitVertexBuffers() {
  HwStateShadowP8& s = shadow();
  bool invalidatesCache = s.vertexStreamFlag;
  for (u32 stream : SetBits(s.vertexBufferChangeBits)) {
    const ResourceView* view = findView(s.vertexBufferViews[stream]);
    VertexBufferEntry& entry = s.vertexBuffers[stream];
    if (const Resource* buffer = view ? view->resource() : s.vertexStreams[stream].get()) {
      RETURN_IF_FAILED(describeVertexBuffer(stream, *buffer, view));
      // The first entry carries the request, and keeps it for as long as its stream has a buffer.
      if (std::exchange(invalidatesCache, false)) vertex_buffer::INVALIDATE_CACHE.set(entry, true);
    } else {
      entry = baseShadow().vertexBuffers[stream];
    }
    if (entry == emittedShadow().vertexBuffers[stream]) continue;
    s.dirtyVertexBuffers |= 1u << stream;
    s.dirtyPackets |= PacketP8::VERTEX_BUFFERS;
  }
  s.vertexBufferChangeBits = 0;
  return STATUS_OK;
}

Status RenderContextP8::describeVertexBuffer(u32 stream, const Resource& buffer, const ResourceView* view) {
  HwStateShadowP8& s = shadow();
  const u32 pitch = view ? view->buffer().elementStride : s.vertexStreamStrides[stream];
  if (pitch > limits().maxVertexPitch) return STATUS_INVALID;
  const u32 offset = s.vertexStreamOffsets[stream];
  const u64 start = buffer.gpuAddress() + offset + (view ? view->buffer().offset : 0);

  VertexBufferEntry& entry = s.vertexBuffers[stream];
  vertex_buffer::PITCH.set(entry, pitch);
  vertex_buffer::ADDRESS.set(entry, start);
  // The offset moves the first vertex, and leaves the buffer's end where it is.
  setVertexBufferEnd(entry, start, view ? view->buffer().elementCount * pitch : bytesFrom(buffer.sizeBytes(), offset));
  vertex_buffer::STEP_MODE_P8.set(entry, s.api.vertexStepping[stream].mode);
  vertex_buffer::STEP_RATE.set(entry, s.api.vertexStepping[stream].rate);
  return STATUS_OK;
}

Status RenderContextP8::emitIndexBuffer() {
  const HwStateShadowP8& s = shadow();
  const ResourceView* view = findView(s.indexBufferView);
  PacketWords<3> words;
  std::ranges::copy(baseShadow().packets[PacketP8::INDEX_BUFFER], words.begin());

  if (const Resource* buffer = view ? view->resource() : s.indexStream.get()) {
    const std::optional<u32> format = indexFormatCode(view ? view->format() : s.indexFormat);
    const u64 start = buffer->gpuAddress() + (view ? view->buffer().offset : s.indexStreamOffset);
    const u64 end = buffer->gpuAddress() + buffer->sizeBytes();
    if (!format || start >= end || ((start | end) & lowBits(*format)) != 0) return STATUS_INVALID;
    packet::INDEX_FORMAT.set(words, *format);
    packet::INDEX_CUT_ENABLE.set(words, s.indexCutEnable);
    packet::INDEX_START.set(words, start);
    packet::INDEX_END.set(words, end - 1);
  }
  std::ranges::copy(words, image(PacketP8::INDEX_BUFFER).begin());
  shadow().dirtyPackets |= PacketP8::INDEX_BUFFER;
  return STATUS_OK;
}

// The URB has a fixed number of entries, which a geometry program halves. A size out of range changes nothing.
void RenderContextP8::emitUrbPartition() {
  constexpr u32 ELEMENT_BYTES = 16;
  const DeviceLimits& chip = limits();
  const auto entrySizeOf = [&](const KernelP8Base& kernel) {
    return divideRoundingUp(kernel.facts().urbEntrySize * chip.urbSizeUnit, chip.urbRowBytes);
  };
  const auto allocate = [&](const p8::UrbAllocation& fields, u32 entries, u32 size) {
    if (!chip.p8.urbEntrySize.contains(size)) return;
    set(fields.entryCount, entries);
    set(fields.entrySize, size - 1);
  };

  const KernelP8Base* vertex = getStateManager().currentKernel(ShaderStage::VERTEX);
  const KernelP8Base* geometry = getStateManager().currentKernel(ShaderStage::GEOMETRY);
  const u32 entries = chip.urbBytes / chip.urbRowBytes;
  const u32 geometryEntries = geometry ? entries / 2 : chip.p8.urbEntries.min;
  allocate(p8::VS_URB, entries - geometryEntries,
           vertex ? entrySizeOf(*vertex)
                  : divideRoundingUp(shadow().vertexInput.elementCount * ELEMENT_BYTES, chip.urbRowBytes));
  allocate(p8::GS_URB, geometryEntries, geometry ? entrySizeOf(*geometry) : 1);
}

}  // namespace norl3d
