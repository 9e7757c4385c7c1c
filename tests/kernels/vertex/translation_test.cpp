#include <gtest/gtest.h>

#include "norl3d/compiler/native/decoder.h"
#include "norl3d/tokens/token_builder.h"
#include "norl3d/tokens/token_stream.h"
#include "testkit/shading/vertex_cases.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"
#include "tests/kernels/vertex/direct_targets.h"

namespace norl3d {
namespace {

using namespace testkit;
using enum TokenOpcode;

// What these kernels refuse, and the conversions, which they never saturate.
// clang-format off
const std::vector<TokenOpcode> NOT_IN_RANDOM_PROGRAMS{
    ARC_COS, ARC_SIN, ARC_TAN, SIN_COS_PAIR, SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL0, I_TO_F, U_TO_F};
// clang-format on

// The first instruction that writes a register whose last write nobody has read, where one of the two is a send.
std::optional<u32> findHazard(const VsKernel& kernel) {
  enum class Unread { NO, BY_INSTRUCTION, BY_SEND };
  std::array<Unread, isa::GRF_COUNT> unread{};
  const PlatformId platform = kernel.target().platform;
  const KernelCode code(platform, kernel.getKernelBuffer().bytes());
  for (u32 index = 0; index < code.end(); ++index) {
    const Step& step = code.steps()[index];
    const bool isSend = step.opcode == testkit::native::Opcode::SEND;
    const u32 length = isSend ? readFraming(platform, wordsOf(step)).responseLength : 1;
    const bool writes = step.destination.isGrf() && !step.destination.isIndirect;
    const std::span written = std::span(unread).subspan(writes ? step.destination.number : 0, writes ? length : 0);

    if (std::ranges::count(written, Unread::BY_SEND) != 0) return index;
    for (const testkit::Operand& source : step.sources) {
      if (source.isGrf() && !source.isIndirect) unread[source.number] = Unread::NO;
    }
    if (isSend && std::ranges::count(written, Unread::BY_INSTRUCTION) != 0) return index;
    std::ranges::fill(written, isSend ? Unread::BY_SEND : Unread::BY_INSTRUCTION);
  }
  return std::nullopt;
}

// The program with its main function inside `depth` conditionals that always hold, so that its own flow reaches
// the depth at which the chip's stack is saved.
void nestMainFunction(TokenProgram& program, u32 depth) {
  using namespace tok;
  TokenStream& stream = program.getTokenStream();
  if (stream.buildIndex().failed()) throw TokenFault("a random program does not decode");
  std::vector<TokenInstruction> code(stream.getInstructionCount());
  for (u32 index = 0; index < code.size(); ++index) {
    if (program.decodeInstruction(index, code[index]).failed()) throw TokenFault("a random program does not decode");
  }
  const auto end = std::ranges::find_if(
      code, [](const TokenInstruction& each) { return each.opcode == FUNCTION || each.opcode == END; });
  const u32 mainEnd = static_cast<u32>(end - code.begin()) - (end[-1].opcode == RETURN);
  code.insert(code.begin() + mainEnd, depth, make(END_IF));
  const TokenOperand x = input(0).x();
  code.insert(code.begin(), depth, make(IF_COMPARE_F, CompareCondition::GREATER_EQUAL, x.abs(), -x.abs()));

  RefPtr<TokenStream> nested;
  if (createTokenStream(nested).failed()) throw std::bad_alloc();
  TokenBuilder builder(*nested);
  for (const TokenInstruction& instruction : code) builder.emit(instruction);
  if (builder.status().failed()) throw TokenFault("a nested random program is invalid");
  program.setTokenStream(nested);
}

class DirectVertexKernel : public testing::TestWithParam<KernelTarget> {
 protected:
  void check(const std::vector<VertexCase>& cases) {
    for (const VertexCase& each : cases) {
      const std::string report = checkVertexCase(GetParam(), each);
      EXPECT_TRUE(report.empty()) << report;
    }
  }

  void checkRandomPrograms(u32 features, u32 statements, u32 seeds, u32 nesting = 0) {
    const RandomProgramOptions options{.stage = ShaderStage::VERTEX,
                                       .features = features,
                                       .statements = statements,
                                       .excluded = NOT_IN_RANDOM_PROGRAMS,
                                       .swizzlesArrayPredicates = false};
    const bool hasHazards = GetParam().features.has(Feature::READ_SEND_RESPONSE);
    const u32 firstSeed = (2 * valueOf(GetParam().platform) + hasHazards) << 20;
    for (u32 seed = firstSeed, checked = 0; checked < seedCount(seeds); ++seed) {
      SCOPED_TRACE(seed);
      const RefPtr<TokenProgram> program = makeRandomProgram(seed, options);
      if (nesting != 0) nestMainFunction(*program, nesting);
      // Every temporary takes a register of its own, which limits their number.
      constexpr u32 MOST_TEMPORARIES = 70;
      finishProgram(GetParam().platform, *program);
      if (program->getTemporarySet().getUsedCount() > MOST_TEMPORARIES) continue;
      ++checked;

      const VertexShader shader(GetParam(), *program);
      // The third vertex has a thread to itself.
      const ShaderInputs vertices[] = {makeRandomInputs(*program, 1, seed), makeRandomInputs(*program, seed, seed),
                                       makeRandomInputs(*program, ~seed, seed)};
      const std::string report = shader.compareWithInterpreter(vertices);
      ASSERT_TRUE(report.empty()) << report;
      if (hasHazards) {
        ASSERT_EQ(findHazard(shader.kernel()), std::nullopt);
      }
    }
  }
};

INSTANTIATE_TEST_SUITE_P(, DirectVertexKernel, testing::ValuesIn(directTargets()),
                         [](const auto& info) { return nameOf(info.param); });

TEST_P(DirectVertexKernel, RunsEveryOpcodeInEveryForm) { check(opcodeCases()); }
TEST_P(DirectVertexKernel, LetsTheVerticesPartWays) { check(flowCases()); }
TEST_P(DirectVertexKernel, FindsEveryOperand) { check(addressingCases()); }

TEST_P(DirectVertexKernel, RunsRandomStraightPrograms) {
  checkRandomPrograms(
      WITH_MATH | WITH_INTEGERS | WITH_PREDICATES | WITH_CONSTANT_BUFFERS | WITH_INDEXING | WITH_SAMPLING, 100, 10);
}

TEST_P(DirectVertexKernel, RunsRandomProgramsWithFlow) {
  checkRandomPrograms(WITH_EVERYTHING & ~WITH_TEXEL_LOADS, 30, 20);
}

// Where the flow of a random program crosses the depth that the chip's stack holds, the mode set-ups come among its
// sends, and the errata must see them. These kernels have no labels and refuse many jumps out of that depth, so the
// programs have no loops, switches or returns.
TEST_P(DirectVertexKernel, RunsRandomProgramsDeeperThanTheChipsStack) {
  checkRandomPrograms(WITH_EVERYTHING & ~(WITH_TEXEL_LOADS | WITH_LOOPS | WITH_SWITCHES | WITH_RETURNS), 30, 5,
                      GetParam().limits.nestingUnit - 1);
}

// The if that fills the chip's stack has the stack saved by a write to r0, where the commit of the store before it
// answers: the writer must read the answer first.
TEST_P(DirectVertexKernel, ReadsTheCommitBeforeTheModeSetupWritesItsRegister) {
  using namespace tok;
  using namespace vertex_case;
  const u32 depth = GetParam().limits.nestingUnit + 1;
  const TokenOperand element = tempArray(5, 0).indexedBy(temp(0).x());
  std::vector code{make(MOVE, temp(0), input(INDEX_INPUT)), make(MOVE, element, input(FLOATS))};
  for (u32 k = 0; k < depth; ++k) {
    if (k + 1 == depth) code.push_back(make(ADD, element, element, input(FLOATS + 1)));
    code.push_back(make(IF_TEST, TestMode::NOT_ZERO, input(INTEGERS + k % 4).channel(k / 4 % CHANNEL_COUNT)));
  }
  code.push_back(make(MOVE, output(0), element));
  code.insert(code.end(), depth, make(END_IF));
  const VertexShader shader(GetParam(), *makeVertexProgram(code));
  EXPECT_TRUE(shader.kernel().facts().surfaceFlag);
  EXPECT_EQ(shader.compareWithInterpreter(makeCaseVertices(0)), "");
  if (GetParam().features.has(Feature::READ_SEND_RESPONSE)) {
    EXPECT_EQ(findHazard(shader.kernel()), std::nullopt);
  }
}

}  // namespace
}  // namespace norl3d
