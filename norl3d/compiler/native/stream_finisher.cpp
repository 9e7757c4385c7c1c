/*
 * Shortens an instruction stream in place by compacting instructions, then corrects the jumps
 * across them. Jumps are first resolved to instruction indexes, while the code still has its
 * uniform spacing; then instructions are compacted, new byte offsets assigned, distances
 * recomputed from those offsets, and the bytes moved together. The order is fixed, since later
 * steps read what earlier ones left in the slots, the jump list and the code. If a jump can't be
 * resolved or nothing shrinks, the code stays as it was.
 */
#include "norl3d/compiler/native/stream_finisher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "norl3d/compiler/native/compaction.h"
#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/opcode_table.h"

namespace norl3d {
namespace {

using namespace isa;
using namespace isa::field;

constexpr NativeInstruction PAD{{OPCODE.encode(NativeOpcode::NENOP) | COMPACTED.encode(true)}};

class NativeStreamFinisher {
 public:
  NativeStreamFinisher(PlatformId platform, KernelBuffer& buffer)
      : platform_(platform),
        jumpUnit_(platform == PlatformId::P6 ? INSTRUCTION_BYTES : COMPACT_INSTRUCTION_BYTES),
        bytes_(buffer.bytes()),
        code_(buffer.instructions()),
        slots_(code_.size() + 1) {}

  // Everything that allocates comes before the first change to the code.
  void finish() {
    if (!linkJumpTargets() || !compactAll()) return;
    assignOffsets();
    for (const Jump& jump : jumps_) rewriteJumpField(jump);
    writeBack();
  }

 private:
  struct Jump {
    u32 index;
    u32 target;
    Field field;
  };

  // One for each instruction, and one for the end of the code.
  struct Slot {
    u32 offset = 0;
    bool isJumpEnd = false;  // source or target
    bool staysFull = false;
  };

  bool isP8() const { return platform_ == PlatformId::P8; }

  bool linkJumpTargets() {
    for (u32 index = 0; index < code_.size(); ++index) {
      if (!linkInstruction(index)) return false;
    }
    return true;
  }

  bool linkInstruction(u32 index) {
    const NativeInstruction& instruction = code_[index];
    const InstructionDecoder decoder(platform_, instruction);
    const bool isImmediate = instruction.get<NativeRegisterFile>(SOURCE[1].file) == NativeRegisterFile::IMMEDIATE;
    // An add to ip holds its distance in bytes, so jumpUnit_ plays no part. With the distance in a
    // register the target is unknown, and the whole stream is left alone.
    if (decoder.isAddToIp()) return isImmediate && link(index, IMMEDIATE, instruction.getSigned(IMMEDIATE));

    const bool isJmpi = instruction.opcode() == NativeOpcode::JMPI;
    for (Field field : jumpFields(platform_, instruction.opcode())) {
      if (!isImmediate) {
        if (!isP8()) return false;
        if (isJmpi) return true;
        slots_[index].staysFull = true;  // the compact form has no place for a jump that is no immediate
      }
      // On platform 8 a field of 4 means 4 * 8 = 32 bytes, which is two full instructions further
      // on.
      const i32 bytes = instruction.getSigned(field) * static_cast<i32>(jumpUnit_);
      if (!link(index, field, bytes, isJmpi)) return false;
    }
    return true;
  }

  // Only platform 8 lets a jump reach the end of the code.
  bool link(u32 index, Field field, i32 bytes, bool countsFromNext = false) {
    // The division is signed and the sum wraps: index 5 with -48 bytes gives 5 - 3 = 2. A jump to
    // before the start wraps to a huge index, which the range check rejects.
    const u32 target = index + countsFromNext + static_cast<u32>(bytes / static_cast<i32>(INSTRUCTION_BYTES));
    if (target >= code_.size() + isP8()) return false;
    jumps_.push_back({index, target, field});
    slots_[index].isJumpEnd = slots_[target].isJumpEnd = true;
    return true;
  }

  bool compactAll() {
    bool any = false;
    for (size_t i = 0; i < code_.size(); ++i) any |= !slots_[i].staysFull && compactInstruction(platform_, code_[i]);
    return any;
  }

  // Platform 6 fetches full instructions only from, and jumps only in, whole 16 bytes.
  void assignOffsets() {
    u32 offset = 0;
    for (size_t i = 0; i < code_.size(); ++i) {
      if (platform_ == PlatformId::P6 && (slots_[i].isJumpEnd || !code_[i].isCompacted())) {
        // Offsets are multiples of 8, so the remainder is 0 or 8 and adding it rounds up: 24
        // becomes 24 + 8 = 32.
        offset += offset % INSTRUCTION_BYTES;
      }
      slots_[i].offset = offset;
      offset += code_[i].byteSize();
    }
    slots_.back().offset = offset;
  }

  void rewriteJumpField(const Jump& jump) {
    NativeInstruction& instruction = code_[jump.index];
    const NativeOpcode opcode = instruction.opcode();
    // jmpi counts from its own end, so its size after compaction matters; the others count from
    // their start. A target at 8 seen from 40 in units of 8 gives -32 / 8 = -4.
    const u32 origin = slots_[jump.index].offset + (opcode == NativeOpcode::JMPI ? instruction.byteSize() : 0);
    const i32 unit = opcode == NativeOpcode::ADD ? 1 : static_cast<i32>(jumpUnit_);
    const i32 distance = static_cast<i32>(slots_[jump.target].offset - origin) / unit;

    const bool fillsWord = opcode == NativeOpcode::JMPI || opcode == NativeOpcode::ADD || opcode == NativeOpcode::CALL;
    if (instruction.isCompacted()) {
      setCompactImmediate(instruction, distance);
    } else if (fillsWord) {
      instruction.set(IMMEDIATE, distance);
    } else if (isP8()) {
      // Sets one field alone, since break, cont and halt have two jumps here, each with its own
      // entry in jumps_.
      instruction.set(jump.field, distance);
    } else {
      // The pop count shares the immediate with the jump, so it is worked out before the word is
      // replaced.
      instruction.set(IMMEDIATE, JUMP.encode(distance) | POP_COUNT.encode(finalPopCount(instruction)));
    }
  }

  static u32 finalPopCount(const NativeInstruction& instruction) {
    switch (instruction.opcode()) {
      case NativeOpcode::ELSE: return 1;
      case NativeOpcode::BREAK:
      case NativeOpcode::CONT: return instruction.get(POP_COUNT);
      default: return 0;
    }
  }

  // In place: a pad only ever fills what the instruction before it gave up, so nothing moves backwards.
  void writeBack() {
    u32 end = 0;
    for (size_t i = 0; i < code_.size(); ++i) {
      // Copied out first, because the old and new places of an instruction can overlap in the
      // buffer.
      const NativeInstruction instruction = code_[i];
      if (end < slots_[i].offset) std::memcpy(&bytes_[end], &PAD, PAD.byteSize());
      std::memcpy(&bytes_[slots_[i].offset], &instruction, instruction.byteSize());
      end = slots_[i].offset + instruction.byteSize();
    }
    std::fill(bytes_.begin() + end, bytes_.end(), 0);
  }

  PlatformId platform_;
  u32 jumpUnit_;  // in bytes
  std::span<u8> bytes_;
  std::span<NativeInstruction> code_;
  std::vector<Slot> slots_;
  std::vector<Jump> jumps_;
};

}  // namespace

// STATUS_OK also covers a stream that was left unchanged, so it doesn't tell whether anything
// shrank.
Status finishNativeStream(PlatformId platform, KernelBuffer& code) {
  if (!hasCompaction(platform)) return STATUS_UNSUPPORTED_PLATFORM;
  return catchOutOfMemory([&] {
    NativeStreamFinisher(platform, code).finish();
    return STATUS_OK;
  });
}

}  // namespace norl3d
