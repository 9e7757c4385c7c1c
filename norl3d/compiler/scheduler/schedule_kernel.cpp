/*
 * Checks whether a kernel is to be scheduled, cuts a copy of its code into basic blocks, has a
 * BlockScheduler reorder each, and writes the results back in block order. scheduleKernel makes
 * the checks and takes the serial number, and ListScheduler::run does the rest. The kernel's own
 * code is written only after the blocks are scheduled and the dumps are made.
 */
#include "norl3d/compiler/scheduler/schedule_kernel.h"

#include <algorithm>

#include "norl3d/compiler/scheduler/scheduler_dumps.h"

namespace norl3d {

std::atomic<u32> schedKernelSerial = 0;

namespace {

bool isPixelKernel(KernelKind kind) { return kind >= KernelKind::PS8 && kind <= KernelKind::PS32; }

bool isWellFormed(const KernelToSchedule& kernel) {
  // The end of an empty first block wraps round to 0.
  u32 previous = 0;
  for (u32 last : kernel.blockEnds) {
    // Equal neighbours are allowed and stand for an empty block. Ends of 4 and 9 in 12
    // instructions give blocks 0 to 4 and 5 to 9, with 10 and 11 left over.
    if (last + 1 < previous || last + 1 > kernel.code.size()) return false;
    previous = last + 1;
  }
  return std::ranges::all_of(kernel.code, [&](const NativeInstruction& instruction) {
    return InstructionDecoder(kernel.platform, instruction).getExecSize() <= isa::MAX_EXEC_SIZE;
  });
}

// The scheduling of one kernel. It works on a copy, so that a failure leaves the kernel untouched.
class ListScheduler {
 public:
  ListScheduler(const KernelToSchedule& kernel, u32 serial, const SchedulerSettings& settings)
      : kernel_(kernel), serial_(serial), settings_(settings), copy_(kernel.code.begin(), kernel.code.end()) {}

  void run(bool renames) {
    cutBlocks();
    // Taken over all blocks before the first is scheduled, so renames in one block do not raise
    // the value that the next one gets.
    const std::optional<u32> ceiling = renames ? std::optional(highestRegisterUsed()) : std::nullopt;
    // The two counts can differ either way: code behind the last end forms an extra block that is
    // not scheduled, and empty blocks at the end of the code are never cut.
    for (u32 index = 0; index < std::min(blocks_.size(), kernel_.blockEnds.size()); ++index) {
      const bool filteredOut =
          settings_.schedKernelFilter && (index < settings_.schedBlockFirst || index > settings_.schedBlockLast);
      if (!filteredOut) blocks_[index].schedule(settings_, ceiling);
    }
    writeSchedulerDumps({kernel_, serial_, blocks_}, settings_);
    std::span<NativeInstruction> rest = kernel_.code;
    for (const BlockScheduler& block : blocks_) {
      block.copyOut(rest);
      rest = rest.subspan(block.instructionCount());
    }
  }

 private:
  void cutBlocks() {
    for (std::size_t start = 0; start < copy_.size(); start += blocks_.back().instructionCount()) {
      const std::size_t end =
          blocks_.size() < kernel_.blockEnds.size() ? kernel_.blockEnds[blocks_.size()] + 1 : copy_.size();
      blocks_.emplace_back(kernel_.platform, std::span(copy_).subspan(start, end - start));
    }
  }

  // The blocks count two registers for every operand of a compressed instruction, even for a scalar in the last one.
  u32 highestRegisterUsed() const {
    u32 highest = 0;
    for (const BlockScheduler& block : blocks_) highest = std::max(highest, block.highestRegisterUsed());
    // With 128 registers, a scalar in r127 may be counted as r127 and r128, and the cap brings the
    // result back to 127.
    return std::min(highest, kernel_.registerCount - 1);
  }

  const KernelToSchedule& kernel_;
  u32 serial_;
  const SchedulerSettings& settings_;
  // The blocks hold spans into this vector, so it must not be resized once they are cut.
  std::vector<NativeInstruction> copy_;
  std::vector<BlockScheduler> blocks_;
};

}  // namespace

Status scheduleKernel(const KernelToSchedule& kernel, CompileOptions options, const SchedulerSettings& settings) {
  const bool wanted = kernel.platform == PlatformId::P6 && settings.schedEnable && options.has(CompileOption::SCHEDULE);
  if (!wanted || kernel.blockEnds.empty()) return STATUS_OK;
  // Counted before the filter and the form check, so a kernel's number does not depend on the
  // filter's settings.
  const u32 serial = ++schedKernelSerial;
  if (settings.schedKernelFilter && (serial < settings.schedKernelFirst || serial > settings.schedKernelLast))
    return STATUS_OK;
  if (!isWellFormed(kernel)) return STATUS_INVALID;

  const bool renames =
      options.has(CompileOption::RENAME_WHILE_SCHEDULING) && settings.schedPixelMode && isPixelKernel(kernel.kind);
  return catchOutOfMemory([&] {
    ListScheduler(kernel, serial, settings).run(renames);
    return STATUS_OK;
  });
}

}  // namespace norl3d
