/*
 * Checks geometry kernels on five platforms, largely by running a compiled program and the token
 * interpreter on the same scene and comparing what they emit; an empty report means that they
 * agree. A test gets its program from a short script, hand-written instructions, the vertex cases
 * or a random seed, builds a GeometryShader from it and then feeds it scenes. Where a test calls
 * finishProgram itself, it does so before it builds the shader, since that call decides about
 * inlining. Tests for behaviour that only some platforms have return early on the others.
 */
#include "testkit/executor/message_descriptors.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"
#include "tests/kernels/lowering/geometry_fixture.h"

namespace norl3d {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Kind = DeclarationKind;

// Only platform 3 is given the errata. The stream output tests use this same suite and instantiate
// nothing themselves, so in one binary they take their targets from this list, and a second
// instantiation would run every test of the suite again.
INSTANTIATE_TEST_SUITE_P(, GeometryKernel,
                         testing::Values(KernelTarget(PlatformId::P3, LOWERING_ERRATA), KernelTarget(PlatformId::P4),
                                         KernelTarget(PlatformId::P6), KernelTarget(PlatformId::P7),
                                         KernelTarget(PlatformId::P8)),
                         nameOfTarget);

// Turns each character into the instructions it stands for. The letters x, y, z and w open an if
// on that channel of input 0 and ')' closes it, so "vxv)v" emits its middle vertex only when input
// 0.x is not zero. Brackets make a loop, 'f' calls the one function and ':' starts its body, so
// the main part needs an 'r' before the ':'. Nothing here checks that a script is balanced.
std::vector<TokenInstruction> scriptedCode(std::string_view script) {
  std::vector code{make(MOVE, output(0), imm(0.0f, 0.0f, 0.0f, 1.0f)),
                   make(MOVE, output(1), imm(1.0f, 2.0f, 3.0f, 4.0f))};
  u32 loops = 0;
  for (const char step : script) {
    // Output 1 grows by 10 before each emission, so that a lost, doubled or reordered vertex
    // shows: the first has 11 in x, the second 21.
    if (step == 'v' || step == 'V') code.push_back(make(ADD, output(1), output(1), imm(10.0f)));
    switch (step) {
      case 'v': code.push_back(make(EMIT_VERTEX)); break;
      case 'V': code.push_back(make(EMIT_VERTEX_END_PRIMITIVE)); break;
      case 'c': code.push_back(make(END_PRIMITIVE)); break;
      case '|': code.push_back(make(ELSE)); break;
      case ')': code.push_back(make(END_IF)); break;
      case '[':
        // A limit that is not known keeps the loop from being unrolled.
        code.push_back(make(I_MAX, temp(0), input(0), imm(3)));
        // The bound is the larger of input 0.x and 3, so an input of 0 or 1 gives three rounds.
        // Each loop counts in a temporary of its own, from temp 1 upwards, so a nested loop leaves
        // the outer counter alone. Temp 0 can be shared because every loop loads it with the same
        // bound.
        code.push_back(make(FOR, temp(++loops).masked(MASK_X), imm(0), temp(0).x(), imm(1)));
        break;
      case ']': code.push_back(make(END_FOR)); break;
      case 'b': code.push_back(make(BREAK)); break;
      case 'k': code.push_back(make(CONTINUE)); break;
      case 'f': code.push_back(make(CALL, tok::Label{1})); break;
      case 'r': code.push_back(make(RETURN)); break;
      case ':': code.push_back(make(FUNCTION, tok::Label{1})); break;
      // Any other character is taken as the name of a channel. The swizzle is built only to turn
      // the letter into one, and its other three letters are filler.
      default: code.push_back(make(IF_TEST, TestMode::NOT_ZERO, input(0).channel(Swizzle({step, 'x', 'x', 'x'})[0])));
    }
  }
  return code;
}

namespace {

// The same code on a point, which emits what it has computed.
RefPtr<GeometryTokenProgram> asGeometryProgram(std::vector<TokenInstruction> code) {
  // The emission has to come before the first function, or it would become part of a body. Without
  // a function the search yields the end of the code and the emission is appended.
  code.insert(std::ranges::find_if(code, [](const TokenInstruction& each) { return each.opcode == FUNCTION; }),
              make(EMIT_VERTEX));
  const auto program = writeProgram<GeometryTokenProgram>(code);
  declareWhatIsNamed(*program, code);
  program->setMaxOutputVertices(1);
  return program;
}

// The scenes do not depend on the case, so they are built once and each case is compiled once for
// all of them. The assertion is fatal: after the first mismatch the remaining cases are not tried.
TEST_P(GeometryKernel, RunsEveryCaseOfTheVertexKernels) {
  std::vector<GeometryScene> scenes;
  for (const u64 seed : {0, 2}) {
    for (ShaderInputs& inputs : makeCaseVertices(seed)) {
      // The attributes of the vertex case become vertex 0 of the input primitive, the only vertex
      // a point has.
      inputs.vertices = {inputs.inputs};
      scenes.push_back({inputs});
    }
  }
  for (const VertexCase& each : loweringCases()) {
    const GeometryShader shader(GetParam(), *asGeometryProgram(each.code), {});
    for (const GeometryScene& scene : scenes) {
      const std::string report = shader.compareWithInterpreter(scene, each.tolerance);
      ASSERT_TRUE(report.empty()) << each.name << ": " << report;
    }
  }
}

// The executor fails a thread that does not end, and the unit one that leaves an entry or a primitive open.
TEST_P(GeometryKernel, EmitsAndCutsOnEveryPath) {
  // Between them the scripts cut before any vertex, cut twice in a row, leave strips too short for
  // a primitive, and emit or cut under an if, in a loop, around a break, a continue or a return,
  // and in a function.
  constexpr std::string_view SCRIPTS[] = {
      "",          "c",   "v",         "vvvcc",     "cvvVvvvv", "vv[x)]v",       "vxv)v", "vxc)v",     "vxV)v",
      "vxv|c)yv)", "[v]", "v[vxb)c]v", "[vxk)yc)]", "[[v]c]",   "vvxr)vyV|vr)v", "xvvv)", "vx[vyb)])", "vfvfr:vxc)r"};
  for (const std::string_view script : SCRIPTS) {
    // The limits of 4 and 3 are small enough to be met in straight code, as in the seven vertices
    // of "cvvVvvvv", under an if, as in "xvvv)", and in a loop, as in "[v]".
    for (const GeometryShape& shape :
         {GeometryShape{}, GeometryShape{Topology::LINE_STRIP, 4}, GeometryShape{Topology::POINT_LIST, 3}}) {
      SCOPED_TRACE(testing::Message() << script << ", at most " << shape.maxVertices);
      const GeometryShader shader(GetParam(), *makeGeometryProgram(scriptedCode(script), shape), {});
      // Bit 0 of the path becomes input 0.x and bit 1 input 0.y, the only channels that the
      // scripts test. Path 2, for example, has x = 0 and y = 1, and the four paths cover every
      // combination.
      for (u32 path = 0; path < 4; ++path) {
        GeometryScene scene = sceneWith(ShaderValue::of(path & 1, path >> 1, 0u, 0u));
        // This holds on paths 0 and 3, so either value of x and either value of y is met with both
        // settings.
        scene.syncGrantsHandle = path % 3 == 0;
        EXPECT_EQ(shader.compareWithInterpreter(scene), "") << "path " << path;
      }
    }
  }
}

// With inlining off the calls stay calls, so vertices and cuts come from inside the callee and the
// state of the strip must outlive the return. On path 0 the script emits 1 + 2 + 3 * 2 = 9
// vertices. A limit of 3 is reached within the first call, after 1 + 2, while 64 is not reached on
// any path.
TEST_P(GeometryKernel, EmitsFromASubroutineThatStaysOne) {
  for (const u32 limit : {3, 64}) {
    const auto program = makeGeometryProgram(scriptedCode("vfxf)yc)[f]r:vxc)vr"), {.maxVertices = limit});
    finishProgram(platform(), *program, {.inlineFunctions = false});
    const GeometryShader shader(GetParam(), *program, {});
    for (u32 path = 0; path < 4; ++path) {
      EXPECT_EQ(shader.compareWithInterpreter(sceneWith(ShaderValue::of(path & 1, path >> 1, 0u, 0u))), "");
    }
  }
}

// The default topology needs three vertices for a primitive, so a limit of 2 leaves nothing to
// write. Straight code, a loop and a subroutine each reach an emission three times, and the unit
// must still receive no primitive.
TEST_P(GeometryKernel, EndsWithoutAVertexWhenNoPrimitiveFitsItsLimit) {
  for (const std::string_view script : {"vvv", "[v]", "fffr:vr"}) {
    const auto program = makeGeometryProgram(scriptedCode(script), {.maxVertices = 2});
    finishProgram(platform(), *program, {.inlineFunctions = false});
    const GeometryShader shader(GetParam(), *program, {});
    EXPECT_TRUE(shader.run(sceneWith(ShaderValue::all(0u))).primitives.empty());
  }
}

TEST_P(GeometryKernel, StopsWhereItsCutSetEnds) {
  if (!replays()) return;
  const auto program =
      makeGeometryProgram(scriptedCode("[V]"), {.topology = Topology::POINT_LIST, .maxVertices = 2048});
  // The loop would run 1100 rounds and the program declares room for 2048 vertices, each a
  // primitive by itself, so neither of these numbers accounts for a stop at 1024.
  EXPECT_EQ(GeometryShader(GetParam(), *program, {}).run(sceneWith(ShaderValue::all(1100u))).primitives.size(), 1024u);
}

// Counts the sends that end the thread in the code itself, not in a run, so one on a path that is
// not taken counts too. The kernel of platform 8 has a type of its own, and the cast to the shared
// base gives both arms of the conditional the same type.
u32 countThreadEnds(const GeometryShader& shader, PlatformId platform) {
  const KernelProgram& kernel =
      platform == PlatformId::P8 ? static_cast<const KernelProgram&>(shader.kernelP8()) : shader.kernel();
  const KernelCode code(platform, kernel.getKernelBuffer().bytes());
  return static_cast<u32>(std::ranges::count_if(code.steps(), [&](const Step& step) {
    return step.opcode == testkit::native::Opcode::SEND && readFraming(platform, wordsOf(step)).endOfThread;
  }));
}

// Where every emission runs once, the thread ends at the vertex limit and nowhere after it.
TEST_P(GeometryKernel, EndsTheThreadOnceAtItsVertexLimit) {
  // In the second script the third emission is the one after the cut, and two more follow it.
  // Those two must not bring an end of thread of their own, so the count is 1 for both scripts.
  for (const std::string_view script : {"vvv", "vVvvv"}) {
    const GeometryShader shader(GetParam(), *makeGeometryProgram(scriptedCode(script), {.maxVertices = 3}), {});
    EXPECT_EQ(countThreadEnds(shader, platform()), 1u) << script;
    EXPECT_EQ(shader.compareWithInterpreter(sceneWith(ShaderValue::all(0u))), "") << script;
  }
}

// A program that `spills` has two inputs and 16 registers. An even seed has its subroutines inlined. Each program runs
// on two sets of inputs.
std::string runRandomProgram(const KernelTarget& target, u32 seed, RandomProgramOptions options, bool spills) {
  options.inputCount = spills ? 2u : 4u;
  const RefPtr<TokenProgram> program = makeRandomProgram(seed, options);
  auto& geometry = static_cast<GeometryTokenProgram&>(*program);
  geometry.setMaxOutputVertices(std::max(geometry.getMaxOutputVertices(), 2u));  // room for a line
  finishProgram(target.platform, geometry, {.inlineFunctions = seed % 2 == 0});
  // The value with all bits set is the largest there is and so puts no real limit on the
  // registers.
  const GeometryShader shader(target, geometry, {.settings = {.maxRegisters = spills ? 16 : ~0u}});
  // The second set of inputs comes from the complement of the seed. The first mismatch returns at
  // once, so a report may leave the second set untried.
  for (const u32 inputSeed : {seed, ~seed}) {
    std::string report = shader.compareWithInterpreter({makeRandomInputs(*program, inputSeed, seed)});
    if (!report.empty()) return report;
  }
  return "";
}

// Tests that need other options change a copy. The seed tables below belong to the programs that
// these options give, so a change here can turn them into tables of arbitrary programs.
const RandomProgramOptions GEOMETRY_PROGRAMS{.stage = ShaderStage::GEOMETRY, .features = WITH_EVERYTHING};

TEST_P(GeometryKernel, RunsRandomPrograms) {
  // The platform's value in the upper bits gives each platform seeds of its own: a value of 7
  // starts at 7 * 1048576 = 7340032.
  const u32 firstSeed = valueOf(platform()) << 20;
  for (u32 seed = firstSeed; seed < firstSeed + seedCount(9); ++seed) {
    // The seed also decides how its program is built. A multiple of three gets 16 registers and an
    // even seed is inlined, so any six seeds in a row cover all four combinations. To replay a
    // failing seed, keep both rules.
    EXPECT_EQ(runRandomProgram(GetParam(), seed, GEOMETRY_PROGRAMS, seed % 3 == 0), "") << "seed " << seed;
  }
}

// Whole threads leave the then-parts of if/else. On platform 8 their jumps then skip the else bodies, whose unmasked
// stores would run without channels.
TEST_P(GeometryKernel, RunsRandomProgramsThatLeaveThenParts) {
  if (platform() != PlatformId::P8) return;
  RandomProgramOptions options = GEOMETRY_PROGRAMS;
  options.leavesThenParts = true;
  // The offset of 32768 keeps these seeds apart from those of RunsRandomPrograms as long as that
  // test takes no more than 32768 of them.
  const u32 firstSeed = (valueOf(platform()) << 20) + 0x8000;
  for (u32 seed = firstSeed; seed < firstSeed + seedCount(12); ++seed) {
    EXPECT_EQ(runRandomProgram(GetParam(), seed, options, seed % 3 == 0), "") << "seed " << seed;
  }
}

// Programs in which every channel of a thread left the then-part of an if that has an else, by a break, a continue or
// the end of a nested if, and the thread ran the else body with none enabled. All of them take the sanitized build
// about 50 seconds, so the usual run takes only the first seeds of each table, which are among the quickest.
TEST_P(GeometryKernel, RunsSeedsThatOnceRanAnElseBodyWithoutChannels) {
  if (platform() != PlatformId::P8) return;
  constexpr u32 SEEDS[] = {1007212110, 1007202153, 1000003083, 1007208746, 1007219421, 1000008690, 1000001763,
                           1000001787, 1000003248, 1000003995, 1000004166, 1000005798, 1000007991, 1000008633,
                           1000011957, 1000012383, 1000014792, 1000017378, 1000017456, 1000020504, 1005000735,
                           1007202584, 1007202660, 1007203551, 1007207058, 1007208381, 1007210058, 1007211144,
                           1007211321, 1007212995, 1007213697, 1007214519, 1007214876, 1007215152, 1007215554,
                           1007216907, 1007217735, 1007218371, 1007218842};
  // With more than 70 temporaries, in as many registers as they need.
  constexpr u32 LARGE_SEEDS[] = {1001014373, 1001018779, 1000000215, 1000001882, 1000003612, 1000008546, 1000008643,
                                 1000010581, 1000011600, 1000013742, 1000016389, 1000016611, 1000016994, 1000019380,
                                 1000019477, 1001001505, 1001006166, 1001017533, 1001019795, 1005000546, 1007401692,
                                 1007404884, 1007405887, 1007406678, 1007411266, 1007411284, 1007411993};
  // The usual run takes seeds from the front, so one appended to a table is tried only in a long
  // run. The count must not exceed the length of the table, which is a precondition of first() on
  // a span.
  const auto taken = [](std::span<const u32> seeds, u32 usually) { return isLongRun() ? seeds : seeds.first(usually); };
  for (const u32 seed : taken(SEEDS, 6)) {
    // The rules of the random tests must hold here too. 1000003083, for example, is odd and a
    // multiple of three, so it runs with 16 registers and keeps its subroutines.
    EXPECT_EQ(runRandomProgram(GetParam(), seed, GEOMETRY_PROGRAMS, seed % 3 == 0), "") << "seed " << seed;
  }
  // The large seeds belong to exactly these settings. They are run without spilling even where the
  // seed is a multiple of three, and so with four inputs.
  RandomProgramOptions large = GEOMETRY_PROGRAMS;
  large.statements = 150;
  large.maxDepth = 4;
  for (const u32 seed : taken(LARGE_SEEDS, 2)) {
    EXPECT_EQ(runRandomProgram(GetParam(), seed, large, false), "") << "large seed " << seed;
  }
}

// Only the second sample's result is read. Once coalescing has made the first write its old value in place, that
// sample is dead, and so must be the normalised direction that was computed straight into its message.
TEST_P(GeometryKernel, DropsWhatWasComputedForAMessageThatIsGone) {
  // With selector 3 temp 6 is 3 and the case runs: the first sample writes temp 4.w, and the
  // second writes y and w before anything has read it. Temp 7 is 0, so the operands indexed by it
  // reach input 0 and output 1, which is known only at run time. The array write goes to element 3
  // + 3 = 6 of eight.
  const std::vector code{make(MOVE, temp(0), input(0).ofVertex(0)),
                         make(F_TO_I, temp(6), input(0).ofVertex(1)),
                         make(MOVE, temp(7), imm(0)),
                         make(MOVE, temp(4), imm(0.0f)),
                         make(MOVE, temp(18), input(0).ofVertex(2)),
                         make(CALL, tok::Label{60}),
                         make(ADD, temp(111), temp(0), temp(4)),
                         make(MOVE, output(1).indexedBy(temp(7).x()), temp(111)),
                         make(EMIT_VERTEX),
                         make(RETURN),
                         make(FUNCTION, tok::Label{60}),
                         make(SWITCH, temp(6)),
                         make(CASE, imm(3)),
                         make(SAMPLE_COMPARE_LEVEL, temp(4).masked(MASK_W), temp(18), resource(1), sampler(1), temp(0)),
                         make(MUL_ADD, temp(19), input(0).indexedBy(temp(7).z()).ofVertex(2), imm(1.0f), imm(0.5f)),
                         make(SAMPLE_LEVEL, temp(4).masked(MASK_Y | MASK_W), temp(19), resource(2), sampler(2)),
                         make(MOVE, tempArray(1, 3).indexedBy(temp(6).z()).masked(MASK_X | MASK_Z | MASK_W), temp(0)),
                         make(END_SWITCH),
                         make(RETURN)};
  const auto program = makeGeometryProgram(code, {.topology = Topology::POINT_LIST, .outputs = 3});
  // An operand indexed at run time does not tell which registers it reaches, so the ranges are
  // marked by hand.
  program->markInputRange(0, 0);
  program->markOutputRange(1, 2);
  program->declareTempArray(1, 8);
  for (const auto& [index, dimension] : {std::pair{1u, ResourceDimension::CUBE}, {2u, ResourceDimension::TEXTURE_3D}}) {
    program->declareResource(index, dimension);
    program->markSamplerUsed(index);
  }
  const GeometryShader shader(GetParam(), *program, {});
  for (const float selector : {3.0f, 1.0f}) {
    GeometryScene scene = sceneWith(ShaderValue::of(0.5f, -0.25f, 0.75f, 0.0f));
    // Vertex 1 only feeds the switch. With 1 no case matches, temp 4 stays zero, and the output is
    // the value of vertex 0 unchanged: (0.5, -0.25, 0.75, 0).
    scene.inputs.vertices[1][0] = ShaderValue::all(selector);
    EXPECT_EQ(shader.compareWithInterpreter(scene), "") << "selector " << selector;
  }
}

TEST_P(GeometryKernel, WritesLongVerticesInTwoMessages) {
  for (const u32 outputs : {26, 27, 28, 31, 32}) {
    for (const std::string_view script : {"vvv", "[v]"}) {
      std::vector code = scriptedCode(script);
      // Each further output holds input 0 plus its own number, so with an input of 1 output 20 is
      // 21 and a row in the wrong place is noticed. The writes stand before the script and outside
      // its loop, so their values must last through all emissions.
      for (u32 k = 2; k < outputs; ++k) code.insert(code.begin(), make(I_ADD, output(k), input(0), imm(k)));
      const GeometryShader shader(GetParam(), *makeGeometryProgram(code, {.outputs = outputs}), {});
      // The tolerance is 0 because small integers read as floats are so tiny that any tolerance
      // could hide a difference.
      EXPECT_EQ(shader.compareWithInterpreter(sceneWith(ShaderValue::all(1u)), 0), "") << outputs;
    }
  }
}

// The two vertices need different flags, indices and projected positions, so anything carried over
// from the first header into the second shows.
TEST_P(GeometryKernel, ComputesEachVertexHeaderAfresh) {
  if (platform() == PlatformId::P8) return;
  struct Vertex {
    ShaderValue position, indices, distances;
    ShaderValue header, projected;
  };
  constexpr u32 NEGATIVE_W = 0x80;
  // In the first vertex x and w of output 1 are negative clip distances, which set bits 0 and 3
  // (0x09); its negative position w adds 0x80 and leaves the projected position zero, and its
  // index -5 becomes 0. In the second only the cull distance in y of output 2 is negative, which
  // sets bit 4 + 1 = 5 (0x20). Its index 5000 is held to 2047, and its position is divided by w =
  // 2: 0.5, 1, 1.5, with 1/w = 0.5 last.
  const Vertex vertices[] = {
      {ShaderValue::of(1.0f, 2.0f, 3.0f, -2.0f), ShaderValue::of(-1.0f, -5, 3, -1.0f), ShaderValue::all(1.0f),
       ShaderValue::of(0u, 0u, 3u, 0x09u | NEGATIVE_W), ShaderValue::all(0.0f)},
      {ShaderValue::of(1.0f, 2.0f, 3.0f, 2.0f), ShaderValue::of(0.0f, 5000, 1, 1.0f), ShaderValue::all(-1.0f),
       ShaderValue::of(0u, 2047u, 1u, 0x20u), ShaderValue::of(0.5f, 1.0f, 1.5f, 0.5f)},
  };
  // Passing the raw bits lets floats and integers share one vector without a conversion.
  const auto literal = [](const ShaderValue& v) { return imm(v.bits[0], v.bits[1], v.bits[2], v.bits[3]); };
  std::vector<TokenInstruction> code;
  for (const Vertex& vertex : vertices) {
    code.insert(code.end(),
                {make(MOVE, output(0), literal(vertex.position)), make(MOVE, output(1), literal(vertex.indices)),
                 make(MOVE, output(2), literal(vertex.distances)), make(EMIT_VERTEX)});
  }
  const auto program = makeGeometryProgram(code, {.topology = Topology::LINE_STRIP, .outputs = 3});
  program->declareOutput(1, Kind::CLIP_DISTANCE, 0, MASK_X | MASK_W);
  program->declareOutput(1, Kind::RENDER_TARGET_INDEX, 0, MASK_Y);
  program->declareOutput(1, Kind::VIEWPORT_INDEX, 0, MASK_Z);
  program->declareOutput(2, Kind::CULL_DISTANCE, 0, MASK_Y);

  const GeometryShader shader(targetWith(Feature::NEGATIVE_W_CLIP_FLAG), *program, {});
  const std::vector<UrbVertex> written = shader.run(sceneWith(ShaderValue::all(0u))).primitives.at(0).vertices;
  for (u32 k = 0; k < std::size(vertices); ++k) {
    EXPECT_EQ(written.at(k).rows.vector(0, 0), vertices[k].header);
    EXPECT_EQ(written.at(k).headerPosition(), vertices[k].projected);
  }
}

TEST_P(GeometryKernel, TakesThePrimitiveIdFromTheNewestVertex) {
  if (platform() == PlatformId::P8) return;
  struct Case {
    InputPrimitive primitive;
    std::vector<u32> ids;
    u32 expected;
    TopologyCode topology = TopologyCode::TRIANGLE_STRIP;
    bool inHeader = false;
    bool inMemory = false;
  };
  constexpr u32 STORED = 77;
  // The first corner of a triangle does not count, even with the largest id: {9, 6, 5} gives 6.
  // With adjacency only the real corners do, so {4, 5, 6, 7} gives 6, the second end of the line.
  // With the id in memory the stored 77 is used instead, unless the ids are 0, which starts again
  // from 0.
  const Case cases[] = {
      {InputPrimitive::POINT, {4}, 4},
      {InputPrimitive::LINE, {4, 5}, 5},
      {InputPrimitive::TRIANGLE, {4, 5, 6}, 6},
      {InputPrimitive::TRIANGLE, {4, 6, 5}, 6, TopologyCode::TRIANGLE_STRIP_REVERSED},
      {.primitive = InputPrimitive::TRIANGLE, .ids = {9, 6, 5}, .expected = 6, .inHeader = true},
      {InputPrimitive::LINE_ADJACENCY, {4, 5, 6, 7}, 6},
      {.primitive = InputPrimitive::LINE_ADJACENCY, .ids = {4, 5, 6, 7}, .expected = STORED, .inMemory = true},
      {.primitive = InputPrimitive::LINE_ADJACENCY, .ids = {0, 0, 0, 0}, .expected = 0, .inMemory = true},
      {InputPrimitive::TRIANGLE_ADJACENCY, {9, 9, 6, 9, 5, 9}, 6},
  };
  for (const Case& c : cases) {
    const auto program = makeGeometryProgram({make(MOVE, output(1), reg(FILE_AUXILIARY)), make(EMIT_VERTEX)},
                                             {.topology = Topology::POINT_LIST, .primitive = c.primitive});
    program->declarePrimitiveIdInput();
    GeometryShader::Options options;
    options.key.primitiveIdInHeader = c.inHeader;
    options.key.primitiveIdInMemory = c.inMemory;
    const GeometryShader shader(GetParam(), *program, options);

    GeometryScene scene = sceneWith(ShaderValue::all(0u), inputVertexCount(c.primitive));
    scene.primitive.topology = c.topology;
    scene.primitiveIds = c.ids;
    const u32 counter = shader.kernel().facts().bindings.primitiveIdIndex();
    (scene.surfaces[counter] = Memory(1)).fill(0, STORED);
    const GeometryResult result = shader.run(scene);
    const UrbVertex& vertex = result.primitives.at(0).vertices.at(0);
    // The id in the header takes a row in front of the outputs, which moves output 1 from
    // attribute 1 to attribute 2.
    const bool hasIdRow = c.inHeader && !replays();
    EXPECT_EQ(vertex.attribute(1 + hasIdRow), ShaderValue::all(c.expected));
    EXPECT_TRUE(!hasIdRow || vertex.attribute(0).bits[0] == c.expected);
    // A kernel that counts in memory leaves the next id there: 78 after 77, and 1 after a restart
    // at 0. Otherwise the stored value must be untouched.
    EXPECT_EQ(result.surfaces.at(counter).u(0, 0), c.inMemory && !replays() ? c.expected + 1 : STORED);
  }
}

// The program reads one vertex by a fixed index and one by an index from a temporary, since both
// ways have to skip the neighbours.
TEST_P(GeometryKernel, SkipsTheNeighboursThatSomeChipsLeaveInThePayload) {
  if (platform() == PlatformId::P8) return;
  const auto program = makeGeometryProgram({make(MOVE, temp(0), imm(2)), make(MOVE, output(0), input(0).ofVertex(1)),
                                            make(MOVE, output(1), input(0).ofVertex(temp(0).x())), make(EMIT_VERTEX)},
                                           {.topology = Topology::POINT_LIST});
  const GsKernelKey key{.programId = 1, .inputTopology = Topology::TRIANGLE_LIST_ADJACENCY, .urbOutputEnabled = true};
  const GeometryShader shader(targetWith(Feature::GS_KEEPS_ADJACENCY), *program, {key});
  EXPECT_FALSE(shader.kernel().geometryFacts().discardsAdjacency);

  GeometryScene scene;
  // Each payload vertex holds its own position. The corners of the triangle sit at 0, 2 and 4, so
  // vertex 1 of the program must read 2 and vertex 2 must read 4.
  for (u32 k = 0; k < 6; ++k) scene.inputs.vertices.push_back({{0, ShaderValue::all(float(k))}});
  const UrbVertex vertex = shader.run(scene).primitives.at(0).vertices.at(0);
  EXPECT_EQ(vertex.attribute(0), ShaderValue::all(2.0f));
  EXPECT_EQ(vertex.attribute(1), ShaderValue::all(4.0f));
}

TEST_P(GeometryKernel, RefusesWhatItCannotWrite) {
  // Platform 8 has its own compile function, which takes neither the key nor the request to count
  // primitives, so countPrimitives has no effect there.
  const auto compile = [&](GeometryTokenProgram& program, bool countPrimitives = false) {
    finishProgram(platform(), program);
    if (RefPtr<KernelP8Base> kernel; platform() == PlatformId::P8) {
      return createGsKernelP8(GetParam(), {.geometry = &program}, kernel);
    }
    RefPtr<GsKernel> kernel;
    return createGsKernel(GetParam(), {.geometry = &program}, {.urbOutputEnabled = true}, countPrimitives, kernel);
  };
  const std::vector code = scriptedCode("vvv");
  EXPECT_OK(compile(*makeGeometryProgram(code), true));
  if (platform() != PlatformId::P8) {
    // Counting primitives is accepted for the three emissions of straight code above and refused
    // for the same emission in a loop.
    EXPECT_EQ(compile(*makeGeometryProgram(scriptedCode("[v]")), true), STATUS_INVALID);
  }
  EXPECT_EQ(compile(*makeGeometryProgram(code, {.topology = Topology::TRIANGLE_FAN})), STATUS_INVALID);
  EXPECT_EQ(compile(*makeGeometryProgram(code, {.primitive = InputPrimitive{7}})), STATUS_INVALID);

  // Three distances spread over three outputs are refused, while ComputesEachVertexHeaderAfresh
  // compiles three that share two outputs.
  const auto clipsThrice = makeGeometryProgram(code, {.outputs = 4});
  for (const u32 k : {1, 2, 3}) clipsThrice->declareOutput(k, Kind::CLIP_DISTANCE, 0, MASK_X);
  EXPECT_EQ(compile(*clipsThrice), STATUS_INVALID);
}

}  // namespace
}  // namespace norl3d
