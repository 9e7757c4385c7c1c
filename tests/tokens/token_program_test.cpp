/*
 * Checks the data structures around token programs: register sets, declarations, program analysis,
 * call graphs, constant candidates, component maps and stream output. Most tests build a small
 * object, put it through the order that its users follow (declare or write, then analyze, then
 * finish) and compare its getters with values worked out by hand. Two tests compare with a simple
 * model instead, over random input from fixed seeds, so that a failure repeats. Two others let one
 * allocation more succeed on each pass until a pass meets no failure, which takes them through
 * every point where memory can run out.
 */
#include <set>

#include "norl3d/tokens/candidate_list.h"
#include "norl3d/tokens/stream_output_declaration.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/written_program.h"

namespace norl3d {
namespace {

using namespace tok;
using enum TokenOpcode;
using Kind = DeclarationKind;
using testkit::writeProgram;

TEST(RegisterUsageSet, AgreesWithASet) {
  constexpr u32 CAPACITY = 40;
  testkit::Random random(1);
  RegisterUsageSet set;
  ASSERT_OK(set.init(CAPACITY));
  std::set<u32> model;
  for (u32 step = 0; step < 2000; ++step) {
    // Indices reach 43 while the capacity is 40, so some calls lie out of range. The model leaves
    // those out, which holds the set to ignoring them.
    const u32 index = random.below(CAPACITY + 4);
    if (random.oneIn(2)) {
      set.markUsed(index);
      if (index < CAPACITY) model.insert(index);
    } else {
      set.markUnused(index);
      model.erase(index);
    }
    // Trimming must not change what the set holds, so the model has no counterpart to it and the
    // checks below must pass as before.
    if (!model.empty() && random.oneIn(20)) set.trim();

    std::set<u32> visited;
    for (u32 used : set) visited.insert(used);
    ASSERT_EQ(visited, model);
    ASSERT_EQ(set.getUsedCount(), model.size());
    // An empty set answers 0, the same as a set that holds only register 0. Only the count tells
    // the two apart.
    ASSERT_EQ(set.getHighestIndex(), model.empty() ? 0 : *model.rbegin());
    // The search starts at the index itself and may end past the capacity: with 38 and 39 used, a
    // search from 38 must give 40, and one from 42 gives 42.
    u32 unused = index;
    while (model.contains(unused)) ++unused;
    ASSERT_EQ(set.findFirstUnused(index), unused);
  }
}

TEST(TokenProgram, AccumulatesDeclarationsByChannelAndCountsIndexedRanges) {
  const auto program = writeProgram<VertexTokenProgram>({});
  // Register 5 is declared twice with different kinds. The masks add up, while each channel keeps
  // the kind and semantic index of its own declaration, so W still answers 63 after X became a
  // cull distance.
  program->declareOutput(5, Kind::TEXCOORD, 63, MASK_W);
  program->declareOutput(5, Kind::CULL_DISTANCE, 1, MASK_X);
  program->markOutputRange(3, 4);
  program->markInputRange(3, 4);
  program->markInputRange(4, 5);
  program->finish();

  const OutputUsageSet& outputs = program->getOutputSet();
  EXPECT_EQ(outputs.getComponentMask(5), MASK_X | MASK_W);
  EXPECT_EQ(outputs[5].channelsOf(Kind::TEXCOORD), MASK_W);
  EXPECT_EQ(outputs.getSemanticIndex(5, CHANNEL_W), 63u);
  EXPECT_TRUE(program->writesClipOrCullDistance());
  EXPECT_TRUE(outputs.isIndexed(4) && !outputs.isIndexed(2) && !outputs.isUsed(4));
  // Both arguments of a range are inclusive. The output range 3 to 4 counts as 5, one past its
  // last index, but the input ranges 3 to 4 and 4 to 5 count as the three registers that they
  // cover, with the shared register 4 counted once.
  EXPECT_EQ(outputs.getRangeCount(), 5u);
  EXPECT_EQ(program->getInputSet().getRangeCount(), 3u);

  program->markSamplerUsed(0);
  EXPECT_FALSE(program->getSamplerSet().isUsed(0)) << "a set that was finished empty stays empty";
}

// Declares a single input in an otherwise empty program, so that the status of the analysis
// depends on that register and the profile alone.
template <typename Program>
Status analyzeWithInput(TokenProfile profile, u32 input) {
  const auto program = writeProgram<Program>({}, profile);
  program->declareInputComponents(input, Kind::GENERIC, MASK_X);
  return program->analyze();
}

TEST(TokenProgram, IsHeldToTheLimitsOfItsProfile) {
  EXPECT_OK(analyzeWithInput<VertexTokenProgram>(PROFILE_INTERNAL, 17));
  EXPECT_EQ(analyzeWithInput<VertexTokenProgram>(PROFILE_STANDARD, 18), STATUS_INVALID);
  EXPECT_OK(analyzeWithInput<VertexTokenProgram>(PROFILE_STANDARD, 34));  // beyond the capacity: ignored
  EXPECT_OK(analyzeWithInput<VertexTokenProgram>(PROFILE_EXTENDED, 33));
  EXPECT_EQ(analyzeWithInput<GeometryTokenProgram>(PROFILE_STANDARD, 108), STATUS_INVALID);
  EXPECT_OK(analyzeWithInput<GeometryTokenProgram>(PROFILE_EXTENDED, 203));
  // Input 0 is the lowest register there is, so it is the unknown profile that must be refused
  // here.
  EXPECT_EQ(analyzeWithInput<FragmentTokenProgram>(PROFILE_EXTENDED + 1, 0), STATUS_INVALID);
}

TEST(TokenProgram, LearnsFromItsInstructions) {
  using Program = GeometryTokenProgram;
  using Fact = bool (Program::*)() const;
  constexpr Fact FACTS[] = {&Program::hasFlowControl,       &Program::usesPredicate,   &Program::usesTempArrays,
                            &Program::usesDynamicTempIndex, &Program::emitsInsideFlow, &Program::usesIndirectInput};
  const TokenOperand r = temp(0);
  // Each case lists the facts that must hold, and every other entry of FACTS must be false. The
  // first case shows what counts for nothing: a constant buffer indexed by a register, a return,
  // and a vertex emitted outside flow control. In the second the loop has ended before
  // END_PRIMITIVE, so nothing is emitted inside it. In the last, the vertex index of an input is
  // itself read from a temp array, which sets two facts.
  const std::pair<std::vector<TokenInstruction>, std::vector<Fact>> CASES[] = {
      {{make(EMIT_VERTEX), make(MOVE, r, constantBuffer(0, 1).indexedBy(r.x())), make(RETURN)}, {}},
      {{make(LOOP), make(END_LOOP), make(END_PRIMITIVE)}, {&Program::hasFlowControl}},
      {{make(SWITCH, r), make(EMIT_VERTEX), make(END_SWITCH)}, {&Program::hasFlowControl, &Program::emitsInsideFlow}},
      {{make(MOVE, tempArray(0, 1), r, when(predicate()))}, {&Program::usesPredicate, &Program::usesTempArrays}},
      {{make(MOVE, r, r.indexedBy(r.x()))}, {&Program::usesDynamicTempIndex}},
      {{make(MOVE, r, input(0).ofVertex(tempArray(0).x()))}, {&Program::usesTempArrays, &Program::usesIndirectInput}},
  };
  for (const auto& [code, facts] : CASES) {
    const auto program = writeProgram<Program>(code);
    ASSERT_OK(program->analyze());
    for (const Fact& fact : FACTS) {
      // The facts are pointers to member functions, which compare by equality, so counting one in
      // the case's list gives the expected answer. The loop takes them by reference because the
      // message derives the index from the address.
      EXPECT_EQ((*program.*fact)(), std::count(facts.begin(), facts.end(), fact) != 0)
          << "fact " << &fact - FACTS << " of\n"
          << testkit::listTokens(code);
    }
  }
}

TEST(TokenProgram, SortsItsSamplersByUse) {
  const TokenOperand r = temp(0);
  // Resource and sampler numbers agree in the first three samples, so each owns one bit: 0 is the
  // cube, 1 the depth comparison, 2 the buffer, which is neither cube nor nonCube. Plain samples
  // are 0 and 2, hence 0b101. The last sample, through sampler 16, must add no bit to any mask.
  const auto program = writeProgram(
      {make(SAMPLE, r, r, resource(0), sampler(0)), make(SAMPLE_PROJ_COMPARE, r, r, resource(1), sampler(1), r),
       make(SAMPLE_PROJ_BIAS, r, r, resource(2), sampler(2), r), make(SAMPLE, r, r, resource(0), sampler(16))});
  program->declareResource(0, ResourceDimension::CUBE);
  program->declareResource(1, ResourceDimension::TEXTURE_1D);
  program->declareResource(2, ResourceDimension::BUFFER);
  ASSERT_OK(program->analyze());
  const auto& use = program->getSamplerUse();
  EXPECT_EQ(std::tuple(use.cube, use.nonCube, use.depthCompare, use.plain), std::tuple(0b001, 0b010, 0b010, 0b101));
}

TEST(FragmentTokenProgram, KnowsWhichInputsFollowTheShadeModes) {
  struct Case {
    Kind kind;
    ChannelMask mask;
    InterpolationMode mode;
    std::tuple<bool, bool, bool, bool> declaredColorFogTexCoord;
  };
  constexpr auto SHADED = InterpolationMode::SHADE_MODE;
  // W of a secondary color, front or back, counts as fog and its other channels as color, so
  // MASK_ZW sets both. Another interpolation mode than SHADE_MODE sets none of the three. A
  // primitive id is declared but follows no shade mode, while vertex and instance ids do not even
  // enter the input set.
  const Case CASES[] = {
      {Kind::BACK_COLOR, MASK_W, SHADED, {true, true, false, false}},
      {Kind::SECONDARY_COLOR, MASK_W, SHADED, {true, false, true, false}},
      {Kind::BACK_SECONDARY_COLOR, MASK_ZW, SHADED, {true, true, true, false}},
      {Kind::SECONDARY_COLOR, MASK_ZW, InterpolationMode::PERSPECTIVE, {true, false, false, false}},
      {Kind::TEXCOORD, MASK_X, SHADED, {true, false, false, true}},
      {Kind::PRIMITIVE_ID, MASK_X, SHADED, {true, false, false, false}},
      {Kind::VERTEX_ID, MASK_X, SHADED, {false, false, false, false}},
      {Kind::INSTANCE_ID, MASK_X, SHADED, {false, false, false, false}},
  };
  for (const Case& each : CASES) {
    const auto program = writeProgram({});
    program->declareInput(2, each.kind, 0, each.mask, each.mode);
    EXPECT_EQ(std::tuple(program->getInputSet().isUsed(2), program->hasShadedColorInputs(),
                         program->hasShadedFogInputs(), program->hasShadedTexCoordInputs()),
              each.declaredColorFogTexCoord)
        << &each - CASES;
  }
}

TEST(FragmentTokenProgram, SettlesItsOutputsWhenFinished) {
  // The flow variant ends in a LOOP that is never closed. The analysis still succeeds, but the
  // flow control alone must stop output 0 from being a plain copy.
  for (const bool withFlow : {false, true}) {
    const auto program =
        writeProgram({make(MOVE, output(0).saturated(), input(0)), make(MOVE, output(1).saturated(), input(0)),
                      make(MOVE, output(1), input(0)), make(withFlow ? LOOP : RETURN)});
    program->declareOutput(0, Kind::COLOR, 3, MASK_XYZW);
    // Semantic index 8 is no color target, so this output must not count as one, whereas output 0
    // with index 3 goes to target 3. The position output is gone from the set once the program is
    // finished.
    program->declareOutput(1, Kind::COLOR, 8, MASK_XYZW);
    program->declareOutput(2, Kind::DEPTH, 0, MASK_Z);
    program->declareOutput(3, Kind::POSITION, 0, MASK_XYZW);
    ASSERT_OK(program->analyze());
    program->finish();

    EXPECT_EQ(program->getColorOutputCount(), 1u);
    EXPECT_EQ(program->getOutputTarget(0), 3u);
    EXPECT_FALSE(program->isColorOutput(1) || program->isColorOutput(2) || program->getOutputSet().isUsed(3));
    EXPECT_TRUE(program->writesDepth());
    EXPECT_EQ(program->isOutputPlainCopy(0), !withFlow);
    // Output 1 is written twice, the second time without saturation, and is no color output
    // either. Output 0 shows that saturation by itself does not rule out a plain copy.
    EXPECT_FALSE(program->isOutputPlainCopy(1));
  }
}

// The copy compares whole, so that it cannot leave behind what this test does not name. It is the copy's own: what
// either program declares later the other does not see.
TEST(TokenProgram, CopiesItsDeclarationsWhole) {
  const auto from = writeProgram<GeometryTokenProgram>({});
  from->declarePrimitiveIdInput();
  from->declareInputComponents(3, Kind::TEXCOORD, MASK_XY);
  from->markInputRange(1, 3);
  from->declareOutput(2, Kind::CLIP_DISTANCE, 1, MASK_Z);
  from->declareTempArray(4, 9);
  from->declareResource(7, ResourceDimension::TEXTURE_3D, 2);
  from->markSamplerUsed(7);
  from->setExtraWord(5);
  from->finish();

  // The loop ends after the first pass in which no allocation failed, and only that pass reaches
  // the comparisons below.
  for (u64 allowed = 0, failed = true; failed; ++allowed) {
    RefPtr<GeometryTokenProgram> to;
    // Created before the watch begins, so that the failures fall on the copy alone.
    ASSERT_OK(createGeometryTokenProgram(PROFILE_STANDARD, to));
    testkit::AllocationWatch watch;
    watch.failAfter(allowed);
    const Status status = to->copyDeclarationsFrom(*from);
    watch.stopFailing();
    failed = watch.hasFailed();
    EXPECT_EQ(status, failed ? STATUS_OUT_OF_MEMORY : STATUS_OK) << allowed;
    if (failed) continue;
    EXPECT_TRUE(to->getDeclarations() == from->getDeclarations());
    // The mark takes effect because sampler 7 was in use when the source was finished; a sampler
    // set finished empty would have ignored it.
    to->markSamplerUsed(3);
    EXPECT_FALSE(from->getSamplerSet().isUsed(3));
    EXPECT_FALSE(to->getDeclarations() == from->getDeclarations());
  }
  RefPtr<VertexTokenProgram> ofAnotherStage;
  ASSERT_OK(createVertexTokenProgram(PROFILE_STANDARD, ofAnotherStage));
  EXPECT_EQ(ofAnotherStage->copyDeclarationsFrom(*from), STATUS_INVALID);
}

TEST(TokenProgram, ReportsEveryFailedAllocationAndLeaksNothing) {
  // The references live inside the lambda, so both objects have been released on every path, early
  // returns included, before the live blocks are counted.
  const auto build = [] {
    RefPtr<VertexTokenProgram> program;
    RefPtr<ProgramFunction> function;
    RETURN_IF_FAILED(createVertexTokenProgram(PROFILE_STANDARD, program));
    RETURN_IF_FAILED(TokenBuilder(*program).end());
    RETURN_IF_FAILED(program->analyze());
    RETURN_IF_FAILED(createProgramFunction(false, 5, 77, function));
    const Status status = program->addFunction(function);
    // The function must be found exactly when adding it succeeded. A mismatch becomes
    // STATUS_INVALID, which neither expectation below accepts.
    return (program->findFunction(77) == function.get()) == status.ok() ? status : STATUS_INVALID;
  };
  for (u64 allowed = 0, failed = true; failed; ++allowed) {
    testkit::AllocationWatch watch;
    watch.failAfter(allowed);
    const Status status = build();
    watch.stopFailing();
    failed = watch.hasFailed();
    EXPECT_EQ(watch.liveBlocks(), 0u);
    EXPECT_EQ(status, failed ? STATUS_OUT_OF_MEMORY : STATUS_OK) << allowed;
  }
}

// Against the transitive closure of random graphs.
TEST(ProgramFunction, FindsCyclesAndDepths) {
  constexpr u32 COUNT = 7;
  for (u32 seed = 0; seed < testkit::seedCount(200); ++seed) {
    SCOPED_TRACE(seed);
    testkit::Random random(seed);
    RefPtr<ProgramFunction> functions[COUNT];
    bool leadsTo[COUNT][COUNT] = {};
    for (u32 n = 0; n < COUNT; ++n) ASSERT_OK(createProgramFunction(n == 0, n, n, functions[n]));
    for (u32 calls = random.below(12); calls > 0; --calls) {
      // Nothing calls function 0, the one created with true and the root of the graph. Self-calls
      // and repeated calls do occur.
      const u32 from = random.below(COUNT), to = 1 + random.below(COUNT - 1);
      leadsTo[from][to] = true;
      ASSERT_OK(functions[from]->addCallee(*functions[to]));
    }
    // The intermediate function must be the outermost loop: after each pass, leadsTo holds every
    // path whose inner steps go no higher than via. The diagonal starts false, so leadsTo[n][n]
    // ends up true only on a real cycle.
    for (u32 via = 0; via < COUNT; ++via) {
      for (auto& row : leadsTo) {
        for (u32 to = 0; to < COUNT; ++to) row[to] |= row[via] && leadsTo[via][to];
      }
    }

    functions[0]->computeCallDepth();
    for (u32 n = 0; n < COUNT; ++n) {
      const ProgramFunction& function = *functions[n];
      ASSERT_EQ(function.isReachable(), n == 0 || leadsTo[0][n]);
      if (!function.isReachable()) continue;
      bool recursive = false;
      // Recursive means able to reach a cycle, not only being in one. With calls 0 to 1, 1 to 2
      // and 2 to 2, all three are recursive but only 2 is in a cycle.
      for (u32 to = 0; to < COUNT; ++to) recursive |= leadsTo[n][to] && leadsTo[to][to];
      ASSERT_EQ(function.isInCycle(), leadsTo[n][n]);
      ASSERT_EQ(function.isRecursive(), recursive);
      u32 depth = 0;
      for (const ProgramFunction* callee : function.getCallees()) depth = std::max(depth, callee->getCallDepth() + 1);
      // A function that calls nothing has depth 0 and a caller is one deeper than its deepest
      // callee, so a chain 0, 1, 2 has depths 2, 1, 0. No depth is expected of recursive
      // functions.
      ASSERT_TRUE(recursive || function.getCallDepth() == depth);
    }
  }
}

std::vector<u32> picksOf(const CandidateList& list) { return {list.getPicks().begin(), list.getPicks().end()}; }

TEST(CandidateList, PicksByScoreWithinThresholdAndBudget) {
  CandidateList list;
  u32 element = 0;
  for (const auto& [score, lastUse] : {std::pair{2.0f, 4u}, {5.0f, 4}, {5.0f, 9}, {1.0f, 7}, {0.0f, 20}}) {
    ASSERT_OK(list.addCandidate({{0, element++}, MASK_XY, lastUse, score}));
  }
  // The budget counts components, two for each candidate: 5 has room for two picks, as a third
  // would need 6. A score equal to the threshold is still picked, yet a score of zero is not, even
  // with a threshold of zero. Each selection replaces the one before.
  const std::tuple<float, u32, std::vector<u32>> CASES[] = {
      {0.0f, 5, {1, 2}}, {2.0f, 99, {1, 2, 0}}, {0.0f, 99, {1, 2, 0, 3}}};
  for (const auto& [threshold, budget, picks] : CASES) {
    ASSERT_OK(list.selectByScore(threshold, budget));
    EXPECT_EQ(picksOf(list), picks);
  }
  // Reorders the last selection by latest use first: the uses 9, 7, 4, 4 belong to 2, 3, 0, 1, and
  // the tie goes to the lower index.
  list.sortSelection();
  EXPECT_EQ(picksOf(list), (std::vector<u32>{2, 3, 0, 1}));
}

TEST(CandidateList, MergesReadsThatShareAChannel) {
  CandidateList list;
  ASSERT_OK(list.addCandidate({{7, 0, RCP}, MASK_X, 3, 1.0f}));
  ASSERT_OK(list.addCandidate({{7, 0, RCP}, MASK_ZW, 12, 2.0f}));
  // This read shares X with the first entry and Z with the second, so it joins all three into
  // entry 1: the masks unite, the latest use 12 stays, and the scores add up to 13. The four
  // components counted below show that the first entry no longer contributes its own.
  ASSERT_OK(list.addCandidate({{7, 0, RCP}, MASK_XYZ, 9, 10.0f}));
  EXPECT_EQ(std::tuple(list[1].mask, list[1].lastUse, list[1].score, list[1].value.transform),
            std::tuple(MASK_XYZW, 12u, 13.0f, RCP));
  EXPECT_EQ(list.countPositiveComponents(), 4u);

  // The same constant read without a transform shares X with the joined entry, which then no
  // longer carries RCP.
  ASSERT_OK(list.addCandidate({{7, 0}, MASK_X, 1, 1.0f}));
  EXPECT_EQ(list[1].value.transform, NONE);
}

TEST(ComponentMap, JoinsRunsAndServesReadsFromOneRegister) {
  ComponentMap map;
  const ConstantValue value{1, 2};
  // Three channels from Z would run past W. The next call names the first register beyond the
  // range.
  EXPECT_EQ(map.assign(value, 0, 0, CHANNEL_Z, 3), STATUS_INVALID);
  EXPECT_EQ(map.assign(value, 0, PUSHED_CONSTANT_COUNT, 0, 1), STATUS_INVALID);
  // Register 31 now gets x in Y, y in Z and w in W, while z goes to register 4. Only x and y are
  // consecutive in both value and register, so the run from Y has length 2; w does not continue y,
  // and the untouched X has length 0.
  ASSERT_OK(map.assign(value, CHANNEL_X, 31, CHANNEL_Y, 1));
  ASSERT_OK(map.assign(value, CHANNEL_Y, 31, CHANNEL_Z, 1));
  ASSERT_OK(map.assign(value, CHANNEL_W, 31, CHANNEL_W, 1));
  ASSERT_OK(map.assign(value, CHANNEL_Z, 4, CHANNEL_X, 1));

  for (const auto& [channel, run] : {std::pair{CHANNEL_X, 0u}, {CHANNEL_Y, 2}, {CHANNEL_Z, 1}, {CHANNEL_W, 1}}) {
    EXPECT_EQ(map.getEntry(31, channel).runLength, run);
  }
  // Each letter is replaced by the channel that holds it: w stays w, x becomes y, y becomes z. The
  // next read fails because z lies in another register than x and y.
  EXPECT_EQ(map.find(value, "wxyy").value().swizzle, Swizzle("wyzz"));
  EXPECT_FALSE(map.find(value, "xyzz"));
  EXPECT_FALSE(map.find({1, 2, RCP}, "xxxx"));
}

TEST(StreamOutputDeclaration, CountsOnlyTheEntriesAsTheyWereLastSet) {
  RefPtr<StreamOutputDeclaration> declaration;
  ASSERT_OK(StreamOutputDeclaration::create(3, 32, declaration));
  // Target 4 is refused, and so is index 3 in a declaration of three entries. Neither call may
  // leave a trace in the counts.
  EXPECT_EQ(declaration->setEntry(0, 4, 1, MASK_X), STATUS_INVALID);
  EXPECT_EQ(declaration->setEntry(3, 1, 1, MASK_X), STATUS_INVALID);
  EXPECT_EQ(declaration->getTargetCount() + declaration->getRegisterEntryCount() + declaration->getEntry(0)->target,
            0u);
  EXPECT_EQ(declaration->getEntry(3), nullptr);

  ASSERT_OK(declaration->setEntry(0, 2, 1, MASK_XYZ));
  EXPECT_TRUE(declaration->usesTarget(2) && !declaration->usesOnlyTargetZero());
  // Setting entry 0 again must take back its use of target 2. Entry 1 is a gap: it writes to
  // target 0 but names no register, so the register count stays 1.
  ASSERT_OK(declaration->setEntry(0, 0, 5, MASK_XYZ));
  ASSERT_OK(declaration->setEntry(1, 0, StreamOutputDeclaration::NO_REGISTER, MASK_X));
  EXPECT_TRUE(declaration->usesOnlyTargetZero());
  EXPECT_EQ(declaration->getRegisterEntryCount(), 1u);
  EXPECT_EQ(declaration->getEntry(0)->getByteSize(), 12u);
}

}  // namespace
}  // namespace norl3d
