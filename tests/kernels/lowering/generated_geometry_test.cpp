/*
 * Creates geometry kernels from a key and the programs of the neighbouring stages, with no
 * geometry program among them, and runs them in the geometry unit on primitives with numbered
 * vertices. The number in a row tells which vertex and row it came from, so a comparison shows
 * whether a value was kept or taken from another vertex. Two tests compare what comes out as
 * primitives and streamed values; the last looks at the status of the creation alone.
 */
#include "tests/kernels/lowering/geometry_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using Kind = DeclarationKind;

// With a gap, which the URB entry does not have.
constexpr std::array<u32, 4> ATTRIBUTES{0, 1, 3, 4};
// Parallel to ATTRIBUTES: attribute 3 is the TEXCOORD and attribute 4 the GENERIC.
constexpr Kind KINDS[] = {Kind::POSITION, Kind::COLOR, Kind::TEXCOORD, Kind::GENERIC};

RefPtr<TokenProgram> vertexProgram() {
  const auto program = writeProgram<VertexTokenProgram>({});
  for (u32 k = 0; k < ATTRIBUTES.size(); ++k) program->declareOutput(ATTRIBUTES[k], KINDS[k], 0, MASK_XYZW);
  return program;
}

// Row k of vertex n holds 10n + k in all channels, so row 3 of vertex 2 holds 23. With six rows to
// a vertex, no two rows share a value.
GeometryPrimitive numberedVertices(u32 count) {
  GeometryPrimitive primitive{.streamOutLimits = {100}};
  for (u32 number = 0; number < count; ++number) {
    UrbVertex& vertex = primitive.vertices.emplace_back(static_cast<u32>(ATTRIBUTES.size()));
    for (u32 k = 0; k < 2 + ATTRIBUTES.size(); ++k) vertex.rows.setVector(0, k, ShaderValue::all(10 * number + k));
  }
  return primitive;
}

TEST_P(GeometryKernel, TurnsLoopsAndQuadsIntoWhatTheLaterUnitsKnow) {
  if (platform() == PlatformId::P8) return;  // it generates no programs
  struct Case {
    Topology from, to;
    u32 vertices, provoking;
  };
  constexpr Case CASES[] = {{Topology::LINE_LOOP, Topology::LINE_STRIP, 2, 1},
                            {Topology::QUAD_LIST, Topology::POLYGON, 4, 3},
                            {Topology::QUAD_STRIP, Topology::POLYGON, 4, 2}};
  const RefPtr<TokenProgram> vertex = vertexProgram();
  const auto fragment = writeProgram({});
  // SHADE_MODE leaves the choice to the key, which makes colours flat and texture coordinates
  // perspective; the generic input is flat whatever the key says.
  fragment->declareInput(1, Kind::COLOR, 0, MASK_XYZW, InterpolationMode::SHADE_MODE);
  fragment->declareInput(3, Kind::TEXCOORD, 0, MASK_XYZW, InterpolationMode::SHADE_MODE);
  fragment->declareInput(4, Kind::GENERIC, 0, MASK_XYZW, InterpolationMode::FLAT);

  for (const Case& c : CASES) {
    GsKernelKey key{.lastElement = 4,
                    .inputTopology = c.from,
                    .outputTopology = c.to,
                    .colorShadeMode = InterpolationMode::FLAT,
                    .texCoordShadeMode = InterpolationMode::PERSPECTIVE,
                    .urbOutputEnabled = true};
    // Bits 0, 1, 3 and 4, so 0x1B; lastElement above is the highest of them.
    for (const u32 attribute : ATTRIBUTES) key.enabledElements |= 1u << attribute;
    // Either neighbour may be missing. The entry keeps its size of 3 in all three cases, but
    // without a fragment program no attribute counts as flat.
    for (const GeometryPrograms& programs :
         {GeometryPrograms{.vertex = vertex.get(), .fragment = fragment.get()},
          GeometryPrograms{.fragment = fragment.get()}, GeometryPrograms{.vertex = vertex.get()}}) {
      RefPtr<GsKernel> kernel;
      ASSERT_OK(createGsKernel(GetParam(), programs, key, false, kernel));
      EXPECT_EQ(kernel->facts().urbEntrySize, 3u);
      const GeometryPrimitive given = numberedVertices(c.vertices);
      const std::vector<AssembledPrimitive> primitives =
          makeGeometryUnit(*kernel)
              .run(given, [&](Executor& t) { t.scratchLimit = kernel->facts().scratchSize; })
              .primitives;

      ASSERT_EQ(primitives.size(), 1u);
      EXPECT_EQ(valueOf(primitives[0].topology), valueOf(hardwareTopology(c.to)));
      ASSERT_EQ(primitives[0].vertices.size(), c.vertices);
      for (u32 k = 0; k < c.vertices; ++k) {
        UrbVertex expected = given.vertices[k];
        // These are places in the entry, which closes the gap: 1 is the colour and 3 is attribute
        // 4. Attribute 3, at place 2, is perspective and keeps each vertex's own value. For a quad
        // list both flat places take the values of vertex 3.
        for (const u32 flat : {1, 3}) {
          if (programs.fragment) expected.setAttribute(flat, given.vertices[c.provoking].attribute(flat));
        }
        EXPECT_EQ(primitives[0].vertices[k].rows, expected.rows) << "vertex " << k;
      }
    }
  }
}

TEST_P(GeometryKernel, HandsPrimitivesToStreamOutputAsTheyAre) {
  if (platform() == PlatformId::P8) return;  // it generates no programs
  const RefPtr<TokenProgram> vertex = vertexProgram();
  const RefPtr<StreamOutputDeclaration> declaration = declareStreamOutput({{0, 3, MASK_XYZW}});
  for (const auto& [topology, count] :
       {std::pair{Topology::POINT_LIST, 1u}, {Topology::LINE_STRIP, 2u}, {Topology::RECTANGLE_LIST, 3u}}) {
    RefPtr<GsKernel> kernel;
    ASSERT_OK(createGsKernel(GetParam(), {.vertex = vertex.get(), .streamOutput = declaration.get()},
                             {.inputTopology = topology, .outputTopology = topology, .urbOutputEnabled = true}, false,
                             kernel));
    EXPECT_EQ(kernel->geometryFacts().readsStreamOutIndices, platform() != PlatformId::P3);
    const GeometryPrimitive given = numberedVertices(count);
    const GeometryResult result = makeGeometryUnit(*kernel, given.streamOutLimits).run(given, [&](Executor& thread) {
      // Entry 0 is left as it is; each later one gets zeroed memory of its own.
      for (u32 index = 1; index < kernel->facts().bindingTableEntryCount; ++index) {
        (thread.surfaces[index] = Memory(1)).fill(0, 0u);
      }
    });
    ASSERT_EQ(result.streamed.size(), count);
    for (u32 k = 0; k < count; ++k) {
      // Output register 3 is the third attribute, so it lies at place 2 of the entry.
      EXPECT_EQ(result.streamed[k].value, given.vertices[k].attribute(2));
      EXPECT_EQ(result.primitives.at(0).vertices.at(k).rows, given.vertices[k].rows);
    }
  }
}

TEST(GeneratedGeometry, IsRefusedWhereThereIsNothingToGenerate) {
  const RefPtr<TokenProgram> vertex = vertexProgram();
  const auto compile = [](const GeometryPrograms& programs, const GsKernelKey& key) {
    RefPtr<GsKernel> kernel;
    return createGsKernel(KernelTarget(PlatformId::P4), programs, key, false, kernel);
  };
  using enum Topology;
  EXPECT_EQ(compile({vertex.get()}, {.inputTopology = QUAD_LIST, .outputTopology = QUAD_LIST}), STATUS_INVALID);
  EXPECT_EQ(compile({vertex.get()}, {.inputTopology = TRIANGLE_FAN, .outputTopology = POLYGON}), STATUS_INVALID);
  EXPECT_EQ(compile({vertex.get()}, {.outputTopology = QUAD_LIST, .forcesPassThrough = true}), STATUS_INVALID);
  EXPECT_EQ(compile({}, {.forcesPassThrough = true}), STATUS_INVALID);
  // The same key as the line before, so the vertex program alone makes the difference.
  EXPECT_OK(compile({vertex.get()}, {.forcesPassThrough = true}));
}

}  // namespace
}  // namespace norl3d
