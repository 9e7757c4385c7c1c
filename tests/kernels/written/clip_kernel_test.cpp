/*
 * Runs clip kernels on a software clip unit and compares what they emit with the result of
 * clipping the same scene in plain C++. A Scene carries the key, the vertices, the viewport and
 * the unit's settings; its run() builds the kernel and feeds it, while Reference works out the
 * expected primitives in its constructor. Both sides take their vertices from inputVertex(), which
 * seeds by vertex index and so hands them identical attribute data. expectSame() walks the two
 * lists in step, so the order of primitives and vertices counts as much as their values. Further
 * tests fix single geometries, clip modes, refusals and encodings.
 */
#include <cmath>
#include <limits>

#include "testkit/threads/clip_thread.h"
#include "tests/kernels/written/written_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using enum DeclarationKind;
using Vector = std::array<double, 4>;

// Planes are numbered in pairs, lower bound before upper, for x, y and then z. Bits 0 to 3 are
// thus the four side planes and bits 4 and 5 the two depth planes, the numbering that
// distanceOutside() takes apart.
constexpr u32 XY_PLANES = 0x0F;
constexpr u32 Z_PLANES = 0x30;
constexpr u32 ALL_PLANES = XY_PLANES | Z_PLANES;

ShaderValue toShaderValue(const Vector& v) {
  return ShaderValue::of(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}
// The fourth component becomes 1 / w instead of the 1 that a plain division would leave.
Vector projected(const Vector& p) { return {p[0] / p[3], p[1] / p[3], p[2] / p[3], 1 / p[3]}; }

// As with a window, y runs downward.
struct TestViewport {
  // Clip position (1, 1, 1, 2) projects to (0.5, 0.5, 0.5, 0.5) and lands at (70, 20, 0.75) on the
  // screen. toScreen() stops before w, so the fourth entries here have no effect and 1 / w passes
  // through.
  Vector scale{40, -30, 0.5, 0};
  Vector offset{50, 35, 0.5, 0};
  std::array<double, ClipPrimitive::PLANE_COUNT> bounds{-1, 1, -1, 1, -1, 1};

  Vector toScreen(const Vector& position) const {
    Vector result = projected(position);
    for (u32 i = 0; i < CHANNEL_W; ++i) result[i] = result[i] * scale[i] + offset[i];
    return result;
  }
  // Positive outside the plane, zero on it, negative inside. The bound is scaled by w, so nothing
  // is divided and a w of zero or less does no harm. For (-2, 0.5, 0, 1) and plane 0, beyond is -2
  // - (-1 * 1) = -1, and the even plane turns that into 1: one unit outside.
  double distanceOutside(u32 plane, const Vector& position) const {
    const double beyond = position[plane / 2] - bounds[plane] * position[CHANNEL_W];
    return plane % 2 == 0 ? -beyond : beyond;
  }
};

// One primitive, in clip space, and all that its kernel depends on.
struct Scene {
  // The edge flag belongs to the edge that runs from this vertex to the next one, the last
  // vertex's to the closing edge. The weights say how much of each input vertex is in this one,
  // which lets the reference rebuild attributes after any number of cuts.
  struct Vertex {
    Vector position;
    bool edgeFlag = true;
    std::array<double, 3> weights{};
  };

  PlatformId platform = PlatformId::P4;
  FeatureWords features;
  ClipKernelKey key;
  std::vector<Vertex> vertices;
  ClipPrimitive primitive;  // without its vertices and outcodes
  TestViewport viewport;
  u32 viewportIndex = 0;
  double slopeFactor = 0;
  double depthUnits = 0;
  bool syncGrantsHandle = false;
  bool writesPosition = true;  // else the vertex kernel leaves a header of zeros, and the key names no position

  // The position is declared first and so starts out as attribute 0, on which some tests below
  // rely. Clipping is on for all six planes and culling is off until a test changes the key.
  Scene(Topology topology, std::initializer_list<Vector> positions) {
    key.topology = topology;
    key.cullMode = CullMode::NONE;
    key.clipsXY = key.clipsZ = true;
    primitive.topology = TopologyCode{valueOf(hardwareTopology(topology))};
    add(POSITION);
    for (const Vector& position : positions) add(position);
  }
  void add(DeclarationKind kind, bool interpolated = true, InterpolationMode mode = InterpolationMode::PERSPECTIVE) {
    key.attributes[key.attributeCount++] = {ComponentKinds::all(kind), interpolated, mode};
  }
  // A new vertex consists wholly of itself: the second gets weights (0, 1, 0). There are three
  // weights, so a scene can hold at most three vertices.
  void add(const Vector& position) {
    vertices.push_back({position});
    vertices.back().weights[vertices.size() - 1] = 1;
  }

  bool has(DeclarationKind kind) const {
    return std::any_of(key.attributes.begin(), key.attributes.end(), [&](auto& a) { return a.kinds.contains(kind); });
  }
  // A fill mode matters for triangles alone; points and lines count as solid whatever the key
  // says.
  FillMode fillMode() const { return vertices.size() == 3 ? key.frontFillMode : FillMode::SOLID; }
  bool isReversed() const { return primitive.topology == TopologyCode::TRIANGLE_STRIP_REVERSED; }
  u32 enabledPlanes() const { return (key.clipsXY ? XY_PLANES : 0) | (key.clipsZ ? Z_PLANES : 0); }
  // A vertex on a plane is not outside it. A distance that is not a number compares false as well,
  // so such a vertex reports no plane either.
  u32 planesOutside(const Vertex& vertex) const {
    u32 planes = 0;
    for (u32 p = 0; p < ClipPrimitive::PLANE_COUNT; ++p)
      planes |= u32{viewport.distanceOutside(p, vertex.position) > 0} << p;
    return planes & enabledPlanes();
  }

  // The header and the position attribute must agree, so they are written together. With
  // screen-space positions both get the screen position; otherwise the attribute stays in clip
  // space and the header alone is projected.
  void setPosition(UrbVertex& target, const Vector& position) const {
    const Vector header = key.screenSpacePositions ? viewport.toScreen(position) : projected(position);
    target.setHeaderPosition(toShaderValue(header));
    for (u32 i = 0; i < key.attributeCount; ++i) {
      if (key.attributes[i].kinds[0] != POSITION) continue;
      target.setAttribute(i, toShaderValue(key.screenSpacePositions ? header : position));
    }
  }

  // The generator restarts from the index on each call, so the same vertex comes out the same
  // however often it is built. The position goes in last, over the random values that the loop
  // gave its attribute.
  UrbVertex inputVertex(u32 index) const {
    Random random(index);
    UrbVertex result(key.attributeCount);
    result.rows.setVector(0, 0, randomVector(random));
    for (u32 i = 0; i < key.attributeCount; ++i) {
      ShaderValue value = randomVector(random);
      for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
        if (key.attributes[i].kinds[c] == EDGE_FLAG)
          value.bits[c] = std::bit_cast<u32>(float(vertices[index].edgeFlag));
        // The viewport index is taken from the first vertex. The others carry 0, so a kernel that
        // reads it from the wrong vertex picks another viewport whenever the index is not 0.
        if (key.attributes[i].kinds[c] == VIEWPORT_INDEX) value.bits[c] = index == 0 ? viewportIndex : 0;
      }
      result.setAttribute(i, value);
    }
    setPosition(result, vertices[index].position);
    // This undoes the header part of setPosition() and so has to follow it.
    if (!writesPosition) result.setHeaderPosition(ShaderValue::all(0.0f));
    return result;
  }

  // The other viewports stay unknown, so that it is a fault to use one.
  Memory constants() const {
    // One row per viewport holds scale and offset, then come the x and y bounds at two viewports
    // to a row, then one row for the depth offset and the z bounds. A single viewport needs 1 + 1
    // + 1 = 3 rows, and rounding up leaves half of the middle one unset.
    const u32 viewports = has(VIEWPORT_INDEX) ? MAX_VIEWPORTS : 1;
    Memory rows(viewports + (viewports + 1) / 2 + 1);
    const auto& bounds = viewport.bounds;
    rows.setVector(viewportIndex, 0, toShaderValue(viewport.scale));
    rows.setVector(viewportIndex, 1, toShaderValue(viewport.offset));
    // The column may run past 1 here: a vector index counts on through the following rows, two to
    // a row.
    rows.setVector(viewports, viewportIndex, toShaderValue({bounds[0], bounds[1], bounds[2], bounds[3]}));
    rows.setVector(rows.rows() - 1, 0, toShaderValue({slopeFactor, depthUnits, 0, 0}));
    rows.setVector(rows.rows() - 1, 1, toShaderValue({bounds[4], bounds[5], 0, 0}));
    return rows;
  }

  // Builds a fresh kernel on every call, so a test may change the scene between calls. A kernel
  // that cannot be created is reported as a failure and yields an empty list.
  std::vector<AssembledPrimitive> run() const {
    RefPtr<ClipKernel> kernel;
    EXPECT_OK(createClipKernel(KernelTarget(platform, features), key, kernel));
    if (!kernel) return {};
    expectOnlyDeclaredRegisters(*kernel);
    EXPECT_EQ(kernel->facts().constantGroupCount, constants().rows());
    EXPECT_EQ(kernel->facts().urbEntrySize, inputVertex(0).rows.rows());

    ClipPrimitive input = primitive;
    // The unit gets the union over the vertices: a plane is listed as soon as one vertex is
    // outside it.
    u32 planes = 0;
    for (u32 v = 0; v < vertices.size(); ++v) {
      input.vertices.push_back(inputVertex(v));
      planes |= planesOutside(vertices[v]);
    }
    constexpr u32 Y_PLANES = 0x0C;
    // With y running downward on the screen, the two y planes trade places. Flipping both bits
    // does that when one of them is set, 0x04 becoming 0x08; with both or neither set, a trade
    // would change nothing.
    if (key.screenSpacePositions && std::has_single_bit(planes & Y_PLANES)) planes ^= Y_PLANES;
    // Unreliable outcodes are made wrong in every bit, 0x01 becoming 0x3E, so a kernel that still
    // relied on them would clip against the wrong planes.
    input.outsidePlanes = primitive.outcodesUnreliable ? ~planes & ALL_PLANES : planes;

    ClipUnit unit(platform, kernel->getKernelBuffer().bytes(), dispatchOf(*kernel, constants()));
    unit.syncGrantsHandle = syncGrantsHandle;
    return unit.run(input);
  }
};

// A plain clipper in double precision.
class Reference {
 public:
  using Vertex = Scene::Vertex;

  // All the work happens here, so output and isIllConditioned are final once the object exists. It
  // keeps references to the scene and its key, which must outlive it.
  explicit Reference(const Scene& scene) : scene_(scene), key_(scene.key), list_(scene.vertices) {
    // The first edge of a polygon starts at corner 0 and the last one, which closes it, at corner
    // 2. An edge remains a boundary if both its vertex and the primitive say so.
    if (key_.topology == Topology::POLYGON) {
      list_[0].edgeFlag &= scene.primitive.firstEdgeIsBoundary;
      list_[2].edgeFlag &= scene.primitive.lastEdgeIsBoundary;
    }
    // The intersection over all corners: a remaining bit is a plane that has the whole primitive
    // outside. With unreliable outcodes such a primitive gives no output at all, not even the
    // placeholder, whereas otherwise it is clipped down to nothing and can still produce one.
    u32 commonPlanes = ALL_PLANES;
    for (const Vertex& vertex : list_) commonPlanes &= scene.planesOutside(vertex);
    if (scene.primitive.outcodesUnreliable && commonPlanes != 0) return;

    for (u32 plane = 0; plane < ClipPrimitive::PLANE_COUNT; ++plane) {
      if (hasChannel(scene.enabledPlanes(), plane)) clip(plane);
    }
    if (list_.empty()) {
      if (key_.emitPlaceholder) addPlaceholder();
    } else if (scene.fillMode() != FillMode::SOLID) {
      addUnfilledPolygon();
    } else {
      constexpr TopologyCode BY_VERTEX_COUNT[] = {TopologyCode::POINT_LIST, TopologyCode::LINE_STRIP,
                                                  TopologyCode::TRIANGLE_FAN};
      // The index below uses the vertex count before clipping, so a triangle leaves as a fan
      // however many corners it has gained. Reversing the list turns the winding of a reversed
      // strip triangle round.
      if (scene.isReversed()) std::reverse(list_.begin(), list_.end());
      add(BY_VERTEX_COUNT[scene.vertices.size() - 1], list_);
    }
  }

  std::vector<AssembledPrimitive> output;
  bool isIllConditioned = false;  // single precision may well decide otherwise

 private:
  // One pass over the outline for one plane: vertices inside or on the plane are kept, and a new
  // one is added wherever an edge changes sides. A line has no closing edge, so its second vertex
  // starts none; a point is compared with itself and never crosses.
  void clip(u32 plane) {
    const bool isClosed = scene_.vertices.size() == 3;
    std::vector<Vertex> kept;
    for (size_t i = 0; i < list_.size(); ++i) {
      const Vertex& from = list_[i];
      const Vertex& to = list_[(i + 1) % list_.size()];
      const double a = scene_.viewport.distanceOutside(plane, from.position);
      const double b = scene_.viewport.distanceOutside(plane, to.position);
      // Rounding could put a vertex this near to the plane on its other side, which would change
      // the number of vertices and not just their values.
      isIllConditioned |= std::abs(a) < 0.01;
      if (a <= 0) kept.push_back(from);
      if ((a <= 0) == (b <= 0) || (!isClosed && i != 0)) continue;
      // A corner on the plane is its own crossing. Where the outline leaves the kept side, an edge along the plane
      // starts, which is a boundary; where it comes back, the rest of the cut edge keeps its flag.
      if (isClosed && (a == 0 || b == 0)) {
        if (a == 0) kept.back().edgeFlag = true;
        continue;
      }
      // The distances have opposite signs here, or one of a line's is zero, so a - b is not zero.
      // With a = 1 and b = -3 the crossing lies at 1 / 4 of the way. Interpolating in clip space,
      // before any division by w, is what makes the weights right for perspective.
      Vertex& crossing = kept.emplace_back();
      for (u32 c = 0; c < CHANNEL_COUNT; ++c)
        crossing.position[c] = std::lerp(from.position[c], to.position[c], a / (a - b));
      for (u32 v = 0; v < 3; ++v) crossing.weights[v] = std::lerp(from.weights[v], to.weights[v], a / (a - b));
      crossing.edgeFlag = a < 0 || from.edgeFlag;
    }
    list_ = kept;
  }

  // Of the polygon on the screen, summed over its edges, or over those of its first three corners.
  Vector normal(size_t corners = 0) const {
    Vector sum{};
    const size_t count = corners == 0 ? list_.size() : corners;
    // The sum of the cross products of successive corners is a normal whose z is twice the signed
    // area on the screen. For corners (0, 0), (4, 0) and (0, 3) it comes to 12, for an area of 6.
    for (size_t i = 0; i < count; ++i) {
      const Vector p = scene_.viewport.toScreen(list_[i].position);
      const Vector q = scene_.viewport.toScreen(list_[(i + 1) % count].position);
      for (u32 c = 0; c < 3; ++c) sum[c] += p[(c + 1) % 3] * q[(c + 2) % 3] - p[(c + 2) % 3] * q[(c + 1) % 3];
    }
    return sum;
  }

  // Culling comes first, then the depth offset, then the edges or corners. The polygon has been
  // clipped by now, so the offset may push depths past the z bounds.
  void addUnfilledPolygon() {
    using enum TopologyCode;
    const Vector n = normal();
    // The kernel takes the facing and the slope from the first three corners.
    isIllConditioned |= std::abs(n[2]) < 20 || std::abs(normal(3)[2]) < 20;
    // Each of the three conditions turns the facing over once. A normal with negative z is a back
    // face, unless either the key's flip or a reversed strip applies; with both it is a back face
    // again.
    const bool isBack = ((n[2] < 0) != key_.frontFaceFlip) != scene_.isReversed();
    if (key_.cullMode == CullMode::BOTH || key_.cullMode == (isBack ? CullMode::BACK : CullMode::FRONT)) return;

    if (key_.depthOffsetEnable) {
      // The larger of the depth changes per pixel along x and along y, read off the plane's
      // normal.
      const double slope = std::max(std::abs(n[0] / n[2]), std::abs(n[1] / n[2]));
      const double offset = slope * scene_.slopeFactor + scene_.depthUnits;
      // The offset is meant for screen depth but added in clip space, so it is divided by the
      // viewport's scale and multiplied by w. An offset of 0.1 with w = 2 adds 0.1 / 0.5 * 2 =
      // 0.4, and projection turns that back into 0.1.
      for (Vertex& v : list_)
        v.position[CHANNEL_Z] += offset / scene_.viewport.scale[CHANNEL_Z] * v.position[CHANNEL_W];
    }
    for (size_t i = 0; i < list_.size(); ++i) {
      // An edge that is no boundary drops its line, and in point mode the point at its start.
      if (!list_[i].edgeFlag) continue;
      if (scene_.fillMode() == FillMode::POINTS) {
        add(isBack ? POINT_LIST_BACK_FACING : POINT_LIST, {list_[i]});
      } else {
        add(isBack ? LINE_STRIP_BACK_FACING : LINE_STRIP, {list_[i], list_[(i + 1) % list_.size()]});
      }
    }
  }

  void addPlaceholder() {
    // The vertex is built for one attribute whatever the key declares. expectSame() compares row
    // counts, so the kernel's placeholder must have that size too.
    UrbVertex vertex(1);
    vertex.setHeaderPosition(ShaderValue::of(0u, 0u, 0u, 0x7FC00001u));
    output.push_back({TopologyCode::POINT_LIST, {vertex}});
  }

  void add(TopologyCode topology, const std::vector<Vertex>& vertices) {
    output.push_back({topology, {}});
    for (const Vertex& vertex : vertices) output.back().vertices.push_back(outputVertex(vertex));
  }

  // Starts from the first input vertex, so attributes that are not interpolated, and the first
  // half of the header, are taken from it. The others are replaced by the weighted sum, or when
  // flat by the provoking vertex: the first of a polygon, the last of anything else.
  UrbVertex outputVertex(const Vertex& vertex) const {
    std::vector<UrbVertex> inputs;
    for (u32 v = 0; v < scene_.vertices.size(); ++v) inputs.push_back(scene_.inputVertex(v));
    if (inputs.size() == 1) return inputs[0];  // a point leaves as it came
    const UrbVertex& provoking = key_.topology == Topology::POLYGON ? inputs.front() : inputs.back();

    UrbVertex result = inputs[0];
    for (u32 i = 0; i < key_.attributeCount; ++i) {
      if (!key_.attributes[i].interpolated) continue;
      Vector sum{};
      for (u32 v = 0; v < inputs.size(); ++v) {
        for (u32 c = 0; c < CHANNEL_COUNT; ++c) sum[c] += vertex.weights[v] * inputs[v].attribute(i).f(c);
      }
      const bool isFlat = key_.attributes[i].mode == InterpolationMode::FLAT;
      result.setAttribute(i, isFlat ? provoking.attribute(i) : toShaderValue(sum));
    }
    // Overwrites the sum for the position attribute, since a depth offset may have moved the
    // vertex away from it.
    scene_.setPosition(result, vertex.position);
    return result;
  }

  const Scene& scene_;
  const ClipKernelKey& key_;
  std::vector<Vertex> list_;
};

// The header holds the position divided by w. A clipper in single precision places a crossing to within rounding of
// its clip-space coordinates, and the division magnifies that by 1/w, and by the projected value itself: near the eye
// both are large, so the tolerance there grows with them.
bool isCloseProjected(const ShaderValue& expected, const ShaderValue& actual) {
  constexpr float TOLERANCE = 2e-3f, ROUNDING = 1e-5f;
  const float inverseW = std::abs(expected.f(CHANNEL_W));
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    // Equal bits pass before any arithmetic, which is the one way for a value that is not a number
    // to match.
    if (!expected.isDefined(c) || expected.bits[c] == actual.bits[c]) continue;
    // For an expected 50 with 1 / w = 100 the tolerance is 0.002 + 0.00001 * 51 * 100 = 0.053,
    // against about 0.002 for small values at w = 1.
    const float tolerance = TOLERANCE + ROUNDING * (1 + std::abs(expected.f(c))) * inverseW;
    // The negated comparison also rejects a difference that is not a number.
    if (!(std::abs(expected.f(c) - actual.f(c)) <= tolerance)) return false;
  }
  return actual.covers(expected.defined);
}

void expectSame(const std::vector<AssembledPrimitive>& expected, const std::vector<AssembledPrimitive>& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t p = 0; p < expected.size(); ++p) {
    ASSERT_EQ(actual[p].topology, expected[p].topology);
    ASSERT_EQ(actual[p].vertices.size(), expected[p].vertices.size());
    for (size_t v = 0; v < expected[p].vertices.size(); ++v) {
      const Memory& want = expected[p].vertices[v].rows;
      const Memory& got = actual[p].vertices[v].rows;
      ASSERT_EQ(got.rows(), want.rows());
      // Two vectors make a row. Vector 0 is the rest of the header and vector 1 its position, and
      // the attributes follow.
      for (u32 i = 0; i < 2 * want.rows(); ++i) {
        const bool isPosition = i == 1;
        ASSERT_TRUE(want.vector(0, i) == got.vector(0, i) ||
                    (isPosition ? isCloseProjected(want.vector(0, i), got.vector(0, i))
                                : isClose(want.vector(0, i), got.vector(0, i), 2e-3f)))
            << "primitive " << p << ", vertex " << v << ", vector " << i << ": " << got.vector(0, i) << " for "
            << want.vector(0, i);
      }
    }
  }
}

void addRandomAttributes(Scene& scene, Random& random) {
  ClipKernelKey& key = scene.key;
  for (u32 count = random.pick({0u, 1u, 2u, 5u, 22u, 23u, 24u, 31u}); count != 0; --count) {
    scene.add(GENERIC, !random.oneIn(4), random.pick({InterpolationMode::PERSPECTIVE, InterpolationMode::FLAT}));
  }
  for (DeclarationKind kind : {EDGE_FLAG, VIEWPORT_INDEX}) {
    if (!random.oneIn(2)) continue;
    scene.add(GENERIC, false);
    // The special kind takes a single random component of a generic attribute, so the kernel has
    // to find it by component and not by attribute.
    key.attributes[key.attributeCount - 1].kinds.kinds[random.below(CHANNEL_COUNT)] = kind;
  }
  // Moves the position away from attribute 0 while the cyclic order stays. The scene already holds
  // a position, so the count is at least 1.
  std::rotate(&key.attributes[0], &key.attributes[random.below(key.attributeCount)],
              key.attributes.data() + key.attributeCount);
}

// Under a perspective with the near plane at 1 and the far plane at 5.
Vector randomPosition(Random& random, bool mayLieBehindTheEye) {
  const float w = mayLieBehindTheEye && random.oneIn(5) ? random.real(-2, -0.5f) : random.real(0.5f, 6);
  const float reach = random.pick({1.0f, 2.0f}) * w;
  // Depth follows from w so that w = 1 gives z = -1 and w = 5 gives z = 5, which are exactly the
  // two z planes. Values of w from 0.5 to 6 therefore reach past both.
  return {random.real(-reach, reach), random.real(-reach, reach), float(1.5 * w - 2.5), w};
}

// The order of the draws fixes which scene belongs to a seed: an added or moved draw changes the
// scenes of all seeds. Some draws also depend on earlier ones, such as the outcodes on the
// features.
Scene randomScene(Random& random) {
  using enum Topology;
  const u32 vertexCount = random.pick({1, 2, 2, 3, 3, 3, 3, 3, 3});
  Scene scene(vertexCount == 1   ? POINT_LIST
              : vertexCount == 2 ? random.pick({LINE_LIST, LINE_STRIP, LINE_LOOP})
                                 : random.pick({TRIANGLE_LIST, TRIANGLE_STRIP, TRIANGLE_FAN, POLYGON}),
              {});
  ClipKernelKey& key = scene.key;
  scene.platform = random.pick(UNIT_PLATFORMS);
  scene.syncGrantsHandle = scene.platform == PlatformId::P7 && random.oneIn(2);
  for (Feature feature : {Feature::SEND_DEST_DEPENDENCY, Feature::NEGATIVE_W_CLIP_FLAG}) {
    if (random.oneIn(2)) scene.features.set(feature);
  }
  addRandomAttributes(scene, random);

  key.frontFillMode = key.backFillMode = random.pick({FillMode::SOLID, FillMode::LINES, FillMode::POINTS});
  key.cullMode = random.oneIn(8) ? CullMode::BOTH : random.pick({CullMode::NONE, CullMode::FRONT, CullMode::BACK});
  key.frontFaceFlip = random.oneIn(2);
  key.depthOffsetEnable = random.oneIn(2);
  key.emitPlaceholder = random.oneIn(2);
  key.screenSpacePositions = random.oneIn(3);
  key.clipsXY = !random.oneIn(6);
  key.clipsZ = !random.oneIn(6);
  // The key's choice and the platform feature are switched on together here.
  if (key.screenSpacePositions) scene.features.set(Feature::CLIP_SCREEN_SPACE_POSITIONS);

  ClipPrimitive& primitive = scene.primitive;
  if (key.topology == TRIANGLE_STRIP && random.oneIn(2)) primitive.topology = TopologyCode::TRIANGLE_STRIP_REVERSED;
  primitive.outcodesUnreliable = scene.features.clipKernelComputesOutcodes() && random.oneIn(2);
  primitive.firstEdgeIsBoundary = random.oneIn(2);
  primitive.lastEdgeIsBoundary = random.oneIn(2);
  for (u32 v = 0; v < vertexCount; ++v) {
    // With a negative w no point satisfies both planes of a pair, so a vertex behind the eye is
    // cut away as long as one pair is enabled. With none enabled it would reach the division by w.
    scene.add(randomPosition(random, scene.enabledPlanes() != 0 && !key.screenSpacePositions));
    // A key without an edge flag attribute has no way to pass the flag to the kernel, so the
    // reference must then treat each edge as a boundary.
    scene.vertices[v].edgeFlag = !scene.has(EDGE_FLAG) || !random.oneIn(3);
  }

  if (scene.has(VIEWPORT_INDEX)) scene.viewportIndex = random.below(MAX_VIEWPORTS);
  // The z bounds stay at -1 and 1, on which the depths from randomPosition() are based.
  for (u32 plane = 0; plane < 4; ++plane) scene.viewport.bounds[plane] *= random.real(0.75f, 1.25f);
  scene.slopeFactor = random.real(-2, 2);
  scene.depthUnits = random.real(-0.1f, 0.1f);
  return scene;
}

TEST(ClipKernel, AgreesWithAPlainClipperForRandomKeys) {
  const u32 seeds = seedCount(1000);
  u32 drawn = 0;
  for (u32 seed = 0; seed < seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    const Scene scene = randomScene(random);
    const Reference reference(scene);
    const std::vector<AssembledPrimitive> actual = scene.run();
    // The kernel has run by now, so the checks inside run() cover these scenes as well; just the
    // comparison is left out.
    if (reference.isIllConditioned) continue;
    expectSame(reference.output, actual);
    drawn += !actual.empty();
  }
  // Guards against a test that passes because nearly every scene was skipped or came out empty.
  // With 1000 seeds, at least 501 must be compared with some output.
  EXPECT_GT(drawn, seeds / 2);
}

// The largest case in both directions: the most vertices that clipping can produce, each with as
// many attributes as a key can hold. A viewport index additionally makes the constants cover all
// viewports.
TEST(ClipKernel, HasRoomForAVertexFromEveryPlane) {
  // The plane of this triangle meets the view volume in a hexagon, of which its edges cut three corners off.
  constexpr double R = 1.85;
  for (bool indexesViewports : {false, true}) {
    Scene scene(Topology::TRIANGLE_LIST, {{-R, R, 0, 1}, {0, -R, R, 1}, {R, 0, -R, 1}});
    if (indexesViewports) scene.add(VIEWPORT_INDEX, false);
    while (scene.key.attributeCount < MAX_KEY_ATTRIBUTES) scene.add(GENERIC);
    // Cutting one corner off a convex polygon replaces it by two, so each plane adds at most one
    // vertex and 3 + 6 = 9 is the limit. The assertion makes sure that this triangle gets there.
    ASSERT_EQ(Reference(scene).output.at(0).vertices.size(), 9u);
    for (FillMode mode : {FillMode::SOLID, FillMode::LINES}) {
      scene.key.frontFillMode = mode;
      expectSame(Reference(scene).output, scene.run());
    }
  }
}

TEST(ClipKernel, KeepsACornerOnAPlaneOnce) {
  // One corner lies on the left plane, which another crosses: an edge leaves the plane there, or runs into it.
  const Vector onThePlane{-1, 0, 0, 1};
  const Vector beyond{-2, 0.5, 0, 1};
  const Vector inside{0.5, -0.5, 0, 1};
  // In the first order the outline leaves at the corner on the plane and comes back between beyond
  // and inside, at 1 / 2.5 = 0.4 of the way, in (-1, 0.1, 0, 1). In the second it leaves through
  // that same point and returns at the corner. Either way three vertices remain, with the corner
  // among them once.
  const Scene scenes[] = {{Topology::TRIANGLE_LIST, {onThePlane, beyond, inside}},
                          {Topology::TRIANGLE_LIST, {onThePlane, inside, beyond}}};
  for (Scene scene : scenes) {
    scene.slopeFactor = 1;
    for (FillMode mode : {FillMode::SOLID, FillMode::LINES, FillMode::POINTS}) {
      for (CullMode cull : {CullMode::NONE, CullMode::FRONT, CullMode::BACK}) {
        for (bool depthOffset : {false, true}) {
          SCOPED_TRACE(testing::Message() << int(mode) << " " << int(cull) << " " << depthOffset);
          scene.key.frontFillMode = mode;
          scene.key.cullMode = cull;
          scene.key.depthOffsetEnable = depthOffset;
          expectSame(Reference(scene).output, scene.run());
        }
      }
    }
  }
}

TEST(ClipKernel, DropsAPrimitiveWithAPositionThatIsNotANumber) {
  // Counts through the three corners and four channels: 7 is corner 1 and channel 2.
  // planesOutside() reports nothing for such a value, so the kernel cannot learn of it from the
  // outcodes.
  for (u32 component = 0; component < 3 * CHANNEL_COUNT; ++component) {
    Scene scene(Topology::TRIANGLE_LIST, {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}});
    scene.platform = UNIT_PLATFORMS[component % std::size(UNIT_PLATFORMS)];
    // The unspoiled triangle must come through first, or an empty result below would prove
    // nothing.
    ASSERT_EQ(scene.run().size(), 1u);
    scene.vertices[component % 3].position[component / 3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(scene.run().empty()) << component;
  }
}

// A vertex program may write no position. The header's then stands in, as (0, 0, 0, 1), so that nothing divides by its
// w of 0.
TEST(ClipKernel, TakesTheHeaderOfVerticesWithoutAPosition) {
  using enum Topology;
  // This projects to (0, 0, 0, 1), the same as the header that stands in, so the reference needs
  // no special case for it.
  constexpr Vector CENTRE{0, 0, 0, 1};
  const struct {
    Topology topology;
    std::initializer_list<Vector> positions;
  } SHAPES[] = {{POINT_LIST, {CENTRE}}, {LINE_STRIP, {CENTRE, CENTRE}}, {TRIANGLE_FAN, {CENTRE, CENTRE, CENTRE}}};
  for (const PlatformId platform : UNIT_PLATFORMS) {
    for (const auto& [topology, positions] : SHAPES) {
      for (const FillMode fill : {FillMode::SOLID, FillMode::LINES, FillMode::POINTS}) {
        SCOPED_TRACE(testing::Message() << "platform " << u32{valueOf(platform)} << ", topology "
                                        << u32{valueOf(topology)} << ", fill " << u32{valueOf(fill)});
        Scene scene(topology, positions);
        scene.platform = platform;
        scene.writesPosition = false;
        // Replaces the position that the constructor declared. Together with writesPosition this
        // leaves the kernel no position in the key and zeros in the header.
        scene.key.attributes[0].kinds = ComponentKinds::all(GENERIC);
        scene.add(COLOR);
        scene.key.frontFillMode = fill;
        expectSame(Reference(scene).output, scene.run());
      }
    }
  }
}

TEST(ClipKernel, ADepthOffsetOfZeroChangesNoBit) {
  // Both offset factors keep their default of 0. All corners lie inside the volume, so none is
  // clipped, and their coordinates are not round: going to screen depth and back could disturb the
  // last bits. The comparison below is therefore exact, without a tolerance.
  Scene scene(Topology::TRIANGLE_LIST, {{0.1, 0.2, 0.3, 1.7}, {0.9, -0.3, 0.7, 1.3}, {-0.7, 1.1, -0.1, 2.9}});
  scene.key.frontFillMode = FillMode::POINTS;
  scene.key.depthOffsetEnable = true;
  const std::vector<AssembledPrimitive> points = scene.run();
  ASSERT_EQ(points.size(), 3u);
  for (u32 v = 0; v < 3; ++v) EXPECT_EQ(points[v].vertices[0].attribute(0), scene.inputVertex(v).attribute(0));
}

TEST(ClipKernel, TellsTheUnitWhichPrimitivesItNeeds) {
  using enum Topology;
  // The unfilled polygon needs CLIP_ALL, while the line loop stays NORMAL, since a fill mode means
  // nothing to lines. The last two cases differ in topology alone and show what the forced mode
  // depends on.
  const struct {
    Topology topology;
    FillMode fillMode;
    FeatureWords features;
    ClipMode expected;
  } CASES[] = {
      {TRIANGLE_FAN, FillMode::SOLID, {}, ClipMode::NORMAL},
      {POLYGON, FillMode::LINES, {}, ClipMode::CLIP_ALL},
      {LINE_LOOP, FillMode::POINTS, {}, ClipMode::NORMAL},
      {POINT_LIST, FillMode::SOLID, {Feature::FORCE_CLIP_MODE}, ClipMode::ACCEPT_ALL},
      {POINT_LIST_BACK_FACING, FillMode::SOLID, {Feature::FORCE_CLIP_MODE}, ClipMode::CLIP_ALL},
  };
  for (const auto& c : CASES) {
    RefPtr<ClipKernel> kernel;
    const ClipKernelKey key{.topology = c.topology, .frontFillMode = c.fillMode};
    ASSERT_OK(createClipKernel(KernelTarget(PlatformId::P4, c.features), key, kernel));
    EXPECT_EQ(kernel->clipMode(), c.expected) << &c - CASES;
  }
}

TEST(ClipKernel, RefusesWhatItCannotClip) {
  // Each case departs from the default key on P4 in a single respect, so a refusal has just one
  // possible cause.
  const struct {
    ClipKernelKey key;
    PlatformId platform = PlatformId::P4;
  } CASES[] = {
      {{.topology = Topology::QUAD_LIST}},
      {{.topology = Topology::QUAD_STRIP}},
      {{.topology = Topology::RECTANGLE_LIST}},
      {{.topology = Topology{31}}},
      {{.attributeCount = MAX_KEY_ATTRIBUTES + 1}},
      {{}, PlatformId::P2},
      {{}, PlatformId::P8},
  };
  for (const auto& c : CASES) {
    RefPtr<ClipKernel> kernel;
    EXPECT_EQ(createClipKernel(KernelTarget(c.platform), c.key, kernel), STATUS_INVALID) << &c - CASES;
    EXPECT_FALSE(kernel);
  }
}

// What the executor cannot tell apart, but the chip may.
TEST(ClipKernel, KeepsItsEncodings) {
  Scene scene(Topology::TRIANGLE_STRIP, {});
  scene.key.frontFillMode = FillMode::LINES;
  RefPtr<ClipKernel> kernel;
  ASSERT_OK(createClipKernel(KernelTarget(PlatformId::P3), scene.key, kernel));
  // Registers count from r0, and r54 in the first run below is the last, which makes 55.
  EXPECT_EQ(kernel->facts().grfRegisterCount, 55u);
  const auto code = kernel->getKernelBuffer().instructions();
  // mov (8) r54:ud r0:ud; mov (8) r14:d 0:d
  EXPECT_TRUE(containsRun(code, {{0x00600201, 0x26C00021, 0x008D0000, 0}, {0x00600201, 0x21C010E5, 0x008D0000, 0}}));
  // iff; mov (4) r17 -r17; endif
  EXPECT_TRUE(containsRun(code, {{0x00010023, 0x34001C00, 0x00001400, 3},
                                 {0x00400201, 0x222073BD, 0x00694220, 0},
                                 {0x00008025, 0x60000000, 0, 0x00010000}}));
  // The write that ends the thread.
  EXPECT_EQ(code.back().words, (Words{0x02600031, 0x20000C00, 0x008D0000, 0x86208000}));
}

TEST(ClipKernel, SurvivesFailingAllocations) {
  Scene scene(Topology::TRIANGLE_STRIP, {});
  scene.key.frontFillMode = FillMode::LINES;
  expectCleanFailures<ClipKernel>(
      [&](auto& out) { return createClipKernel(KernelTarget(PlatformId::P7), scene.key, out); });
}

}  // namespace
}  // namespace norl3d
