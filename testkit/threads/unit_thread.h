#pragma once

#include <span>

#include "testkit/executor/executor.h"

namespace testkit {

// A vertex as it lies in the URB. Row 0 is its header, with (x/w, y/w, z/w, 1/w) in the second half; from row 1 on
// the attributes follow, two to a row.
struct UrbVertex {
  Memory rows;
  bool edgeFlag = true;  // which the chip keeps beside the entry: whether the edge from it outlines its polygon

  UrbVertex() = default;
  explicit UrbVertex(u32 attributeCount) : rows(1 + (attributeCount + 1) / 2) {}

  ShaderValue headerPosition() const { return rows.vector(0, 1); }
  void setHeaderPosition(const ShaderValue& value) { rows.setVector(0, 1, value); }
  ShaderValue attribute(u32 slot) const { return rows.vector(1, slot); }
  void setAttribute(u32 slot, const ShaderValue& value) { rows.setVector(1, slot, value); }
};

// What the state of a fixed-function unit says about the threads that it starts.
struct UnitDispatch {
  static constexpr u32 GRF_REGISTERS = 128;  // of a thread, at the most

  u32 grfRegisterCount = GRF_REGISTERS;  // to touch a register beyond these is a fault
  u32 dispatchGrfStart = 0;
  u32 urbReadOffset = 0;
  u32 urbReadLength = 0;
  Memory constants = Memory();  // the unit's section of the constant buffer
};

// A thread with the constants and the vertices in its payload. The registers before those are left to the caller.
Executor dispatchUnitThread(const KernelCode& code, const UnitDispatch& dispatch, std::span<const UrbVertex> vertices);

// Rows that `from` lacks are left as they are.
void copyRows(Memory& to, u32 toRow, const Memory& from, u32 fromRow, u32 count);

}  // namespace testkit
