/*
 * Computes what a pixel kernel derives from its dispatch registers and planes: pixel positions,
 * distances from the origin, interpolated values, fog, facing and antialias alpha. A table gives
 * each opcode its operand spans and traits, from which the constructor shapes the operands. At
 * emission a short-lived PixelSetupEmitter checks the instruction and picks one method by opcode.
 * Most methods work in halves of eight pixels, and several pass a partial sum through the
 * accumulator, so the order of their instructions matters.
 */
#include "norl3d/compiler/il/kinds/pixel_setup_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {
namespace {

using namespace isa;
using enum PixelSetupOpcode;

// The spans of operands, in terms of the instruction's.
enum Span : u8 { NONE, REGISTER, VALUE, PAIRS };

// NONE is zero, so a source that a row leaves out gets no operand.
struct Form {
  std::array<Span, 3> sources;
  Span destination;
  IlTraits traits;
};

constexpr IlTraits WHOLE = il_trait::WIDE_SOURCE | il_trait::NO_COLLAPSE;
constexpr IlTraits FORWARDED = il_trait::MESSAGE_RESULT;

// By opcode.
constexpr Form FORMS[] = {
    {{REGISTER, REGISTER}, REGISTER, WHOLE},                               // SIMD32PAYLOADR0
    {{REGISTER, REGISTER}, REGISTER, WHOLE},                               // SIMD32PAYLOADR1
    {{REGISTER}, REGISTER, WHOLE},                                         // UWX
    {{REGISTER}, REGISTER, WHOLE},                                         // UWY
    {{REGISTER}, VALUE, WHOLE | FORWARDED},                                // FX
    {{REGISTER}, VALUE, WHOLE | FORWARDED},                                // FY
    {{REGISTER, REGISTER}, VALUE, WHOLE | FORWARDED},                      // FDELTAX
    {{REGISTER, REGISTER}, VALUE, WHOLE | FORWARDED},                      // FDELTAY
    {{REGISTER, REGISTER, REGISTER}, VALUE, WHOLE},                        // FDELTAXY
    {{VALUE, VALUE, VALUE}, PAIRS, WHOLE},                                 // FWMULTIPLE
    {{REGISTER, PAIRS}, VALUE, WHOLE | FORWARDED},                         // FBARYCENTRICINTERPOLATE
    {{REGISTER, PAIRS}, VALUE, WHOLE | FORWARDED},                         // FBARYCENTRICINTERPOLATE2
    {{REGISTER, PAIRS}, PAIRS, WHOLE},                                     // BARYCENTRICCOORDINATE
    {{VALUE, VALUE, REGISTER}, VALUE, WHOLE | FORWARDED},                  // FLINEARINTERPOLATE
    {{VALUE, VALUE, REGISTER}, VALUE, WHOLE | FORWARDED},                  // FLINEARINTERPOLATE2
    {{VALUE, REGISTER}, VALUE, il_trait::WIDE_SOURCE},                     // PIXELFOGLINEAR
    {{VALUE, REGISTER}, VALUE, il_trait::WIDE_SOURCE},                     // PIXELFOGEXP
    {{VALUE, REGISTER}, VALUE, il_trait::WIDE_SOURCE},                     // PIXELFOGEXP2
    {{VALUE, VALUE, REGISTER}, VALUE, il_trait::WIDE_SOURCE | FORWARDED},  // APPLYFOG
    {{REGISTER}, NONE, il_trait::NO_COLLAPSE},                             // FRONTFACING
    {{REGISTER, REGISTER}, VALUE, il_trait::NO_COLLAPSE},                  // FANTIALIASALPHA_4BIT
    {{REGISTER, REGISTER}, VALUE, il_trait::NO_COLLAPSE},                  // FANTIALIASALPHA_8BIT
    {{VALUE}, VALUE, il_trait::WIDE_SOURCE | FORWARDED},                   // FTOUD
};
// Catches a missing row but not two rows in the wrong order; the constructor indexes the table by
// opcode.
static_assert(std::size(FORMS) == static_cast<u32>(FTOUD) + 1);

constexpr u32 X_AXIS = 0;
constexpr u32 Y_AXIS = 1;

// The coordinate register: the primitive's origin as two floats, then x and y of the top left pixel of each 2 x 2 block
// as words, then two dwords of state.
constexpr u32 BLOCK_COORDINATES_WORD = 4;
constexpr u32 BLOCK_WORDS_PER_HALF = 4;
constexpr u32 STATE_DWORD = 6;  // the sign tells a back face; on platform 8 that of the header's first word does
constexpr u32 ANTIALIAS_ALPHA_PRESENT = 1u << 26;

// A pixel's place in its block, by axis: in every nibble for a result of words, in every other for one of floats.
constexpr u32 PLACE_FOR_WORDS[] = {0x10101010, 0x11001100};
constexpr u32 PLACE_FOR_FLOATS[] = {0x01000100, 0x01010000};

constexpr u32 SECOND_PLANE = 4;

// The state constants, behind the fog colour.
constexpr u32 FOG_LINEAR_BIAS = 4;
constexpr u32 FOG_LINEAR_SCALE = 5;
constexpr u32 FOG_DENSITY = 6;
constexpr u32 FOG_SQUARED_DENSITY = 7;

constexpr u32 COVERAGE_BYTES = 16;
constexpr u32 COVERAGE_NIBBLES = 24;
constexpr u32 NIBBLE_BITS = 4;
constexpr u32 NIBBLE_MAX = 15;
constexpr u32 BYTE_MAX = 255;

class PixelSetupEmitter : KindEmitter {
 public:
  PixelSetupEmitter(const IlPixelSetupInstruction& instruction, KernelCodeEmitter& code)
      : KindEmitter(instruction, code), opcode_(instruction.opcode()), component_(instruction.component()) {}

  Status emit() const {
    if (!isEmittable()) return STATUS_INVALID;
    switch (opcode_) {
      case SIMD32PAYLOADR0: emitPayloadR0(); break;
      case SIMD32PAYLOADR1: emitPayloadR1(); break;
      case UWX: emitPixelWords(X_AXIS); break;
      case UWY: emitPixelWords(Y_AXIS); break;
      case FX: emitPixelFloats(X_AXIS); break;
      case FY: emitPixelFloats(Y_AXIS); break;
      case FDELTAX: emitDelta(X_AXIS); break;
      case FDELTAY: emitDelta(Y_AXIS); break;
      case FDELTAXY: emitDeltaXY(); break;
      case FWMULTIPLE: emitWMultiple(); break;
      case FBARYCENTRICINTERPOLATE: emitBarycentricInterpolate(0); break;
      case FBARYCENTRICINTERPOLATE2: emitBarycentricInterpolate(SECOND_PLANE); break;
      case BARYCENTRICCOORDINATE: emitBarycentricCoordinate(); break;
      case FLINEARINTERPOLATE: emitLinearInterpolate(0); break;
      case FLINEARINTERPOLATE2: emitLinearInterpolate(SECOND_PLANE); break;
      case PIXELFOGLINEAR: emitFogLinear(); break;
      case PIXELFOGEXP: emitFogExponential(plainSource(0), element(1, FOG_DENSITY)); break;
      case PIXELFOGEXP2: emitFogSquaredExponential(); break;
      case APPLYFOG: emitApplyFog(); break;
      case FRONTFACING: emitFrontFacing(); break;
      case FANTIALIASALPHA_4BIT:
      case FANTIALIASALPHA_8BIT: emitAntialiasAlpha(); break;
      case FTOUD: emitFloatToUD(); break;
    }
    // Methods report a register they can't accept through noteStatus, so a failure may also appear
    // only here.
    return status();
  }

 private:
  bool isEmittable() const {
    const auto isCollapsed = [](const SourceOperand& operand) { return operand.collapsed; };
    if (!il_.acceptsCollapse() && std::ranges::any_of(il_.sourceOperands(), isCollapsed)) return false;
    if (il_.forwardedCount() != 0 && !il_.canWriteMessageRegisters()) return false;
    // Depends on the order of the enum: the six opcodes up to FY pass at any width, and so would a
    // new one placed among them.
    return hasPixelWidth() || opcode_ <= FY;
  }

  // One element of a register source, for all pixels.
  NativeOperand element(u32 i, u32 index) const { return general(il_.getSourceComponent(i), index).scalar(); }

  // Each block's coordinate, once for each of its four pixels.
  NativeOperand blockCoordinates(u32 axis, u32 half) const {
    // The region repeats one word four times, then steps two words to the next block. For y of the
    // second half it starts at word 4 + 1 + 4 = 9 and reads words 9 and 11.
    return plainSource(0).uw().at(BLOCK_COORDINATES_WORD + axis + half * BLOCK_WORDS_PER_HALF).region(2, 4, 0);
  }

  // The second half has the same header but for dword 0, which its coordinate register brings.
  void emitPayloadR0() const {
    unmasked(HALF_WIDTH).mov(destination(0).ud(), plainSource(1).ud());
    // Must come after the full copy, which would otherwise overwrite dword 0 with that of source
    // 1.
    unmasked(1).mov(destination(0).ud(), plainSource(0).ud());
  }

  // Only the first half's coordinate register comes with the state dwords.
  void emitPayloadR1() const {
    unmasked(HALF_WIDTH).mov(destination(0).ud(), plainSource(0).ud());
    // Replaces dwords 6 and 7 only, and after the full copy for the same reason.
    unmasked(2).mov(destination(0).ud().at(STATE_DWORD), plainSource(1).ud().at(STATE_DWORD));
  }

  void emitPixelWords(u32 axis) const {
    // Sixteen words fit one register, so one instruction serves all pixels.
    plain(FULL_WIDTH).add(destination(0).uw(), blockCoordinates(axis, 0), immV(PLACE_FOR_WORDS[axis]));
  }

  void emitPixelFloats(u32 axis) const {
    for (u32 half = 0; half < halfCount(); ++half) {
      unmasked(HALF_WIDTH).add(result(half), blockCoordinates(axis, half), immV(PLACE_FOR_FLOATS[axis]));
    }
  }

  // Platform 8 doesn't mix integer and float sources, so there the words are first converted in the destination.
  void subtractOrigin(const Assembler& a, const NativeOperand& delta, NativeOperand words,
                      const NativeOperand& origin) const {
    // The conversion writes `delta` before `origin` is read, so the two must not share a register.
    // A message register can't be read back as a source, hence the test for a general one.
    if (isP8() && delta.isGrf()) {
      a.mov(delta, words);
      words = delta;
    }
    a.add(delta, words, -origin);
  }

  void emitDelta(u32 axis) const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& delta, u32 half) {
      subtractOrigin(a, delta, plainSource(0).uw().at(half * HALF_WIDTH), element(1, axis));
    });
  }

  // `plane` wants its pairs at an even register.
  void emitDeltaXY() const {
    if (il_.getDestComponent(0) % 2 != 0) return code_.noteStatus(STATUS_INVALID);
    for (const u32 axis : {X_AXIS, Y_AXIS}) {
      for (u32 half = 0; half < halfCount(); ++half) {
        // Gives x and y of pixels 0-7 in registers 0 and 1, and those of pixels 8-15 in 2 and 3.
        // This is the pairing that the `plane` instructions below read, at register 2 * half.
        subtractOrigin(halfWide(half), destination(0, 2 * half + axis), plainSource(axis).uw().at(half * HALF_WIDTH),
                       element(2, axis));
      }
    }
  }

  void emitWMultiple() const {
    if (width_ == FULL_WIDTH && il_.getSourceComponent(0) % 2 != 0) return code_.noteStatus(STATUS_INVALID);
    for (const u32 axis : {X_AXIS, Y_AXIS}) {
      for (u32 half = 0; half < halfCount(); ++half) {
        halfWide(half).mul(destination(0, 2 * half + axis), plainSource(axis, half), plainSource(2, half));
      }
    }
  }

  void emitBarycentricInterpolate(u32 plane) const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& value, u32 half) {
      a.plane(value, element(0, plane), plainSource(1, 2 * half));
    });
  }

  // Both coordinates of pixels 0-7, then both of pixels 8-15, each under its own pixels' channel enables.
  void emitBarycentricCoordinate() const {
    const bool isForwarded = il_.forwardedCount() != 0;
    // The two results must lie in neighbouring message registers.
    if (isForwarded && il_.messageWord(1) != il_.messageWord(0) + 1) return code_.noteStatus(STATUS_INVALID);
    // The parity of k picks the plane and k - k % 2 the pair of deltas: k = 3 takes the plane at
    // float 4 and the pair at register 2, for the second coordinate of pixels 8-15.
    for (u32 k = 0; k < 2 * halfCount(); ++k) {
      const bool upper = k >= 2;
      plain(HALF_WIDTH)
          .withCompression(upper ? CompressionControl::SECOND_HALF : CompressionControl::NONE)
          .plane(isForwarded ? result(k) : destination(0, k), element(0, k % 2 * SECOND_PLANE),
                 plainSource(1, k - k % 2));
    }
  }

  void emitLinearInterpolate(u32 plane) const {
    // `line` leaves a * x + c in the accumulator, from floats 0 and 3 of the plane, and `mac` adds
    // b * y with float 1. Nothing that writes the accumulator may come between them.
    wide().line(nullReg(), element(2, plane), plainSource(0)).accWrite();
    forEachResultHalf([&](const Assembler& a, const NativeOperand& value, u32 half) {
      a.mac(value, element(2, plane + 1), plainSource(1).next(half));
    });
  }

  void emitFogLinear() const {
    // Loads the accumulator with the bias by adding zero; the next step subtracts x * scale and
    // clamps. With bias 2 and scale 0.5, x = 3 gives 0.5, and x = 5 gives -0.5, clamped to 0.
    wide().add(acc(), element(1, FOG_LINEAR_BIAS), immF(0));
    wide().mac(destination(0), plainSource(0), -element(1, FOG_LINEAR_SCALE)).sat();
  }

  // The factor is 2 ^ -(x * y), clamped.
  void emitFogExponential(const NativeOperand& x, const NativeOperand& y) const {
    const NativeOperand factor = destination(0);
    // Here the destination holds the exponent until `math` replaces it. Otherwise the exponents go
    // into message registers, and each half is sent to the math unit on its own.
    if (isP8()) {
      wide().mul(factor, x, -y);
      wide().math(MathFunction::EXP2, factor, factor).sat();
      return;
    }
    const u32 m = il_.messageWord(0);
    wide().mul(mrf(m), x, -y);
    for (u32 half = 0; half < halfCount(); ++half) {
      halfWide(half).send(factor.next(half), m + half,
                          MathMessage{.function = MathFunction::EXP2, .signedInteger = true, .saturate = true});
    }
  }

  void emitFogSquaredExponential() const {
    wide().mul(destination(0), plainSource(0), element(1, FOG_SQUARED_DENSITY));
    // The product is passed as both factors, which squares it: x = 2 with a constant of 0.5 gives
    // 1, and so a factor of 2 ^ -1 = 0.5. The destination may be a source here because it is read
    // before it is rewritten.
    emitFogExponential(destination(0), destination(0));
  }

  // colour * factor - fog * factor + fog
  void emitApplyFog() const {
    const NativeOperand fog = element(2, component_);
    // The sum builds up in the accumulator, so these steps must stay together. Colour 1, fog 0.2
    // and factor 0.5 give 0.5, then 0.4, and 0.6 once the fog is added.
    wide().mul(nullReg(), plainSource(0), plainSource(1)).accWrite();
    wide().mac(nullReg(), -fog, plainSource(1)).accWrite();
    forEachResultHalf([&](const Assembler& a, const NativeOperand& value, u32 half) { a.add(value, acc(half), fog); });
  }

  void emitFrontFacing() const {
    // Only the sign counts, so the value is read as a signed type; zero or more sets the flag for
    // a front face.
    const NativeOperand facing = isP8() ? element(0, 0).w() : element(0, STATE_DWORD).d();
    wide().cmp(ConditionModifier::GE, nullReg().as(facing.type), facing, imm(0, facing.type)).flag(il_.getDestFlag(0));
  }

  // The kernel applies the coverage itself, so the header must no longer announce it.
  void emitAntialiasAlpha() const {
    const NativeOperand alpha = destination(0);
    const NativeOperand words = destination(1).uw();
    const NativeOperand coverage = plainSource(0).ub();
    const bool hasNibbles = opcode_ == FANTIALIASALPHA_4BIT;
    if (hasNibbles) {
      const NativeOperand doubled = alpha.uw().region(FULL_WIDTH, HALF_WIDTH, 2);
      // Writes each coverage byte twice, using alpha as scratch space. Even pixels then keep the
      // low nibble and odd ones the high nibble: 0xA3 gives 3 to the first pixel and 10 to the
      // second.
      unmasked(width_).mov(alpha.uw(), coverage.at(COVERAGE_NIBBLES).region(1, 2, 0));
      unmasked(HALF_WIDTH).and_(words.stride(2), doubled, immUW(NIBBLE_MAX));
      unmasked(HALF_WIDTH).shr(words.at(1).stride(2), doubled.at(1), immUW(NIBBLE_BITS));
    } else {
      unmasked(width_).mov(words, coverage.at(COVERAGE_BYTES).region(FULL_WIDTH, FULL_WIDTH, 1));
    }
    // Scales the largest coverage, 15 or 255, to 1.
    wide().mul(alpha, words, immF(1.0f / static_cast<float>(hasNibbles ? NIBBLE_MAX : BYTE_MAX)));
    const NativeOperand state = element(1, STATE_DWORD).ud();
    // Changes the source register itself, so whatever reads this header later sees the bit
    // cleared.
    unmasked(1).and_(state, state, immUD(~ANTIALIAS_ALPHA_PRESENT));
  }

  void emitFloatToUD() const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& value, u32 half) {
      a.mov(value.ud(), halfOf(plainSource(0), half));
    });
  }

  const PixelSetupOpcode opcode_;
  const u32 component_;
};

}  // namespace

IlPixelSetupInstruction::IlPixelSetupInstruction(IlArena& arena, PixelSetupOpcode opcode, u32 width, u32 span)
    : IlInstruction(IlKind::PIXEL_SETUP, opcode, width) {
  // The table has no row beyond FTOUD, so such an instruction is left without operands.
  if (opcode > FTOUD) return;
  const Form& form = FORMS[subOpcode()];
  // Indexed by Span, so both must keep the same order; a span of 2 makes VALUE two registers and
  // PAIRS four.
  const u32 registers[] = {0, 1, span, 2 * span};
  addTraits(form.traits);
  if (opcode == BARYCENTRICCOORDINATE && width == KindEmitter::HALF_WIDTH) addTraits(FORWARDED);

  OperandShape shape;
  for (const Span source : form.sources) {
    if (source != NONE) shape.source(registers[source]);
  }
  if (form.destination == NONE) {
    shape.flagDestinations(1);
  } else {
    shape.destination(registers[form.destination]);
  }
  // The second destination is the register in which emitAntialiasAlpha keeps the coverage as
  // words.
  if (opcode == FANTIALIASALPHA_4BIT || opcode == FANTIALIASALPHA_8BIT) shape.destination(1).immediates(1);
  // Provides the message registers from which emitFogExponential sends its exponents.
  if (opcode == PIXELFOGEXP || opcode == PIXELFOGEXP2) shape.payload(span + 1);
  setupOperands(arena, shape);
}

// Two APPLYFOG instructions with equal sources may still read different fog channels, so the
// component has to tell their keys apart.
void IlPixelSetupInstruction::appendKeyFields(ExpressionKey& key) const { key.append(component_); }

Status IlPixelSetupInstruction::emit(KernelCodeEmitter& emitter) const {
  return PixelSetupEmitter(*this, emitter).emit();
}

}  // namespace norl3d
