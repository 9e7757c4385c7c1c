#include "norl3d/compiler/il/kinds/move_emitter.h"

namespace norl3d {

using namespace isa;

namespace {

// The moves that need no message.
class RegisterMoveEmitter : KindEmitter {
 public:
  RegisterMoveEmitter(const IlMoveInstruction& move, KernelCodeEmitter& code)
      : KindEmitter(move, code), opcode_(move.opcode()) {}

  Status emit() const {
    if (!hasAcceptedWidth()) return STATUS_INVALID;
    switch (opcode_) {
      case MoveOpcode::COPYREG: emitCopy(); break;
      case MoveOpcode::COPYFLAG: unmasked(1).mov(f0(il_.getDestFlag(0)), f0(il_.getSourceFlag(0))); break;
      case MoveOpcode::FLAGTOREG:
        wide().mov(destination(0).ud(), immUD(0));
        wide().mov(destination(0).ud(), immUD(1)).pred(onFlag(il_.getSourceFlag(0)));
        break;
      case MoveOpcode::REGTOFLAG:
        wide().cmp(ConditionModifier::NZ, nullReg().ud(), plainSource(0).ud(), immUD(0)).flag(il_.getDestFlag(0));
        break;
      case MoveOpcode::IRAMP_I:
        if (il_.destination(0).span != 1 && il_.destination(0).span != 2) return STATUS_INVALID;
        emitRamp(unmasked(HALF_WIDTH), destination(0), il_.destination(0).span);
        break;
      case MoveOpcode::REPLICATECOMPONENT: replicate(plainSource(0).scalar()); break;
      case MoveOpcode::REPLICATEVECTOR: replicate(plainSource(0).region(0, CHANNEL_COUNT, 1)); break;
      case MoveOpcode::LOADINDIRECTINPUT: emitIndirectInputLoad(); break;
      case MoveOpcode::INPUTLOOKUPTABLE: return emitInputLookupTable();
      default: return STATUS_INVALID;
    }
    return status();
  }

 private:
  bool hasAcceptedWidth() const {
    switch (opcode_) {
      case MoveOpcode::COPYREG:
      case MoveOpcode::FLAGTOREG:
      case MoveOpcode::REGTOFLAG: return hasPixelWidth() || width_ == GEOMETRY_WIDTH;
      case MoveOpcode::REPLICATECOMPONENT: return hasPixelWidth();
      case MoveOpcode::REPLICATEVECTOR:
      case MoveOpcode::INPUTLOOKUPTABLE: return width_ == HALF_WIDTH;
      default: return true;
    }
  }

  // Copies the whole run, from its end when the destination lies above the source, so that the two may overlap.
  void emitCopy() const {
    const u32 span = il_.destination(0).span;
    const u32 to = il_.getDestComponent(0);
    const u32 from = il_.getSourceComponent(0);
    if (to == from && !il_.source(0).collapsed && !il_.source(0).scalar) return;
    const bool inPairs = width_ == FULL_WIDTH && span % 2 == 0 && to != from + 1;
    const u32 step = inPairs ? 2 : 1;
    for (u32 done = 0; done < span; done += step) {
      const u32 c = to > from ? span - step - done : done;
      const Assembler a = width_ == FULL_WIDTH && !inPairs ? halfWide(span == 1 ? il_.isSecondHalf() : c % 2) : wide();
      a.mov(destination(0, c).ud(), plainSource(0, c).ud());
    }
  }

  void replicate(const NativeOperand& value) const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& dst, u32) { a.mov(dst.ud(), value.ud()); });
  }

  // The index picks a table entry, the entry plus the offset is the address of the dword, and that is read.
  void emitIndirectInputLoad() const {
    const auto lowWords = [this](u32 i) { return plainSource(i).uw().region(8, 4, 2); };
    const NativeOperand addressed = indirect(0).region(NativeRegion::NO_VERTICAL_STRIDE, 1, 0);
    const Assembler a = masked(width_);
    a.add(a0(), lowWords(0), immUW(addressOf(il_.getSourceComponent(IlMoveInstruction::LOOKUP_TABLE_SOURCE))));
    a.add(a0(), addressed.uw(), lowWords(2));
    a.mov(result().ud(), addressed.ud());
  }

  // One word for each input slot: the address of its register. A slot that is not indexed points at the first input,
  // so the table is filled with that and only the dwords that differ cost an instruction.
  Status emitInputLookupTable() const {
    if (il_.registerSourceCount() == 0) return STATUS_INVALID;
    const u32 firstInput = addressOf(il_.getSourceComponent(0));
    const u32 filler = firstInput | firstInput << 16;
    for (const u32 reg : il_.destinationRegisters(0)) unmasked(HALF_WIDTH).mov(general(reg).ud(), immUD(filler));

    u32 slot = 0;
    u32 inputs = 0;
    const auto nextEntry = [&] {
      const bool indexed = slot <= code_.inputCount() && code_.inputEntryFlag(slot);
      ++slot;
      if (!indexed || inputs++ >= il_.registerSourceCount()) return firstInput;
      return addressOf(il_.getSourceComponent(inputs - 1));
    };
    for (const u32 reg : il_.destinationRegisters(0)) {
      for (u32 dword = 0; dword < REGISTER_BYTES / sizeof(u32); ++dword) {
        const u32 low = nextEntry();
        const u32 entries = low | nextEntry() << 16;
        if (entries != filler) unmasked(1).mov(general(reg, dword).ud(), immUD(entries));
      }
    }
    return inputs > il_.registerSourceCount() ? STATUS_INVALID : status();
  }

  MoveOpcode opcode_;
};

}  // namespace

Status emitRegisterMove(const IlMoveInstruction& move, KernelCodeEmitter& code) {
  return RegisterMoveEmitter(move, code).emit();
}

// A dword channel takes every second nibble of a vector immediate, so one move can number only four channels.
void emitRamp(const Assembler& a, const NativeOperand& first, u32 registerCount) {
  constexpr u32 FOUR_TO_SEVEN = 0x77665544;
  constexpr u32 ZERO_TO_THREE = 0x33221100;
  const auto numberChannels = [](const Assembler& half, const NativeOperand& reg) {
    half.mov(reg, immV(FOUR_TO_SEVEN));
    half.mov(reg, immV(ZERO_TO_THREE)).size(CHANNEL_COUNT);
  };
  numberChannels(a, first.ud());
  if (registerCount < 2) return;
  const Assembler upper = a.withCompression(CompressionControl::SECOND_HALF);
  const NativeOperand second = first.ud().next();
  numberChannels(upper, second);
  upper.add(second, second, immUD(KindEmitter::HALF_WIDTH));
}

}  // namespace norl3d
