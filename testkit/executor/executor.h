#pragma once

#include <functional>
#include <map>
#include <optional>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/executor/kernel_code.h"
#include "testkit/executor/memory.h"
#include "testkit/executor/message_descriptors.h"
#include "testkit/tokens/texture_request.h"

namespace testkit {

struct UrbWrite {
  UrbMessage message;
  Memory registers;  // the header first
};

// A render-target or stream-output write.
struct PortWrite {
  DataPortWriteMessage message;
  Memory registers;  // the header first
  u32 lanes = 0;     // those that were enabled at the send
};

// What a binding-table index means to the sampler.
struct BoundTexture {
  u32 resource = 0;
  norl3d::ResourceDimension dimension = norl3d::ResourceDimension::TEXTURE_2D;
};

// One thread of the chip. Fill in the payload and the surfaces, run, and look at the registers and at what was sent.
// Anything without a meaning throws a `KernelFault`. docs/executor.md lists what the model assumes.
class Executor {
 public:
  // The code must outlive the executor.
  explicit Executor(const KernelCode& code);

  // Runs a kernel up to the send that ends its thread.
  void run();
  // Runs a piece of code, which may also just stop.
  void runFragment();

  // f0.0 or f0.1.
  Word flag(u32 subRegister) const;
  void setFlag(u32 subRegister, u16 bits);

  Memory grf{native::GRF_COUNT};
  Memory mrf{native::MRF_COUNT};

  // One bit for each lane that starts out enabled: 0xFF for two vertices, a geometry thread or eight pixels.
  u32 dispatchMask = 0xFFFF;

  // By binding-table index. Scratch space has its own index, and grows as it is written, up to the limit.
  std::map<u32, Memory> surfaces;
  std::map<u32, BoundTexture> textures;
  std::function<void(u32 index)> bindOnDemand;  // may add an index that a message names and its map lacks
  std::function<ShaderValue(const TextureRequest&)> texture = syntheticTexture;
  std::function<bool(const TextureRequest&)> keepsPixel;  // the chroma key; without one every pixel is kept
  Memory scratch;
  u32 scratchLimit = 1 << 20;

  std::vector<UrbWrite> urbWrites;
  std::vector<PortWrite> portWrites;
  // Handed out in turn by the URB messages that allocate.
  u32 nextUrbHandle = 0x100;
  // What the answer to a synchronisation has behind the handle: the index of each stream-output buffer.
  std::array<u32, 4> syncIndices{};

  u64 stepLimit = 2'000'000;
  // Called before each instruction, with its index and the enabled lanes.
  std::function<void(u32 index, u32 lanes)> trace;

 private:
  static constexpr u32 LANE_COUNT = 16;
  static constexpr u32 HALF_LANES = 8;

  // A value on its way through the ALU. Integers are wide enough for the sign of both D and UD.
  struct Number;
  // What one channel of an instruction produces.
  struct Outcome;

  // Lanes that take no part until the thread gets to an instruction, in the call that left them there.
  struct Parked {
    u32 lanes;
    u32 index;
    u32 callDepth;
  };

  // executor.cpp: the loop, operands and enables.
  void execute(const Step& step);
  Memory& fileOf(const Operand& operand);
  u32 baseAddress(const Step& step, const Operand& operand, u32 row = 0) const;
  u32 sourceAddress(const Step& step, const Operand& source, u32 channel) const;
  u32 destinationAddress(const Step& step, u32 channel) const;
  Word readSource(const Step& step, const Operand& source, u32 channel, u32 byteBias = 0);
  void writeDestination(const Step& step, u32 channel, Word word);
  static u32 laneOf(const Step& step, u32 channel) {
    return (channel + (step.secondHalf ? HALF_LANES : 0)) % LANE_COUNT;
  }
  bool isEnabled(const Step& step, u32 channel) const;
  std::optional<bool> predicateOf(const Step& step, u32 channel) const;
  void writeFlag(const Step& step, u32 channel, std::optional<bool> value);

  // arithmetic.cpp
  void executeArithmetic(const Step& step);
  Outcome compute(const Step& step, u32 channel);
  Outcome computeBitwise(const Step& step, u32 channel);
  Outcome computeSelection(const Step& step, u32 channel);
  Number computeNumber(const Step& step, u32 channel);
  Number operand(const Step& step, u32 source, u32 channel, u32 byteBias = 0);
  Word copyOf(const Step& step, u32 source, u32 channel);
  std::optional<bool> compareSources(const Step& step, u32 channel);
  void executeMathMessage(const Step& step, u32 m, const MathMessage& message);

  // flow.cpp
  bool executeFlow(const Step& step);
  u32 lanesWhereTrue(const Step& step);
  void park(u32 lanes, u32 index);
  void wakeParkedLanes();
  void skipIfIdle(u32 limit);
  void leaveLoop(const Step& step);
  void jumpByAdding(const Step& step);
  void fork(const Step& step);
  void call(const Step& step);
  void returnFromCall(const Step& step);
  u32 callDepth() const { return static_cast<u32>(callerLanes_.size()); }

  // messages.cpp
  void executeSend(const Step& step);
  void writeResponse(const Step& step, u32 row, u32 dword, u32 channel, Word word);
  void sendToUrb(const Step& step, const Memory& payload, const UrbMessage& message);
  void readPort(const Step& step, const Memory& payload, const DataPortReadMessage& message);
  void writePort(const Step& step, const Memory& payload, const DataPortWriteMessage& message);
  Memory& surfaceOf(u32 bindingTableIndex);
  u32 threadWidth() const { return dispatchMask >> HALF_LANES != 0 ? LANE_COUNT : HALF_LANES; }

  // sampler.cpp
  void sample(const Step& step, const Memory& payload, const SamplerMessage& message);

  const KernelCode& code_;
  Memory accumulator_{2};
  Memory address_{1};
  Memory flags_{1};
  Memory control_{1};

  u32 current_ = 0;
  u32 next_ = 0;
  u32 lanes_ = 0;
  std::vector<u32> callerLanes_;  // of each call that has not returned
  std::vector<Parked> parked_;
  bool ended_ = false;
};

}  // namespace testkit
