/*
 * Runs a vertex kernel over fetched vertices, two to a thread, and returns their URB entries as
 * the kernel leaves them. Each entry starts as a copy of the fetched rows; dispatch interleaves a
 * pair of them into the payload, and the thread's writes then go back over the same entries.
 */
#include "testkit/threads/vertex_thread.h"

#include <algorithm>

namespace testkit {

using namespace norl3d;

namespace {

constexpr u32 VERTICES_PER_THREAD = 2;
constexpr u32 VECTORS_PER_ROW = 2;

// Each register behind the header holds the next vector of both entries.
void applyUrbWrite(const UrbWrite& write, std::span<UrbVertex> vertices) {
  if (write.message.swizzle != UrbSwizzle::INTERLEAVE) throw KernelFault("a vertex thread's write is not interleaved");
  for (u32 half = 0; half < vertices.size(); ++half) {
    for (u32 vector = 0; vector + 1 < write.registers.rows(); ++vector) {
      // With offset 1 and five registers, each entry gets four vectors, which fill its rows 1 and
      // 2.
      vertices[half].rows.setVector(write.message.offset, vector, write.registers.vector(1 + vector, half));
    }
  }
}

}  // namespace

std::vector<UrbVertex> VertexUnit::run(std::span<const Memory> fetched, const Binder& bind) const {
  std::vector<UrbVertex> entries(fetched.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].rows = Memory(urbEntrySize_);
    copyRows(entries[k].rows, 0, fetched[k], 0, urbEntrySize_);
  }
  for (size_t first = 0; first < entries.size(); first += VERTICES_PER_THREAD) {
    // A view into the entries, so what is written through it is already in the result. An odd
    // count leaves one vertex for the last thread.
    const std::span pair =
        std::span(entries).subspan(first, std::min<size_t>(VERTICES_PER_THREAD, entries.size() - first));
    Executor thread = dispatch(pair);
    bind(thread);
    thread.run();
    for (const UrbWrite& write : thread.urbWrites) applyUrbWrite(write, pair);
    if (thread.urbWrites.empty() || !thread.urbWrites.back().message.complete) {
      throw KernelFault("the thread ends without completing its vertices");
    }
  }
  return entries;
}

// The unit reads whole rows, whatever they hold.
Executor VertexUnit::dispatch(std::span<const UrbVertex> vertices) const {
  // No vertices are passed, because that would place them one behind the other instead of side by
  // side in each register.
  Executor thread = dispatchUnitThread(code_, dispatch_, {});
  // Two vertices enable lanes 0 to 7, a single one lanes 0 to 3.
  thread.dispatchMask = (1u << vertices.size() * CHANNEL_COUNT) - 1;
  thread.grf.fill(0, 0u);
  const u32 first = dispatch_.dispatchGrfStart + dispatch_.constants.rows();
  for (u32 half = 0; half < vertices.size(); ++half) {
    for (u32 vector = 0; vector < dispatch_.urbReadLength * VECTORS_PER_ROW; ++vector) {
      thread.grf.setVector(first + vector, half, vertices[half].rows.vector(dispatch_.urbReadOffset, vector));
    }
  }
  return thread;
}

}  // namespace testkit
