#pragma once

#include <functional>
#include <vector>

#include "testkit/threads/unit_thread.h"

namespace testkit {

// The vertex unit of platforms 3 to 8 with one kernel. A thread takes two vertices, one in each half of its registers.
class VertexUnit {
 public:
  // Gives a thread its surfaces and textures.
  using Binder = std::function<void(Executor&)>;

  // The entry size counts rows of two vectors.
  VertexUnit(norl3d::PlatformId platform, std::span<const u8> kernel, UnitDispatch dispatch, u32 urbEntrySize)
      : code_(platform, kernel), dispatch_(std::move(dispatch)), urbEntrySize_(urbEntrySize) {}

  const KernelCode& code() const { return code_; }

  // Takes the entries as the fetcher leaves them, with the elements as vectors from row 0 on, and gives them as the
  // kernel leaves them. It is a KernelFault if a thread writes beyond an entry or does not complete it.
  std::vector<UrbVertex> run(std::span<const Memory> fetched, const Binder& bind) const;

 private:
  Executor dispatch(std::span<const UrbVertex> vertices) const;

  KernelCode code_;
  UnitDispatch dispatch_;
  u32 urbEntrySize_;
};

}  // namespace testkit
