#pragma once

#include "testkit/executor/instruction_format.h"

namespace testkit {

// Where an Align1 operand's channels lie, in elements from its first.
struct Region {
  u32 verticalStride = 0;  // or native::NO_VERTICAL_STRIDE
  u32 width = 1;
  u32 horizontalStride = 0;
  bool valid = true;

  u32 elementOf(u32 channel) const { return channel / width * verticalStride + channel % width * horizontalStride; }
};

// A destination or a source, taken apart.
struct Operand {
  native::RegisterFile file = native::RegisterFile::ARF;
  native::DataType type = native::DataType::UD;
  // The register's number; an architecture register's kind and index. Indirect: N of the address register a0.N.
  u32 number = 0;
  // Into the register; indirect: what is added to the address.
  u32 byteOffset = 0;
  bool isIndirect = false;
  bool isAbsolute = false;
  bool isNegated = false;
  Region shape;                              // Align1 sources; Align16 uses the vertical stride
  std::array<u32, 4> selectors{0, 1, 2, 3};  // Align16 sources
  u32 writeMask = 0xF;                       // Align16 destinations, x in the lowest bit
  u32 destinationStride = 1;                 // Align1 destinations, in elements
  u32 immediate = 0;

  bool isImmediate() const { return file == native::RegisterFile::IMMEDIATE; }
  bool isGrf() const { return file == native::RegisterFile::GRF; }
  bool isMrf() const { return file == native::RegisterFile::MRF; }
  bool isArf(native::ArfKind kind) const {
    return file == native::RegisterFile::ARF && !isIndirect &&
           (number & ~native::ARF_INDEX_MASK) == static_cast<u32>(kind);
  }
  bool isNull() const { return isArf(native::ArfKind::NULL_REGISTER); }
};

struct Predicate {
  native::PredicateControl control = native::PredicateControl::NONE;
  u32 flag = 0;  // f0.0 or f0.1, also for the conditional modifier
  bool inverse = false;
};

// One instruction, expanded and taken apart. `words` keeps it whole, for what only some opcodes have.
struct Step {
  native::Words words{};
  u32 offset = 0;
  u32 endOffset = 0;

  native::Opcode opcode{};
  u32 size = 1;
  bool align16 = false;
  bool noMask = false;
  bool secondHalf = false;
  bool saturate = false;
  bool accumulatorWrite = false;  // platform 8's AccWrCtrl
  Predicate predicate;
  // None in a send, and in platform 8's math, where the field means something else.
  native::ConditionModifier condition{};
  native::MathFunction mathFunction{};  // platform 8's math
  Operand destination;
  std::array<Operand, 3> sources;
};

// Faults on what the format leaves invalid or the platform does not know.
Step decodeStep(native::PlatformId platform, const native::Words& words, u32 offset, u32 byteSize);

}  // namespace testkit
