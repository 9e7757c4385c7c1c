/*
 * Checks the record that a direct vertex kernel sends out: the header word, the projected
 * position, the outputs behind them and the messages that carry it all. Most tests build a small
 * token program, declare what its outputs mean, run it with VertexShader on one or two vertices
 * and compare the result with values worked out by hand. One test builds a kernel without a
 * program and feeds it an already fetched record instead. The shared constants are the numbers on
 * which these expectations rest, so a change to them has to be carried through the cases.
 */
#include <gtest/gtest.h>

#include "norl3d/tokens/token_builder.h"
#include "testkit/shading/vertex_cases.h"
#include "testkit/support/expect.h"
#include "tests/kernels/vertex/direct_targets.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;

// Two channels show in the results: y, 64, caps the point size, and z, 0.75, takes the place of
// the position's z when the key replaces the depth.
const ShaderValue VERTEX_CONSTANT = ShaderValue::of(1.0f, 64.0f, 0.75f, 0.0f);
// With w = 2 the reciprocal is 0.5, so the projected position is (1, 2, 0.5) with the reciprocal
// itself in w. BEHIND differs only in the sign of w, which flips all four results.
const ShaderValue IN_FRONT = ShaderValue::of(2.0f, 4.0f, 1.0f, 2.0f);
const ShaderValue BEHIND = ShaderValue::of(2.0f, 4.0f, 1.0f, -2.0f);
const ShaderValue ZEROS = ShaderValue::all(0.0f);

ShaderValue headerWith(u32 word) { return ShaderValue::of(0u, 0u, 0u, word); }

// Output k is input k.
RefPtr<TokenProgram> copyingProgram(u32 count) {
  std::vector<TokenInstruction> code;
  for (u32 k = 0; k < count; ++k) code.push_back(make(MOVE, output(k), input(k)));
  return makeVertexProgram(code);
}

// The point size sits in the header word as eighths from bit 8 up: 2.3 gives 18 eighths, 0x1200,
// and 100 is first capped at 64, which is 512 eighths, 0x20000. The flag for a negative w is 0x80,
// and the position is then all zeros. Zeroing without the flag clears x, y and z but keeps the
// reciprocal, -0.5.
TEST(VertexRecord, HeaderFollowsTheKey) {
  const ShaderValue projected = ShaderValue::of(1.0f, 2.0f, 0.5f, 0.5f);
  const struct {
    const char* name;
    VertexKey key;
    u32 words[2];
    ShaderValue positions[2];
  } CASES[] = {
      {"plain", {}, {0, 0}, {projected, ShaderValue::of(-1.0f, -2.0f, -0.5f, -0.5f)}},
      {"flagged", {.flagsNegativeW = true}, {0, 0x80}, {projected, ZEROS}},
      {"zeroed", {.zeroesNegativeW = true}, {0, 0}, {projected, ShaderValue::of(0.0f, 0.0f, 0.0f, -0.5f)}},
      {"point size", {.writesPointSize = true, .flagsNegativeW = true}, {0x1200, 0x20080}, {projected, ZEROS}},
      {"depth",
       {.replacesDepth = true},
       {0, 0},
       {ShaderValue::of(1.0f, 2.0f, 0.375f, 0.5f), ShaderValue::of(-1.0f, -2.0f, -0.375f, -0.5f)}},
  };
  // The 9s fill the channels that are not the point size. A kernel that read one of them would put
  // 72 eighths, 0x4800, into the header.
  const ShaderInputs vertices[] = {{.inputs = {{0, IN_FRONT}, {1, ShaderValue::of(9.0f, 9.0f, 2.3f, 9.0f)}}},
                                   {.inputs = {{0, BEHIND}, {1, ShaderValue::of(9.0f, 9.0f, 100.0f, 9.0f)}}}};
  for (const KernelTarget& target : directTargets()) {
    for (const auto& each : CASES) {
      SCOPED_TRACE(nameOf(target) + ' ' + each.name);
      const RefPtr<TokenProgram> program = copyingProgram(2);
      program->declareOutput(1, DeclarationKind::POINT_SIZE, 0, MASK_Z);
      const auto shaded = VertexShader(target, *program, each.key).shade(vertices, VERTEX_CONSTANT);
      for (const u32 k : {0, 1}) {
        EXPECT_EQ(shaded[k].header, headerWith(each.words[k]));
        EXPECT_EQ(shaded[k].projectedPosition, each.positions[k]);
      }
      // The replaced depth and the capped size must reach the outputs too, not just the header
      // row. The projection starts from the replaced depth: 0.75 * 0.5 = 0.375.
      EXPECT_EQ(shaded[0].outputs.at(0).f(CHANNEL_Z), each.key.replacesDepth ? 0.75f : 1.0f);
      EXPECT_EQ(shaded[1].outputs.at(1).f(CHANNEL_Z), each.key.writesPointSize ? 64.0f : 100.0f);
    }
  }
}

TEST(VertexRecord, HeaderHasTheSignsOfTheFirstEightClipDistances) {
  const RefPtr<TokenProgram> program = copyingProgram(4);
  // Distances are numbered over the declared channels, so register 1 supplies bits 0 and 1, and
  // register 2 the next four. That leaves room for x and y of register 3; its z and w are the
  // ninth and tenth distances and are dropped.
  program->declareOutput(1, DeclarationKind::CLIP_DISTANCE, 0, MASK_X | MASK_Z);
  for (const u32 k : {2, 3}) program->declareOutput(k, DeclarationKind::CLIP_DISTANCE, 0, MASK_XYZW);
  const ShaderValue mixed = ShaderValue::of(-1.0f, -1.0f, 1.0f, -0.5f);
  // The w of 0.0 shows that zero does not count as negative.
  const ShaderValue others = ShaderValue::of(1.0f, 1.0f, -1.0f, 0.0f);
  const ShaderInputs vertices[] = {{.inputs = {{0, IN_FRONT}, {1, mixed}, {2, mixed}, {3, mixed}}},
                                   {.inputs = {{0, IN_FRONT}, {1, others}, {2, others}, {3, others}}}};
  const auto shaded = VertexShader(KernelTarget(PlatformId::P4), *program).shade(vertices);
  EXPECT_EQ(shaded[0].header, headerWith(0b11'1011'01));
  EXPECT_EQ(shaded[1].header, headerWith(0b00'0100'10));
}

TEST(VertexRecord, NeedsNeitherPositionNorPointSize) {
  const RefPtr<TokenProgram> program = makeVertexProgram({make(MOVE, output(3).masked(MASK_Y), input(0))});
  const ShaderInputs vertex{.inputs = {{0, IN_FRONT}}};
  // The key asks for work on a position and a point size that the program does not write, so the
  // header row must stay zero. The unwritten channels of output 3 come out as 0, 0 and 1 for x, z
  // and w.
  const VertexKey key{.replacesDepth = true, .writesPointSize = true, .flagsNegativeW = true};
  const ShadedVertex shaded = VertexShader(KernelTarget(PlatformId::P3), *program, key).shade({&vertex, 1})[0];
  EXPECT_EQ(shaded.header, ZEROS);
  EXPECT_EQ(shaded.projectedPosition, ZEROS);
  EXPECT_EQ(shaded.outputs.at(3), ShaderValue::of(0.0f, 4.0f, 0.0f, 1.0f));
}

// The reciprocal is started within a long program, but not before the last instruction that may write w.
TEST(VertexRecord, ProjectsWithTheFinalW) {
  // Three ways to write output 1: by its number, by an offset from output 0, and through an index
  // that is 1 at run time. The last names no fixed register, so the kernel has to take it for a
  // possible write of w.
  const TokenOperand lastWriters[] = {output(1), output(0).at(1), output(0).indexedBy(temp(1).x())};
  for (const TokenOperand& position : lastWriters) {
    // The early write puts 1 into w. A reciprocal taken from it would be 1 and not 0.5, and the
    // moves on both sides of the final write leave room to start it too early.
    std::vector code{make(MOVE, output(1), imm(1.0f)), make(MOVE, temp(1), imm(1))};
    code.insert(code.end(), 12, make(MOVE, temp(0), input(0)));
    code.push_back(make(MOVE, position, temp(0)));
    code.insert(code.end(), 12, make(MOVE, temp(0), input(0)));
    const RefPtr<TokenProgram> program = makeVertexProgram(code);
    program->declareOutput(1, DeclarationKind::POSITION, 0, MASK_XYZW);
    const ShaderInputs vertex{.inputs = {{0, IN_FRONT}}};
    EXPECT_EQ(VertexShader(KernelTarget(PlatformId::P6), *program).shade({&vertex, 1})[0].projectedPosition,
              ShaderValue::of(1.0f, 2.0f, 0.5f, 0.5f));
  }
}

TEST(VertexRecord, WithoutAProgramOnlyTheHeaderRowChanges) {
  const struct {
    VertexKey key;
    u32 word;
    ShaderValue position;
  } CASES[] = {
      {{.elementCount = 13, .positionElement = 1}, 5, BEHIND},
      {{.writesPointSize = true, .elementCount = 3, .positionElement = 1, .pointSizeElement = 2}, 0x1205, BEHIND},
      {{.replacesDepth = true, .elementCount = 3, .positionElement = 1}, 5, ShaderValue::of(2.0f, 4.0f, 0.75f, 2.0f)},
      {{.replacesDepth = true, .writesPointSize = true, .elementCount = 3}, 5, BEHIND},
  };
  // The header position has w = -2 and attribute 1 has w = 2, so a result shows which of them it
  // came from. Replacing the depth takes element 1 with z set to 0.75, undivided. The point size
  // joins the word already there, 0x1200 + 5. The last case names no elements, and nothing
  // changes.
  UrbVertex fetched(3);
  fetched.rows.setVector(0, 0, headerWith(5));
  fetched.setHeaderPosition(BEHIND);
  fetched.setAttribute(1, IN_FRONT);
  fetched.setAttribute(2, ShaderValue::all(2.3f));
  for (const auto& each : CASES) {
    RefPtr<VsKernel> kernel;
    ASSERT_OK(createVsKernel(KernelTarget(PlatformId::P4, ALL_VERTEX_FEATURES), nullptr, each.key, kernel));
    const UrbVertex out =
        makeVertexUnit(*kernel, VERTEX_CONSTANT).run({{fetched.rows, fetched.rows}}, [](Executor&) {})[1];
    EXPECT_EQ(out.rows.vector(0, 0), headerWith(each.word));
    EXPECT_EQ(out.headerPosition(), each.position);
    EXPECT_EQ(out.rows.copyRows(1, 2), fetched.rows.copyRows(1, 2));
  }
}

TEST(VertexRecord, GoesOutInMessagesOfFourteenVectors) {
  using Messages = std::vector<std::pair<u32, u32>>;  // offset, length
  // A message is one header register and up to 14 vectors, and the record is two header vectors
  // and the outputs. Thirteen outputs make 15 vectors, so one is left for a second message of
  // length 2. Offsets count pairs of vectors, hence 7. Thirty-four outputs make 36 vectors, split
  // into 14, 14 and 8.
  const std::pair<u32, Messages> CASES[] = {
      {5, {{0, 8}}}, {12, {{0, 15}}}, {13, {{0, 15}, {7, 2}}}, {34, {{0, 15}, {7, 15}, {14, 9}}}};
  for (const auto& [outputs, expected] : CASES) {
    const VertexShader shader(KernelTarget(PlatformId::P3), *copyingProgram(outputs));
    const KernelCode code(PlatformId::P3, shader.kernel().getKernelBuffer().bytes());
    Executor thread(code);
    thread.run();
    Messages sent;
    for (const UrbWrite& write : thread.urbWrites)
      sent.emplace_back(write.message.offset, write.message.framing.messageLength);
    EXPECT_EQ(sent, expected);
  }
}

}  // namespace
}  // namespace norl3d
