/*
 * Checks what geometry kernels stream out to buffers and how they count primitives. The expected
 * vertices come from the interpreter: its strips are cut into separate primitives by
 * listedVertices, shortened to what fits, and compared by expectStreamed with the writes that the
 * run recorded. The start indices, limits and counters are put into the scene before a run, and
 * their final values are read from the surfaces or, on platform 7, from the messages.
 */
#include "tests/kernels/lowering/geometry_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;

constexpr u32 GAP = StreamOutputDeclaration::NO_REGISTER;

// Channels y and z of output 1 go to buffer 0, and its w to buffer 2.
RefPtr<StreamOutputDeclaration> twoBuffers() {
  // The gap reserves a channel in buffer 0 and writes nothing, so each vertex makes two writes,
  // one per buffer. Buffer 1 is unused, which makes the number of a buffer differ from its place
  // among those in use.
  return declareStreamOutput({{0, 1, MASK_Y | MASK_Z}, {0, GAP, MASK_X}, {2, 1, MASK_W}});
}

// The vertices of the interpreter's strips, primitive by primitive.
std::vector<ShaderValue> listedVertices(const GeometryShader::Strips& strips, u32 perPrimitive) {
  std::vector<ShaderValue> listed;
  for (const std::vector<ShaderRegisters>& strip : strips) {
    // A strip of five vertices gives the triangles at 0, 1 and 2. Adding on the left keeps the
    // unsigned comparison from wrapping, so a strip that is too short gives none.
    for (u32 first = 0; first + perPrimitive <= strip.size(); ++first) {
      for (u32 k = 0; k < perPrimitive; ++k) listed.push_back(strip[first + k].at(1));
      // Every other triangle of a strip winds the other way, so its last two vertices are swapped:
      // the one at 1 is listed as 1, 3, 2.
      if (perPrimitive == 3 && first % 2 != 0) std::swap(listed.back(), listed.end()[-2]);
    }
  }
  return listed;
}

// Expects the writes in the order of the vertices, buffer 0 before buffer 2. The fatal size check
// keeps the loop inside the recorded writes, but it ends only this helper and the caller goes on.
void expectStreamed(const GeometryShader& shader, const GeometryResult& result, std::span<const ShaderValue> vertices,
                    u32 firstOfBuffer0, u32 firstOfBuffer2) {
  const BindingTableLayout& bindings = shader.facts().bindings;
  ASSERT_EQ(result.streamed.size(), 2 * vertices.size());
  for (u32 k = 0; k < vertices.size(); ++k) {
    const StreamedValue &yz = result.streamed[2 * k], &w = result.streamed[2 * k + 1];
    EXPECT_EQ(std::tuple(yz.bindingIndex, yz.vertexIndex, yz.value.f(0), yz.value.f(1)),
              std::tuple(bindings.streamOutEntryIndex(0), firstOfBuffer0 + k, vertices[k].f(1), vertices[k].f(2)));
    EXPECT_EQ(std::tuple(w.bindingIndex, w.vertexIndex, w.value.f(0)),
              std::tuple(bindings.streamOutEntryIndex(1), firstOfBuffer2 + k, vertices[k].f(3)));
  }
}

TEST_P(GeometryKernel, StreamsOutWholePrimitivesWhileTheyFit) {
  struct Case {
    std::string_view script;
    GeometryShape shape;
    u32 perPrimitive;
    u32 room;  // of buffer 2, in vertices
    bool urbOutput = true;
  };
  // The first script makes strips of 5, 2 and 3 vertices and so 3 + 0 + 1 = 4 triangles. With room
  // for 8 vertices only 8 / 3 = 2 of them are written. "[vv]cv[v]" makes 4 + 2 = 6 triangles, of
  // which 15 vertices of room take 5.
  const Case cases[] = {
      {"vvvvvcvvcvvv", {}, 3, 100},
      {"vvvvvcvvcvvv", {}, 3, 8, false},
      {"vvvvvv", {.maxVertices = 4}, 3, 100, false},
      {"[vv]cv[v]", {}, 3, 100},
      {"[vv]cv[v]", {}, 3, 15, false},
      {"[vvV]", {Topology::LINE_STRIP, 8}, 2, 100},
      {"vVv", {Topology::POINT_LIST}, 1, 2},
  };
  const RefPtr<StreamOutputDeclaration> declaration = twoBuffers();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.script << " into " << c.room);
    if (!c.urbOutput && platform() == PlatformId::P8) continue;
    const auto program = makeGeometryProgram(scriptedCode(c.script), c.shape);
    // Beyond the first pair, where it must not take the place of the limits.
    program->markPushedConstantUsed(4);
    const GeometryShader shader(GetParam(), *program, {{.urbOutputEnabled = c.urbOutput}, declaration.get()});
    GeometryScene scene = sceneWith(ShaderValue::all(0u));
    // Platforms 4 and 6 have the indices of the buffers in use side by side.
    scene.primitive.streamOutIndices = {5, 9, 9, 0};
    scene.primitive.streamOutLimits = {1000, 0, 9 + c.room, 0};
    const GeometryResult result = shader.run(scene);

    std::vector<ShaderValue> vertices = listedVertices(shader.interpret(scene.inputs), c.perPrimitive);
    const u32 needed = static_cast<u32>(vertices.size()) / c.perPrimitive;
    // The division rounds down because a primitive is written whole or not at all.
    const u32 written = std::min(needed, c.room / c.perPrimitive);
    vertices.resize(written * c.perPrimitive);
    expectStreamed(shader, result, vertices, 5, 9);
    EXPECT_EQ(c.urbOutput ? shader.compareWithInterpreter(scene) : "", "");
    EXPECT_EQ(result.primitives.empty(), !c.urbOutput);

    const BindingTableLayout& bindings = shader.facts().bindings;
    // The index moves on by what was written, not by what was needed: 9 + 6 = 15 for two
    // triangles.
    EXPECT_EQ(result.surfaces.at(bindings.streamOutIndexBufferIndex(1)).u(0, 0), 9 + vertices.size());
    if (platform() == PlatformId::P7) {
      // The shift binds more tightly than the or, so four triangles give 4 in the low half and 12
      // vertices in the high half.
      EXPECT_EQ(result.urbWrites.front().registers.u(0, 0), needed | needed * c.perPrimitive << 16);
      EXPECT_EQ(result.urbWrites.front().registers.u(0, 1), needed);
      // Straight code cannot know what fits.
      const bool countsAtRunTime = c.script.starts_with('[');
      EXPECT_EQ(result.urbWrites.back().registers.u(0, PRIMITIVE_DWORD) >> 16, countsAtRunTime ? written : needed);
    } else {
      EXPECT_EQ(result.surfaces.at(bindings.statisticsIndex()).vector(0, 0), ShaderValue::of(written, 0u, needed, 0u));
    }
  }
}

TEST_P(GeometryKernel, CountsGeneratedPrimitivesInSixtyFourBits) {
  if (platform() == PlatformId::P7) return;
  // Both scripts make three strips of four vertices, 3 * 2 = 6 triangles, once in straight code
  // and once counted at run time.
  for (const std::string_view script : {"vvvvcvvvvcvvvvc", "[vvvvc]"}) {
    const GeometryShader shader(targetWith(Feature::GS_COUNTS_PRIMITIVES), *makeGeometryProgram(scriptedCode(script)),
                                {});
    const u32 statistics = shader.facts().bindings.statisticsIndex();
    GeometryScene scene = sceneWith(ShaderValue::all(0u));
    Memory& counters = scene.surfaces[statistics] = Memory(1);
    counters.fill(0, 0u);
    // Both counters are about to carry out of their low half. 0x1FFFFFFFE + 6 is 0x200000004, read
    // as 4 and 2, and 0xFFFFFFFF + 1 is read as 0 and 1.
    counters.setVector(0, 1, ShaderValue::of(0xFFFFFFFEu, 1u, 0xFFFFFFFFu, 0u));
    EXPECT_EQ(shader.run(scene).surfaces.at(statistics).vector(0, 1), ShaderValue::of(4u, 2u, 0u, 1u)) << script;
  }
}

TEST(GeometryStreamOutput, FollowsTheThreadsNumberWhenPrimitivesAreCounted) {
  const RefPtr<StreamOutputDeclaration> declaration = twoBuffers();
  const GeometryShader shader(KernelTarget(PlatformId::P4), *makeGeometryProgram(scriptedCode("vvvvcvv")),
                              {.streamOutput = declaration.get(), .countPrimitives = true});
  const UnitFacts& facts = shader.kernel().facts();
  EXPECT_EQ(std::tuple(facts.dispatchGrfStart, facts.urbReadOffset, facts.constantGroupCount), std::tuple(3u, 1u, 0u));

  // The whole payload is read from one entry: a header, the thread's numbers, the limits and the vertices.
  UrbVertex entry(2 * facts.urbReadLength);
  // Row 2 makes this thread number 3. The script gives two triangles or 6 vertices per thread, so
  // the thread must start at 3 * 6 = 18 in both buffers, well below the limits of 1000.
  for (u32 row = 0; row < entry.rows.rows(); ++row) entry.rows.fill(row, row == 2 ? 3u : 1000u);
  const GeometryResult result = makeGeometryUnit(shader.kernel()).run({{entry}}, [&](Executor& thread) {
    for (u32 index = 1; index < facts.bindingTableEntryCount; ++index) (thread.surfaces[index] = Memory(1)).fill(0, 0u);
  });
  expectStreamed(shader, result, listedVertices(shader.interpret(sceneWith({}).inputs), 3), 18, 18);
}

// Platform 8 always runs the program.
TEST_P(GeometryKernel, WritesThePayloadAsAPointWhenAsked) {
  if (platform() == PlatformId::P8) return;
  const RefPtr<StreamOutputDeclaration> declaration = twoBuffers();
  const GeometryShader shader(GetParam(), *makeGeometryProgram(scriptedCode("vvv")),
                              {{.writesPayloadAsPoint = true}, declaration.get()});
  // The program would emit a triangle, so the single point shows that it was not run. The last row
  // of the entry holds the input value 7, so the payload is there to its end.
  const GeometryResult result = shader.run(sceneWith(ShaderValue::all(7u)));
  ASSERT_EQ(result.primitives.size(), 1u);
  EXPECT_EQ(result.primitives[0].topology, TopologyCode::POINT_LIST);
  const Memory& rows = result.primitives[0].vertices.at(0).rows;
  EXPECT_EQ(rows.rows(), shader.kernel().facts().urbEntrySize);
  EXPECT_EQ(rows.vector(rows.rows() - 1, 0), ShaderValue::all(7u));
}

TEST(GeometryStreamOutput, HasItsLastEntryInsideTheBindingTable) {
  // Some indices are skipped, so the size of the table is not the plain sum of its parts. It must
  // be one more than the last index in use, for every number of entries.
  for (u32 entries = 1; entries < 64; ++entries) {
    const BindingTableLayout bindings{
        .streamOutBufferCount = 2, .streamOutEntryCount = entries, .hasStatistics = true, .skipsEvery16th = true};
    EXPECT_EQ(bindings.geometryEntryCount(false), bindings.streamOutEntryIndex(entries - 1) + 1);
    EXPECT_EQ(bindings.geometryEntryCount(true), bindings.primitiveIdIndex() + 1);
  }
}

}  // namespace
}  // namespace norl3d
