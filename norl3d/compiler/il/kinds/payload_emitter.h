#pragma once

#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

// Fills the messages of pixel kernels, where a value is one register for every eight pixels.
class PayloadEmitter : public KindEmitter {
 public:
  struct Value {
    u32 source;
    u32 firstBit;          // the embedded bit of its first register
    NativeOperand place;   // of pixels 0-7; its type is that of the move
    u32 halfDistance = 1;  // in registers, to the place of pixels 8-15: 1 or 4
    bool oneMove = true;   // both halves may go with one compressed move
  };

  using KindEmitter::KindEmitter;
  using KindEmitter::plainSource;

  // Moves those registers of a value that their producer has not already written into the message. The assembler gives
  // the width, the compression of an eight-pixel move, and the saturation.
  void move(const Assembler& a, const Value& value) const {
    const bool hasUpper = a.defaults().size == FULL_WIDTH;
    const bool movesLower = !il_.testEmbeddedBit(value.firstBit);
    const bool movesUpper = hasUpper && !il_.testEmbeddedBit(value.firstBit + 1);
    if (!movesLower && !movesUpper) return;

    const NativeOperand first = payloadSource(value.source, movesLower ? 0 : 1, value.firstBit).as(value.place.type);
    if (!hasUpper) {
      a.mov(value.place, first);
    } else if (movesLower && movesUpper && value.oneMove) {
      a.mov(value.halfDistance == 1 ? value.place : value.place.next(isa::MRF_COMPR4), first).compressed();
    } else {
      const Assembler half = a.withSize(HALF_WIDTH).withCompression(CompressionControl::NONE);
      if (movesLower) half.mov(value.place, first);
      if (movesUpper) half.mov(value.place.next(value.halfDistance), halfOf(first, movesLower)).secondHalf();
    }
  }
};

}  // namespace norl3d
