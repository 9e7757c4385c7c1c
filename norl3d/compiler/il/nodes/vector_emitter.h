#pragma once

#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

// Turns the operands of one IL instruction into those of Align16 code, where a chip register holds two vectors.
class VectorEmitter : public KindEmitter {
 public:
  using KindEmitter::addressOf;
  using KindEmitter::KindEmitter;
  using KindEmitter::maskControl;

  const IlInstruction& instruction() const { return il_; }

  // At the instruction's width, for its half of the dispatch and with its mask control; and without any of these.
  Assembler assembler() const;
  Assembler plainAssembler(u32 channels = 8) const {
    return Assembler(code_, {.size = channels, .accessMode = AccessMode::ALIGN16});
  }

  NativeOperand reg(u32 ilRegister, NativeDataType type) const { return general(ilRegister).as(type); }

  // A register source as it stands, and as the instruction reads it: swizzled and modified.
  NativeOperand rawSource(u32 i, NativeDataType type) const;
  NativeOperand source(u32 i, NativeDataType type) const;

  // Both have the write mask. The result is destination 0, or the message register that it was forwarded to.
  NativeOperand destination(u32 d, NativeDataType type) const;
  NativeOperand result(NativeDataType type) const;

  // The first chip register of the instruction's own message.
  u32 messageRegister() const { return code_.physicalRegister(il_.messageWord(0)); }

  // What flag source 0 selects; `predicate` is empty unless the instruction is predicated.
  NativePredicate condition() const;
  NativePredicate predicate() const { return il_.isPredicated() ? condition() : NativePredicate{}; }

  struct OldValueCopy {
    NativeDataType type = NativeDataType::UD;
    bool allChannels = false;  // else only those that the instruction leaves alone
    bool noDDClear = false;
  };

  // A destination that is written in part starts as its trailing source, unless the two share their registers.
  void copyOldValue(const Assembler& a, u32 d, const OldValueCopy& copy) const;

  // Makes the thread wait for the last register of a response, on the chips that otherwise may overwrite it too early.
  void awaitResponse(u32 responseLength) const;
};

}  // namespace norl3d
