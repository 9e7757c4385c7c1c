/*
 * Builds the part of a thread's payload that the units share: the constants from the dispatch
 * start on, then the read rows of each vertex.
 */
#include "testkit/threads/unit_thread.h"

namespace testkit {

void copyRows(Memory& to, u32 toRow, const Memory& from, u32 fromRow, u32 count) {
  for (u32 row = 0; row < count && fromRow + row < from.rows(); ++row) {
    for (u32 dword = 0; dword < Memory::ROW_DWORDS; ++dword) to.put(toRow + row, dword, from.at(fromRow + row, dword));
  }
}

Executor dispatchUnitThread(const KernelCode& code, const UnitDispatch& dispatch, std::span<const UrbVertex> vertices) {
  constexpr u32 EIGHT_LANES = 0xFF;
  Executor thread(code);
  thread.dispatchMask = EIGHT_LANES;
  thread.grf = Memory(dispatch.grfRegisterCount);
  u32 next = dispatch.dispatchGrfStart;
  copyRows(thread.grf, next, dispatch.constants, 0, dispatch.constants.rows());
  next += dispatch.constants.rows();
  for (const UrbVertex& vertex : vertices) {
    copyRows(thread.grf, next, vertex.rows, dispatch.urbReadOffset, dispatch.urbReadLength);
    // The step is the full read length even if the vertex has fewer rows, so later vertices keep
    // their registers.
    next += dispatch.urbReadLength;
  }
  return thread;
}

}  // namespace testkit
