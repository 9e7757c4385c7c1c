#pragma once

#include "opengl/hw4/dev/abi/proc_table.h"

namespace dev {

// Fits any slot.
template <class Result, class... Arguments>
Result devNoOp(Arguments...) {
  return Result();
}

// Fills the main table and the draw table. Slots that are not this library's keep what the OpenGL layer put there.
void devInstallTables(DevContext& context);
void devInstallHw4Entries(DevProcTable& procs);

// Chooses the vertex-program entries and the draw preparation for whoever transforms the vertices now.
void devSelectFastPathEntries(DevContext& context);
// Makes the vertex-program entries do nothing.
void devDisableVertexProgramEntries(DevProcTable& procs);

}  // namespace dev
