// The vertex-element, vertex-buffer and index-buffer packets.

#include <algorithm>
#include <bit>
#include <optional>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/context/vertex_elements.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum ComponentControl;

// Without a program the fetcher builds the vertex record itself, which starts with a header and the position.
void addVertexHeader(ElementList& list, std::span<const VertexElement> elements) {
  const VertexElement* position = nullptr;
  const VertexElement* header = nullptr;
  for (const VertexElement& element : elements) {
    if (!element.enabled) continue;
    if (element.usage == DeclarationKind::POSITION) position = &element;
    if (element.usage == DeclarationKind::VERTEX_HEADER) header = &element;
    list.layout.hasPrimitiveId |= element.usage == DeclarationKind::PRIMITIVE_ID;
  }
  list.layout.hasVertexHeader = header != nullptr;
  if (!position) return;

  if (header) {
    list.add(*header, filledArray<4>(SOURCE));
  } else {
    list.addGenerated(filledArray<4>(ZERO));
  }
  list.add(*position, controlsFor(position->format));
}

u32 wholeVertices(u32 size, u32 offset, u32 stride) { return stride == 0 ? 0 : bytesFrom(size, offset) / stride; }

}  // namespace

Status RenderContextP3467::emitVertexElements() {
  HwStateShadow& s = shadow();
  const TokenProgram* program = boundVertexShader();
  if (!program) program = boundGeometryShader();

  std::array<VertexElementEntry, MAX_VERTEX_ELEMENTS> entries{};
  ElementList list(*this, entries);
  if (!program) addVertexHeader(list, s.vertexElements);
  s.fetchesPrimitiveId = readerUsesPrimitiveId();
  if (s.fetchesPrimitiveId && !list.layout.hasPrimitiveId) list.addGenerated(filledArray<4>(PRIMITIVE_ID));

  if (program) {
    list.addProgramInputs(program->getInputSet(), DeclarationKind::VERTEX_HEADER);
  } else {
    for (u32 index = 0; index < s.vertexElements.size(); ++index) {
      const VertexElement& element = s.vertexElements[index];
      if (element.enabled && element.usage != DeclarationKind::VERTEX_HEADER) list.addAttribute(index, element);
    }
  }
  RETURN_IF_FAILED(list.status());

  const u32 fewest = features().has(Feature::TWO_VERTEX_ELEMENTS_MINIMUM) ? 2 : 1;
  for (u32 count = list.layout.elementCount; count < fewest; ++count) list.addDefault();

  s.vertexInput = list.layout;
  if (update(s.packets.vertexElements, entries)) s.dirtyPackets |= Packet::VERTEX_ELEMENTS;
  return STATUS_OK;
}

Status RenderContextP3467::emitVertexBuffers() {
  HwStateShadow& s = shadow();
  for (u32 stream : SetBits(s.vertexBufferChangeBits)) {
    VertexBufferEntry entry = baseShadow().packets.vertexBuffers[stream];
    RETURN_IF_FAILED(buildVertexBufferEntry(stream, entry));
    s.packets.vertexBuffers[stream] = entry;
    // An entry that invalidates the vertex cache does so each time that it is sent.
    if (entry == emittedShadow().packets.vertexBuffers[stream] && !vertex_buffer::INVALIDATE_CACHE.get(entry)) continue;
    s.dirtyVertexBuffers |= 1u << stream;
    s.dirtyPackets |= Packet::VERTEX_BUFFERS;
  }
  s.vertexBufferChangeBits = 0;
  return STATUS_OK;
}

// Leaves the entry of a stream without a buffer as it is.
Status RenderContextP3467::buildVertexBufferEntry(u32 stream, VertexBufferEntry& entry) const {
  const HwStateShadow& s = shadow();
  const ResourceView* view = findView(s.vertexBufferViews[stream]);
  const Resource* buffer = view ? view->resource() : s.vertexStreams[stream].get();
  if (!buffer) return STATUS_OK;

  const u32 pitch = view ? view->buffer().elementStride : s.vertexStreamStrides[stream];
  if (pitch > limits().maxVertexPitch) return STATUS_INVALID;
  const u32 offset = s.vertexStreamOffsets[stream];
  const u64 start = buffer->gpuAddress() + offset + (view ? view->buffer().offset : 0);
  vertex_buffer::PITCH.set(entry, pitch);
  vertex_buffer::STEP_MODE.set(entry, s.api.vertexStepping[stream].mode);
  vertex_buffer::STEP_RATE.set(entry, s.api.vertexStepping[stream].rate);
  if (addressed_) vertex_buffer::ADDRESS.set(entry, start);

  if (!isP7()) {
    const u32 vertices = view ? view->buffer().elementCount : wholeVertices(buffer->sizeBytes(), offset, pitch);
    vertex_buffer::LIMIT.set(entry, std::max(vertices, 1u) - 1);
    vertex_buffer::INVALIDATE_CACHE.set(entry, s.vertexStreamFlag && platformId() == PlatformId::P6);
  } else if (addressed_) {
    // The last byte that may be fetched: the offset moves the first vertex, and leaves the buffer's end where it is.
    setVertexBufferEnd(entry, start,
                       view ? view->buffer().elementCount * pitch : bytesFrom(buffer->sizeBytes(), offset));
  }
  return STATUS_OK;
}

Status RenderContextP3467::emitIndexBuffer() {
  HwStateShadow& s = shadow();
  const ResourceView* view = findView(s.indexBufferView);
  PacketWords<3> words = baseShadow().packets.indexBuffer;

  if (const Resource* buffer = view ? view->resource() : s.indexStream.get()) {
    const std::optional<u32> format = indexFormatCode(view ? view->format() : s.indexFormat);
    if (!format) return STATUS_INVALID;
    packet::INDEX_FORMAT.set(words, *format);
    packet::INDEX_CUT_ENABLE.set(words, s.indexCutEnable);
    if (addressed_) {
      packet::INDEX_START.set(words, buffer->gpuAddress() + s.indexStreamOffset + (view ? view->buffer().offset : 0));
      packet::INDEX_END.set(words, buffer->gpuAddress() + buffer->sizeBytes());
    }
  }
  s.packets.indexBuffer = words;
  s.dirtyPackets |= Packet::INDEX_BUFFER;
  return STATUS_OK;
}

}  // namespace norl3d
