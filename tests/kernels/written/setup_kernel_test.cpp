/*
 * Checks setup kernels through the planes they compute: each plane, evaluated at the primitive's
 * corners, must give back the values that the vertices had there. A key comes from randomKey() or
 * plainKey(); Scene then builds a primitive to suit it and works out the expected setup entry from
 * the key's rules. expectPlanesReproduceVertices() ties these together: it creates the kernel,
 * runs it on a software setup unit and compares attribute by attribute, so the order in which
 * expectedEntry() lists them is part of the check. The last tests cover entry size limits,
 * refusals, failed allocations and one platform's encodings.
 */
#include <cmath>
#include <numeric>

#include "testkit/threads/setup_thread.h"
#include "tests/kernels/written/written_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using enum DeclarationKind;
using Mode = InterpolationMode;

// All four components get the same kind and the same semantic index, so looking at component 0 is
// enough in the code below.
SfKernelKey::Output outputOf(DeclarationKind kind, u8 set = 0) {
  return {true, ComponentKinds::all(kind), {set, set, set, set}};
}
SfKernelKey::Input inputOf(DeclarationKind kind, Mode mode) { return {true, ComponentKinds::all(kind), mode}; }

template <typename Items>
void shuffle(Random& random, Items& items) {
  // Swaps item i with one at 0 to i, itself included, which can produce any permutation.
  for (u32 i = 1; i < std::size(items); ++i) std::swap(items[i], items[random.below(i + 1)]);
}

// Outputs in random places, and inputs that read some of them, directly or through the map, or read nothing.
SfKernelKey randomKey(Random& random) {
  SfKernelKey key;
  key.primitiveClass = random.pick({PrimitiveClass::POINTS, PrimitiveClass::LINES, PrimitiveClass::TRIANGLES});
  // Both faces get the same mode, since a key with mixed fill modes is refused.
  if (random.oneIn(4)) key.frontFillMode = key.backFillMode = random.pick({FillMode::LINES, FillMode::POINTS});
  key.shadeModes = {.color = random.pick({Mode::FLAT, Mode::PERSPECTIVE, Mode::LINEAR}),
                    .fog = random.pick({Mode::FLAT, Mode::PERSPECTIVE, Mode::LINEAR}),
                    .texCoord = random.pick({Mode::FLAT, Mode::PERSPECTIVE})};
  key.color0Constant = random.oneIn(4);
  key.color1Constant = random.oneIn(4);
  key.twoSidedColor = random.oneIn(2);
  key.inputRemapValid = random.oneIn(2);
  if (random.oneIn(4)) key.barycentricSetup = BarycentricSetup::BOTH;
  if (random.oneIn(2)) key.pointCoordReplace = static_cast<u16>(random.next());
  key.pointCoordOrigin = static_cast<u16>(random.next());

  std::array<u8, MAX_KEY_ATTRIBUTES> outputs;
  std::array<u8, MAX_KEY_PIXEL_INPUTS> inputs;
  std::iota(outputs.begin(), outputs.end(), 0);
  std::iota(inputs.begin(), inputs.end(), 0);
  shuffle(random, outputs);
  shuffle(random, inputs);
  // Map entries that are never assigned keep this number, and expectedInput() then treats the
  // input as reading nothing.
  constexpr u8 NO_SUCH_OUTPUT = 63;
  key.inputRemap.fill(NO_SUCH_OUTPUT);

  std::vector kinds{POSITION, COLOR, SECONDARY_COLOR, BACK_COLOR, BACK_SECONDARY_COLOR, CLIP_DISTANCE, PRIMITIVE_ID};
  kinds.push_back(FOG_FACTOR);
  // At most 8 + 19 = 27 kinds come together, and both shuffled arrays must have at least that many
  // places.
  for (u32 more = random.below(20); more != 0; --more) kinds.push_back(random.pick({TEXCOORD, GENERIC}));
  for (u32 i = 0; i < kinds.size(); ++i) {
    const DeclarationKind kind = kinds[i];
    const u8 u = outputs[i];
    // Without a map, an input reads the output of its own number, so the two indices have to be
    // the same.
    const u8 j = key.inputRemapValid ? inputs[i] : u;
    // The position is missing in one key of eight and the other kinds in one of four. No vertex
    // ever writes the primitive id.
    const bool written = kind == POSITION ? !random.oneIn(8) : kind != PRIMITIVE_ID && !random.oneIn(4);
    // Indices 16 and 17 lie beyond the 16 bits of the point coordinate masks, so sets without a
    // bit occur too.
    if (written) key.upstreamOutputs[u] = outputOf(kind, static_cast<u8>(random.below(18)));
    if (j >= MAX_KEY_PIXEL_INPUTS || kind == BACK_COLOR || kind == BACK_SECONDARY_COLOR) continue;
    // Half of the outputs that are not written are mapped all the same, which gives inputs that
    // point at an output with nothing in it.
    if (written || random.oneIn(2)) key.inputRemap[j] = u;
    if (random.oneIn(4)) continue;
    if (kind == FOG_FACTOR && random.oneIn(2)) {
      key.fogInputEnable = true;
      key.fogInputIndex = j;
    } else if (kind == POSITION || kind == CLIP_DISTANCE) {
      key.pixelInputs[j] = inputOf(kind, Mode::LINEAR);
    } else {
      // Drawn even if the shade mode wins on the next line, so the number of draws does not depend
      // on that choice.
      const Mode own = random.pick({Mode::FLAT, Mode::PERSPECTIVE, Mode::PERSPECTIVE_CENTROID, Mode::LINEAR});
      key.pixelInputs[j] = inputOf(kind, random.oneIn(2) ? Mode::SHADE_MODE : own);
    }
  }
  return key;
}

// A triangle that is not filled reaches setup as the lines or points that were made of it, hence
// with two vertices or one.
u32 vertexCountOf(const SfKernelKey& key) {
  if (key.primitiveClass != PrimitiveClass::TRIANGLES) return key.primitiveClass == PrimitiveClass::LINES ? 2 : 1;
  return key.frontFillMode == FillMode::SOLID ? 3 : key.frontFillMode == FillMode::LINES ? 2 : 1;
}

// A primitive for a key, and what each attribute of its setup entry must be at each corner.
class Scene {
 public:
  // A channel that is not defined may be anything.
  using Corners = std::array<ShaderValue, 3>;

  // Keeps a reference to the key, which must outlive the scene. The corners are computed last,
  // once positions, provoking vertex and point width are known.
  Scene(const SfKernelKey& key, Random& random) : key_(key) {
    constants.setVector(0, 0, randomVector(random));
    constants.setVector(0, 1, randomVector(random));
    u32 slots = 0;
    // Primitive id inputs take the first slots of a vertex, and the valid outputs follow in
    // ascending order. With one such input and outputs 2 and 5 valid, these two get slots 1 and 2.
    for (const auto& input : key.pixelInputs) slots += input.kinds[0] == PRIMITIVE_ID;
    for (u32 u = 0; u < MAX_KEY_ATTRIBUTES; ++u) {
      if (key.upstreamOutputs[u].valid) slotOf_[u] = slots++;
    }
    // Each coordinate gets up to 6 added, and even so the triangle cannot collapse: with the third
    // corner at 25, twice its area is at least 14 * 19 - 14 * 11 = 112. At -25 the winding is the
    // opposite one.
    const float wellApart[][2] = {{0, 0}, {20, 5}, {8, random.oneIn(2) ? 25.0f : -25.0f}};
    for (u32 v = 0; v < vertexCountOf(key); ++v) {
      UrbVertex& vertex = primitive.vertices.emplace_back(slots);
      for (u32 slot = 0; slot < slots; ++slot) vertex.setAttribute(slot, randomVector(random));
      // A vertex without a position has a header of zeros, and so 1 / w is 0.
      primitive.positions.push_back({wellApart[v][0] + random.real(0, 6), wellApart[v][1] + random.real(0, 6),
                                     random.real(0, 1), hasPosition() ? random.real(0.25f, 2) : 0.0f});
    }
    primitive.provokingVertex = random.below(vertexCountOf(key));
    // Drawn apart from the actual winding, so the kernel has to take the facing from the payload
    // and not from the corners.
    primitive.backFacing = random.oneIn(2);
    primitive.pointWidth = random.real(1, 9);
    corners = primitive.corners();
  }

  // Without a position nothing is divided by w, and the pixel stage gets a w of 1.
  std::vector<Corners> expectedEntry() const {
    // The order is fixed: position, barycentrics if the key wants them, clip distances, then the
    // pixel inputs by number. Of the position just z and 1 / w are compared.
    std::vector<Corners> entry(1);
    for (u32 c = 0; c < corners.size(); ++c) {
      entry[0][c] = ShaderValue::of(0, 0, corners[c].z, inverseW(c));
      entry[0][c].defined = MASK_ZW;
    }
    if (isBarycentric()) {
      // One attribute with its value at three corners. X and y are the weights of the second and
      // the last corner divided by w, and z and w the same weights undivided. Taking the last
      // corner by count keeps the index in range when there are just two.
      entry.push_back({ShaderValue::all(0.0f), ShaderValue::of(inverseW(1), 0.0f, 1.0f, 0.0f),
                       ShaderValue::of(0.0f, inverseW(static_cast<u32>(corners.size()) - 1), 0.0f, 1.0f)});
    }
    const std::optional<u32> distances = find(CLIP_DISTANCE);
    // Clip distances get an entry of their own if the vertices write them and, where there is a
    // map, some input points at them. No pixel input has to declare them.
    if (distances &&
        (!key_.inputRemapValid || std::count(key_.inputRemap.begin(), key_.inputRemap.end(), *distances))) {
      entry.push_back(fromVertices(*distances, false));
    }
    for (u32 j = 0; j < MAX_KEY_PIXEL_INPUTS; ++j) {
      const DeclarationKind kind = key_.pixelInputs[j].kinds[0];
      // Fog takes precedence over an ordinary input of the same number. A position input adds
      // nothing, as it is already in entry 0, and a clip distance input counts just when no output
      // carries distances.
      if (key_.fogInputEnable && key_.fogInputIndex == j) {
        entry.push_back(expectedFog());
      } else if (key_.pixelInputs[j].valid && kind != POSITION && (kind != CLIP_DISTANCE || !distances)) {
        entry.push_back(expectedInput(key_.pixelInputs[j], key_.inputRemapValid ? key_.inputRemap[j] : j));
      }
    }
    return entry;
  }

  bool isBarycentric() const { return key_.barycentricSetup != BarycentricSetup::NONE; }
  bool hasPosition() const { return find(POSITION).has_value(); }

  SetupPrimitive primitive;
  std::vector<WindowPosition> corners;
  Memory constants{1};

 private:
  static Corners everywhere(const ShaderValue& value) { return {value, value, value}; }
  static bool isPerspective(Mode mode) { return mode == Mode::PERSPECTIVE || mode == Mode::PERSPECTIVE_CENTROID; }

  std::optional<u32> find(DeclarationKind kind) const {
    for (u32 u = 0; u < MAX_KEY_ATTRIBUTES; ++u) {
      if (key_.upstreamOutputs[u].kinds[0] == kind) return u;
    }
    return std::nullopt;
  }

  // Flat values come from the provoking vertex at every corner. So do those of a point, whose
  // corners all stem from its one vertex.
  Corners fromVertices(u32 output, bool flat) const {
    Corners values;
    for (u32 c = 0; c < corners.size(); ++c) {
      const u32 vertex = flat || primitive.vertices.size() == 1 ? primitive.provokingVertex : c;
      values[c] = primitive.vertices[vertex].attribute(slotOf_[output]);
    }
    return values;
  }

  float inverseW(u32 corner) const { return hasPosition() ? corners[corner].inverseW : 1.0f; }

  Corners dividedByW(Corners values, ChannelMask channels) const {
    // With barycentric setup the values stay as they are, and the loop does not run at all.
    // Otherwise a 3 at 1 / w = 0.5 becomes 1.5.
    for (u32 c = 0; c < corners.size() && !isBarycentric(); ++c) {
      for (u32 i = 0; i < CHANNEL_COUNT; ++i) {
        if (hasChannel(channels, i)) values[c].bits[i] = std::bit_cast<u32>(values[c].f(i) * inverseW(c));
      }
    }
    return values;
  }

  // Fog comes from the last output that carries it, which may be the secondary colour with fog in w.
  std::optional<u32> fogSource() const {
    std::optional<u32> fog;
    for (u32 u = 0; u < MAX_KEY_ATTRIBUTES; ++u) {
      const DeclarationKind kind = key_.upstreamOutputs[u].kinds[0];
      if (key_.upstreamOutputs[u].valid && (kind == FOG_FACTOR || kind == SECONDARY_COLOR)) fog = u;
    }
    return key_.fogInputEnable ? fog : std::nullopt;
  }

  Corners expectedFog() const {
    const std::optional<u32> fog = fogSource();
    // The constant goes out whole and undivided, unlike the constant below that replaces a
    // secondary colour, which is still divided by w when fog is in perspective.
    if (!fog) return everywhere(constants.vector(0, 1));
    const bool inSecondaryColor = key_.upstreamOutputs[*fog].kinds[0] == SECONDARY_COLOR;
    const Corners values = inSecondaryColor && key_.color1Constant
                               ? everywhere(constants.vector(0, 1))
                               : fromVertices(*fog, key_.shadeModes.fog == Mode::FLAT);
    // Fog in a secondary colour sits in w, so the other three channels of the entry may hold
    // anything.
    const ChannelMask channels = inSecondaryColor ? MASK_W : MASK_XYZW;
    Corners expected = dividedByW(values, isPerspective(key_.shadeModes.fog) ? channels : 0);
    for (ShaderValue& value : expected) value.defined = channels;
    return expected;
  }

  Corners expectedInput(const SfKernelKey::Input& input, u32 output) const {
    const DeclarationKind kind = input.kinds[0];
    const bool isColor = kind == COLOR || kind == SECONDARY_COLOR;
    // The input's own mode wins. If it leaves the choice to the shade mode, colours, texture
    // coordinates and fog each have their setting, and whatever else there is becomes flat.
    const Mode mode = input.mode != Mode::SHADE_MODE ? input.mode
                      : isColor                      ? key_.shadeModes.color
                      : kind == TEXCOORD             ? key_.shadeModes.texCoord
                      : kind == FOG_FACTOR           ? key_.shadeModes.fog
                                                     : Mode::FLAT;
    // The secondary colour's w is fog, where the shade mode decides.
    const Mode modeOfW = kind == SECONDARY_COLOR && input.mode == Mode::SHADE_MODE ? key_.shadeModes.fog : mode;
    const auto fromVerticesOf = [&](u32 output) {
      Corners values = fromVertices(output, mode == Mode::FLAT);
      // If fog is read from this very output, its w is flat or not as the fog mode says, even
      // where the input names a mode of its own. This picks the vertex alone; whether w is divided
      // still follows modeOfW.
      const bool carriesFog = kind == SECONDARY_COLOR && fogSource() == output;
      const Corners w = fromVertices(output, (carriesFog ? key_.shadeModes.fog : modeOfW) == Mode::FLAT);
      for (u32 c = 0; c < corners.size(); ++c) values[c].bits[CHANNEL_W] = w[c].bits[CHANNEL_W];
      return values;
    };
    // The range check has to come first, as an unmapped input arrives with the number 63. What is
    // not written reads as (0, 0, 0, 1), or as a constant in the case of a colour.
    const bool written = output < MAX_KEY_ATTRIBUTES && key_.upstreamOutputs[output].valid;
    Corners values = written ? fromVerticesOf(output) : everywhere(ShaderValue::of(0, 0, 0, 1.0f));
    if (isColor) {
      const bool primary = kind == COLOR;
      if (!written || (primary ? key_.color0Constant : key_.color1Constant)) {
        values = everywhere(constants.vector(0, primary ? 0 : 1));
      }
      const std::optional<u32> back = find(primary ? BACK_COLOR : BACK_SECONDARY_COLOR);
      // Comes after the constants, so on a back face a written back colour replaces a constant
      // front colour too.
      if (key_.twoSidedColor && primitive.backFacing && back) values = fromVerticesOf(*back);
    }
    const u32 set = written ? key_.upstreamOutputs[output].semanticIndices[0] : 0;
    // Points alone have their texture coordinates replaced, and the replacement overrides what the
    // vertex wrote. A coordinate that was not written counts as set 0.
    if (kind == TEXCOORD && primitive.vertices.size() == 1 && hasChannel(key_.pointCoordReplace, set)) {
      // With the origin bit clear, the three corners get (0, 0), (1, 1) and (0, 1); with it set,
      // the second coordinate is turned over to (0, 1), (1, 0) and (0, 0).
      const float top = hasChannel(key_.pointCoordOrigin, set) ? 1 : 0;
      values = {ShaderValue::of(0.0f, top, 0, 1.0f), ShaderValue::of(1.0f, 1 - top, 0, 1.0f),
                ShaderValue::of(0.0f, 1 - top, 0, 1.0f)};
    }
    // Constants and defaults are divided like vertex values, since the mode alone decides. Xyz and
    // w are masked separately because a secondary colour's w may follow the fog mode.
    return dividedByW(values, (isPerspective(mode) ? MASK_XYZ : 0) | (isPerspective(modeOfW) ? MASK_W : 0));
  }

  const SfKernelKey& key_;
  std::array<u32, MAX_KEY_ATTRIBUTES> slotOf_{};
};

ShaderValue evaluate(const AttributePlane& plane, float dx, float dy) {
  // A channel counts as defined only if all three coefficients are. With c0 = 2, cx = 0.5 and cy =
  // -1, the offset (4, 1) gives 2 + 2 - 1 = 3.
  ShaderValue value{.defined = ChannelMask(plane.c0.defined & plane.cx.defined & plane.cy.defined)};
  for (u32 i = 0; i < CHANNEL_COUNT; ++i) {
    value.bits[i] = std::bit_cast<u32>(plane.c0.f(i) + plane.cx.f(i) * dx + plane.cy.f(i) * dy);
  }
  return value;
}

void expectPlanesReproduceVertices(PlatformId platform, const SfKernelKey& key, Random& random) {
  RefPtr<UnitKernel> kernel;
  ASSERT_OK(createSfKernel(KernelTarget(platform), key, kernel));
  expectOnlyDeclaredRegisters(*kernel);
  const Scene scene(key, random);
  const SetupUnit unit(platform, kernel->getKernelBuffer().bytes(), dispatchOf(*kernel, scene.constants));
  const std::vector<AttributePlane> planes = unit.run(scene.primitive);

  const std::vector<Scene::Corners> expected = scene.expectedEntry();
  // Attributes are stored in pairs, so an odd number is padded: 5 expected ones give 6 planes. The
  // loop below leaves the padding unchecked.
  ASSERT_EQ(planes.size(), alignUp<size_t>(expected.size(), 2));
  // A pair takes three rows, or four on P3, so 6 planes make 9 rows or 12.
  EXPECT_EQ(kernel->facts().urbEntrySize, planes.size() / 2 * (platform == PlatformId::P3 ? 4 : 3));
  for (u32 index = 0; index < expected.size(); ++index) {
    for (u32 c = 0; c < scene.corners.size(); ++c) {
      // With barycentric setup, the attributes after the first two are not planes over the screen:
      // c0 is the value at corner 0, and cx and cy lead to corners 1 and 2. Evaluating at (1, 0)
      // and (0, 1) therefore has to give those corners.
      const ShaderValue actual = scene.isBarycentric() && index >= 2
                                     ? evaluate(planes[index], c == 1, c == 2)
                                     : evaluate(planes[index], scene.corners[c].x - scene.corners[0].x,
                                                scene.corners[c].y - scene.corners[0].y);
      ASSERT_TRUE(isClose(expected[index][c], actual, 1e-4f))
          << "attribute " << index << ", corner " << c << ": " << actual << " for " << expected[index][c];
    }
  }
}

TEST(SetupKernel, PlanesReproduceTheVerticesForRandomKeys) {
  for (u32 seed = 0; seed < seedCount(300) && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    // The key is complete before the scene draws from the same generator, so one seed determines
    // both. The temporary key lives until the call returns, as the Scene in there needs.
    expectPlanesReproduceVertices(UNIT_PLATFORMS[seed % std::size(UNIT_PLATFORMS)], randomKey(random), random);
  }
}

// The position, and `inputs` smooth attributes.
SfKernelKey plainKey(u32 inputs) {
  SfKernelKey key;
  key.primitiveClass = PrimitiveClass::TRIANGLES;
  key.inputRemapValid = true;
  key.upstreamOutputs[0] = outputOf(POSITION);
  // Output 0 is the position, so input j reads output j + 1.
  for (u8 j = 0; j < inputs; ++j) {
    key.upstreamOutputs[j + 1] = outputOf(GENERIC);
    key.pixelInputs[j] = inputOf(GENERIC, Mode::PERSPECTIVE);
    key.inputRemap[j] = j + 1;
  }
  return key;
}

// A vertex program may write nothing at all, and leave the vertices with only a header. Every input then has a
// constant, and the position's planes are the payload's z and a w of 1.
TEST(SetupKernel, SetsUpVerticesThatBringNothing) {
  SfKernelKey reading;
  reading.shadeModes = {.color = Mode::PERSPECTIVE, .fog = Mode::PERSPECTIVE, .texCoord = Mode::PERSPECTIVE};
  reading.pixelInputs[0] = inputOf(POSITION, Mode::LINEAR);
  reading.pixelInputs[1] = inputOf(COLOR, Mode::SHADE_MODE);
  reading.pixelInputs[2] = inputOf(SECONDARY_COLOR, Mode::PERSPECTIVE);
  reading.pixelInputs[3] = inputOf(TEXCOORD, Mode::SHADE_MODE);
  reading.pixelInputs[4] = inputOf(GENERIC, Mode::FLAT);
  // Bit 0 selects set 0, the set assumed for a texture coordinate that is not written. The point
  // shapes therefore expect replaced coordinates and the others the default.
  reading.pointCoordReplace = 1;
  const struct {
    PrimitiveClass primitiveClass;
    FillMode fill = FillMode::SOLID;
  } SHAPES[] = {{PrimitiveClass::POINTS},
                {PrimitiveClass::LINES},
                {PrimitiveClass::TRIANGLES},
                {PrimitiveClass::TRIANGLES, FillMode::LINES},
                {PrimitiveClass::TRIANGLES, FillMode::POINTS}};
  Random random(1);
  for (const PlatformId platform : UNIT_PLATFORMS) {
    for (const SfKernelKey& inputs : {SfKernelKey{}, reading}) {
      for (const auto& [primitiveClass, fill] : SHAPES) {
        for (const BarycentricSetup barycentric : {BarycentricSetup::NONE, BarycentricSetup::BOTH}) {
          SCOPED_TRACE(testing::Message()
                       << "platform " << u32{valueOf(platform)} << ", class " << u32{valueOf(primitiveClass)}
                       << ", fill " << u32{valueOf(fill)} << ", barycentric " << u32{valueOf(barycentric)}
                       << (inputs.pixelInputs[0].valid ? ", inputs" : ""));
          // The loop variable is constant and shared by all shapes, so each combination changes
          // its own copy.
          SfKernelKey key = inputs;
          key.primitiveClass = primitiveClass;
          key.frontFillMode = key.backFillMode = fill;
          key.barycentricSetup = barycentric;
          expectPlanesReproduceVertices(platform, key, random);
        }
      }
    }
  }
}

TEST(SetupKernel, FillsItsLastRecordFromTheLastOutput) {
  // The position and 31 inputs make 32 attributes, or 16 full pairs, one attribute fewer than what
  // is refused below. Input 30 then skips outputs 31 and 32 and reads number 33, so the kernel has
  // to reach the last vertex data.
  SfKernelKey key = plainKey(31);
  key.upstreamOutputs[32] = key.upstreamOutputs[33] = outputOf(GENERIC);
  key.inputRemap[30] = 33;
  key.pixelInputs[30].mode = Mode::FLAT;
  Random random(1);
  for (PlatformId platform : UNIT_PLATFORMS) expectPlanesReproduceVertices(platform, key, random);
}

TEST(SetupKernel, FogThatTheVerticesLackIsNotMistakenForThePosition) {
  // The position is output 0 here. A search for fog that answered 0 for "not found" would read it,
  // whereas the expected value is the constant.
  SfKernelKey key = plainKey(1);
  key.fogInputEnable = true;
  key.fogInputIndex = 1;
  Random random(1);
  expectPlanesReproduceVertices(PlatformId::P4, key, random);
}

TEST(SetupKernel, RunsOnPlatform8WithoutFlatShading) {
  Random random(1);
  // Perspective inputs alone need no jump; a flat one on this platform is among the refusals
  // below.
  expectPlanesReproduceVertices(PlatformId::P8, plainKey(2), random);
}

TEST(SetupKernel, RefusesWhatItCannotSetUp) {
  // Makes a changed copy of a key that is otherwise accepted, so that each case fails for the
  // reason it names.
  const auto with = [](auto change) {
    SfKernelKey key = plainKey(1);
    change(key);
    return key;
  };
  const struct {
    const char* what;
    SfKernelKey key;
    PlatformId platform = PlatformId::P4;
  } CASES[] = {
      {"33 records", plainKey(32)},
      {"no primitive class", with([](SfKernelKey& key) { key.primitiveClass = PrimitiveClass::OTHER; })},
      {"mixed fill modes", with([](SfKernelKey& key) { key.backFillMode = FillMode::LINES; })},
      {"no execution units", plainKey(1), PlatformId::P2},
      {"a jump on platform 8", with([](SfKernelKey& key) { key.pixelInputs[0].mode = Mode::FLAT; }), PlatformId::P8},
  };
  for (const auto& c : CASES) {
    RefPtr<UnitKernel> kernel;
    EXPECT_EQ(createSfKernel(KernelTarget(c.platform), c.key, kernel), STATUS_INVALID) << c.what;
    EXPECT_FALSE(kernel) << c.what;
  }
}

TEST(SetupKernel, SurvivesFailingAllocations) {
  expectCleanFailures<UnitKernel>(
      [](auto& out) { return createSfKernel(KernelTarget(PlatformId::P7), plainKey(3), out); });
}

TEST(SetupKernel, Platform3TransposesItsWrites) {
  RefPtr<UnitKernel> kernel;
  // A position and two inputs are padded to four attributes, hence two pairs. The first
  // expectation looks for its instruction anywhere in the code; the second demands that its own is
  // the last.
  ASSERT_OK(createSfKernel(KernelTarget(PlatformId::P3), plainKey(2), kernel));
  const auto code = kernel->getKernelBuffer().instructions();
  EXPECT_TRUE(containsRun(code, {{0x01600031, 0x20001FBC, 0x008D0000, 0x06404800}}));
  EXPECT_EQ(code.back().words, (Words{0x01600031, 0x20001FBC, 0x008D0000, 0x8640C840}));
}

}  // namespace
}  // namespace norl3d
