/*
 * Translates vertex descriptions into the two-word entries of the vertex fetcher and keeps running
 * totals of what they take up. Every way of adding an element ends in add, which checks it against
 * the device's limits, picks the bit positions for the platform and moves the totals on. Callers
 * add elements in the order the program expects its inputs, then read the layout and the status.
 */
#include "norl3d/device/context/vertex_elements.h"

#include <algorithm>

#include "norl3d/tokens/usage_set.h"

namespace norl3d {
namespace {

using enum ComponentControl;

constexpr Field STREAM{0, 31, 27};
// On platform 8 the stream number is one bit wider and takes over bit 26, which is the valid bit
// on earlier platforms. The stream and valid fields must therefore be chosen as a pair.
constexpr Field STREAM_P8{0, 31, 26};
constexpr Field VALID = bitField(0, 26);
constexpr Field VALID_P8 = bitField(0, 25);
constexpr Field FORMAT{0, 24, 16};
constexpr Field IS_EDGE_FLAG_P8 = bitField(0, 15);
constexpr Field SOURCE_OFFSET{0, 10, 0};
constexpr std::array<Field, 4> COMPONENTS{{{1, 30, 28}, {1, 26, 24}, {1, 22, 20}, {1, 18, 16}}};
constexpr Field DESTINATION_DWORD{1, 7, 0};  // before platform 7

constexpr u32 ELEMENT_BYTES = 16;
constexpr ComponentControls DEFAULT_ATTRIBUTE{ZERO, ZERO, ZERO, ONE};

}  // namespace

ComponentControls controlsFor(SurfaceFormat format) {
  const u32 components = componentCount(format);
  // A two-component format gives SOURCE, SOURCE, ZERO, ONE. A format without components gives four
  // zeros, so its last component is not ONE.
  ComponentControls controls = components == 0 ? filledArray<4>(ZERO) : DEFAULT_ATTRIBUTE;
  std::fill_n(controls.begin(), components, SOURCE);
  return controls;
}

void ElementList::add(const VertexElement& source, const ComponentControls& controls) {
  const DeviceLimits& limits = context_.limits();
  // All checks come before the first write, so a refused element changes neither the entries nor
  // the layout.
  if (layout.elementCount == entries_.size() || source.stream >= limits.maxVertexStreams ||
      source.offset >= limits.maxVertexPitch || !context_.formatCaps(source.format).has(FormatCap::VERTEX_ELEMENT)) {
    return status_.fail(STATUS_INVALID);
  }
  const bool p8 = context_.platformId() == PlatformId::P8;
  VertexElementEntry& entry = entries_[layout.elementCount];
  (p8 ? VALID_P8 : VALID).set(entry, true);
  (p8 ? STREAM_P8 : STREAM).set(entry, source.stream);
  FORMAT.set(entry, hardwareFormatCode(source.format));
  SOURCE_OFFSET.set(entry, source.offset);
  for (u32 i = 0; i < controls.size(); ++i) COMPONENTS[i].set(entry, controls[i]);
  // The third element, after 32 bytes of input, lands at dword 8.
  if (context_.platformId() < PlatformId::P7) DESTINATION_DWORD.set(entry, layout.inputBytes / sizeof(u32));
  ++layout.elementCount;
  // An element fills four full components of the vertex whatever its format: RG32_FLOAT reads 8
  // bytes but takes 16.
  layout.inputBytes += ELEMENT_BYTES;
}

void ElementList::addAttribute(u32 index, const VertexElement& element) {
  add(element, controlsFor(element.format));
  // Leaving here keeps a stream number that add refused from being used as an index into
  // streamBytes.
  if (status_.failed()) return;
  layout.lastElement = index;
  layout.streamBytes[element.stream] += bytesPerElement(element.format);
  layout.vertexBytes += bytesPerElement(element.format);
  layout.hasPointSize |= element.usage == DeclarationKind::POINT_SIZE;
  layout.hasTexCoord |= element.usage == DeclarationKind::TEXCOORD;
}

void ElementList::addGenerated(const ComponentControls& controls, SurfaceFormat format) {
  // A generated element still passes through add's checks, so its format must be one that the
  // fetcher accepts.
  add({.format = format}, controls);
}

void ElementList::addDefault() { addGenerated(DEFAULT_ATTRIBUTE); }

void ElementList::addProgramInputs(const InputUsageSet& inputs, DeclarationKind leftOut) {
  const auto& elements = context_.currentShadow().vertexElements;
  for (u32 index : inputs) {
    // An index past the end and a disabled description both count as no element.
    const VertexElement* element = index < elements.size() && elements[index].enabled ? &elements[index] : nullptr;
    // The input gets no entry at all, so the inputs after it move up by one.
    if (element && element->usage == leftOut) continue;
    // Identifiers win over a description at the same index, because the fetcher makes them itself.
    if (inputs[index].has(DeclarationKind::VERTEX_ID)) {
      addGenerated({VERTEX_ID, ZERO, ZERO, ZERO}, SurfaceFormat::R32_UINT);
    } else if (inputs[index].has(DeclarationKind::INSTANCE_ID)) {
      addGenerated({INSTANCE_ID, ZERO, ZERO, ZERO}, SurfaceFormat::R32_UINT);
    } else if (element) {
      addAttribute(index, *element);
    } else {
      // An input without data still takes a slot, which keeps the following ones in their places.
      addDefault();
    }
  }
}

void ElementList::addEdgeFlag(const VertexElement& element) {
  add(element, {SOURCE, NOTHING, NOTHING, NOTHING});
  // After a success the last entry is the one just added. After a failure it would be another
  // element's, or, in an empty list, lie outside the entries.
  if (status_.ok()) IS_EDGE_FLAG_P8.set(entries_[layout.elementCount - 1], true);
}

}  // namespace norl3d
