#include "norl3d/compiler/native/assembler.h"
#include "norl3d/kernels/stage_kernels.h"

// A thread enters the auxiliary kernel by an exception, with all its state live. So the kernel first saves the
// registers that it needs to the thread's area of a surface, and puts them back at the end. In between it moves the
// chip's mask stacks to or from that area, which lets code nest deeper than the stacks reach.
namespace norl3d {
namespace {

using namespace isa;
using enum ConditionModifier;

// Byte offsets in a thread's area, which starts with the message registers.
struct AuxSaveLayout {
  u32 size;
  u32 generalRegisters;
  u32 flags;
  u32 ifStackImage;
  u32 loopStackImage;
};
constexpr AuxSaveLayout FULL_LAYOUT{
    .size = 5280, .generalRegisters = 512, .flags = 4640, .ifStackImage = 5088, .loopStackImage = 5184};
constexpr AuxSaveLayout REPAIR_LAYOUT{
    .size = 480, .generalRegisters = 128, .flags = 256, .ifStackImage = 288, .loopStackImage = 384};

// What only the full save keeps.
constexpr u32 SAVED_ADDRESS = 4608;
constexpr u32 SAVED_ACCUMULATORS = 4960;
constexpr struct {
  ArfKind kind;
  u32 offset;
} SAVED_ARCHITECTURE_REGISTERS[] = {
    {ArfKind::ADDRESS, SAVED_ADDRESS},
    {ArfKind::CONTROL, 4864},
    {ArfKind::FLAG, FULL_LAYOUT.flags},
    {ArfKind::MASK, 4672},
    {ArfKind::MASK_STACK, 4704},
    {ArfKind::MASK_STACK_DEPTH, 4736},
    {ArfKind::NOTIFICATION, 4928},
    {ArfKind::STATE, 4800},
    {ArfKind::IP, 4896},
};

// The full save also fills one of these for each thread, behind the areas of all threads.
constexpr u32 SECOND_AREA_SIZE = 8192;

// The most that one message moves, and the general registers through which it passes.
constexpr u32 BLOCK_REGISTERS = 4;
constexpr u32 BLOCK_BYTES = BLOCK_REGISTERS * REGISTER_BYTES;
constexpr u32 WORK = 4;
constexpr u32 BEHIND_WORK = WORK + BLOCK_REGISTERS;

constexpr u32 LANES = 16;
constexpr u32 HEADER_OFFSET_DWORD = 2;

constexpr NativeOperand THREAD_NUMBER = arf(ArfKind::STATE).ub().at(0);
constexpr NativeOperand UNIT_NUMBER = arf(ArfKind::STATE).ub().at(1);
constexpr NativeOperand THREAD_REGISTER_COUNT = arf(ArfKind::STATE).ub().at(6);
constexpr NativeOperand HOST_NOTIFICATION = arf(ArfKind::NOTIFICATION, 1).ud();

// The bits of cr0.0 are named by when they are set.
constexpr NativeOperand CONTROL = arf(ArfKind::CONTROL).ud();
constexpr u32 CONTROL_WHILE_RUNNING = 1u << 1;
constexpr u32 CONTROL_WHILE_SAVING_ALL = 1u << 2;
constexpr u32 CONTROL_ON_RETURN = 1u << 15;
constexpr u32 CONTROL_IN_EXCEPTION = 1u << 31;
constexpr u32 EXCEPTION_CAUSE_BITS = 0xFF000000;  // of cr0.1

// For each lane, one of the chip's stacks counts the levels for which the lane has been off.
struct MaskStack {
  NativeOperand counts;
  NativeOperand depth;
  NativeOperand mask;
  bool hasContinueMask;  // which takes a second count at each level
};
constexpr NativeOperand CONTINUE_MASK = arf(ArfKind::MASK).uw().at(3);
constexpr MaskStack IF_STACK{arf(ArfKind::MASK_STACK).ub(), arf(ArfKind::MASK_STACK_DEPTH).uw(),
                             arf(ArfKind::MASK).uw().at(1), false};
constexpr MaskStack LOOP_STACK{IF_STACK.counts.at(LANES), IF_STACK.depth.at(1), IF_STACK.mask.at(2), true};

// A stack's image while it is in the work registers: the counts that did not fit the chip, then the depths at which
// subroutines were called, the latest first.
constexpr NativeOperand SAVED_COUNTS = grf(WORK).uw();
constexpr NativeOperand CALL_DEPTHS = grf(WORK + 1).uw();
constexpr NativeOperand OLDER_CALL_DEPTHS = grf(WORK + 2).uw();
constexpr NativeOperand COUNTS = grf(WORK + 3).uw();

constexpr NativeOperand perLane(const NativeOperand& words) { return words.region(LANES, LANES, 1); }

// A word immediate stands in both halves of its field.
constexpr NativeOperand twice(const NativeOperand& word) {
  return imm(word.immediate << 16 | word.immediate, word.type);
}
constexpr NativeOperand wordU(u32 value) { return twice(immUW(value)); }
constexpr NativeOperand wordS(i32 value) { return twice(immW(value)); }

class AuxKernelWriter {
 public:
  AuxKernelWriter(NativeCodeBuilder& code, const AuxSaveLayout& layout, u32 surface)
      : scalar_(code, UNMASKED_SCALAR),
        row_(scalar_.withSize(8)),
        lanes_(scalar_.withSize(LANES)),
        limits_(code.kernelLimits()),
        layout_(layout),
        surface_(surface),
        areaOffset_(grf(limits_.areaOffsetRegister, limits_.areaOffsetDword).ud()) {}

  // Leaves all of the thread's state in memory, where the host can look at it and change it.
  void generateFullSave() const {
    emitEntry();
    scalar_.or_(CONTROL, CONTROL, immUD(CONTROL_WHILE_SAVING_ALL));
    emitThreadAreaOffset(layout_.size);
    emitMessageRegisterSave();
    emitArchitectureRegisterSave();
    emitGeneralRegisterSave();

    emitThreadAreaOffset(layout_.size);
    emitMaskStackRepair();
    emitFillSecondArea();
    emitWaitForHost();

    emitThreadAreaOffset(layout_.size);
    emitMessageRegisterRestore();
    emitUpperRegisterRestore();
    emitThreadAreaOffset(layout_.size);
    restoreArchitectureRegister(ArfKind::ADDRESS, SAVED_ADDRESS);
    restoreArchitectureRegister(ArfKind::FLAG, layout_.flags);
    // Last, the registers that the restoring itself has used.
    for (u32 first : {WORK, 0u}) {
      read(first, BLOCK_REGISTERS, layout_.generalRegisters + first * REGISTER_BYTES);
      awaitRegister(first + BLOCK_REGISTERS - 1);
    }
    scalar_.and_(CONTROL, CONTROL, immUD(~CONTROL_WHILE_SAVING_ALL));
    emitReturn();
  }

  void generateMaskRepair() const {
    emitEntry();
    emitThreadAreaOffset(layout_.size);
    copyRow(mrf(0), grf(0));
    write(BLOCK_REGISTERS, 0);
    copyBlock(mrf(1), grf(WORK));
    write(BLOCK_REGISTERS, layout_.generalRegisters);
    saveArchitectureRegister(ArfKind::FLAG, layout_.flags);

    emitMaskStackRepair();

    restoreArchitectureRegister(ArfKind::FLAG, layout_.flags);
    read(WORK, BLOCK_REGISTERS, 0);
    copyBlock(mrf(1), grf(WORK));
    read(WORK, 2, layout_.generalRegisters);
    read(WORK + 2, 2, layout_.generalRegisters + 2 * REGISTER_BYTES);
    emitReturn();
  }

 private:
  // Where a message goes: at an offset from areaOffset_, or right there while a loop moves that along.
  using AreaOffset = std::optional<u32>;
  static constexpr AreaOffset RUNNING = std::nullopt;

  static constexpr NativeOperand LOOP_COUNTER = a0(2);

  void emitEntry() const {
    scalar_.nop().destination(nullReg().ud()).maskControl(MaskControl::NORMAL);
    scalar_.or_(CONTROL, CONTROL, immUD(CONTROL_WHILE_RUNNING));
  }

  void emitReturn() const {
    const u32 requestBits =
        limits_.modeSave | limits_.modeRestore | limits_.modeIfStack | limits_.modeLoopStack | limits_.modeOneLevel;
    scalar_.and_(ModeSetup::REQUEST, ModeSetup::REQUEST, immUD(~requestBits));
    scalar_.and_(ModeSetup::EXCEPTIONS, ModeSetup::EXCEPTIONS, immUD(~EXCEPTION_CAUSE_BITS));
    scalar_.or_(CONTROL, CONTROL, immUD(CONTROL_ON_RETURN));
    scalar_.and_(CONTROL, CONTROL, immUD(~(CONTROL_IN_EXCEPTION | CONTROL_WHILE_RUNNING)));
  }

  // Nothing but the mode set-up's own exception lets the thread go on unasked.
  void emitWaitForHost() const {
    const Label resume = scalar_.newLabel();
    awaitRegister(WORK);
    testClear(ModeSetup::EXCEPTIONS, limits_.modeExceptionBit);
    jumpUnless(resume);
    scalar_.emit(NativeOpcode::WAIT, HOST_NOTIFICATION, HOST_NOTIFICATION).maskControl(MaskControl::NORMAL);
    scalar_.bind(resume);
  }

  // A message's header takes the register before its data, which has to be saved by then.
  void emitMessageRegisterSave() const {
    const auto saveFrom = [&](u32 first, u32 count) {
      copyRow(mrf(first - 1), grf(0));
      write(count, first * REGISTER_BYTES, first - 1);
    };
    saveFrom(1, 4);
    copyRow(mrf(1), grf(0));
    write(1, 0);
    saveFrom(5, 4);
    saveFrom(9, 4);
    saveFrom(13, 2);
    saveFrom(15, 1);
  }

  void emitMessageRegisterRestore() const {
    const auto readFrom = [&](u32 first) { read(WORK, BLOCK_REGISTERS, first * REGISTER_BYTES); };
    for (u32 first : {1u, 5u}) {
      readFrom(first);
      copyBlock(mrf(first), grf(WORK));
    }
    readFrom(9);
    copyPair(mrf(9), grf(WORK));
    copyRow(mrf(11), grf(WORK + 2));
    readFrom(12);
    copyBlock(mrf(12), grf(WORK));
  }

  void emitArchitectureRegisterSave() const {
    copyRow(mrf(1), acc(0));
    copyRow(mrf(2), acc(1));
    write(2, SAVED_ACCUMULATORS);
    for (const auto& [kind, offset] : SAVED_ARCHITECTURE_REGISTERS) saveArchitectureRegister(kind, offset);
  }

  void emitGeneralRegisterSave() const {
    moveAreaOffset(layout_.generalRegisters);
    for (u32 first = 0; first < limits_.maxGrfRegisters; first += BLOCK_REGISTERS) {
      copyBlock(mrf(1), grf(first));
      write(BLOCK_REGISTERS, RUNNING);
      moveAreaOffset(BLOCK_BYTES);
    }
  }

  // From behind the work registers up to the last one that the thread owns.
  void emitUpperRegisterRestore() const {
    constexpr u32 FIRST_BYTE = BEHIND_WORK * REGISTER_BYTES;
    scalar_.mov(LOOP_COUNTER, THREAD_REGISTER_COUNT);
    scalar_.shr(LOOP_COUNTER, LOOP_COUNTER, wordU(std::countr_zero(BLOCK_REGISTERS)));
    moveAreaOffset(layout_.generalRegisters + FIRST_BYTE);
    scalar_.add(LOOP_COUNTER, LOOP_COUNTER, wordS(-i32{BEHIND_WORK / BLOCK_REGISTERS}));
    emitBlockLoop(FIRST_BYTE, [&] {
      read(WORK, BLOCK_REGISTERS, RUNNING);
      for (u32 i = 0; i < BLOCK_REGISTERS; ++i) copyRow(indirect(0).next(i), grf(WORK + i));
    });
  }

  // Reading the last block back lets the thread wait until its writes have arrived.
  void emitFillSecondArea() const {
    emitThreadAreaOffset(SECOND_AREA_SIZE);
    scalar_.mov(LOOP_COUNTER, wordU(SECOND_AREA_SIZE / BLOCK_BYTES));
    moveAreaOffset(limits_.threadSlots() * layout_.size);
    emitBlockLoop(0, [&] { write(BLOCK_REGISTERS, RUNNING); });
    moveAreaOffset(0 - BLOCK_BYTES);
    read(WORK, 1, 0);
  }

  // Runs the body LOOP_COUNTER times, moving a block at a time through the area and, by a0.0, the general registers.
  template <typename Body>
  void emitBlockLoop(u32 firstRegisterByte, Body body) const {
    const Label next = scalar_.newLabel();
    scalar_.mov(a0(0), wordU(firstRegisterByte));
    scalar_.mov(a0(1), wordU(firstRegisterByte + REGISTER_BYTES));
    row_.do_().pred();
    scalar_.bind(next);
    body();
    scalar_.add(a0(0), a0(0), wordU(BLOCK_BYTES)).size(2);
    moveAreaOffset(BLOCK_BYTES);
    scalar_.add(LOOP_COUNTER, LOOP_COUNTER, wordS(-1));
    scalar_.cmp(NZ, nullReg().uw(), LOOP_COUNTER, wordU(0));
    scalar_.while_(next).pred();
  }

  // Does what the thread asked for in r0.7, if anything.
  void emitMaskStackRepair() const {
    const Label notSaving = scalar_.newLabel();
    const Label done = scalar_.newLabel();
    testClear(ModeSetup::REQUEST, limits_.modeIfStack | limits_.modeLoopStack);
    jumpIf(done);

    testDirectionIsNot(limits_.modeSave);
    jumpIf(notSaving);
    forEachRequestedStack([&](const MaskStack& stack) { emitStackSave(stack); });
    scalar_.bind(notSaving);

    testDirectionIsNot(limits_.modeRestore);
    jumpIf(done);
    forEachRequestedStack([&](const MaskStack& stack) { emitStackRestore(stack); });
    scalar_.bind(done);
  }

  // The body finds the stack's image in the work registers, and leaves it there.
  template <typename Body>
  void forEachRequestedStack(Body body) const {
    const auto visit = [&](const MaskStack& stack, u32 requestBit, u32 image) {
      const Label skip = scalar_.newLabel();
      const u32 lastRow = image + 2 * REGISTER_BYTES;
      testClear(ModeSetup::REQUEST, requestBit);
      jumpIf(skip);
      read(WORK, 2, image);
      read(WORK + 2, 1, lastRow);
      awaitRegister(WORK + 2);
      body(stack);
      copyPair(mrf(1), grf(WORK));
      write(2, image);
      copyRow(mrf(1), grf(WORK + 2));
      write(1, lastRow);
      scalar_.bind(skip);
    };
    visit(IF_STACK, limits_.modeIfStack, layout_.ifStackImage);
    visit(LOOP_STACK, limits_.modeLoopStack, layout_.loopStackImage);
  }

  // Adds the chip's counts to the image, with one more for each mask in which a lane is off, and empties the stack.
  void emitStackSave(const MaskStack& stack) const {
    const Label pushed = scalar_.newLabel();
    const auto countLanesOffIn = [&](const NativeOperand& mask) {
      scalar_.mov(f0(), mask);
      lanes_.add(SAVED_COUNTS, SAVED_COUNTS, wordU(1)).pred(!onFlag());
    };
    lanes_.add(SAVED_COUNTS, stack.counts, SAVED_COUNTS);
    countLanesOffIn(stack.mask);
    if (stack.hasContinueMask) countLanesOffIn(CONTINUE_MASK);

    testClear(ModeSetup::REQUEST, limits_.modeOneLevel);
    jumpIf(pushed);
    emitCallDepthPush(stack);
    scalar_.bind(pushed);
    scalar_.mov(stack.depth, wordU(0));
    lanes_.mov(stack.counts, wordU(0));
  }

  // The masks come back first, then either the depth of the last call or a full stack.
  void emitStackRestore(const MaskStack& stack) const {
    const Label wholeUnit = scalar_.newLabel();
    const Label done = scalar_.newLabel();
    const auto restoreMask = [&](const NativeOperand& mask) {
      lanes_.cmp(Z, nullReg().w(), perLane(COUNTS.w()), wordU(0));
      scalar_.mov(mask, f0());
      lanes_.add(COUNTS, COUNTS, wordS(-1)).sat();
    };
    lanes_.add(COUNTS, -stack.depth.w().scalar(), perLane(SAVED_COUNTS.w())).sat();
    if (stack.hasContinueMask) restoreMask(CONTINUE_MASK);
    restoreMask(stack.mask);

    testClear(ModeSetup::REQUEST, limits_.modeOneLevel);
    jumpIf(wholeUnit);
    emitCallDepthPop(stack);
    jumpUnless(done);  // always taken: the pop works with f0.1
    scalar_.bind(wholeUnit);
    emitUnitRestore(stack);
    scalar_.bind(done);
  }

  // The 32 depths move up one place, from the far end so that none is overwritten.
  void emitCallDepthPush(const MaskStack& stack) const {
    const auto shiftUp = [&](const NativeOperand& words) {
      row_.mov(words.at(8), words.at(7));
      row_.mov(words.at(1), words);
    };
    shiftUp(OLDER_CALL_DEPTHS);
    scalar_.mov(OLDER_CALL_DEPTHS, CALL_DEPTHS.at(15));
    shiftUp(CALL_DEPTHS);
    scalar_.mov(CALL_DEPTHS, stack.depth);
  }

  // The chip takes back as many levels as the call had, and the image keeps the rest, as emitUnitRestore does.
  void emitCallDepthPop(const MaskStack& stack) const {
    const auto shiftDown = [&](const NativeOperand& words) {
      row_.mov(words, words.at(1));
      row_.mov(words.at(7), words.at(8));
    };
    const NativeOperand depth = CALL_DEPTHS.scalar();
    lanes_.cmp(L, nullReg().w(), perLane(COUNTS.w()), depth.w()).flag(1);
    lanes_.add(SAVED_COUNTS, COUNTS, -depth).sat();
    lanes_.sel(COUNTS, COUNTS.w(), depth.w()).pred(onFlag(1));
    loadCounts(stack);
    scalar_.mov(stack.depth, depth);
    shiftDown(CALL_DEPTHS);
    scalar_.mov(CALL_DEPTHS.at(15), OLDER_CALL_DEPTHS);
    shiftDown(OLDER_CALL_DEPTHS);
  }

  // Gives the chip as many levels as it holds, and takes those and the masks' own out of the image.
  void emitUnitRestore(const MaskStack& stack) const {
    const u32 levels = limits_.nestingUnit;
    const u32 masks = stack.hasContinueMask ? 2 : 1;
    lanes_.cmp(L, nullReg().w(), COUNTS.w(), wordU(levels)).flag(1);
    lanes_.sel(COUNTS, COUNTS, wordU(levels)).pred(onFlag(1));
    loadCounts(stack);
    scalar_.add(stack.depth.w(), -stack.depth.w(), wordS(static_cast<i32>(levels)));
    lanes_.add(SAVED_COUNTS, perLane(SAVED_COUNTS), wordS(-static_cast<i32>(levels + masks))).sat();
  }

  void loadCounts(const MaskStack& stack) const { lanes_.mov(stack.counts, COUNTS.ub().region(2 * LANES, LANES, 2)); }

  void testClear(const NativeOperand& word, u32 bits) const { scalar_.and_(nullReg().ud(), word, immUD(bits)).cond(Z); }

  void testDirectionIsNot(u32 direction) const {
    scalar_.and_(COUNTS.ud(), ModeSetup::REQUEST, immUD(limits_.modeSave | limits_.modeRestore));
    scalar_.cmp(NZ, nullReg().ud(), COUNTS.ud(), immUD(direction));
  }

  static constexpr NativePredicate FIRST_FLAG_BIT = onFlag(0, PredicateControl::REPLICATE_X);
  void jumpIf(Label target) const { scalar_.jmpi(target).align16().pred(FIRST_FLAG_BIT); }
  void jumpUnless(Label target) const { scalar_.jmpi(target).align16().pred(!FIRST_FLAG_BIT); }

  // Points at this thread's element of an array with one for each thread slot.
  void emitThreadAreaOffset(u32 size) const {
    const NativeOperand slot = areaOffset_.uw().at(2 * areaOffset_.element());
    scalar_.mul(slot, UNIT_NUMBER, wordU(limits_.threadsPerUnit));
    scalar_.add(slot, THREAD_NUMBER, slot);
    scalar_.mul(areaOffset_, slot, wordU(size));
  }

  void moveAreaOffset(u32 bytes) const { scalar_.add(areaOffset_, areaOffset_, immD(static_cast<i32>(bytes))); }

  void saveArchitectureRegister(ArfKind kind, u32 offset) const {
    copyRow(mrf(1), arf(kind));
    write(1, offset);
  }

  void restoreArchitectureRegister(ArfKind kind, u32 offset) const {
    read(WORK, 1, offset);
    copyRow(arf(kind), grf(WORK));
  }

  void copyRow(const NativeOperand& to, const NativeOperand& from) const { row_.mov(to.ud(), from.ud()); }
  void copyPair(const NativeOperand& to, const NativeOperand& from) const {
    lanes_.mov(to.ud(), from.ud()).compressed();
  }
  void copyBlock(const NativeOperand& to, const NativeOperand& from) const {
    copyPair(to, from);
    copyPair(to.next(2), from.next(2));
  }

  // Reading a register stalls the thread until the response that goes there has come.
  void awaitRegister(u32 number) const { copyRow(nullReg(), grf(number)); }

  void read(u32 firstRegister, u32 count, AreaOffset offset) const {
    emitMessageOffset(0, offset);
    lanes_.send(grf(firstRegister).uw(), 0, nullReg().ud(),
                DataPortReadMessage{.responseLength = count,
                                    .control = blockSizeCode(count),
                                    .cache = TargetCache::RENDER,
                                    .bindingTableIndex = surface_});
  }

  // Writes the message registers behind the header.
  void write(u32 count, AreaOffset offset, u32 header = 0) const {
    emitMessageOffset(header, offset);
    lanes_.send(nullReg().uw(), header, nullReg().ud(),
                DataPortWriteMessage{
                    .messageLength = 1 + count, .control = blockSizeCode(count), .bindingTableIndex = surface_});
  }

  void emitMessageOffset(u32 header, AreaOffset offset) const {
    const NativeOperand field = mrf(header, HEADER_OFFSET_DWORD).ud();
    if (offset) {
      scalar_.add(field, areaOffset_, immUD(*offset));
    } else {
      scalar_.mov(field, areaOffset_);
    }
  }

  // Of 1, 2 or 4 registers.
  static constexpr u32 blockSizeCode(u32 registers) { return 2 + static_cast<u32>(std::countr_zero(registers)); }

  // Whichever lanes were enabled when the exception came, the kernel works on all of them.
  const Assembler scalar_;
  const Assembler row_;
  const Assembler lanes_;
  const KernelLimits& limits_;
  const AuxSaveLayout& layout_;
  const u32 surface_;
  const NativeOperand areaOffset_;
};

class AuxKernel final : public UnitKernel {
 public:
  AuxKernel(const KernelTarget& target, AuxKernelMode mode) : UnitKernel(target), mode_(mode) {}

 private:
  // The code gets no dependency hints and is not compacted.
  Status build() override {
    NativeCodeBuilder code(target().features, target().platform, true, &getKernelBuffer(), target().limits);
    if (mode_ == AuxKernelMode::FULL_SAVE) {
      facts_.scratchSize = FULL_LAYOUT.size + SECOND_AREA_SIZE;
      AuxKernelWriter(code, FULL_LAYOUT, facts_.extraSurfaceIndex).generateFullSave();
    } else if (mode_ == AuxKernelMode::MASK_REPAIR) {
      facts_.scratchSize = REPAIR_LAYOUT.size;
      AuxKernelWriter(code, REPAIR_LAYOUT, facts_.extraSurfaceIndex).generateMaskRepair();
    } else {
      return STATUS_INVALID;
    }
    RETURN_IF_FAILED(code.status());
    return code.resolveJumpTargets();
  }

  const AuxKernelMode mode_;
};

}  // namespace

Status createAuxKernel(const KernelTarget& target, AuxKernelMode mode, RefPtr<UnitKernel>& out) {
  if (!hasNativeInstructionSet(target.platform) || target.platform == PlatformId::P8) {
    out.reset();
    return STATUS_OUT_OF_MEMORY;
  }
  return createObject<AuxKernel>(out, target, mode);
}

}  // namespace norl3d
