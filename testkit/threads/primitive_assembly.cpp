/*
 * Replays the URB writes of a finished thread to rebuild the primitives that it emitted. The
 * constructor fixes the first handle before the run; collect then follows each message, tracking
 * the handle in force, the vertex being filled and whether a primitive is open.
 */
#include "testkit/threads/primitive_assembly.h"

namespace testkit {

using namespace norl3d;

namespace {

constexpr u32 PAYLOAD_HANDLE = 0x42;
constexpr u32 HANDLE_IS_GRANTED = 1u << 31;

}  // namespace

PrimitiveAssembly::PrimitiveAssembly(Executor& thread, bool syncGrantsHandle)
    : thread_(thread), handle_(PAYLOAD_HANDLE) {
  thread.grf.set(0, HANDLE_DWORD, handle_);
  if (syncGrantsHandle) thread.nextUrbHandle |= HANDLE_IS_GRANTED;
  // Kept from before the run, so that the replay counts through the same handles as the thread was
  // given.
  nextHandle_ = thread.nextUrbHandle;
}

std::vector<AssembledPrimitive> PrimitiveAssembly::collect() {
  for (const UrbWrite& write : thread_.urbWrites) receive(write);
  if (isOpen_ || vertex_.rows.rows() != 0) throw KernelFault("the thread ends within a primitive");
  return std::move(primitives_);
}

void PrimitiveAssembly::receive(const UrbWrite& write) {
  const auto& [message, registers] = write;
  if (message.opcode == UrbOpcode::WRITE && registers.rows() + message.complete > 1) {
    // Once a synchronisation has taken the handle away, a bare completion of an unused entry may
    // name any handle.
    const bool ownsEntry = handle_ != 0 || registers.rows() > 1 || message.used;
    if (ownsEntry && registers.u(0, HANDLE_DWORD) != handle_) {
      throw KernelFault("a write to an entry that is not the thread's");
    }
    vertex_.rows.growTo((message.offset + registers.rows() - 1) * Memory::ROW_BYTES);
    copyRows(vertex_.rows, message.offset, registers, 1, registers.rows() - 1);
    if (message.complete && message.used) addVertex(registers.u(0, PRIMITIVE_DWORD));
    // An entry completed as unused is dropped here without becoming a vertex.
    if (message.complete) vertex_ = {};
  }
  if (message.opcode == UrbOpcode::SYNC) handle_ = 0;
  if (!message.allocate) return;
  // A synchronisation uses up a number even if its answer grants no handle.
  const u32 answer = nextHandle_++;
  if (message.opcode != UrbOpcode::SYNC) {
    handle_ = answer;
  } else if ((answer & HANDLE_IS_GRANTED) != 0) {
    handle_ = answer & ~HANDLE_IS_GRANTED;
  }
}

void PrimitiveAssembly::addVertex(u32 control) {
  const auto topology = vertex_control::TOPOLOGY.decode<TopologyCode>(control);
  if (pointsStandAlone && topology == TopologyCode::POINT_LIST) {
    control |= vertex_control::PRIMITIVE_START | vertex_control::PRIMITIVE_END;
  }
  const bool starts = (control & vertex_control::PRIMITIVE_START) != 0;
  // This rejects a start inside an open primitive and a continuation without one, so back() below
  // has an element.
  if (starts == isOpen_) throw KernelFault("the starts and ends of primitives do not alternate");
  if (starts) primitives_.push_back({topology, {}});
  if (topology != primitives_.back().topology) throw KernelFault("a primitive changes its topology");
  primitives_.back().vertices.push_back(vertex_);
  isOpen_ = (control & vertex_control::PRIMITIVE_END) == 0;
}

}  // namespace testkit
