#include "norl3d/compiler/native/jump_resolution.h"

#include <algorithm>
#include <vector>

#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/instruction_builder.h"
#include "norl3d/compiler/native/opcode_table.h"

namespace norl3d {
namespace {

using namespace isa;
using namespace isa::field;

// The long form follows the jump with a jmpi, by which code that doesn't jump skips the add, and the add.
constexpr u32 LONG_FORM_GROWTH = 2;

class JumpResolver {
 public:
  JumpResolver(PlatformId platform, const KernelLimits& limits, KernelBuffer& code)
      : platform_(platform), limits_(limits), code_(code) {}

  Status resolve(const LabelTable& labels) {
    RETURN_IF_FAILED(collectJumps(labels));
    // A long form lengthens the jumps across it, which may push those out of range in turn.
    while (chooseLongForms()) {
      if (platform_ == PlatformId::P8) return STATUS_INVALID;
    }
    const u32 oldCount = code_.instructionCount();
    RETURN_IF_FAILED(code_.appendZeros((newIndex(oldCount) - oldCount) * INSTRUCTION_BYTES));
    spreadCode(oldCount);
    for (const Jump& jump : jumps_) rewrite(jump);
    return STATUS_OK;
  }

 private:
  // Indices are those before any insertion.
  struct Jump {
    u32 index;
    u32 target;
    Field field;
    bool countsFromNext;  // a jmpi; the others count from themselves
    bool isLong = false;
  };

  Status collectJumps(const LabelTable& labels) {
    for (u32 index = 0; index < code_.instructionCount(); ++index) {
      const NativeInstruction& instruction = code_.instructions()[index];
      const NativeOpcode opcode = instruction.opcode();
      const bool isJmpi = opcode == NativeOpcode::JMPI;
      if (opcode == NativeOpcode::HALT) continue;
      if (isJmpi && !InstructionDecoder(platform_, instruction).getSource(1).isImmediate()) continue;
      for (Field field : jumpFields(platform_, opcode)) {
        const auto label = labels.find(instruction.get(field));
        if (label == labels.end()) return STATUS_INVALID;
        const bool entersFixupBlock = hasMarker(isJmpi) && instruction.get<bool>(FIXUP_MARKER);
        jumps_.push_back({index, label->second + entersFixupBlock, field, isJmpi});
      }
    }
    return STATUS_OK;
  }

  // Returns whether it found any more.
  bool chooseLongForms() {
    std::vector<u32> longForms;
    for (Jump& jump : jumps_) {
      const i32 distance = shortDistance(jump, newIndex(jump.target));
      if (distance < limits_.jumpMin || distance > limits_.jumpMax) jump.isLong = true;
      if (jump.isLong) longForms.push_back(jump.index);
    }
    longForms_.swap(longForms);
    return longForms_.size() != longForms.size();
  }

  u32 newIndex(u32 index) const {
    const auto before = std::lower_bound(longForms_.begin(), longForms_.end(), index) - longForms_.begin();
    return index + static_cast<u32>(before) * LONG_FORM_GROWTH;
  }

  i32 shortDistance(const Jump& jump, u32 newTarget) const {
    return static_cast<i32>(newTarget - newIndex(jump.index) - jump.countsFromNext) * scale();
  }

  // Opens the gaps behind the long forms, from the back so that nothing is overwritten.
  void spreadCode(u32 end) {
    const auto code = code_.instructions().begin();
    for (auto jump = longForms_.rbegin(); jump != longForms_.rend(); ++jump) {
      std::copy_backward(code + *jump + 1, code + end, code + newIndex(end - 1) + 1);
      end = *jump + 1;
    }
  }

  void rewrite(const Jump& jump) {
    const std::span<NativeInstruction> code = code_.instructions();
    const u32 index = newIndex(jump.index);
    const u32 target = newIndex(jump.target);
    const u32 add = index + LONG_FORM_GROWTH;
    code[index].set(jump.field, shortDistance(jump, jump.isLong ? add : target));
    if (hasMarker(jump.countsFromNext)) code[index].set(FIXUP_MARKER, false);
    if (!jump.isLong) return;
    code[index + 1] = onIp(NativeOpcode::JMPI, scale());
    code[add] = onIp(NativeOpcode::ADD, static_cast<i32>((target - add) * INSTRUCTION_BYTES));
  }

  NativeInstruction onIp(NativeOpcode opcode, i32 distance) const {
    InstructionBuilder instruction(platform_, opcode, UNMASKED_SCALAR);
    return instruction.destination(ip()).source(0, ip()).source(1, immD(distance)).encode();
  }

  // On platform 8 the marker's bit belongs to other fields, except in a jmpi.
  bool hasMarker(bool isJmpi) const { return platform_ != PlatformId::P8 || isJmpi; }
  i32 scale() const { return static_cast<i32>(limits_.jumpScale); }

  PlatformId platform_;
  const KernelLimits& limits_;
  KernelBuffer& code_;
  std::vector<Jump> jumps_;
  std::vector<u32> longForms_;  // ascending
};

}  // namespace

Status resolveJumps(PlatformId platform, const KernelLimits& limits, const LabelTable& labels, KernelBuffer& code) {
  return catchOutOfMemory([&] { return JumpResolver(platform, limits, code).resolve(labels); });
}

}  // namespace norl3d
