/*
 * Runs random token programs through an interpreter before and after a rewrite and expects the
 * same outputs. The rewrites are the pass set of a platform, the same set with its passes switched
 * on and off at random, a hand-made sequence of passes, and a run cut short by a failed allocation
 * and then repeated. Seeds decide the program, its stage and its features, so a failure can be
 * repeated from the seed in its trace.
 */
#include <set>

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/compiler/passes/token/token_passes.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"
#include "testkit/tokens/token_listing.h"

namespace norl3d {
namespace {

using namespace testkit;
using enum TokenOpcode;

constexpr u32 INPUTS_PER_PROGRAM = 5;

RandomProgramOptions optionsFor(u32 seed) {
  // Three stages and five feature sets have no common factor, so any 15 seeds in a row meet every
  // pairing. Seed 7 gives stage 1 and feature set 2.
  constexpr ShaderStage STAGES[] = {ShaderStage::VERTEX, ShaderStage::GEOMETRY, ShaderStage::FRAGMENT};
  constexpr u32 FEATURES[] = {WITH_FLOW, WITH_EVERYTHING & ~WITH_DISCARD,
                              WITH_FLOW | WITH_TEMP_ARRAYS | WITH_PREDICATES,
                              WITH_CONDITIONALS | WITH_SWITCHES | WITH_CALLS | WITH_DISCARD,
                              WITH_LOOPS | WITH_TEMP_ARRAYS | WITH_CONSTANT_BUFFERS | WITH_INDEXING};
  return {
      .stage = STAGES[seed % std::size(STAGES)], .features = FEATURES[seed % std::size(FEATURES)], .statements = 36};
}

// Runs `rewrite` on the program and expects every bit of the results to stay, or to stay close.
template <typename Rewrite>
void expectSameResults(TokenProgram& program, Rewrite rewrite, bool exactly = true) {
  // The interpreter for the old code has to be made before the rewrite changes the program. A
  // failed assert leaves this function alone, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  const TokenInterpreter before(program);
  ASSERT_OK(rewrite()) << listTokens(before.instructions());
  const TokenInterpreter after(program);
  for (u32 n = 0; n < INPUTS_PER_PROGRAM; ++n) {
    const ShaderInputs inputs = makeRandomInputs(program, n, n);
    const ShaderOutputs expected = before.run(inputs);
    const ShaderOutputs actual = after.run(inputs);
    const bool same = exactly ? expected == actual
                              : std::all_of(expected.outputs.begin(), expected.outputs.end(), [&](const auto& output) {
                                  return isClose(output.second, actual.outputs.at(output.first));
                                });
    ASSERT_TRUE(same) << "expected " << expected << "\nactual " << actual << "\n"
                      << listTokens(before.instructions()) << "became\n"
                      << listTokens(after.instructions());
  }
}

// Those of the main function, without its final return.
std::set<TokenOpcode> opcodesLeft(const TokenProgram& program) {
  const TokenStream& stream = program.getMainFunction()->getTokenStream();
  std::set<TokenOpcode> opcodes;
  TokenInstruction instruction;
  for (u32 at = 0; at < stream.getInstructionCount(); ++at) {
    EXPECT_OK(stream.decodeAt(at, instruction));
    // A return is skipped in the last place only; one left anywhere else is still collected and
    // makes the caller's check fail.
    if (instruction.opcode != RETURN || at + 1 != stream.getInstructionCount()) opcodes.insert(instruction.opcode);
  }
  return opcodes;
}

RefPtr<TokenPassSet> passSet(PlatformId platform) {
  RefPtr<TokenPassSet> passes;
  EXPECT_OK(createTokenPassSet(platform, passes));
  return passes;
}

TEST(RandomTokenPasses, KeepTheResultsAndRemoveWhatTheyLower) {
  for (PlatformId platform : {PlatformId::P4, PlatformId::P8}) {
    const auto passes = passSet(platform);
    for (u32 seed = 0; seed < seedCount(60); ++seed) {
      SCOPED_TRACE(testing::Message() << "platform " << static_cast<u32>(platform) << ", seed " << seed);
      RandomProgramOptions options = optionsFor(seed);
      // Platforms that must lower switches refuse a continue inside one, so such programs are made
      // for platform 8 alone.
      options.continueInSwitch = platform == PlatformId::P8;
      const auto program = makeRandomProgram(seed, options);
      ASSERT_NO_FATAL_FAILURE(expectSameResults(*program, [&] { return passes->run(*program); }));

      for (TokenOpcode opcode : opcodesLeft(*program)) {
        EXPECT_FALSE(isCall(opcode) || isReturn(opcode));
        EXPECT_FALSE(platform == PlatformId::P4 && isInRange(opcode, SWITCH, END_SWITCH));
      }
      EXPECT_EQ(program->getMainFunction()->getCallDepth(), 0u);
    }
  }
}

// One pass can hide the fault of another, or rely on it unawares.
TEST(RandomTokenPasses, KeepTheResultsInEveryCombination) {
  const auto passes = passSet(PlatformId::P7);
  for (u32 seed = 0; seed < seedCount(60); ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    const auto coin = [&] { return random.oneIn(2); };
    // The elements of a braced list are evaluated from left to right, so a seed gives the same
    // switches with any compiler.
    const TokenPassOptions switches{coin(), coin(), coin(), coin(), coin(), coin(), coin(), coin(), random.below(400)};
    RandomProgramOptions options = optionsFor(seed);
    options.continueInSwitch = !switches.lowerSwitches;
    const auto program = makeRandomProgram(~u64{seed}, options);
    ASSERT_NO_FATAL_FAILURE(expectSameResults(*program, [&] { return passes->run(*program, switches); }));
  }
}

TEST(RandomTokenPasses, KeepTheResultsInThePassesThatNoSetRuns) {
  for (u32 seed = 0; seed < seedCount(30); ++seed) {
    SCOPED_TRACE(seed);
    const auto program = makeRandomProgram(seed, {.features = WITH_FLOW | WITH_CONSTANT_BUFFERS | WITH_MATH});
    const auto rewrite = [&] {
      ProgramCode code(*program);
      RETURN_IF_FAILED(program->analyze());
      RETURN_IF_FAILED(code.load());
      RETURN_IF_FAILED(splitFunctions(code));
      RETURN_IF_FAILED(removeSinglePassLoops(code));
      RETURN_IF_FAILED(lowerReturns(code));
      RETURN_IF_FAILED(buildCallGraph(code));
      RETURN_IF_FAILED(inlineFunctions(code, {InlineMode::BY_SIZE, 10 * seed, 4}));
      RETURN_IF_FAILED(promoteConstants(code));
      return code.store();
    };
    // Closeness is enough here: promoteConstants can turn a division by a constant into a
    // multiplication, which may round differently.
    ASSERT_NO_FATAL_FAILURE(expectSameResults(*program, rewrite, false));
  }
}

TEST(RandomTokenPasses, ReportEveryFailedAllocationAndCanBeRunAgain) {
  const auto passes = passSet(PlatformId::P4);
  const RandomProgramOptions options{.features = WITH_FLOW | WITH_TEMP_ARRAYS, .statements = 12};
  for (u64 allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    const auto program = makeRandomProgram(3, options);
    const auto runTwice = [&] {
      Status first;
      {
        AllocationWatch watch;
        watch.failAfter(allowed);
        first = passes->run(*program);
        // A first run without a failure sets the counter to its largest value, which marks the end
        // for the loop outside.
        if (!watch.hasFailed()) allowed = ~u64{0};
      }
      EXPECT_TRUE(first == STATUS_OK || (first == STATUS_OUT_OF_MEMORY && !program->isFinished()));
      // The watch is gone by now, so this run has all the memory it wants. It must succeed on a
      // program that the first run gave up as well as on one it finished, and the results are
      // compared after it.
      return passes->run(*program);
    };
    ASSERT_NO_FATAL_FAILURE(expectSameResults(*program, runTwice));
    if (allowed == ~u64{0}) break;
  }
}

}  // namespace
}  // namespace norl3d
