/*
 * Turns a texture-environment key into the word stream of an ARB fragment program, together with
 * its counts and texture-unit entries. TexEnvEncoder first samples the textures, each into the
 * temporary with its unit's number, and then lets the units change the colour in turn. The
 * register that holds the colour so far is previous_: the primary colour at first, RESULT once a
 * unit has run. Classic modes look up their blends in a table, while combine mode is assembled
 * from its arguments and function. The TexEnvParameters must come from the same key, or a
 * parameter asked for here may have no number.
 */
#include "opengl/hw4/dev/programs/tex_env_encoder.h"

#include <cassert>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/programs/arb_instruction.h"

namespace dev {

using namespace norl3d;
using namespace arb::fragment;
using arb::FragmentOpcode;
using enum arb::FragmentOpcode;

namespace {

// Temporaries 0 to 7 hold the samples of the units.
constexpr ArbOperand RESULT = arb::temporary(9);
// The complements take 10 to 12, below the scratch registers, so those of all three arguments can
// be live at once.
constexpr u32 FIRST_COMPLEMENT = 10;  // one for each argument
constexpr ArbOperand SCRATCH_A = arb::temporary(13);
constexpr ArbOperand SCRATCH_B = arb::temporary(14);
constexpr ArbOperand PRIMARY_COLOR = arb::attribute(IN_COLOR);

// What a classic mode does to some channels of the colour P that it is given, with the sample T and the environment
// colour C.
enum class Blend : u8 {
  KEEP,      // P
  TAKE,      // T
  MULTIPLY,  // P * T
  SUM,       // P + T
  COVER,     // from P to T by the alpha of T
  TINT,      // from P to C by T
};

struct ClassicRule {
  Blend rgb, alpha;
};

// The encoder indexes this by mode and texel class, so the order must match both enums. The fourth
// row, for instance, gives TINT and MULTIPLY for colour and alpha, which takes two blends, but
// TINT twice for intensity, which takes one.
constexpr auto CLASSIC_RULES = [] {
  using enum Blend;
  using Row = std::array<ClassicRule, TEXEL_CLASS_COUNT>;
  // Rows by TexEnvMode. Columns: intensity, alpha, colour, luminance, colour and alpha, luminance and alpha.
  // clang-format off
  return std::array{
      Row{{{TAKE, TAKE},         {KEEP, TAKE},     {TAKE, KEEP},     {TAKE, KEEP},     {TAKE, TAKE},         {TAKE, TAKE}}},
      Row{{{MULTIPLY, MULTIPLY}, {KEEP, MULTIPLY}, {MULTIPLY, KEEP}, {MULTIPLY, KEEP}, {MULTIPLY, MULTIPLY}, {MULTIPLY, MULTIPLY}}},
      Row{{{KEEP, TAKE},         {KEEP, TAKE},     {TAKE, KEEP},     {KEEP, TAKE},     {COVER, KEEP},        {KEEP, TAKE}}},
      Row{{{TINT, TINT},         {KEEP, MULTIPLY}, {TINT, KEEP},     {TINT, KEEP},     {TINT, MULTIPLY},     {TINT, MULTIPLY}}},
      Row{{{SUM, SUM},           {KEEP, MULTIPLY}, {SUM, KEEP},      {SUM, KEEP},      {SUM, MULTIPLY},      {SUM, MULTIPLY}}},
  };
  // clang-format on
}();

constexpr FragmentOpcode saturated(FragmentOpcode opcode, bool on = true) {
  return FragmentOpcode(valueOf(opcode) | (on ? arb::SATURATE : 0));
}

class TexEnvEncoder {
 public:
  TexEnvEncoder(ArbFragmentProgramRecord& record, const TexEnvKey& key, const TexEnvParameters& parameters)
      : record_(record), key_(key), parameters_(parameters), cursor_(record.common.instructionStream) {}

  void encode() {
    ArbProgramRecord& common = record_.common;
    common.parameterCount = parameters_.count();
    common.extraParameterCount = common.aluInstructionCount = common.textureInstructionCount = 0;
    // TexEnvParameters::fill looks at the target of each fixed unit, so an entry left from an
    // earlier program could make it store a rectangle scale that this program has no slot for.
    std::ranges::fill(record_.units, ProgramTextureUnit{});

    put(arb::START_WORD);
    // The samples all come before the first unit, because a combiner may read another unit's
    // texture: unit 0 can name that of unit 1.
    for (u32 unit : SetBits(key_.sampledUnits)) encodeSample(unit);
    for (u32 unit : SetBits(key_.combinedUnits)) {
      encodeUnit(unit);
      previous_ = RESULT;
    }
    // The colour sum is clamped like every step before it, before fog blends it.
    if (key_.separateSpecular) {
      emit(saturated(ADD), RESULT.masked(MASK_XYZ), previous_, arb::attribute(IN_SECONDARY_COLOR));
      // Alpha takes no part in the sum but still has to be moved: if no unit ran, previous_ is the
      // primary colour and RESULT.w is unwritten.
      emit(MOV, RESULT.masked(MASK_W), previous_);
    } else if (key_.combinedUnits == 0) {
      emit(MOV, RESULT, previous_);
    }
    encodeOutputs();
    put(arb::END_WORD);
  }

 private:
  void put(u32 word) {
    assert(cursor_ < record_.common.instructionStream + TEX_ENV_STREAM_WORDS);
    *cursor_++ = word;
  }

  // Counts the instruction.
  u32 nextHeader(FragmentOpcode opcode, u32 sourceCount) {
    using namespace arb::header;
    ArbProgramRecord& common = record_.common;
    // The count rises before it serves as the number, so instructions are numbered from 1,
    // arithmetic and texture ones in a single sequence.
    ++(opcode >= TEX ? common.textureInstructionCount : common.aluInstructionCount);
    return WORD_COUNT.encode(2 + sourceCount) | OPCODE.encode(opcode) | SOURCE_COUNT.encode(sourceCount) |
           NUMBER.encode(common.aluInstructionCount + common.textureInstructionCount);
  }

  template <typename... Sources>
  void emit(FragmentOpcode opcode, const ArbOperand& destination, const Sources&... sources) {
    put(nextHeader(opcode, sizeof...(sources)));
    put(destination.encodeDestination());
    (put(sources.encodeSource()), ...);
  }

  void encodeSample(u32 number) {
    const TexEnvUnit& unit = key_.units[number];
    ProgramTextureUnit& use = record_.units[number];
    use = {.target = TextureTarget{unit.target}, .used = true, .shadow = unit.shadow};
    // The slot is the count before the increment, so the first rectangle texture gets 0 and the
    // next one 1.
    if (use.target == TextureTarget::RECTANGLE) use.rectScaleSlot = record_.common.extraParameterCount++;
    emit(unit.projective ? TXP : TEX, arb::temporary(number), arb::attribute(IN_TEX_COORD0 + number));
    put(number);
    put(unit.target);
  }

  void encodeUnit(u32 number) {
    const TexEnvUnit& unit = key_.units[number];
    // The move is needed although the colour stays the same: encode() takes RESULT as the previous
    // colour after each unit, and the first unit finds it unwritten.
    if (unit.passesOn) return emit(MOV, RESULT, previous_);
    if (unit.combines()) return encodeCombine(number, unit);

    const auto [rgb, alpha] = CLASSIC_RULES[valueOf<TexEnvMode>(unit.mode)][valueOf(unit.texels)];
    if (rgb == alpha) return encodeBlend(number, rgb, MASK_XYZW);
    encodeBlend(number, rgb, MASK_XYZ);
    encodeBlend(number, alpha, MASK_W);
  }

  void encodeBlend(u32 number, Blend blend, ChannelMask mask) {
    const ArbOperand result = RESULT.masked(mask);
    const ArbOperand sample = arb::temporary(number);
    // Computes P + (towards - P) * weight. With P = 0.2, towards = 0.6 and weight = 0.5, the
    // scratch register gets 0.4 and the result is 0.4 * 0.5 + 0.2 = 0.4. The difference must not
    // go to RESULT, which may be previous_ itself and is read again by the second instruction.
    const auto mix = [&](const ArbOperand& towards, const ArbOperand& weight) {
      emit(ADD, SCRATCH_A.masked(mask), towards, -previous_);
      emit(MAD, result, SCRATCH_A, weight, previous_);
    };
    switch (blend) {
      case Blend::KEEP: return emit(MOV, result, previous_);
      case Blend::TAKE: return emit(MOV, result, sample);
      case Blend::MULTIPLY: return emit(MUL, result, previous_, sample);
      // Only a sum can leave the range from 0 to 1 when its inputs are within it, as 0.7 + 0.6
      // does, so the other blends need no clamp.
      case Blend::SUM: return emit(saturated(ADD), result, previous_, sample);
      case Blend::COVER: return mix(sample, sample.channel(CHANNEL_W));
      case Blend::TINT: return mix(arb::parameter(parameters_.color(number)), sample);
    }
  }

  // OpenGL clamps after scaling, so a half that is scaled leaves that to the multiplication.
  void encodeCombine(u32 number, const TexEnvUnit& unit) {
    if (unit.rgbSetsAlpha()) {
      encodeCombiner(number, unit.rgb, MASK_XYZW, !unit.isScaled());
    } else {
      // The colour half has to go first. It may read the previous alpha, which stays in RESULT.w
      // only until the alpha half writes it.
      encodeCombiner(number, unit.rgb, MASK_XYZ, unit.rgb.scale == CombineScale::ONE);
      encodeCombiner(number, unit.alpha, MASK_W, unit.alpha.scale == CombineScale::ONE);
    }
    if (!unit.isScaled()) return;
    const u32 rgb = valueOf<CombineScale>(unit.rgb.scale);
    // One multiplication serves both halves. With a colour scale of two and an alpha scale of one,
    // the swizzle picks (2, 2, 2, 1), so alpha keeps its value.
    emit(saturated(MUL), RESULT, RESULT,
         scaleConstant().swizzled({rgb, rgb, rgb, valueOf<CombineScale>(unit.alpha.scale)}));
  }

  void encodeCombiner(u32 number, const Combiner& combiner, ChannelMask mask, bool clamps) {
    std::array<ArbOperand, COMBINE_ARGUMENTS> a;
    for (u32 index = 0; index < combiner.argumentCount; ++index) {
      a[index] = encodeArgument(number, index, combiner.arguments[index]);
    }
    const auto finish = [&](FragmentOpcode opcode, const auto&... sources) {
      emit(saturated(opcode, clamps), RESULT.masked(mask), sources...);
    };
    switch (combiner.function) {
      case CombineFunction::MODULATE: return finish(MUL, a[0], a[1]);
      case CombineFunction::REPLACE: return finish(MOV, a[0]);
      case CombineFunction::ADD: return finish(ADD, a[0], a[1]);
      case CombineFunction::SUBTRACT: return finish(ADD, a[0], -a[1]);
      case CombineFunction::ADD_SIGNED:
        // The sum must stay unclamped here: 0.7 + 0.6 gives 1.3 and then 0.8, whereas a clamp to 1
        // would leave 0.5.
        emit(ADD, SCRATCH_A, a[0], a[1]);
        return finish(ADD, SCRATCH_A, -arb::parameter(parameters_.halfConstant()).channel(TexEnvParameters::HALF));
      case CombineFunction::INTERPOLATE: emit(ADD, SCRATCH_A, a[0], -a[1]); return finish(MAD, a[2], SCRATCH_A, a[1]);
      case CombineFunction::DOT3_RGB:
      case CombineFunction::DOT3_RGBA:
        expandToSigned(SCRATCH_A, a[0]);
        expandToSigned(SCRATCH_B, a[1]);
        return finish(DP3, SCRATCH_A, SCRATCH_B);
    }
  }

  // Maps the range 0 to 1 onto -1 to 1 as 2 * value - 1, so 0.25 becomes -0.5. The DOT3 functions
  // need this for both arguments.
  void expandToSigned(const ArbOperand& destination, const ArbOperand& value) {
    emit(MAD, destination, value, scaleConstant().channel(TexEnvParameters::SCALE_TWO),
         -scaleConstant().channel(TexEnvParameters::SCALE_ONE));
  }

  ArbOperand encodeArgument(u32 number, u32 index, const CombineArgument& argument) {
    const Swizzle swizzle = argument.readsAlpha() ? Swizzle::replicate(CHANNEL_W) : Swizzle();
    const ArbOperand value = registerOf(number, argument).swizzled(swizzle);
    // The complement of the environment colour is a parameter of its own.
    if (!argument.isComplement() || argument.source == CombineSource::CONSTANT) return value;
    const ArbOperand complement = arb::temporary(FIRST_COMPLEMENT + index);
    emit(ADD, complement, -value, scaleConstant().channel(TexEnvParameters::COMPLEMENT_ONE));
    return complement.swizzled(swizzle);
  }

  ArbOperand registerOf(u32 number, const CombineArgument& argument) const {
    switch (const CombineSource source = argument.source) {
      case CombineSource::TEXTURE: return arb::temporary(number);
      case CombineSource::CONSTANT: return arb::parameter(parameters_.color(number, argument.isComplement()));
      case CombineSource::PRIMARY_COLOR: return PRIMARY_COLOR;
      case CombineSource::PREVIOUS: return previous_;
      // The code for texture 3 reads temporary 3. It has been written, because the key makes a
      // unit pass the colour on if it names a texture that is not sampled.
      default: return arb::temporary(valueOf(source) - valueOf(CombineSource::TEXTURE0));
    }
  }

  ArbOperand scaleConstant() const { return arb::parameter(parameters_.scaleConstant()); }

  // However many there are, they count as one instruction.
  void encodeOutputs() {
    const u32 header = nextHeader(MOV, 1);
    for (u32 buffer = 0; buffer < key_.colorOutputCount; ++buffer) {
      put(header);
      put(arb::output(OUT_COLOR0 + buffer).encodeDestination());
      put(RESULT.encodeSource());
    }
  }

  ArbFragmentProgramRecord& record_;
  const TexEnvKey& key_;
  const TexEnvParameters& parameters_;
  u32* cursor_;
  ArbOperand previous_ = PRIMARY_COLOR;
};

}  // namespace

// Has to run before TexEnvParameters::fill, which reads the units and counts that are written
// here.
void devWriteTexEnvInstructions(ArbFragmentProgramRecord& record, const TexEnvKey& key,
                                const TexEnvParameters& parameters) {
  TexEnvEncoder(record, key, parameters).encode();
}

}  // namespace dev
