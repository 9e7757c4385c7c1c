#pragma once

#include <type_traits>

#include "opengl/hw4/dev/abi/proc_table.h"

namespace dev {

// Fits any slot.
template <class Result, class... Arguments>
Result devNoOp(Arguments...) {
  return Result();
}

// Puts this library's entries into a context's tables. A context on a chip family without a pipeline has no device
// and can only be destroyed: each of its entries does nothing and answers no, so none reaches hooks or a rendering
// context that are not there.
class EntryWriter {
 public:
  explicit EntryWriter(const DevContext& context);

  template <class Result, class... Arguments>
  void operator()(Result (*&slot)(Arguments...), std::type_identity_t<Result (*)(Arguments...)> entry) const {
    slot = refuses_ ? devNoOp<Result, Arguments...> : entry;
  }

 private:
  bool refuses_;
};

// Fills the main table and the draw table. Slots that are not this library's keep what the OpenGL layer put there.
void devInstallTables(DevContext& context);
void devInstallHw4Entries(DevProcTable& procs);

// Chooses the vertex-program entries and the draw preparation for whoever transforms the vertices now.
void devSelectFastPathEntries(DevContext& context);
// The same, where the caller has just found which path it is.
void devSelectPathEntries(DevContext& context, bool onChip);
// Makes the vertex-program entries do nothing, but for the local's, which keeps the value for the chip.
void devDisableVertexProgramEntries(DevContext& context);

}  // namespace dev
