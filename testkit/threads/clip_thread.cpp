#include "testkit/threads/clip_thread.h"

namespace testkit {

using namespace norl3d;

namespace {

// Of the payload's header and of a message's.
constexpr u32 HANDLE_DWORD = 0;
constexpr u32 PRIMITIVE_DWORD = 2;

constexpr u32 PAYLOAD_HANDLE = 0x42;
constexpr u32 HANDLE_IS_GRANTED = 1u << 31;

u32 primitiveWord(const ClipPrimitive& primitive) {
  constexpr u32 FIRST_EDGE_BIT = 8, LAST_EDGE_BIT = 9, UNRELIABLE_BIT = 21;
  constexpr u32 PLANE_BITS[ClipPrimitive::PLANE_COUNT] = {25, 24, 23, 22, 27, 26};
  u32 word = valueOf(primitive.topology) | u32{primitive.firstEdgeIsBoundary} << FIRST_EDGE_BIT |
             u32{primitive.lastEdgeIsBoundary} << LAST_EDGE_BIT | u32{primitive.outcodesUnreliable} << UNRELIABLE_BIT;
  for (u32 plane = 0; plane < ClipPrimitive::PLANE_COUNT; ++plane) {
    word |= (primitive.outsidePlanes >> plane & 1) << PLANE_BITS[plane];
  }
  return word;
}

// Puts a thread's URB messages together into primitives.
class PrimitiveAssembly {
 public:
  explicit PrimitiveAssembly(u32 firstHandle) : nextHandle_(firstHandle) {}

  void receive(const UrbWrite& write) {
    const auto& [message, registers] = write;
    if (message.opcode == UrbOpcode::WRITE && registers.rows() + message.complete > 1) {
      if (registers.u(0, HANDLE_DWORD) != handle_) throw KernelFault("a write to an entry that is not the thread's");
      if (message.offset != vertex_.rows.rows()) throw KernelFault("a vertex is not written from front to back");
      vertex_.rows.growTo((message.offset + registers.rows() - 1) * Memory::ROW_BYTES);
      copyRows(vertex_.rows, message.offset, registers, 1, registers.rows() - 1);
      if (message.used) addVertex(registers.u(0, PRIMITIVE_DWORD));
      if (message.complete) vertex_ = {};
    }
    if (!message.allocate) return;
    handle_ = nextHandle_++;
    if (message.opcode == UrbOpcode::SYNC)
      handle_ = (handle_ & HANDLE_IS_GRANTED) != 0 ? handle_ & ~HANDLE_IS_GRANTED : 0;
  }

  std::vector<ClippedPrimitive> finish() {
    if (isOpen_) throw KernelFault("the thread ends within a primitive");
    return std::move(primitives_);
  }

 private:
  void addVertex(u32 control) {
    const auto topology = static_cast<HardwareTopology>(control >> vertex_control::TOPOLOGY_SHIFT);
    const bool starts = (control & vertex_control::PRIMITIVE_START) != 0;
    if (starts == isOpen_) throw KernelFault("the starts and ends of primitives do not alternate");
    if (starts) primitives_.push_back({topology, {}});
    if (topology != primitives_.back().topology) throw KernelFault("a primitive changes its topology");
    primitives_.back().vertices.push_back(vertex_);
    isOpen_ = (control & vertex_control::PRIMITIVE_END) == 0;
  }

  u32 handle_ = PAYLOAD_HANDLE;
  u32 nextHandle_;
  UrbVertex vertex_;
  bool isOpen_ = false;
  std::vector<ClippedPrimitive> primitives_;
};

}  // namespace

std::vector<ClippedPrimitive> ClipUnit::run(const ClipPrimitive& primitive) const {
  Executor thread = dispatchUnitThread(code_, dispatch_, primitive.vertices);
  thread.grf.fill(0, 0u);
  thread.grf.set(0, HANDLE_DWORD, PAYLOAD_HANDLE);
  thread.grf.set(0, PRIMITIVE_DWORD, primitiveWord(primitive));
  if (syncGrantsHandle) thread.nextUrbHandle |= HANDLE_IS_GRANTED;

  PrimitiveAssembly assembly(thread.nextUrbHandle);
  thread.run();
  for (const UrbWrite& write : thread.urbWrites) assembly.receive(write);
  return assembly.finish();
}

}  // namespace testkit
