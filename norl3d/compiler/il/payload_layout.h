#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/types.h"

namespace norl3d {

// A run of consecutive IL registers read as an array of RANK dimensions, last index fastest. An index outside the run
// gives register 0, as does every index of a block that was never numbered: prologues and epilogues look up entries
// that their key leaves unassigned.
template <size_t RANK>
class RegisterBlock {
 public:
  using Shape = std::array<u32, RANK>;

  constexpr RegisterBlock() = default;
  constexpr RegisterBlock(u32 first, const Shape& shape) : first_(first), shape_(shape) {}

  template <class... Index>
  requires(sizeof...(Index) == RANK) constexpr u32 operator()(Index... indices) const {
    const Shape index{static_cast<u32>(indices)...};
    u32 offset = 0;
    for (size_t i = 0; i < RANK; ++i) {
      if (index[i] >= shape_[i]) return 0;
      offset = offset * shape_[i] + index[i];
    }
    return first_ + offset;
  }

  constexpr u32 size() const {
    u32 registers = 1;
    for (const u32 extent : shape_) registers *= extent;
    return registers;
  }

 private:
  u32 first_ = 0;
  Shape shape_{};
};

// A fixed number of entries that are numbered one by one: registers, or blocks of them. Reads beyond the end give an
// unnumbered entry and writes there are dropped.
template <class Entry = u32>
class LayoutTable {
 public:
  explicit LayoutTable(u32 count) : entries_(count) {}

  Entry operator[](u32 index) const { return index < entries_.size() ? entries_[index] : Entry{}; }
  void set(u32 index, const Entry& entry) {
    if (index < entries_.size()) entries_[index] = entry;
  }
  u32 size() const { return static_cast<u32>(entries_.size()); }

 private:
  std::vector<Entry> entries_;
};

// One dword of a register.
struct RegisterSlot {
  u32 reg = 0;
  u32 component = 0;
  bool operator==(const RegisterSlot&) const = default;
};

// The sizes of a layout's tables: the token program's highest used index + 1 in each register file.
struct LayoutCounts {
  u32 temporaries = 0;
  u32 inputs = 0;  // of all the vertices of a geometry program's input primitive together
  u32 outputs = 0;
  u32 tempArrays = 0;  // indexable temporary arrays, which live in scratch memory
};

// Where everything that one compile reads and writes lives. The kernel numbers the registers before the translation;
// the translator and the back end read them. Payload registers come first and are the registers that the chip fills at
// dispatch; further registers follow and get their place from the register allocator.
//
// Scratch memory is counted in rows of one register, in the order inputs, outputs, extra rows, temporary arrays,
// spills.
class PayloadLayout {
 public:
  static constexpr u32 MAX_SPAN = 2;
  static constexpr u32 MAX_PUSHED_CONSTANTS = 32;

  PayloadLayout(u32 valueSpan, const LayoutCounts& counts);

  // Both return the first of `count` new registers. The payload must be complete before a further register is taken.
  u32 takePayloadRegister(u32 count = 1);
  u32 nextRegister(u32 count = 1);

  template <class... Extent>
  RegisterBlock<sizeof...(Extent)> takePayloadBlock(Extent... shape) {
    return {takePayloadRegister((shape * ...)), {shape...}};
  }
  template <class... Extent>
  RegisterBlock<sizeof...(Extent)> nextBlock(Extent... shape) {
    return {nextRegister((shape * ...)), {shape...}};
  }

  bool usesIpStack() const { return ipStackRegisterCount != 0; }
  bool isConstantRegister(u32 reg) const;

  // Where the function with this label keeps its return address; register 0 when it has no slot of its own.
  void mapAttribute(u32 label, u32 reg, u32 component);
  RegisterSlot findAttribute(u32 label) const;

  u32 firstOutputScratchRow() const { return inputScratchRows; }
  u32 firstExtraScratchRow() const { return inputScratchRows + outputScratchRows; }
  u32 getRowsBefore(u32 tempArray) const;
  u32 getScratchRowTotal() const;

  // Gives a temporary array `elements` elements of `rowsPerElement` scratch rows each.
  void reserveTempArray(u32 tempArray, u32 elements, u32 rowsPerElement = 1);

  u32 span;  // registers per value: 1 for vertex and 8-wide pixel code, else 2

  u32 payloadRegisterCount = 0;  // also the number of the first further register
  u32 extraRegisterCount = 0;    // further registers numbered before the back end runs

  u32 headerRegister = 0;
  LayoutTable<> constantRegisters{MAX_PUSHED_CONSTANTS};  // constants 2k and 2k + 1 are the halves of one chip register
  u32 ipStackRegister = 0;
  u32 ipStackRegisterCount = 0;
  u32 returnSlotRegister = 0;  // platform 8
  u32 returnSlotRegisterCount = 0;

  u32 inputScratchRows = 0;
  u32 outputScratchRows = 0;
  u32 extraScratchRows = 0;  // the vertices that a geometry kernel of platform 7 or 8 holds back
  u32 tempArrayScratchRows = 0;
  u32 spillScratchRows = 0;
  LayoutTable<> tempArraySizes;  // in rows

 private:
  struct ReturnSlot {
    u32 label;
    RegisterSlot slot;
  };
  std::vector<ReturnSlot> returnSlots_;  // sorted by label
};

}  // namespace norl3d
