/*
 * Emits the closing code of a vertex kernel: it gathers flags, point size and projected position
 * in a header, puts the outputs behind it and sends everything to the URB. finish() runs the steps
 * in an order that matters. Packing and the depth change edit payload registers first, the header
 * steps then copy from those into m2 and m3, and the URB write comes last because it ends the
 * thread. The reciprocal of w may be started earlier; otherwise the header step starts it.
 */
#include "norl3d/kernels/vertex/vertex_finisher.h"

#include <algorithm>

namespace norl3d {

using namespace isa;

namespace {

// The message that carries the record.
constexpr u32 MESSAGE_START = 1;
// Behind the message's own header in m1, a full message fills m2 to m15. The count has to stay
// even, because emitUrbWrite halves a vector's index to get its row.
constexpr u32 MAX_MESSAGE_VECTORS = 14;
constexpr NativeOperand HEADER_FLAGS = mrf(MESSAGE_START + 1);
constexpr NativeOperand HEADER_POSITION = mrf(MESSAGE_START + 2);
constexpr u32 HEADER_VECTORS = 2;

// Channel w of the header's first vector: a bit for each clip distance that is negative, and the point size in eighths.
// The flag for a vertex behind the eye shares the bit of the last distance.
constexpr u32 NEGATIVE_W_FLAG = 1u << 7;
constexpr u32 POINT_SIZE_SHIFT = 8;
constexpr float POINT_SIZE_SCALE = 8;

constexpr u32 SIGN_SHIFT = 31;

}  // namespace

void VertexFinisher::clearVertexHeader() {
  // The pack methods OR their bits into this register, so it has to start at zero. If neither will
  // run, emitHeaderFlags writes zeros without reading it.
  if (buildsVertexHeader()) a_.mov(payload_.vertexHeader.ud(), immUD(0));
}

void VertexFinisher::startReciprocalW() {
  if (!payload_.position || reciprocalW_.holdsRegisters()) return;
  reciprocalW_ = code_.takeTemp();
  emitMath(a_, reciprocalW_.mask(MASK_W), payload_.position->replicate(CHANNEL_W),
           {.function = MathFunction::RECIPROCAL});
}

void VertexFinisher::finish() {
  if (key_.writesPointSize && payload_.pointSize) packPointSize(*payload_.pointSize);
  if (key_.replacesDepth && payload_.position) {
    // This changes z in the position's own register, so a program's position output and the
    // projected position both get the new depth. A reciprocal that is already under way reads only
    // w.
    a_.mov(payload_.position->mask(MASK_Z), payload_.vertexConstant.replicate(CHANNEL_Z));
  }
  if (!payload_.clipDistances.empty()) packClipDistances();
  if (payload_.fetchedHeaderPosition) {
    emitFetchedHeader();
  } else {
    emitVertexHeader();
  }
  emitUrbWrite();
}

void VertexFinisher::packPointSize(const NativeOperand& size) {
  const Temporary packed = code_.takeTemp();
  const NativeOperand word = packed.ud().mask(MASK_X);
  const NativeOperand header = payload_.vertexHeader.ud();
  const auto limitTo = [&](ConditionModifier beyond, const NativeOperand& bound) {
    a_.cmp(beyond, nullReg(), size, bound);
    // `size` repeats one channel in all four, so every flag bit of the comparison agrees. The
    // bound is written just to the channel that the size is read from: for a size in y, the mask
    // is y.
    a_.mov(size.mask(channelBit(size.selectors[CHANNEL_X])), bound).pred();
  };
  limitTo(ConditionModifier::L, payload_.vertexConstant.replicate(CHANNEL_X));
  limitTo(ConditionModifier::G, payload_.vertexConstant.replicate(CHANNEL_Y));
  // The half in the accumulator makes the conversion to an integer round to the nearest eighth. A
  // size of 1.45 gives 11.6 + 0.5 = 12.1, hence 12, which the shift turns into 0xC00, clear of the
  // clip bits below.
  a_.mov(acc().mask(MASK_X), immF(0.5f));
  a_.mac(word, size, immF(POINT_SIZE_SCALE));
  a_.shl(word, word, immUD(POINT_SIZE_SHIFT));
  a_.or_(header.mask(MASK_W), header, word.replicate(CHANNEL_X));
}

void VertexFinisher::packClipDistances() {
  const Temporary scratch = code_.takeTemp();
  const NativeOperand bit = scratch.ud().mask(MASK_W);
  const NativeOperand header = payload_.vertexHeader.ud();
  const u32 count = std::min(static_cast<u32>(payload_.clipDistances.size()), code_.kernelLimits().maxClipDistances);
  for (u32 k = 0; k < count; ++k) {
    const NativeOperand distance = payload_.clipDistances[k].ud();
    // Distance k sets bit k. For k = 2 the shift is by 29, which would also bring down two
    // exponent bits, so the sign is isolated first; for k = 0 the shift by 31 leaves nothing else.
    // The test is on the sign bit, so -0.0 counts as negative.
    if (k != 0) a_.and_(bit, distance, immUD(1u << SIGN_SHIFT));
    a_.shr(bit, k != 0 ? bit : distance, immUD(SIGN_SHIFT - k));
    a_.or_(header.mask(MASK_W), header, bit.replicate(CHANNEL_W));
  }
}

void VertexFinisher::emitHeaderFlags() {
  if (buildsVertexHeader()) {
    a_.mov(HEADER_FLAGS, payload_.vertexHeader);
  } else {
    a_.mov(HEADER_FLAGS.ud(), immUD(0));
  }
}

void VertexFinisher::emitVertexHeader() {
  if (!payload_.position) {
    emitHeaderFlags();
    a_.mov(HEADER_POSITION.ud(), immUD(0));
    return;
  }

  const NativeOperand& position = *payload_.position;
  const bool guardsNegativeW = key_.flagsNegativeW || key_.zeroesNegativeW;
  startReciprocalW();
  // The result in f0.0 has to last until the predicated instructions of either path below.
  if (guardsNegativeW) a_.cmp(ConditionModifier::L, nullReg(), position.replicate(CHANNEL_W), immF(0));
  if (code_.has(Feature::ADD_ZERO_TO_POSITION)) a_.add(position.mask(MASK_Z), position, immF(0));
  if (key_.flagsNegativeW) return emitFlaggedHeader(position);

  emitHeaderFlags();
  // Where w is negative the predicated multiplication is skipped and these zeros stay. Channel w
  // still gets the reciprocal, unlike in emitFlaggedHeader.
  if (guardsNegativeW) a_.mov(HEADER_POSITION.ud().mask(MASK_XYZ), immUD(0));
  a_.mov(HEADER_POSITION.mask(MASK_W), reciprocalW_);
  a_.mul(HEADER_POSITION.mask(MASK_XYZ), position, reciprocalW_.replicate(CHANNEL_W))
      .pred(guardsNegativeW ? !onFlag() : NativePredicate{});
}

// A vertex behind the eye, which f0.0 marks, gets its flag and no projected position.
void VertexFinisher::emitFlaggedHeader(const NativeOperand& position) {
  const NativeOperand flags = HEADER_FLAGS.ud().mask(MASK_W);
  a_.mov(HEADER_POSITION.ud(), immUD(0));
  // This writes the whole row, so it has to come before the flag is added.
  emitHeaderFlags();
  if (buildsVertexHeader()) {
    // The flags are taken from the payload register again, since a message register cannot be read
    // back.
    a_.or_(flags, payload_.vertexHeader.ud(), immUD(NEGATIVE_W_FLAG)).pred();
  } else {
    a_.mov(flags, immUD(NEGATIVE_W_FLAG)).pred();
  }
  a_.mul(HEADER_POSITION.mask(MASK_XYZ), position, reciprocalW_.replicate(CHANNEL_W)).pred(!onFlag());
  a_.mov(HEADER_POSITION.mask(MASK_W), reciprocalW_).pred(!onFlag());
}

void VertexFinisher::emitFetchedHeader() {
  const bool replacesPosition = key_.replacesDepth && payload_.position;
  a_.mov(HEADER_FLAGS, payload_.vertexHeader);
  a_.mov(HEADER_POSITION, replacesPosition ? *payload_.position : *payload_.fetchedHeaderPosition);
}

// Each register holds one vector of both vertices, which the URB sorts into their two records.
void VertexFinisher::emitUrbWrite() {
  const Assembler a = code_.channels();
  const u32 total = HEADER_VECTORS + payload_.outputs.count();
  // With 16 outputs the total is 18. The first message carries vectors 0 to 13 at row 0, and the
  // second carries 14 to 17 at row 7 and ends the thread.
  for (u32 first = 0; first < total; first += MAX_MESSAGE_VECTORS) {
    const u32 end = std::min(first + MAX_MESSAGE_VECTORS, total);
    // The first message skips the two header vectors, which already stand in m2 and m3; its
    // outputs begin at m4.
    for (u32 vector = std::max(first, HEADER_VECTORS); vector < end; ++vector) {
      const NativeOperand output = payload_.outputs.first().next(vector - HEADER_VECTORS);
      a.mov(mrf(MESSAGE_START + 1 + vector - first), output.region(CHANNEL_COUNT, CHANNEL_COUNT, 1));
    }
    const UrbWriteMessage message{.messageLength = 1 + end - first,
                                  .offset = first / 2,
                                  .endOfThread = end == total,
                                  .complete = end == total,
                                  .used = true,
                                  .swizzle = UrbSwizzle::INTERLEAVE};
    a.send(nullReg().ud(), MESSAGE_START, THREAD_HEADER, message);
  }
}

}  // namespace norl3d
