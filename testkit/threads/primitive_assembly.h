#pragma once

#include <vector>

#include "norl3d/mlib/bit_field.h"
#include "testkit/batch/topology_code.h"
#include "testkit/threads/unit_thread.h"

namespace testkit {

// Of a geometry or clip thread's header, and of its URB messages.
constexpr u32 HANDLE_DWORD = 0;
constexpr u32 PRIMITIVE_DWORD = 2;

// The control dword of a vertex header that a geometry or clip thread writes.
namespace vertex_control {
constexpr u32 PRIMITIVE_END = 1u << 0;
constexpr u32 PRIMITIVE_START = 1u << 1;
constexpr norl3d::Field TOPOLOGY{0, 6, 2};
}  // namespace vertex_control

struct AssembledPrimitive {
  TopologyCode topology;
  std::vector<UrbVertex> vertices;
};

// Puts the URB messages of a geometry or clip thread together into primitives. A vertex that goes to the wrong handle
// or does not fit the primitive that it continues is a fault, and so is an entry that is never completed.
class PrimitiveAssembly {
 public:
  // Gives the thread, which has not run yet, its first handle. With `syncGrantsHandle`, the answer to a synchronisation
  // already brings the next one.
  PrimitiveAssembly(Executor& thread, bool syncGrantsHandle);

  // Once the thread has run.
  std::vector<AssembledPrimitive> collect();

  // Whether each vertex of a point list is a primitive, whatever its start and end bits say.
  bool pointsStandAlone = false;

 private:
  void receive(const UrbWrite& write);
  void addVertex(u32 control);

  const Executor& thread_;
  u32 handle_;
  u32 nextHandle_;
  UrbVertex vertex_;
  bool isOpen_ = false;
  std::vector<AssembledPrimitive> primitives_;
};

}  // namespace testkit
