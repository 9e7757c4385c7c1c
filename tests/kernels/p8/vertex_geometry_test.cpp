#include <algorithm>

#include "tests/kernels/lowering/geometry_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Kind = DeclarationKind;
using Code = std::vector<TokenInstruction>;

const KernelTarget P8(PlatformId::P8);

// Input n goes to output n.
Code copies(u32 count) {
  Code code;
  for (u32 k = 0; k < count; ++k) code.push_back(make(MOVE, output(k), input(k)));
  return code;
}

// Channel c of register n holds 10 * n + c.
ShaderRegisters numberedValues(u32 count) {
  ShaderRegisters values;
  for (u32 k = 0; k < count; ++k) {
    const float first = 10.0f * float(k);
    values[k] = ShaderValue::of(first, first + 1, first + 2, first + 3);
  }
  return values;
}

TEST(VsKernelP8, CopiesPositionPointSizeAndTheFirstEightDistancesIntoTheHeader) {
  struct Case {
    std::vector<ChannelMask> distances;  // of outputs 2, 3 and so on
    std::vector<ShaderValue> rows;
  };
  const Case cases[] = {
      {},
      {{MASK_Y | MASK_W}, {ShaderValue::of(21.0f, 23.0f, 0.0f, 0.0f), ShaderValue::all(0.0f)}},
      {{MASK_XYZW, MASK_X}, {ShaderValue::of(20.0f, 21.0f, 22.0f, 23.0f), ShaderValue::of(30.0f, 0.0f, 0.0f, 0.0f)}},
      {{MASK_Z, MASK_XYZW, MASK_XYZW},
       {ShaderValue::of(22.0f, 30.0f, 31.0f, 32.0f), ShaderValue::of(33.0f, 40.0f, 41.0f, 42.0f)}},
  };
  constexpr u32 OUTPUTS = 20;  // two messages
  const ShaderInputs vertex{.inputs = numberedValues(OUTPUTS)};
  for (const Case& c : cases) {
    const RefPtr<TokenProgram> program = makeVertexProgram(copies(OUTPUTS));
    program->declareOutput(1, Kind::POINT_SIZE, 0, MASK_Z);
    for (u32 k = 0; k < c.distances.size(); ++k) {
      program->declareOutput(2 + k, k % 2 == 0 ? Kind::CULL_DISTANCE : Kind::CLIP_DISTANCE, 0, c.distances[k]);
    }
    const VertexShader shader(P8, *program);
    const ShadedVertex shaded = shader.shade({&vertex, 1})[0];
    EXPECT_EQ(shaded.header, ShaderValue::of(0.0f, 0.0f, 0.0f, 12.0f));
    EXPECT_EQ(shaded.projectedPosition, vertex.inputs.at(0));
    EXPECT_EQ(shaded.distances, c.rows);
    EXPECT_EQ(shaded.outputs, vertex.inputs);
    EXPECT_EQ(shader.facts().urbEntrySize, (2 + c.rows.size() + OUTPUTS) / 2);
  }
}

// Nothing that later units divide by w may find 0 there.
TEST(VsKernelP8, PutsTheVerticesOfAProgramWithoutAPositionAtTheCentre) {
  const VertexShader shader(P8, *makeVertexProgram({make(MOVE, output(3), input(0))}));
  const ShaderInputs vertex{.inputs = numberedValues(1)};
  EXPECT_EQ(shader.shade({&vertex, 1})[0].projectedPosition, ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(VsKernelP8, PushesOnlyThePairsThatItReadsAndKeepsRoomForItsInputs) {
  Code code{make(MUL_ADD, output(0), constant(1), constant(5), constant(30))};
  for (u32 k = 0; k < 7; ++k) code.push_back(make(ADD, output(0), output(0), input(2 * k)));
  const VertexShader shader(P8, *makeVertexProgram(code));
  const KernelFactsP8& facts = shader.kernelP8().facts();
  EXPECT_EQ(std::tuple(facts.constantPairMask, facts.constantPairCount), std::tuple(0x8005u, 3u));
  EXPECT_EQ(std::tuple(facts.dispatchGrfStart, facts.urbReadLength, facts.urbEntrySize), std::tuple(1u, 4u, 4u));
  const ShaderInputs vertex{.inputs = numberedValues(13), .constants = numberedValues(32)};
  EXPECT_EQ(shader.compareWithInterpreter({&vertex, 1}), "");
}

TEST(KernelsP8, AreRefusedWithoutAFinishedProgram) {
  RefPtr<KernelP8Base> kernel;
  EXPECT_EQ(createVsKernelP8(P8, nullptr, kernel), STATUS_INVALID);
  EXPECT_EQ(createVsKernelP8(P8, makeVertexProgram(copies(1)).get(), kernel), STATUS_INVALID);
  EXPECT_EQ(createGsKernelP8(P8, {}, kernel), STATUS_INVALID);
  EXPECT_EQ(createGsKernelP8(P8, {.geometry = makeGeometryProgram(copies(1)).get()}, kernel), STATUS_INVALID);
  EXPECT_FALSE(kernel);
}

// Subroutine 1 recurses as often as x of input 0 says, on the stack. At each level it calls a chain of subroutines
// that have slots, in more than one register.
Code recursiveCode(const Code& ending) {
  constexpr u32 LAST = 7;
  const auto step = [](u32 by) { return make(I_MUL_ADD, output(0), output(0), imm(3), imm(by)); };
  Code code{make(MOVE, output(0), imm(1)), make(MOVE, temp(0), input(0).x()), make(CALL, tok::Label{1})};
  code.insert(code.end(), ending.begin(), ending.end());
  code.insert(code.end(), {make(RETURN), make(FUNCTION, tok::Label{1}), make(RETURN_TEST, TestMode::ZERO, temp(0).x()),
                           make(I_ADD, temp(0), temp(0), imm(-1)), make(CALL, tok::Label{1}), make(CALL, tok::Label{2}),
                           step(1), make(RETURN)});
  for (u32 label = 2; label <= LAST; ++label) {
    code.push_back(make(FUNCTION, tok::Label{label}));
    if (label != LAST) code.push_back(make(CALL, tok::Label{label + 1}));
    code.insert(code.end(), {step(label), make(RETURN)});
  }
  return code;
}

TEST(KernelsP8, ReturnFromRecursionAndFromSlots) {
  const auto geometryProgram =
      makeGeometryProgram(recursiveCode({make(EMIT_VERTEX)}), {.topology = Topology::POINT_LIST});
  const VertexShader vertex(P8, *makeVertexProgram(recursiveCode({})));
  const GeometryShader geometry(P8, *geometryProgram, {});
  for (const u32 depth : {0, 3, 31, 40}) {
    const ShaderInputs vertices[] = {{.inputs = {{0, ShaderValue::all(depth)}}},
                                     {.inputs = {{0, ShaderValue::all(2u)}}}};
    EXPECT_EQ(vertex.compareWithInterpreter(vertices, 0), "") << depth;
    EXPECT_EQ(geometry.compareWithInterpreter(sceneWith(ShaderValue::all(depth)), 0), "") << depth;
  }
}

// With 32 outputs this is the longest record, and the last of them ends where the scratch rows do.
TEST(GsKernelP8, HasTheIndicesThePositionAndTwoOutputsOfDistancesInEachHeader) {
  constexpr u32 OUTPUTS = 32, VERTICES = 3;
  for (const bool countsAtRunTime : {false, true}) {
    Code code;
    if (countsAtRunTime) code.push_back(make(IF_TEST, TestMode::NOT_ZERO, input(0).x()));
    for (u32 vertex = 0; vertex < VERTICES; ++vertex) {
      for (u32 k = 0; k < OUTPUTS; ++k) code.push_back(make(ADD, output(k), input(0), imm(float(100 * vertex + k))));
      code.insert(code.end(), {make(MOVE, output(1), imm(0u, vertex + 4, vertex + 8, 0u)), make(EMIT_VERTEX)});
    }
    if (countsAtRunTime) code.push_back(make(END_IF));
    const auto program = makeGeometryProgram(code, {.maxVertices = VERTICES, .outputs = OUTPUTS});
    program->declareOutput(1, Kind::RENDER_TARGET_INDEX, 0, MASK_Y);
    program->declareOutput(1, Kind::VIEWPORT_INDEX, 0, MASK_Z);
    program->declareOutput(5, Kind::CULL_DISTANCE, 0, MASK_X | MASK_W);
    program->declareOutput(9, Kind::CULL_DISTANCE, 0, MASK_Y);
    const GeometryShader shader(P8, *program, {});
    EXPECT_EQ(shader.facts().urbEntrySize, (4 + OUTPUTS) / 2);

    const GeometryScene scene = sceneWith(ShaderValue::all(0.5f));
    EXPECT_EQ(shader.compareWithInterpreter(scene, 0), "");
    const std::vector<UrbVertex> written = shader.run(scene).primitives.at(0).vertices;
    for (u32 vertex = 0; vertex < VERTICES; ++vertex) {
      const float first = 100.0f * float(vertex) + 0.5f;
      EXPECT_EQ(written.at(vertex).rows.vector(0, 0), ShaderValue::of(0u, vertex + 4, vertex + 8, 0u));
      EXPECT_EQ(written.at(vertex).headerPosition(), ShaderValue::all(first));
      EXPECT_EQ(written.at(vertex).attribute(0), ShaderValue::of(first + 5, 0.0f, 0.0f, first + 5));
      EXPECT_EQ(written.at(vertex).attribute(1), ShaderValue::of(0.0f, first + 9, 0.0f, 0.0f));
    }
  }
}

TEST(GsKernelP8, TakesThePrimitiveIdFromItsHeader) {
  const auto program = makeGeometryProgram(
      {make(MOVE, output(0), input(0).ofVertex(2)), make(MOVE, output(1), reg(FILE_AUXILIARY)), make(EMIT_VERTEX)},
      {.topology = Topology::POINT_LIST});
  program->declarePrimitiveIdInput();
  GeometryScene scene = sceneWith(ShaderValue::all(1.0f));
  scene.inputs.primitiveId = 77;
  const UrbVertex vertex = GeometryShader(P8, *program, {}).run(scene).primitives.at(0).vertices.at(0);
  EXPECT_EQ(vertex.attribute(0), ShaderValue::all(1.0f));
  EXPECT_EQ(vertex.attribute(1), ShaderValue::all(77u));
}

TEST(GsKernelP8, SynchronisesOnlyWhenItHasAVertex) {
  const auto synchronisations = [](const Code& code, u32 condition) {
    const GeometryShader shader(P8, *makeGeometryProgram(code), {});
    return std::ranges::count(shader.run(sceneWith(ShaderValue::all(condition))).urbWrites, testkit::UrbOpcode::SYNC,
                              [](const UrbWrite& write) { return write.message.opcode; });
  };
  const Code conditional{make(IF_TEST, TestMode::NOT_ZERO, input(0).x()), make(EMIT_VERTEX), make(END_IF)};
  EXPECT_EQ(synchronisations(copies(1), 0), 0);
  EXPECT_EQ(synchronisations({make(EMIT_VERTEX)}, 0), 1);
  EXPECT_EQ(synchronisations(conditional, 0), 0);
  EXPECT_EQ(synchronisations(conditional, 1), 1);
}

// When every channel leaves the case by its break, the thread reaches the default with none enabled. The unmasked
// store of the array element there must not write the value that the body did not compute.
TEST(GsKernelP8, StoresNothingInADefaultThatNoChannelRuns) {
  const Code code{make(MOVE, tempArray(1, 1), input(0).ofVertex(0)),
                  make(F_TO_I, temp(6), input(0).ofVertex(2)),
                  make(SWITCH, temp(6).x()),
                  make(CASE, imm(0)),
                  make(BREAK),
                  make(DEFAULT),
                  make(CEIL, tempArray(1, 1), input(0).ofVertex(1)),
                  make(END_SWITCH),
                  make(MOVE, output(1), tempArray(1, 1)),
                  make(EMIT_VERTEX)};
  const auto program = makeGeometryProgram(code, {.topology = Topology::POINT_LIST});
  program->declareTempArray(1, 2);
  const GeometryShader shader(P8, *program, {});
  for (const float selector : {0.0f, 1.0f}) {
    GeometryScene scene = sceneWith(ShaderValue::all(0.25f));
    scene.inputs.vertices[2][0] = ShaderValue::all(selector);
    EXPECT_EQ(shader.compareWithInterpreter(scene, 0), "") << "selector " << selector;
  }
}

// Every channel of the thread takes the then-part of the if on vertex 2, and leaves it: by a break, a continue, the
// end of a nested if in which it breaks, or a return, which becomes a break once the subroutine is inlined. The thread
// must then not run the else body with none enabled, where the unmasked store of the array element would write a
// value that the body did not compute: what the register holds from the loop or from the then-part.
TEST(GsKernelP8, StoresNothingInAnElseThatNoChannelRuns) {
  const TokenInstruction onSelector = make(IF_TEST, TestMode::NOT_ZERO, temp(6).x());
  const auto ifElse = [&](std::initializer_list<TokenInstruction> thenPart) {
    Code code{onSelector};
    code.insert(code.end(), thenPart);
    code.insert(code.end(), {make(ELSE), make(CEIL, tempArray(1, 1), input(0).ofVertex(1)), make(END_IF)});
    return code;
  };
  const auto inLoop = [](Code body) {
    body.insert(body.begin(), {make(I_ADD, temp(7), temp(6), imm(2)),
                               make(FOR, temp(8).masked(MASK_X), imm(0), temp(7).x(), imm(1))});
    body.push_back(make(END_FOR));
    return body;
  };
  struct Case {
    const char* name;
    Code main;
    Code subroutine;
  };
  const Case CASES[] = {
      {"break", inLoop(ifElse({make(BREAK)}))},
      {"continue", inLoop(ifElse({make(CONTINUE)}))},
      {"nested end", inLoop(ifElse({onSelector, make(BREAK), make(END_IF)}))},
      {"return",
       {make(CALL, tok::Label{1})},
       ifElse({make(ADD, tempArray(1, 0), input(0).ofVertex(1), imm(4.0f)), make(RETURN)})},
  };
  for (const Case& c : CASES) {
    Code code{make(MOVE, tempArray(1, 1), input(0).ofVertex(0)), make(F_TO_I, temp(6), input(0).ofVertex(2))};
    code.insert(code.end(), c.main.begin(), c.main.end());
    code.insert(code.end(), {make(MOVE, output(1), tempArray(1, 1)), make(EMIT_VERTEX)});
    if (!c.subroutine.empty()) {
      code.insert(code.end(), {make(RETURN), make(FUNCTION, tok::Label{1})});
      code.insert(code.end(), c.subroutine.begin(), c.subroutine.end());
      code.push_back(make(RETURN));
    }
    const auto program = makeGeometryProgram(code, {.topology = Topology::POINT_LIST});
    program->declareTempArray(1, 2);
    const GeometryShader shader(P8, *program, {});
    for (const float selector : {0.0f, 1.0f}) {
      GeometryScene scene = sceneWith(ShaderValue::all(0.25f));
      scene.inputs.vertices[1][0] = ShaderValue::all(1.5f);
      scene.inputs.vertices[2][0] = ShaderValue::all(selector);
      EXPECT_EQ(shader.compareWithInterpreter(scene, 0), "") << c.name << ", selector " << selector;
    }
  }
}

// Switches in short: each label, a digit for a case or `d` for the default, has a body that writes an array element,
// the default's its own, and `b` breaks after it. A thread whose channels all take one way may run the others' bodies
// with none enabled, and their stores must not take effect.
TEST(GsKernelP8, StoresOnlyWhatTheSwitchComputes) {
  constexpr std::string_view SHAPES[] = {"0b d", "0b db", "d 0b", "0 d", "0b 1b d", "0b d 1b", "d 0b 1", "0 1b d 2b"};
  for (const std::string_view shape : SHAPES) {
    Code code{make(MOVE, tempArray(1, 0), input(0).ofVertex(0)), make(MOVE, tempArray(1, 1), input(0).ofVertex(0)),
              make(F_TO_I, temp(6), input(0).ofVertex(2)), make(SWITCH, temp(6).x())};
    for (std::size_t at = 0; at < shape.size(); ++at) {
      if (shape[at] == ' ') continue;
      if (shape[at] == 'b') {
        code.push_back(make(BREAK));
        continue;
      }
      const bool isDefault = shape[at] == 'd';
      code.push_back(isDefault ? make(DEFAULT) : make(CASE, imm(u32(shape[at] - '0'))));
      code.push_back(make(ADD, tempArray(1, isDefault), input(0).ofVertex(1), imm(float(at))));
    }
    code.insert(code.end(), {make(END_SWITCH), make(MOVE, output(1), tempArray(1, 0)),
                             make(MOVE, output(2), tempArray(1, 1)), make(EMIT_VERTEX)});
    const auto program = makeGeometryProgram(code, {.topology = Topology::POINT_LIST, .outputs = 3});
    program->declareTempArray(1, 2);
    const GeometryShader shader(P8, *program, {});
    for (u32 selector = 0; selector < 4; ++selector) {
      GeometryScene scene = sceneWith(ShaderValue::all(0.25f));
      scene.inputs.vertices[1][0] = ShaderValue::all(0.5f);
      scene.inputs.vertices[2][0] = ShaderValue::all(float(selector));
      EXPECT_EQ(shader.compareWithInterpreter(scene, 0), "") << shape << ", selector " << selector;
    }
  }
}

}  // namespace
}  // namespace norl3d
