/*
 * Draws a few random vertices and compares the attributes that reach the vertex fetch with a list
 * computed here from the same vertices. FixedLayout derives that list from a format word for
 * vertices already transformed, ScopedGlslProgram puts a program's attribute table in charge
 * instead, and the chip tests derive it from the array sizes they offer. State carries over
 * between draws on one rig, so several tests change the layout repeatedly to show that nothing of
 * the previous one survives. Expected positions depend on the window's framebuffer, which is read
 * at comparison time.
 */
#include "testkit/support/seeds.h"
#include "tests/opengl/draw/draw_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using Attributes = std::vector<Vec4>;

// Sixteenths survive the window bias.
std::vector<GlVertex> randomVertices(Random& random, u32 count) {
  // The numbers run from 1/16 to 43.75 and are never zero, so a component that was dropped and
  // reads as 0 cannot pass for one that was delivered.
  const auto number = [&] { return static_cast<float>(random.between(1, 700)) / 16; };
  const auto vector = [&] { return Vec4{number(), number(), number(), number()}; };
  std::vector<GlVertex> vertices(count);
  for (GlVertex& v : vertices) {
    v = {vector(), vector(), {}, vector(), vector(), number(), random.oneIn(2), number(), number()};
    // The assignment above replaces the whole vertex, so the two arrays can be filled only after
    // it.
    std::ranges::generate(v.texCoords, vector);
    std::ranges::generate(v.clipDistances, number);
  }
  return vertices;
}

// What the fetcher makes of the first few components.
Vec4 firstOf(const Vec4& value, u32 count) {
  // Components beyond count keep these defaults: two of (5, 6, 7, 8) give (5, 6, 0, 1), and a
  // count of 0 gives (0, 0, 0, 1). The count must not exceed four.
  Vec4 fetched{0, 0, 0, 1};
  std::copy_n(value.begin(), count, fetched.begin());
  return fetched;
}

Vec4 scalar(float value) { return {value, 0, 0, 1}; }

Vec4 inBuffer(Vec4 position, const Framebuffer& framebuffer) {
  // With a height of 48, a y of 6 becomes 42. Sixteenths make the subtraction exact, so the tests
  // can compare for equality.
  if (framebuffer.yInverted) position[1] = static_cast<float>(framebuffer.height) - position[1];
  return position;
}

// The size checks come before the indexing below. A failed ASSERT leaves this helper only, and the
// calling test goes on.
template <class Expected>
void expectVertices(DrawRig& t, const std::vector<GlVertex>& vertices, Expected expectedOf) {
  const std::vector<SeenDraw> draws = t.takeDraws();
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].vertices.size(), vertices.size());
  for (u32 i = 0; i < vertices.size(); ++i) EXPECT_EQ(draws[0].vertices[i], expectedOf(vertices[i])) << "vertex " << i;
}

// ---- Vertices that the layer has transformed.

struct FixedLayout {
  u32 format;
  u32 colorComponents = 4;
  u32 clipPlanes = 0;

  // The order of the pushes is the order in which the attributes are expected, so moving one
  // changes the layout that is tested.
  Attributes attributesOf(const GlVertex& v, const Framebuffer& framebuffer) const {
    // Any texture coordinate field, from bit 8 up, asks for a w just as bit 1 does: 0x4 gives two
    // components, 0x5 three and 0x204 four.
    Attributes all{firstOf(inBuffer(v.position, framebuffer), format & 0xFFFFFF02 ? 4 : format & 1 ? 3 : 2)};
    if (format & 0x40) all.push_back(scalar(v.pointSize));
    if (format & 0x4) all.push_back(firstOf(v.color, colorComponents));
    // The fog factor travels in the w of the secondary colour. With 0x20 but not 0x8 the attribute
    // is still there, as (0, 0, 0, fogFactor). The next line relies on this push being the latest.
    if (format & 0x28) all.push_back(firstOf(v.secondaryColor, format & 0x8 ? 3 : 0));
    if (format & 0x20) all.back()[3] = v.fogFactor;
    if (format & 0x10) all.push_back(scalar(v.fogCoordinate));
    for (u32 unit = 0; unit < 8; ++unit) {
      // Each unit has three bits, and 0 leaves it out. A size of 1 still brings two components. In
      // 0x12492305 unit 0 has size 3, units 1 to 6 have size 4 and unit 7 has none.
      if (const u32 size = format >> (8 + 3 * unit) & 7) all.push_back(firstOf(v.texCoords[unit], std::max(size, 2u)));
    }
    for (u32 plane = 0, packed = 0; plane < 6; ++plane) {
      if (!(clipPlanes >> plane & 1)) continue;
      // Enabled planes are packed without gaps, four to an attribute. Planes 0, 1 and 5 give (d0,
      // d1, d5, 1), while a fifth enabled plane opens a second attribute and leaves the defaults
      // in its other components.
      if (packed % 4 == 0) all.push_back({0, 0, 0, 1});
      all.back()[packed++ % 4] = v.clipDistances[plane];
    }
    return all;
  }
};

// The units are enabled only for the layout, which does not look at their textures but for the target.
void enableUnits(GlContext& gl, TextureObject& texture, u32 units) {
  gl.enabledUnits = units;
  for (TextureUnitBindings& unit : gl.textureUnits) unit.current = &texture;
}

// Loads, draws and checks three fresh vertices under one layout. The rig is the caller's, so
// whatever the previous call left there is the starting point.
void checkFixedLayout(DrawRig& t, Random& random, const FixedLayout& layout) {
  SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << layout.format << ", planes 0x" << layout.clipPlanes);
  const std::vector<GlVertex> vertices = randomVertices(random, 3);
  t.drawing.loadTransformed(vertices, layout.format);
  // The format has a single bit for the colour, so its size has to come from the array record,
  // which is set here after the load and before the draw.
  const_cast<VertexArrayRecord*>(t.gl().arrays.primaryColor)->components = static_cast<i32>(layout.colorComponents);
  t.gl().enabledClipPlanes = layout.clipPlanes;
  t.drawing.drawRun(TRIANGLES, 0, 3);
  expectVertices(t, vertices, [&](const GlVertex& v) { return layout.attributesOf(v, t.window.framebuffer); });
}

TEST(FixedLayouts, DeliverEveryAttributeOfAnyFormat) {
  // Beside the formats with writers of their own, the same with a w that texture coordinates imply anyway.
  constexpr u32 COMMON_FORMATS[] = {0x4,   0x5,    0x7,    0xD,    0x25,       0x204, 0x205, 0x20D, 0x225, 0x404,
                                    0x405, 0x1205, 0x1225, 0x1405, 0x12492305, 0x206, 0x207, 0x20F, 0x1207};
  Random random(1);
  TextureObject texture{};
  // This record and the texture are declared before the rig and so outlive it, since the context
  // keeps pointers to both.
  GlslProgramRecord vertexStageOnly{};
  vertexStageOnly.vertexStage = &vertexStageOnly;
  DrawRig t;
  enableUnits(t.gl(), texture, 0xFF);
  for (u8 yInverted : {0, 1}) {
    t.window.framebuffer.yInverted = yInverted;
    // The second member is the number of colour components: three while the framebuffer is
    // upright, four while it is inverted. The last pass leaves yInverted at 1 for the random
    // rounds below.
    for (u32 format : COMMON_FORMATS) checkFixedLayout(t, random, {format, 3u + yInverted});
  }

  t.gl().glslProgram->current = &vertexStageOnly;
  for (u32 round = 0; round < seedCount(40); ++round) {
    u32 format = random.below(0x100);
    // The low eight flags are random, and a unit gets a size from 0 to 4 in about one case of
    // three, so most formats have gaps between their units.
    for (u32 unit = 0; unit < 8; ++unit) format |= texCoordField(unit, random.oneIn(3) ? random.below(5) : 0);
    // The second time only the planes change.
    for (u32 time = 0; time < 2; ++time)
      checkFixedLayout(t, random, {format, 4, random.oneIn(4) ? 0 : random.below(64)});
  }
  t.gl().glslProgram->current = nullptr;
}

TEST(FixedLayouts, BringWhatTheFragmentStageReads) {
  Random random(2);
  const std::vector<GlVertex> vertices = randomVertices(random, 3);
  TextureObject cube{};
  cube.target = TextureTarget::CUBE;
  DrawRig t;
  // The vertices are loaded in the given format, but the attributes must be those of the sent one.
  const auto expectFormat = [&](u32 given, u32 sent) {
    t.drawing.drawTransformed(TRIANGLES, vertices, given);
    expectVertices(t, vertices,
                   [&](const GlVertex& v) { return FixedLayout{sent}.attributesOf(v, t.window.framebuffer); });
  };
  const u32 twoUnits = FORMAT_COLOR | texCoordField(0, 4) | texCoordField(1, 4);
  enableUnits(t.gl(), cube, 0b10);
  // Only unit 1 is enabled and it has a cube map, so unit 0 disappears and unit 1 shrinks from
  // four components to three.
  expectFormat(twoUnits, FORMAT_COLOR | texCoordField(1, 3));

  t.gl().enabledUnits = 0;
  t.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, "MOV result.color, fragment.texcoord[0];");
  // With a fragment program the enabled units no longer decide: both sets arrive although none is
  // enabled. The next line shows that a set the vertices do not have is not added.
  expectFormat(twoUnits, twoUnits);
  expectFormat(FORMAT_COLOR, FORMAT_COLOR);
  t.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, "MOV result.color, fragment.position;");
  // Reading the fragment's position brings in the w, which the given format leaves out.
  expectFormat(FORMAT_COLOR, FORMAT_COLOR | FORMAT_W);
}

// A program whose fragment stage is whatever pixel shader the context has bound.
struct ScopedGlslProgram {
  // The context points into this object until the destructor runs, so it must stay where it was
  // built and go before the rig does. The entries must not be empty, as the last one is read
  // below.
  ScopedGlslProgram(GlContext& gl, bool hasVertexStage, std::map<u32, AttributeEntry> entries)
      : holder(*gl.glslProgram) {
    record.vertexStage = hasVertexStage ? this : nullptr;
    // This address is no real stage object; it serves as a non-null pointer that says a fragment
    // stage exists.
    record.fragmentStage = reinterpret_cast<GlNamedObject*>(this);
    for (const auto& [index, entry] : entries) record.attributes.entries[index] = entry;
    // The map is sorted, so its last key is the highest index in use, and gaps below it stay as
    // empty entries.
    record.attributes.lastEntry = entries.rbegin()->first;
    holder.current = &record;
    // Set whatever was drawn before, so that the program's first draw begins from the claim that a
    // fixed layout is in place.
    holder.fixedLayoutInstalled = 1;
  }
  ~ScopedGlslProgram() { holder.current = nullptr; }

  GlslProgramHolder& holder;
  GlslProgramRecord record{};
};

TEST(ProgramLayouts, FollowTheAttributeTable) {
  using enum VaryingKind;
  Random random(3);
  const std::vector<GlVertex> vertices = randomVertices(random, 3);
  DrawRig t;
  t.drawing.loadTransformed(vertices);
  const auto position = [&](const GlVertex& v) { return inBuffer(v.position, t.window.framebuffer); };
  {
    // Without a vertex stage the entries take the layer's own arrays, in the order of their
    // indices and with the gaps closed. The secondary colour arrives with three components
    // although four are asked for, and the point coordinate as (0, 0, 0, 1).
    const ScopedGlslProgram program(t.gl(), false,
                                    {{0, {POSITION, 0, 4}},
                                     {1, {FOG_COORDINATE, 0, 1}},
                                     {2, {POINT_SIZE, 0, 1}},
                                     {3, {COLOR, 0, 4}},
                                     {4, {SECONDARY_COLOR, 0, 4}},
                                     {8, {VaryingKind{12}, 0, 4}},
                                     {15, {POINT_COORD, 0, 2}}});
    // The array limits what the entry at index 8 gets: it asks for four components and receives
    // two.
    t.gl().arrays.texCoords[1].components = 2;
    t.drawing.drawRun(TRIANGLES, 0, 3);
    expectVertices(t, vertices, [&](const GlVertex& v) {
      return Attributes{position(v), scalar(v.fogCoordinate),      scalar(v.pointSize),
                        v.color,     firstOf(v.secondaryColor, 3), firstOf(v.texCoords[1], 2),
                        scalar(0)};
    });
  }
  {
    // With a vertex stage the second number of GENERIC, POINT_SIZE and TEX_COORD0 names the
    // varying loaded below. The entry of kind 1 yields no attribute, so six entries make five, and
    // the secondary colour now has all four components.
    const ScopedGlslProgram program(t.gl(), true,
                                    {{0, {POSITION, 0, 3}},
                                     {1, {GENERIC, 9, 3}},
                                     {2, {VaryingKind{1}, 9, 4}},
                                     {3, {SECONDARY_COLOR, 0, 4}},
                                     {5, {POINT_SIZE, 17, 1}},
                                     {14, {TEX_COORD0, 20, 4}}});
    for (u32 unit = 0; u32 attribute : {9, 17, 20}) {
      t.drawing.loadVarying(
          attribute, std::array{vertices[0].texCoords[unit], vertices[1].texCoords[unit], vertices[2].texCoords[unit]});
      ++unit;
    }
    t.drawing.drawRun(TRIANGLES, 0, 3);
    expectVertices(t, vertices, [&](const GlVertex& v) {
      return Attributes{firstOf(position(v), 3), firstOf(v.texCoords[0], 3), v.secondaryColor,
                        firstOf(v.texCoords[1], 1), v.texCoords[2]};
    });
  }
  // With the program gone, the same rig has to return to the fixed layout.
  checkFixedLayout(t, random, {GlDrawing::COLORED});
}

// ---- Vertices that the chip transforms.

constexpr const char* READS_EVERYTHING = R"(
  TEMP t;
  MOV result.position, vertex.position;
  ADD t, vertex.color, vertex.color.secondary;
  ADD t, t, vertex.fogcoord;
  ADD t, t, vertex.texcoord[0];
  ADD t, t, vertex.texcoord[7];
  ADD result.color, t, vertex.normal;)";

TEST(ChipLayouts, DeliverEveryArrayFilledToFourComponents) {
  Random random(4);
  DrawRig t(Path::CHIP);
  // Any non-null address will do, because each round offers its own edge flags before it draws.
  t.drawing.setArray(ATTRIBUTE_EDGE_FLAG, &t, 1, 0);  // so that the program passes it on
  t.part<GlPrograms>().use(ArbProgramKind::VERTEX, READS_EVERYTHING);
  for (u32 round = 0; round < seedCount(40); ++round) {
    const std::vector<GlVertex> given = randomVertices(random, 5);
    // The indices go backwards and may repeat, as in 4, 4, 1, so the fetched vertices are matched
    // through them and not by their order in memory.
    const u32 indices[] = {4, random.below(5), 1};
    std::map<u32, u32> components;
    const auto offer = [&](u32 attribute, const void* data, u32 most) {
      // A count of 0 removes the array, and the attribute is then expected as (0, 0, 0, 1). The
      // position keeps at least one component. Units 1 to 6 are offered too, though the program
      // does not read them and they must not show up.
      components[attribute] = random.between(attribute == ATTRIBUTE_POSITION ? 1 : 0, static_cast<i32>(most));
      t.drawing.setArray(attribute, components[attribute] ? data : nullptr, components[attribute], sizeof(GlVertex));
    };
    offer(ATTRIBUTE_POSITION, &given[0].position, 4);
    offer(ATTRIBUTE_NORMAL, &given[0].normal, 3);
    offer(ATTRIBUTE_COLOR, &given[0].color, 4);
    offer(ATTRIBUTE_SECONDARY_COLOR, &given[0].secondaryColor, 4);
    offer(ATTRIBUTE_FOG, &given[0].fogCoordinate, 1);
    offer(ATTRIBUTE_EDGE_FLAG, &given[0].edgeFlag, 1);
    for (u32 unit = 0; unit < 8; ++unit) offer(ATTRIBUTE_TEX_COORD0 + unit, &given[0].texCoords[unit], 4);

    t.drawing.drawElements(TRIANGLES, indices);
    std::vector<SeenDraw> draws = t.takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    for (u32 i = 0; i < 3; ++i) {
      const GlVertex& v = given[indices[i]];
      Attributes& fetched = draws[0].vertices.at(i);
      // Vertices without edge flags have the program translated again, without the copy of the flag.
      if (components[ATTRIBUTE_EDGE_FLAG]) {
        // A set flag arrives with all bits set, which as a float is a NaN and equal to nothing, so
        // the bits are compared. Removing it leaves the list in the order in which the program
        // names its inputs.
        EXPECT_EQ(std::bit_cast<u32>(fetched.back()[0]), v.edgeFlag ? ~0u : 0);
        fetched.pop_back();
      }
      const auto sent = [&](u32 attribute, const Vec4& value) { return firstOf(value, components[attribute]); };
      EXPECT_EQ(fetched,
                (Attributes{sent(ATTRIBUTE_POSITION, v.position), sent(ATTRIBUTE_COLOR, v.color),
                            sent(ATTRIBUTE_SECONDARY_COLOR, v.secondaryColor), sent(ATTRIBUTE_FOG, {v.fogCoordinate}),
                            sent(ATTRIBUTE_TEX_COORD0, v.texCoords[0]), sent(ATTRIBUTE_TEX_COORD0 + 7, v.texCoords[7]),
                            sent(ATTRIBUTE_NORMAL, v.normal)}));
    }
  }
}

// The elements are declared again when no more than the size of an attribute has changed.
TEST(ChipLayouts, FollowTheSizeOfAnAttributeAlone) {
  Random random(6);
  DrawRig t(Path::CHIP);
  t.part<GlPrograms>().use(ArbProgramKind::VERTEX,
                           "MOV result.position, vertex.position; MOV result.texcoord[0], vertex.texcoord[0];");
  const std::vector<GlVertex> given = randomVertices(random, 3);
  const u32 indices[] = {0, 1, 2};
  t.drawing.setArray(ATTRIBUTE_POSITION, &given[0].position, 4, sizeof(GlVertex));
  // Each size differs from the one before, both growing and shrinking, while address and stride
  // stay the same.
  for (u32 components : {2u, 4u, 3u, 1u, 4u}) {
    SCOPED_TRACE(testing::Message() << components << " components");
    t.drawing.setArray(ATTRIBUTE_TEX_COORD0, &given[0].texCoords[0], components, sizeof(GlVertex));
    t.drawing.drawElements(TRIANGLES, indices);
    const std::vector<SeenDraw> draws = t.takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(draws[0].vertices.at(i), (Attributes{given[i].position, firstOf(given[i].texCoords[0], components)}));
    }
  }
}

TEST(Layouts, LeaveNothingBehindWhenThePathChanges) {
  Random random(5);
  const std::vector<GlVertex> vertices = randomVertices(random, 3);
  DrawRig t(Path::CHIP);
  // Clears the fallback, draws on the chip and sets the fallback again, so the caller's next draw
  // takes the layer's own path.
  const auto drawOnChip = [&] {
    t.gl().wantsVertexFallback = 0;
    t.procs().syncFallbackFromGlFlag(t.context());
    t.drawing.draw(TRIANGLES, vertices,
                   attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_NORMAL, ATTRIBUTE_COLOR, ATTRIBUTE_EDGE_FLAG}));
    const SeenDraw draw = t.takeDraws().at(0);
    EXPECT_TRUE(draw.transformedByChip);
    EXPECT_EQ(draw.vertices[2][1], vertices[2].color);
    t.gl().wantsVertexFallback = 1;
    t.procs().syncFallbackFromGlFlag(t.context());
  };
  // The second time round, the chip path follows a fixed layout and not a fresh rig.
  for (u32 time = 0; time < 2; ++time) {
    drawOnChip();
    checkFixedLayout(t, random, {GlDrawing::COLORED});
  }
  // The table holds a position alone, so a colour left over from the chip's draw would make the
  // list too long.
  const ScopedGlslProgram program(t.gl(), false, {{0, {VaryingKind::POSITION, 0, 4}}});
  for (u32 time = 0; time < 2; ++time) {
    drawOnChip();
    t.drawing.drawTransformed(TRIANGLES, vertices);
    expectVertices(t, vertices,
                   [&](const GlVertex& v) { return Attributes{inBuffer(v.position, t.window.framebuffer)}; });
  }
}

}  // namespace
}  // namespace testkit
