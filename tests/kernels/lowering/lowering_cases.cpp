/*
 * Builds the table of vertex programs that a lowering must compile and run like the interpreter.
 * loweringCases joins the cases written out here, generated cases that put every kind of operand
 * modifier on one opcode, and the shared tables of the test kit. A case is a name, a list of
 * instructions and, where results are not exact, a tolerance; it writes what it computes to
 * outputs, as nothing else is compared. The name should tell cases apart, since it is what a
 * failing test prints.
 */
#include "tests/kernels/lowering/lowering_cases.h"

#include "norl3d/tokens/token_builder.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace testkit::vertex_case;
using namespace tok;
using enum TokenOpcode;

constexpr auto LESS = CompareCondition::LESS, GREATER = CompareCondition::GREATER;

// These are const and not constexpr, so they may be set up only when the program starts. Call
// loweringCases from a running test and not from a static initialiser in another file, which could
// come first.
const TokenOperand X = input(FLOATS), Y = input(FLOATS + 1), INDEX = input(INDEX_INPUT);

// Uses the opcode plainly, with saturation on a negated and swizzled source, and under a
// predicate. The factor 0.375 brings inputs of up to 8/3 in magnitude into -1 to 1, where arc sine
// and arc cosine are defined. Output 2 starts as Y, which must survive in w and wherever Y is not
// negative.
VertexCase arcCase(TokenOpcode opcode) {
  return {"arc function " + std::to_string(valueOf(opcode)),
          {make(MUL, temp(0), X, imm(0.375f)), make(opcode, output(0), temp(0)),
           make(opcode, output(1).saturated(), -temp(0).swizzled("wzxx")), make(MOVE, output(2), Y),
           make(COMPARE_MASK_F, LESS, predicate(), Y, imm(0.0f)),
           make(opcode, output(2).masked(MASK_XYZ), temp(0).abs(), when(predicate()))},
          SHADER_TOLERANCE};
}

// Saturation, a partial mask, modifiers and a predicate all at once, which the opcode table has only one at a time.
VertexCase everythingAtOnce(TokenOpcode opcode) {
  constexpr Swizzle SWIZZLES[] = {"yzwx", "wwzx", "xzyy", "zyxw"};
  constexpr ChannelMask MASKS[] = {MASK_X, MASK_Z, MASK_X | MASK_Z, MASK_Y | MASK_Z | MASK_W, MASK_X | MASK_Y | MASK_W};
  std::vector code{make(MOVE, output(0), X), make(COMPARE_MASK_F, LESS, predicate(), Y, imm(0.0f))};
  // One round for each mask, with its result in outputs 1 to 5.
  for (u32 form = 0; form < std::size(MASKS); ++form) {
    TokenInstruction instruction = make(opcode);
    if (shapeOf(opcode).needsMode) instruction.mode = TestMode::ZERO;
    if (shapeOf(opcode).needsCondition) instruction.condition = GREATER;
    instruction.destinations[0] = temp(0).masked(MASKS[form]).saturated();
    for (u32 slot = 0; slot < shapeOf(opcode).sourceCount; ++slot) {
      TokenOperand source = input(FLOATS + (slot + form) % 4).swizzled(SWIZZLES[(slot + form) % 4]);
      // Negation follows the parity of slot + form and the absolute value its remainder by three.
      // A sum of 0 gives both, 1 neither, 2 negation alone and 3 the absolute value alone, so the
      // sources of one instruction differ.
      source.negate = (slot + form) % 2 == 0;
      source.absolute = (slot + form) % 3 == 0;
      instruction.sources[slot] = source;
    }
    // Even forms test the inverted predicate channel by channel, odd forms test its z for all
    // channels.
    instruction.predicate = form % 2 == 0 ? -predicate().swizzled("yzwx") : predicate().z();
    // Temp 0 is loaded afresh each time, so channels that the mask or the predicate holds back
    // have a known value, and a write that strays into them shows.
    code.push_back(make(MOVE, temp(0), input(FLOATS + 3).swizzled("zxwy")));
    code.push_back(instruction);
    code.push_back(make(MOVE, output(1 + form), temp(0)));
  }
  return {"opcode " + std::to_string(valueOf(opcode)) + " with everything at once", code, SHADER_TOLERANCE};
}

// Cases in which an instruction reads more than it writes or overwrites what it still needs. The
// cross product that writes only x needs y and z of its immediate: X.y * 0.3 - X.z * 0.2. The
// compare under the predicate tests the old y while it writes x, y and z, so y must not change
// before all three are decided.
std::vector<VertexCase> ownCases() {
  // The counted loop gets a bound of 7 from |-7| and a step of 2 from -(-2). In the loop with a
  // continue, odd counts skip the addition but must still reach the closing test: from 0, the
  // values 2 and 4 add Y and 5 ends the loop. A continue that missed the test would go on to 6 and
  // add Y a third time.
  return {
      {"immediates that are read beyond the write mask",
       {make(CROSS, output(0).masked(MASK_X), X, imm(0.1f, 0.2f, 0.3f, 0.4f)),
        make(NORMALIZE2, output(1).masked(MASK_Z), imm(0.1f, 0.2f, 0.3f, 0.4f)),
        make(SAMPLE_LEVEL, output(2).masked(MASK_X), imm(0.1f, 0.2f, 0.3f, 0.4f), resource(TEXTURE_3D), sampler(0))}},
      {"a compare into the predicate under the predicate",
       {make(COMPARE_MASK_F, LESS, predicate(), X, imm(0.0f)),
        make(COMPARE_MASK_F, GREATER, predicate().masked(MASK_XYZ), Y, X, when(-predicate().y())),
        make(COMPARE_MASK_F, LESS, predicate().masked(MASK_Z), Y, imm(1.0f)), make(MOVE, output(0), X),
        make(MOVE, output(0), Y, when(predicate()))}},
      {"a value into the predicate",
       {make(COMPARE_MASK_F, LESS, predicate(), X, imm(0.0f)), make(ADD, temp(0), Y, imm(-0.5f)),
        make(MOVE, predicate().masked(MASK_X | MASK_Z), temp(0)), make(MOVE, output(0), X),
        make(MOVE, output(0), Y, when(predicate().swizzled("zxzx")))}},
      {"two results in one register",
       {make(SIN_COS_PAIR, temp(0).masked(MASK_XY), temp(0).masked(MASK_ZW), X), make(MOVE, output(0), temp(0)),
        make(I_DIVIDE, temp(0).masked(MASK_XY), temp(0).masked(MASK_ZW), input(INTEGERS), input(INTEGERS + 1)),
        make(I_TO_F, output(1), temp(0))}},
      {"a counted loop with modifiers",
       {make(MOVE, output(0), X), make(MOVE, temp(1), imm(-2, -7, -2, 0)),
        make(FOR, temp(0).masked(MASK_Y), -INDEX.x(), temp(1).y().abs(), -temp(1).z()),
        make(I_TO_F, temp(2), temp(0).y()), make(MUL_ADD, output(0), output(0), imm(0.5f), temp(2)), make(END_FOR)}},
      {"a continue before the test that closes a loop",
       {make(MOVE, output(0), X), make(MOVE, temp(0), INDEX.x()), make(REPEAT), make(I_ADD, temp(0), temp(0), imm(1)),
        make(COMPARE_MASK_I, GREATER, temp(1), temp(0), imm(4)), make(AND, temp(2), temp(0), imm(1)),
        make(CONTINUE_TEST, TestMode::NOT_ZERO, temp(2).x()), make(ADD, output(0), output(0), Y),
        make(UNTIL, TestMode::NOT_ZERO, temp(1).x())}},
      {"loads and sizes",
       {make(MOVE, output(0), X), make(LOAD, output(1), INDEX.swizzled("wxzy"), resource(TEXTURE_2D).swizzled("wzyx")),
        make(LOAD, output(2), -INDEX, resource(TEXTURE_3D), TexelOffsets{1, -2, 3}),
        make(LOAD, output(6), INDEX.swizzled("zyxw"), resource(TEXTURE_1D)),
        make(RESOURCE_SIZE_FLOAT, output(3), INDEX.z(), resource(TEXTURE_2D)),
        make(RESOURCE_SIZE_UINT, temp(0), INDEX.w(), resource(TEXTURE_3D).swizzled("yxwz")),
        make(U_TO_F, output(4), temp(0)), make(RESOURCE_SIZE_RCP, output(5), imm(1), resource(TEXTURE_CUBE))}},
  };
}

}  // namespace

// Returns a new table on each call, so a test should keep the result rather than call this per
// scene. Every entry costs a compilation on each target.
std::vector<VertexCase> loweringCases() {
  std::vector<VertexCase> cases = ownCases();
  for (const TokenOpcode opcode : {MOVE,
                                   ASSEMBLE,
                                   ADD,
                                   MUL,
                                   MUL_ADD,
                                   LERP,
                                   CROSS,
                                   DOT2,
                                   DOT3,
                                   DOT4,
                                   DOT_HOMOGENEOUS,
                                   NORMALIZE2,
                                   NORMALIZE3,
                                   NORMALIZE4,
                                   FRACTION,
                                   ROUND_EVEN,
                                   FLOOR,
                                   CEIL,
                                   TRUNC,
                                   RCP,
                                   EXP2,
                                   EXP_E,
                                   SIN,
                                   COS,
                                   TAN,
                                   SIN_COS_VECTOR,
                                   DIVIDE,
                                   MAX,
                                   MIN,
                                   CLAMP,
                                   SIGN,
                                   COMPARE_SELECT_F,
                                   SELECT_ON_ZERO}) {
    cases.push_back(everythingAtOnce(opcode));
  }
  // The list in the loop head keeps the three tables alive until the loop ends, so the references
  // stay valid while the cases are copied.
  for (const std::vector<VertexCase>& shared : {opcodeCases(), flowCases(), addressingCases()}) {
    cases.insert(cases.end(), shared.begin(), shared.end());
  }
  // One plain case for each of these opcodes. SELECT_ON_ZERO also stands in the list above, where
  // it is tested with modifiers.
  for (const TokenOpcode opcode : {SIN_COS_PAIR, AND, OR, XOR, NOT, SHIFT_LEFT, SHIFT_RIGHT, SHIFT_RIGHT_SIGNED,
                                   SELECT_ON_ZERO, SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL0}) {
    cases.push_back(opcodeCase(opcode));
  }
  // Sampling is repeated for other dimensions, because the number of coordinates in the message
  // depends on them.
  cases.push_back(opcodeCase(SAMPLE_GRADIENT, TEXTURE_3D));
  cases.push_back(opcodeCase(SAMPLE_COMPARE_LEVEL0, TEXTURE_CUBE));
  for (const TokenOpcode opcode : {SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL0})
    cases.push_back(opcodeCase(opcode, TEXTURE_1D));
  // The arc functions have their own builder because their sources must be scaled first.
  for (const TokenOpcode opcode : {ARC_COS, ARC_SIN, ARC_TAN}) cases.push_back(arcCase(opcode));
  return cases;
}

}  // namespace norl3d
