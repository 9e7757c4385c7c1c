#pragma once

#include <algorithm>
#include <memory>

#include "norl3d/compiler/il/payload_slot_map.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {

// Runs one IL instruction on a thread whose registers all hold known floats.
class InstructionRun {
 public:
  // IL register numbers.
  static constexpr u32 FIRST_SOURCE = 10;
  static constexpr u32 FIRST_DESTINATION = 60;
  static constexpr u32 SPARE = 90;
  static constexpr u32 MESSAGE = 2;

  static constexpr BindingTableLayout BINDINGS{.resourceCount = 4,
                                               .constantBufferCount = 1,
                                               .streamOutBufferCount = 2,
                                               .streamOutEntryCount = 20,
                                               .hasStatistics = true};

  InstructionRun(PlatformId platform, u32 width, const FeatureWords& features = {})
      : emitter(features, platform, kernelLimitsFor(platform), &buffer, nullptr, BINDINGS),
        dispatchMask(width == 16 ? 0xFFFF : 0xFF),
        units_(unitsPerRegister(width)) {
    emitter.setDispatchWidth(width);
    testkit::Random random(width);
    fillRows(before, 0, before.rows(), [&] { return random.real(0.25f, 1.75f); });
  }

  // Gives every operand registers of its own, starting at a whole chip register where it has more than one.
  template <typename Kind, typename... Args>
  Kind& add(Args&&... args) {
    Kind& instruction = list.add<Kind>(std::forward<Args>(args)...);
    u32 next = FIRST_SOURCE;
    const auto take = [&next](u32 span) {
      next += span > 1 ? next % 2 : 0;
      return std::exchange(next, next + span);
    };
    for (u32 i = 0; i < instruction.registerSourceCount(); ++i)
      instruction.setSource(i, take(instruction.source(i).span));
    next = FIRST_DESTINATION;
    for (u32 d = 0; d < instruction.registerDestinationCount(); ++d) {
      instruction.setDestination(d, take(instruction.destination(d).span));
    }
    instruction.setMessageWord(0, instruction.payloadLength() > 14 * units_ ? units_ : MESSAGE);
    return instruction;
  }

  // The dwords of an IL register, counted from the start of its file.
  u32 dwordsPerRegister() const { return testkit::Memory::ROW_DWORDS / units_; }
  u32 dwordOf(u32 reg, u32 element = 0) const { return reg * dwordsPerRegister() + element; }
  u32 sourceDword(const IlInstruction& instruction, u32 i, u32 element = 0) const {
    return dwordOf(instruction.getSourceComponent(i), element);
  }
  float input(const IlInstruction& instruction, u32 i, u32 element) const {
    return before.f(0, sourceDword(instruction, i, element));
  }

  // A thread's header has no texel offsets and no masked channels.
  void clearHeaderControl(const IlInstruction& instruction) {
    before.set(0, sourceDword(instruction, instruction.ownRegisterSourceCount() - 1, 2), 0u);
  }

  // Emits the instruction. The thread can be set up further before `run`.
  testkit::Executor& load(const IlInstruction& instruction) {
    buffer.clear();
    EXPECT_OK(instruction.emitNativeCode(emitter));
    code_ = std::make_unique<testkit::KernelCode>(emitter.platform(), buffer.bytes());
    thread = std::make_unique<testkit::Executor>(*code_);
    thread->grf = before;
    thread->dispatchMask = dispatchMask;
    for (u32 i = 0; i <= BINDINGS.renderTargetIndex(0); ++i) thread->textures[i] = {i, dimension};
    return *thread;
  }

  // Also checks that nothing was written but the destinations and the declared message registers.
  testkit::Executor& run(const IlInstruction& instruction) {
    if (!thread) load(instruction);
    thread->runFragment();
    const auto written = instruction.destinationRegisters();
    for (u32 dword = 0; dword < before.byteSize() / sizeof(u32); ++dword) {
      const u32 reg = dword / dwordsPerRegister();
      if (std::ranges::count(written, reg) != 0 || reg == changedInPlace) continue;
      EXPECT_TRUE(thread->grf.at(0, dword) == before.at(0, dword)) << "changed register " << reg;
    }
    const u32 first = instruction.messageWord(0);
    for (u32 dword = 0; dword < thread->mrf.byteSize() / sizeof(u32) && instruction.forwardedCount() == 0; ++dword) {
      const u32 reg = dword / dwordsPerRegister();
      if (reg >= first && reg < first + instruction.payloadLength()) continue;
      EXPECT_EQ(thread->mrf.at(0, dword).known, 0u) << "wrote message register " << reg;
    }
    return *thread;
  }

  // Makes the instruction a producer that writes into these message registers.
  static void forwardResult(IlInstruction& instruction, u32 first, u32 second = 0) {
    instruction.setForwardedCount(instruction.destination(0).span);
    instruction.setMessageWord(0, first);
    instruction.setMessageWord(1, second);
    instruction.removeDestinationRegisterAt(instruction.destination(0).offset, instruction.destination(0).span);
  }

  // After a run: lets producers write a random choice of the sources to where the slot map says, as the middle end
  // would. The message must come out the same. Returns how many sources have a slot.
  u32 expectSameMessageWhenForwarded(IlInstruction& instruction, u64 seed) {
    const testkit::Memory expected = thread->mrf;
    testkit::Memory forwarded(expected.rows());
    testkit::Random random(seed);
    PayloadSlotMap map;
    instruction.buildPayloadSlotMap(map);
    u32 slots = 0;
    for (u32 position = map.forwardable ? map.count : 0; position-- > 0;) {
      const PayloadSlotMap::Slot slot = map.slots[position];
      slots += slot.unit != PayloadSlotMap::NO_UNIT;
      if (slot.unit == PayloadSlotMap::NO_UNIT || random.oneIn(3)) continue;
      for (u32 e = 0; e < dwordsPerRegister(); ++e) {
        const float value = before.f(0, dwordOf(instruction.sourceList()[position], e));
        forwarded.set(0, dwordOf(instruction.messageWord(0) + map.headerUnits + slot.unit, e),
                      slot.saturate ? std::clamp(value, 0.0f, 1.0f) : value);
      }
      instruction.setEmbeddedBit(position, true);
      instruction.removeSourceRegisterAt(position);
    }
    load(instruction).mrf = forwarded;
    EXPECT_TRUE(sameRegisters(expected, run(instruction).mrf))
        << "with embedded bits " << std::hex << instruction.embeddedBits();
    return slots;
  }

  u32 lastDescriptor() const { return buffer.instructions().back().words[3]; }

  KernelBuffer buffer;
  KernelCodeEmitter emitter;
  IlInstructionList list;
  testkit::Memory before{isa::GRF_COUNT};
  std::unique_ptr<testkit::Executor> thread;
  u32 dispatchMask;
  ResourceDimension dimension = ResourceDimension::TEXTURE_3D;
  u32 changedInPlace = ~0u;  // a source that the instruction is allowed to write

 private:
  std::unique_ptr<testkit::KernelCode> code_;
  u32 units_;
};

// Puts a sampler parameter where its letter says: uvr coordinates, abc and def their derivatives by x and by y, B bias,
// L level, C reference, S sample number, and anything else nowhere.
inline void setParameter(testkit::TextureRequest& request, char letter, u32 bits) {
  const bool isInteger = request.kind != testkit::TextureRequest::Kind::SAMPLE;
  const float value = isInteger ? static_cast<float>(static_cast<i32>(bits)) : std::bit_cast<float>(bits);
  if (const size_t axis = std::string_view("uvr").find(letter); axis < 3) request.coordinate[axis] = value;
  if (letter >= 'a' && letter <= 'c') request.gradientX[letter - 'a'] = value;
  if (letter >= 'd' && letter <= 'f') request.gradientY[letter - 'd'] = value;
  if (letter == 'B') request.bias = value;
  if (letter == 'L') request.level = value;
  if (letter == 'C') request.reference = value;
  if (letter == 'S') request.sampleNumber = bits;
}

inline ResourceDimension dimensionFor(std::string_view letters) {
  if (letters.find('r') != letters.npos) return ResourceDimension::TEXTURE_3D;
  return letters.find('v') != letters.npos ? ResourceDimension::TEXTURE_2D : ResourceDimension::TEXTURE_1D;
}

}  // namespace norl3d
