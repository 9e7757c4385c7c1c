/*
 * Builds a random ARB assembly program as text and works out, instruction by instruction, the
 * colour it must produce. The writer keeps a table of registers with three sets of values each;
 * tryEmit() evaluates an instruction on all three and, unless it turns the instruction down,
 * stores the results and appends the text. Registers are declared first because later steps
 * address them by index. Then the temporaries and inputs are given a use, random instructions
 * follow, and a closing parameter brings the sum to a chosen colour.
 */
#include "tests/faults/random_program.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "testkit/support/seeds.h"

namespace testkit {
namespace {

using Sources = std::array<Vec4, 3>;

float dot(const Sources& s, u32 count) { return std::inner_product(&s[0][0], &s[0][0] + count, &s[1][0], 0.0f); }

// Channels x and w are 1, y is the first value held at zero or above, and z is a power that counts
// only when y is positive. For (0.5, 0.25, 0, 2) this gives (1, 0.5, 0.0625, 1).
float lit(const Vec4& s, u32 channel) {
  if (channel == 0 || channel == 3) return 1;
  return s[0] <= 0 ? 0 : channel == 1 ? s[0] : s[1] > 0 ? std::pow(s[1], s[3]) : NAN;
}

struct Operation {
  // Bits to be combined. SCALAR formulas read only the first swizzled channel of a source, so one
  // swizzle letter is written; WITHOUT_W keeps w out of the write mask.
  enum Trait { VECTOR = 0, SCALAR = 1, FRAGMENT_ONLY = 2, WITHOUT_W = 4 };

  const char* name;
  u32 sourceCount;
  float (*channel)(const Sources& s, u32 c);  // not a number where the result is undefined
  u32 traits = VECTOR;
};
using enum Operation::Trait;

// Variadic, so that commas inside a formula survive the preprocessor. The float return type turns
// the comparisons of SLT and SGE into 1 or 0.
#define FORMULA(...) [](const Sources& s, [[maybe_unused]] u32 c) -> float { return __VA_ARGS__; }
const Operation MOV{"MOV", 1, FORMULA(s[0][c])};
const Operation ADD{"ADD", 2, FORMULA(s[0][c] + s[1][c])};
const Operation MAD{"MAD", 3, FORMULA(s[0][c] * s[1][c] + s[2][c])};
// A formula may give infinity or NAN, as RCP does for 0 and LG2 for a negative value; neither
// passes the magnitude test in tryEmit().
const Operation OPERATIONS[] = {
    MOV,
    ADD,
    MAD,
    {"SUB", 2, FORMULA(s[0][c] - s[1][c])},
    {"MUL", 2, FORMULA(s[0][c] * s[1][c])},
    {"MIN", 2, FORMULA(std::min(s[0][c], s[1][c]))},
    {"MAX", 2, FORMULA(std::max(s[0][c], s[1][c]))},
    {"ABS", 1, FORMULA(std::fabs(s[0][c]))},
    {"FLR", 1, FORMULA(std::floor(s[0][c]))},
    {"FRC", 1, FORMULA(s[0][c] - std::floor(s[0][c]))},
    {"SLT", 2, FORMULA(s[0][c] < s[1][c])},
    {"SGE", 2, FORMULA(s[0][c] >= s[1][c])},
    {"DP3", 2, FORMULA(dot(s, 3))},
    {"DP4", 2, FORMULA(dot(s, 4))},
    {"DPH", 2, FORMULA(dot(s, 3) + s[1][3])},
    {"DST", 2, FORMULA((c == 1 || c == 2 ? s[0][c] : 1) * (c % 2 ? s[1][c] : 1))},
    {"LIT", 1, FORMULA(lit(s[0], c))},
    {"XPD", 2, FORMULA(s[0][(c + 1) % 3] * s[1][(c + 2) % 3] - s[0][(c + 2) % 3] * s[1][(c + 1) % 3]), WITHOUT_W},
    {"RCP", 1, FORMULA(1 / s[0][0]), SCALAR},
    {"RSQ", 1, FORMULA(1 / std::sqrt(std::fabs(s[0][0]))), SCALAR},
    {"EX2", 1, FORMULA(std::exp2(s[0][0])), SCALAR},
    {"LG2", 1, FORMULA(std::log2(s[0][0])), SCALAR},
    {"POW", 2, FORMULA(s[0][0] > 0 ? std::pow(s[0][0], s[1][0]) : NAN), SCALAR},
    {"SIN", 1, FORMULA(std::sin(s[0][0])), SCALAR | FRAGMENT_ONLY},
    {"COS", 1, FORMULA(std::cos(s[0][0])), SCALAR | FRAGMENT_ONLY},
    {"LRP", 3, FORMULA(std::lerp(s[2][c], s[1][c], s[0][c])), FRAGMENT_ONLY},
    {"CMP", 3, FORMULA(s[0][c] < 0 ? s[1][c] : s[2][c]), FRAGMENT_ONLY},
};
#undef FORMULA

// Works the program out while writing it: exactly, and twice more with every value a little off. An instruction that
// makes much of that is left out, since the chip may round either way.
class Writer {
 public:
  Writer(dev::ArbProgramKind kind, const ProgramShape& shape, u64 seed)
      : isFragment_(kind == dev::ArbProgramKind::FRAGMENT), shape_(shape), random_(seed) {}

  // The shape needs at least one temporary and one parameter, a second temporary if it samples,
  // and a sampler if it has dependent reads, whose units are taken modulo the sampler count.
  RandomProgram write() {
    declare();
    // These read only the colour and the parameters, so no temporary is read before it is written.
    for (u32 t = 0; t < shape_.temporaries; ++t) tryEmit(ADD, t, {plain(color_), anyOf(color_, registers_.size())});
    for (u32 unit = 0; unit < shape_.samplers; ++unit) sample(unit);
    for (u32 read = 0; read < shape_.dependentReads; ++read) sample(read % shape_.samplers);
    // Each MAD takes in two parameters. With three of them at 5, 6 and 7, the first takes 5 and 6,
    // and the second takes 7 twice, since the index stops at the last register.
    for (u32 next = color_ + 1; next < registers_.size(); next += 2) {
      const u32 t = random_.below(shape_.temporaries);
      tryEmit(MAD, t, {plain(next), plain(std::min<u32>(next + 1, registers_.size() - 1)), plain(t)});
    }
    for (u32 count = 0; count < shape_.instructions;) count += tryRandomInstruction();
    finish();
    return program_;
  }

 private:
  static constexpr u32 RUNS = 3;
  static constexpr float NOISE = 2e-6f, MAX_DRIFT = 1e-4f, MAX_MAGNITUDE = 4;

  struct Register {
    std::string name;
    std::array<Vec4, RUNS> values;
  };
  struct Operand {
    u32 index = 0;
    std::array<u32, 4> swizzle{0, 1, 2, 3};
    bool negate = false;
  };

  static Operand plain(u32 index) { return {index}; }
  Operand anyOf(u32 first, u32 end) {
    Operand operand{first + random_.below(end - first)};
    if (random_.oneIn(2)) std::ranges::generate(operand.swizzle, [&] { return random_.below(4); });
    operand.negate = random_.oneIn(4);
    return operand;
  }
  // A braced list is evaluated from left to right, so the draws fill x to w in a fixed order.
  Vec4 randomVector(float low, float high) {
    return {random_.real(low, high), random_.real(low, high), random_.real(low, high), random_.real(low, high)};
  }
  Vec4 randomColor() {
    Vec4 color;
    std::ranges::generate(color, [&] { return random_.between(20, 235) / 255.0f; });
    return color;
  }
  // Run 0 stays exact, which finish() relies on; runs 1 and 2 move apart by the same amount in
  // opposite directions.
  std::array<Vec4, RUNS> withNoise(std::array<Vec4, RUNS> values) {
    for (u32 c = 0; c < 4; ++c) {
      const float noise = random_.real(-NOISE, NOISE);
      values[1][c] += noise;
      values[2][c] -= noise;
    }
    return values;
  }

  // The last parameter is kept for finish().
  void declare() {
    if (!isFragment_) program_.text = "OPTION ARB_position_invariant;\n";
    for (u32 t = 0; t < shape_.temporaries; ++t) {
      // The temporaries come first, so register t is temporary t, and color_ is both their count
      // and the index of the colour.
      program_.text += "TEMP " + registers_.emplace_back("t" + std::to_string(t)).name + ";\n";
    }
    color_ = registers_.size();
    const Vec4 color = program_.color = randomColor();
    registers_.push_back({isFragment_ ? "fragment.color" : "vertex.color", withNoise({color, color, color})});
    for (u32 index = 0; index + 1 < shape_.parameters; ++index) {
      const Vec4 value = program_.parameters.emplace_back(randomVector(-1, 1));
      registers_.push_back({localName(index), {value, value, value}});
    }
    for (u32 unit = 0; unit < shape_.samplers; ++unit) program_.texels.push_back(randomColor());
  }
  static std::string localName(u32 index) { return "program.local[" + std::to_string(index) + "]"; }

  // The first temporary takes the texel, which another then keeps a share of.
  void sample(u32 unit) {
    program_.text += "TEX t0, t0, texture[" + std::to_string(unit) + "], 2D;\n";
    // The whole texture has one colour, so the result is known whatever coordinates t0 held.
    const Vec4& texel = program_.texels[unit];
    registers_[0].values = withNoise({texel, texel, texel});
    const u32 keeper = 1 + random_.below(shape_.temporaries - 1);
    // The sign opposes the keeper's x, so that repeated samples don't pile up: 0.6 takes in a
    // texel of 0.5 as 0.6 - 0.5 = 0.1.
    tryEmit(ADD, keeper, {plain(keeper), {.index = 0, .negate = registers_[keeper].values[0][0] > 0}});
  }

  bool tryRandomInstruction() {
    const Operation operation = random_.pick(OPERATIONS);
    if ((operation.traits & FRAGMENT_ONLY) && !isFragment_) return false;
    std::array<Operand, 3> operands;
    for (Operand& operand : operands) operand = anyOf(0, random_.oneIn(3) ? registers_.size() : color_);
    // Bit 0 is x and bit 3 is w. A draw of 8 for XPD becomes 8 & 7 = 0, and an empty mask emits
    // nothing.
    const u32 mask = (random_.oneIn(2) ? 0xF : random_.below(16)) & (operation.traits & WITHOUT_W ? 0x7 : 0xF);
    const Form form{mask, isFragment_ && random_.oneIn(6), true};
    return mask != 0 && tryEmit(operation, random_.below(shape_.temporaries), operands, form);
  }

  struct Form {
    u32 mask;
    bool saturates;
    bool mayBeLeftOut;
  };

  bool tryEmit(const Operation& operation, u32 target, const std::array<Operand, 3>& operands,
               const Form& form = {0xF, false, false}) {
    // Starting from the old values lets channels outside the mask keep theirs.
    std::array<Vec4, RUNS> results = registers_[target].values;
    for (u32 run = 0; run < RUNS; ++run) {
      Sources sources;
      for (u32 slot = 0; slot < operands.size(); ++slot) {
        const auto& [index, swizzle, negate] = operands[slot];
        for (u32 c = 0; c < 4; ++c) sources[slot][c] = (negate ? -1 : 1) * registers_[index].values[run][swizzle[c]];
      }
      for (u32 c = 0; c < 4; ++c) {
        if (!(form.mask >> c & 1)) continue;
        const float value = operation.channel(sources, c);
        results[run][c] = form.saturates ? std::clamp(value, 0.0f, 1.0f) : value;
        // Magnitude is judged before clamping and drift after it. If SLT compares nearly equal
        // values, one run may give 0 and another 1, a drift of 1, and the instruction is dropped.
        // Run 0 goes first because the others are measured against it.
        const bool isTame =
            std::fabs(value) <= MAX_MAGNITUDE && std::fabs(results[run][c] - results[0][c]) <= MAX_DRIFT;
        // Nothing has been stored or written yet, so a rejected instruction leaves no trace.
        if (form.mayBeLeftOut && !isTame) return false;
      }
    }
    registers_[target].values = withNoise(results);
    appendText(operation, target, operands, form);
    return true;
  }

  void appendText(const Operation& operation, u32 target, const std::array<Operand, 3>& operands, const Form& form) {
    std::string& text = program_.text;
    text += operation.name + ((form.saturates ? "_SAT " : " ") + registers_[target].name) + '.';
    for (u32 c = 0; c < 4; ++c) text.append(form.mask >> c & 1, "xyzw"[c]);
    for (const Operand& operand : std::span(operands).first(operation.sourceCount)) {
      text += (operand.negate ? ", -" : ", ") + registers_[operand.index].name + '.';
      for (u32 c = 0; c < (operation.traits & SCALAR ? 1 : 4); ++c) text += "xyzw"[operand.swizzle[c]];
    }
    text += ";\n";
  }

  // The colour is the sum of all temporaries, moved into range by the last parameter.
  void finish() {
    for (u32 t = 1; t < shape_.temporaries; ++t) tryEmit(ADD, 0, {plain(0), plain(t)});
    program_.text += "ADD result.color, t0, " + localName(shape_.parameters - 1) + ";\n";
    program_.result = randomColor();
    // The new entry lands at the index named in the text above, as declare() stopped one short. It
    // is the target minus t0: for 0.4 and 1.5 it is -1.1, and 1.5 - 1.1 gives 0.4 again.
    std::ranges::transform(program_.result, registers_[0].values[0], program_.parameters.emplace_back().begin(),
                           std::minus{});
  }

  bool isFragment_;
  ProgramShape shape_;
  Random random_;
  RandomProgram program_;
  std::vector<Register> registers_;  // the temporaries, the colour, the parameters
  u32 color_ = 0;
};

}  // namespace

RandomProgram makeArbProgram(dev::ArbProgramKind kind, const ProgramShape& shape, u64 seed) {
  return Writer(kind, shape, seed).write();
}

}  // namespace testkit
