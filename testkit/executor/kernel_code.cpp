/*
 * Decodes the bytes of a kernel into steps and translates between byte offsets, which jumps use,
 * and step indices. Padding instructions get no index, so neighbouring indices are neighbouring
 * steps. The structure check relies on `target` to resolve jumps, so it runs on the finished list;
 * it walks the steps once with stacks of open ifs and loops, and throws at the first violation.
 */
#include "testkit/executor/kernel_code.h"

#include <algorithm>

#include "testkit/executor/compaction.h"
#include "testkit/executor/memory.h"

namespace testkit {

using namespace native;
using enum Opcode;

KernelCode::KernelCode(PlatformId platform, std::span<const u8> bytes) : platform_(platform) {
  while (const auto fetched = fetchInstruction(platform, bytes, byteSize_)) {
    const u32 opcode = header::OPCODE.get(fetched->words);
    // Leaving before the size is added keeps byteSize_ at the offset of the zero opcode, which
    // `indexAt` takes as `end()`.
    if (opcode == numberOf(ILLEGAL)) break;
    if (opcode != numberOf(NENOP)) {
      steps_.push_back(decodeStep(platform, fetched->words, byteSize_, fetched->byteSize));
    } else {
      pads_.push_back(byteSize_);
    }
    byteSize_ += fetched->byteSize;
  }
  if (!isP8()) checkStructure();
}

u32 KernelCode::indexAt(i64 offset) const {
  const auto step =
      std::partition_point(steps_.begin(), steps_.end(), [&](const Step& s) { return s.offset < offset; });
  const bool starts = offset == (step == steps_.end() ? byteSize_ : step->offset);
  // The offset of a pad yields the step behind it: with steps at 0 and 24 and a pad at 16, both 16
  // and 24 give index 1.
  if (!starts && !std::binary_search(pads_.begin(), pads_.end(), offset)) {
    throw KernelFault("no instruction starts at byte " + std::to_string(offset));
  }
  return static_cast<u32>(step - steps_.begin());
}

i32 KernelCode::jumpUnit() const { return platform_ >= PlatformId::P7 ? COMPACT_INSTRUCTION_BYTES : INSTRUCTION_BYTES; }

// A jump that is too far for its field leads to an add on ip, which a jmpi skips when the jump is not taken.
bool KernelCode::isLongJump(u32 index) const {
  if (isP8() || index + 2 >= end() || steps_[index + 1].opcode != JMPI) return false;
  const Step& relay = steps_[index + 2];
  // The jump must land exactly on the add; one that merely has a jmpi and an add behind it is an
  // ordinary jump.
  const i32 distance = flow::JUMP.getSigned(steps_[index].words) * jumpUnit();
  return relay.opcode == ADD && relay.destination.isArf(ArfKind::IP) && steps_[index].offset + distance == relay.offset;
}

u32 KernelCode::target(u32 index, Field field) const {
  if (isLongJump(index)) {
    const Step& relay = steps_[index + 2];
    // The immediate counts bytes from the add itself, not jump units: an add at 64 with 4096 leads
    // to byte 4160.
    return indexAt(i64{relay.offset} + static_cast<i32>(relay.sources[1].immediate));
  }
  return indexAt(i64{steps_[index].offset} + field.getSigned(steps_[index].words) * jumpUnit());
}

u32 KernelCode::indexBehind(u32 index) const { return index + (isLongJump(index) ? 3 : 1); }

std::string KernelCode::describe(u32 index) const {
  if (index >= end()) return "the end of the code";
  return "instruction " + std::to_string(index) + " (opcode " + std::to_string(numberOf(steps_[index].opcode)) + ")";
}

void KernelCode::checkStructure() const {
  struct Loop {
    u32 start;
    u32 outerIfs;
    std::vector<u32> exits;
  };
  std::vector<u32> ifs;
  std::vector<Loop> loops;
  const auto require = [&](bool holds, u32 index, const char* complaint) {
    if (!holds) throw KernelFault(describe(index) + ' ' + complaint);
  };
  const auto requireTarget = [&](u32 index, u32 first, u32 last) {
    const u32 actual = target(index, flow::JUMP);
    require(first <= actual && actual <= last, index, "jumps to the wrong place");
  };

  for (u32 index = 0; index < end(); ++index) {
    const Opcode opcode = steps_[index].opcode;
    if (opcode == IF || opcode == IFF) {
      ifs.push_back(index);
    } else if (opcode == ELSE || opcode == ENDIF) {
      require(ifs.size() > (loops.empty() ? 0 : loops.back().outerIfs), index, "closes no if");
      const Opcode opener = steps_[ifs.back()].opcode;
      require(opcode == ENDIF || opener == IF, index, "follows no plain if");
      // An if leads to its else or endif itself, an iff or an else to the step behind the endif.
      const u32 expected = opener == IF ? index : index + 1;
      requireTarget(ifs.back(), expected, expected);
      ifs.pop_back();
      // The else takes the place of its if, so the depth stays the same and a second else is
      // refused.
      if (opcode == ELSE) ifs.push_back(index);
    } else if (opcode == DO) {
      loops.push_back({index, static_cast<u32>(ifs.size())});
    } else if (opcode == BREAK || opcode == CONT) {
      require(!loops.empty(), index, "is in no loop");
      loops.back().exits.push_back(index);
      // Deeper than the chip's stack, a fix-up block pops a part of the levels.
      const bool fitsStack = ifs.size() <= IF_NESTING_UNIT;
      // Only ifs opened inside the loop count: two open before it and three at the break require a
      // pop count of 1.
      const u32 levels = static_cast<u32>(ifs.size()) - loops.back().outerIfs;
      require(!fitsStack || flow::POP_COUNT.get(steps_[index].words) == levels, index, "has the wrong pop count");
    } else if (opcode == WHILE) {
      require(!loops.empty() && loops.back().outerIfs == ifs.size(), index, "closes no loop");
      requireTarget(index, loops.back().start + 1, index);
      // Exits wait until here because their targets depend on the while. With a while at step 20
      // and no relay, a break must lead to 21 or 22, and a cont at step 12 to one of 13 to 20.
      for (u32 exit : loops.back().exits) {
        const bool leaves = steps_[exit].opcode == BREAK;
        requireTarget(exit, leaves ? indexBehind(index) : exit + 1, leaves ? indexBehind(index) + 1 : index);
      }
      loops.pop_back();
    }
  }
  require(ifs.empty() && loops.empty(), end(), "leaves an if or a loop open");
}

}  // namespace testkit
