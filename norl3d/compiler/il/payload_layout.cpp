/*
 * Hands out register numbers from two counters, payload first and further registers after it, and
 * adds up the rows of scratch memory. Return slots are kept in a vector sorted by label, so that
 * insertion and lookup share one binary search.
 */
#include "norl3d/compiler/il/payload_layout.h"

#include <algorithm>

namespace norl3d {
namespace {

constexpr u32 COMPONENTS_PER_REGISTER = 8;
constexpr u32 MAX_TEMP_ARRAYS = 4096;

template <class Slots>
auto firstNotBelow(Slots& slots, u32 label) {
  return std::partition_point(slots.begin(), slots.end(), [label](const auto& entry) { return entry.label < label; });
}

}  // namespace

PayloadLayout::PayloadLayout(u32 valueSpan, const LayoutCounts& counts)
    : span(std::min(valueSpan, MAX_SPAN)), tempArraySizes(counts.tempArrays) {}

u32 PayloadLayout::takePayloadRegister(u32 count) {
  const u32 first = payloadRegisterCount;
  payloadRegisterCount += count;
  return first;
}

// With a payload of 5 registers the first further register is 5 and the next is 6. Growing the
// payload afterwards would hand out those numbers a second time.
u32 PayloadLayout::nextRegister(u32 count) {
  const u32 first = payloadRegisterCount + extraRegisterCount;
  extraRegisterCount += count;
  return first;
}

bool PayloadLayout::isConstantRegister(u32 reg) const {
  for (u32 i = 0; i < MAX_PUSHED_CONSTANTS; ++i) {
    if (constantRegisters[i] == reg) return true;
  }
  return false;
}

// Inserting at the first entry not below the label keeps the order that the search relies on. A
// label mapped twice finds its newest slot, which lands in front of the older one.
void PayloadLayout::mapAttribute(u32 label, u32 reg, u32 component) {
  returnSlots_.insert(firstNotBelow(returnSlots_, label), {label, {reg, component % COMPONENTS_PER_REGISTER}});
}

RegisterSlot PayloadLayout::findAttribute(u32 label) const {
  const auto found = firstNotBelow(returnSlots_, label);
  return found != returnSlots_.end() && found->label == label ? found->slot : RegisterSlot{};
}

// With 4 input rows, 2 output rows, 1 extra row and arrays of 8 and 3 rows, array 1 starts at row
// 4 + 2 + 1 + 8 = 15.
u32 PayloadLayout::getRowsBefore(u32 tempArray) const {
  u32 rows = firstExtraScratchRow() + extraScratchRows;
  if (tempArray >= MAX_TEMP_ARRAYS) return rows;
  for (u32 i = 0; i < std::min(tempArray, tempArraySizes.size()); ++i) rows += tempArraySizes[i];
  return rows;
}

u32 PayloadLayout::getScratchRowTotal() const {
  return inputScratchRows + outputScratchRows + extraScratchRows + tempArrayScratchRows + spillScratchRows;
}

void PayloadLayout::reserveTempArray(u32 tempArray, u32 elements, u32 rowsPerElement) {
  tempArraySizes.set(tempArray, elements * rowsPerElement);
  tempArrayScratchRows += elements * rowsPerElement;
}

}  // namespace norl3d
