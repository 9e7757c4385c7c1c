// Platform 8, where each unit has a packet, and clipping and setup are fixed functions. Its geometry unit is never
// programmed, so the vertices pass it by.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "norl3d/mlib/set_bits.h"
#include "testkit/chip/pipeline.h"
#include "testkit/chip/pixel_mode.h"
#include "testkit/chip/shader_units.h"
#include "testkit/threads/vertex_thread.h"

namespace testkit {
namespace {

using norl3d::bitField;
using norl3d::CHANNEL_COUNT;
using norl3d::Field;
using norl3d::PlatformId;

constexpr u32 SCRATCH_DWORD = 3;

// The packets are read with fields of their own, so that a mistake in the library's shows.
namespace vs {
constexpr Field DISPATCH_START{4, 24, 20};
constexpr Field READ_LENGTH{4, 16, 11};
constexpr Field READ_OFFSET{4, 9, 4};
constexpr Field ENTRY_SIZE{1, 31, 16};  // of the URB packet
constexpr u32 ROWS_PER_ENTRY_STEP = 4;
}  // namespace vs

namespace elements {
constexpr Field VALID = bitField(0, 25);
constexpr Field IS_EDGE_FLAG = bitField(0, 15);
constexpr u32 DWORDS = 2;
}  // namespace elements

namespace clipper {
constexpr Field ENABLE = bitField(2, 31);
constexpr Field XY_TEST = bitField(2, 28);
constexpr Field Z_TEST = bitField(2, 27);
constexpr Field GUARD_BAND_TEST = bitField(2, 26);
constexpr Field DISTANCES{2, 23, 16};
constexpr Field MODE{2, 15, 13};
constexpr Field SCREEN_SPACE = bitField(2, 9);
constexpr Field MIN_POINT_WIDTH{3, 27, 17};  // in eighths of a pixel
constexpr Field MAX_POINT_WIDTH{3, 16, 6};
enum Mode : u32 { REJECT_ALL = 3, ACCEPT_ALL = 4 };

constexpr u32 DISTANCE_ROW = 1;
constexpr u32 POINT_WIDTH_DWORD = 3;  // of the header, a float
constexpr float POINT_WIDTH_STEPS = 8;
}  // namespace clipper

namespace sf {
constexpr Field ATTRIBUTE_COUNT{1, 27, 22};
constexpr Field ROUTES_ATTRIBUTES = bitField(1, 21);
constexpr Field POINT_COORDINATES_FROM_BELOW = bitField(1, 20);
constexpr Field READ_LENGTH{1, 15, 11};
constexpr Field READ_OFFSET{1, 9, 4};
constexpr Field VIEWPORT_TRANSFORM = bitField(2, 1);
constexpr Field FRONT_IS_COUNTER_CLOCKWISE = bitField(2, 0);
constexpr Field CULL_MODE{3, 30, 29};
constexpr Field SCISSOR = bitField(3, 11);
constexpr Field PROVOKING_VERTEX_OF_STRIP{4, 30, 29};
constexpr Field PROVOKING_VERTEX_OF_FAN{4, 26, 25};
constexpr Field FLAT_ATTRIBUTES{17, 31, 0};
constexpr Field POINT_COORDINATES{16, 31, 0};
constexpr Field FRONT_FILL_MODE{2, 6, 5};
constexpr Field BACK_FILL_MODE{2, 4, 3};
constexpr Field SMOOTH_LINES = bitField(3, 31);
constexpr Field LINE_WIDTH{3, 27, 18};  // in 1/128 of a pixel
constexpr Field LINE_END_CAP_WIDTH{3, 17, 16};
constexpr Field LINE_LAST_PIXEL = bitField(4, 31);
constexpr Field PROVOKING_VERTEX_OF_LINE{4, 28, 27};
constexpr Field POINT_WIDTH_FROM_STATE = bitField(4, 11);
constexpr Field POINT_WIDTH{4, 10, 0};  // in eighths of a pixel
constexpr float LINE_WIDTH_STEPS = 128;
constexpr float POINT_WIDTH_STEPS = 8;

constexpr u32 ROUTED_ATTRIBUTES = 16;
constexpr Field ROUTES[] = {{8, 15, 0}, {8, 31, 16}};  // of the first two attributes
constexpr Field ROUTE_OVERRIDES{0, 15, 12};
constexpr Field ROUTE_CONSTANT{0, 10, 9};
constexpr Field ROUTE_SOURCE{0, 4, 0};
constexpr Color ROUTE_CONSTANTS[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
}  // namespace sf

namespace ps {
constexpr Field STATISTICS = bitField(4, 31);
constexpr Field KILLS_PIXELS = bitField(5, 22);
constexpr Field COMPUTES_DEPTH = bitField(5, 21);
constexpr Field EARLY_DEPTH_TEST = bitField(5, 18);
constexpr Field USES_SOURCE_DEPTH = bitField(5, 20);
constexpr Field USES_SOURCE_W = bitField(5, 8);
constexpr Field ATTRIBUTE_COUNT{6, 25, 20};
constexpr Field BARYCENTRIC_MODES{6, 15, 10};
constexpr Field LINE_ANTIALIAS_WIDTH{5, 15, 14};
constexpr Field POLYGON_STIPPLE = bitField(5, 13);
constexpr Field LINE_STIPPLE = bitField(5, 11);

// Each kernel pointer has a start register of its own.
constexpr Field dispatchStartOf(u32 kernelDword) {
  constexpr u32 SECOND_KERNEL_DWORD = 7;
  if (kernelDword < SECOND_KERNEL_DWORD) return {4, 22, 16};
  return kernelDword == SECOND_KERNEL_DWORD ? Field{4, 14, 8} : Field{4, 6, 0};
}
}  // namespace ps

namespace blend {
constexpr Field WRITE_DISABLES[] = {bitField(1, 26), bitField(1, 25), bitField(1, 24), bitField(1, 27)};
constexpr Field ALPHA_TEST = bitField(1, 16);
constexpr Field ALPHA_FUNCTION{1, 15, 13};
constexpr Field ALPHA_REFERENCE_IS_FLOAT = bitField(0, 0);  // of the colour record, as is the reference
constexpr Field ALPHA_REFERENCE{1, 31, 0};
}  // namespace blend

// A point of a triangle, as the shares that its three vertices have in it; or a value at each of those vertices.
using Triple = std::array<double, 3>;
using Polygon = std::vector<Triple>;

double dot(const Triple& a, const Triple& b) { return std::inner_product(a.begin(), a.end(), b.begin(), 0.0); }

// A point or a line has no value at the corners that it lacks.
Triple dwordOfEach(const AssembledPrimitive& object, u32 row, u32 dword) {
  Triple values{};
  for (u32 k = 0; k < object.vertices.size(); ++k) values[k] = object.vertices[k].rows.f(row, dword);
  return values;
}

Triple coordinateOfEach(const AssembledPrimitive& triangle, u32 channel) {
  return dwordOfEach(triangle, 0, CHANNEL_COUNT + channel);
}

// What is left where the distance is not negative. An edge is cut from its inner end, so that both of its triangles
// find the same point.
Polygon cut(const Polygon& polygon, const Triple& distances) {
  Polygon rest;
  for (std::size_t k = 0; k < polygon.size(); ++k) {
    Triple inner = polygon[k], outer = polygon[(k + 1) % polygon.size()];
    const bool startsInside = dot(inner, distances) >= 0;
    if (startsInside) rest.push_back(inner);
    if (startsInside == (dot(outer, distances) >= 0)) continue;
    if (!startsInside) std::swap(inner, outer);
    const double part = dot(inner, distances) / (dot(inner, distances) - dot(outer, distances));
    Triple& crossing = rest.emplace_back();
    for (u32 v = 0; v < crossing.size(); ++v) crossing[v] = std::lerp(inner[v], outer[v], part);
  }
  return rest;
}

// What is left of a line where the distance is not negative, or nothing.
std::optional<Polygon> cutLine(const Polygon& line, const Triple& distances) {
  const double from = dot(line[0], distances), to = dot(line[1], distances);
  if (from < 0 && to < 0) return {};
  Polygon rest = line;
  const auto crossing = [&](const Triple& inner, const Triple& outer, double part) {
    Triple point;
    for (u32 v = 0; v < point.size(); ++v) point[v] = std::lerp(inner[v], outer[v], part);
    return point;
  };
  if (from < 0) rest[0] = crossing(line[1], line[0], to / (to - from));
  if (to < 0) rest[1] = crossing(line[0], line[1], from / (from - to));
  return rest;
}

// Behind the clipper a vertex has no attributes: its header holds its shares, and then comes its position. A vertex
// that is kept whole keeps its edge flag, and a point its width beside its shares.
UrbVertex cornerAt(const AssembledPrimitive& triangle, const Triple& shares) {
  UrbVertex corner(0);
  for (u32 k = 0; k < shares.size(); ++k) corner.rows.set(0, k, static_cast<float>(shares[k]));
  if (const auto kept = std::ranges::find(shares, 1.0); kept != shares.end())
    corner.edgeFlag = triangle.vertices[static_cast<std::size_t>(kept - shares.begin())].edgeFlag;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c)
    corner.rows.set(0, CHANNEL_COUNT + c, static_cast<float>(dot(shares, coordinateOfEach(triangle, c))));
  return corner;
}

ShaderValue difference(const ShaderValue& a, const ShaderValue& b) {
  ShaderValue result = ShaderValue::of(a.f(0) - b.f(0), a.f(1) - b.f(1), a.f(2) - b.f(2), a.f(3) - b.f(3));
  result.defined = a.defined & b.defined;
  return result;
}

// The shares of a line's ends in the point of the line that is nearest to a point of the window.
Triple lineSharesOf(std::span<const WindowPosition> ends, double x, double y) {
  const double dx = ends[1].x - ends[0].x, dy = ends[1].y - ends[0].y;
  const double part = ((x - ends[0].x) * dx + (y - ends[0].y) * dy) / (dx * dx + dy * dy);
  return {1 - part, part, 0};
}

// The shares of a triangle's corners in a point of the window.
Triple windowSharesOf(std::span<const WindowPosition> corners, double x, double y) {
  Triple areas;
  for (u32 k = 0; k < areas.size(); ++k) {
    const WindowPosition &a = corners[(k + 1) % 3], &b = corners[(k + 2) % 3];
    areas[k] = (a.x - x) * (b.y - y) - (b.x - x) * (a.y - y);
  }
  const double whole = areas[0] + areas[1] + areas[2];
  return {areas[0] / whole, areas[1] / whole, areas[2] / whole};
}

class PipelineP8 final : public Pipeline {
 public:
  PipelineP8(CommandParser& parser, ChipActivity& activity)
      : parser_(parser),
        activity_(activity),
        heaps_(parser.chip, parser.reader()),
        clip_(heaps_.unitRecord(Unit::CLIP)),
        setup_(heaps_.unitRecord(Unit::SF)) {}

  std::vector<AssembledPrimitive> processVertices(TopologyCode topology,
                                                  std::span<const FetchedVertex> vertices) override {
    const u32 entryRows = (vs::ENTRY_SIZE.get(parser_.chip.get(op::URB_P8)) + 1) * vs::ROWS_PER_ENTRY_STEP;
    std::vector<FetchedVertex> inputs(vertices.begin(), vertices.end());
    const std::vector<bool> edgeFlags = takeEdgeFlags(inputs);
    const std::vector<Memory> entries = entriesOf(inputs, entryRows);
    const auto withEdgeFlags = [&](std::vector<UrbVertex> shaded) {
      for (std::size_t k = 0; k < shaded.size(); ++k) shaded[k].edgeFlag = edgeFlags[k];
      return std::vector<AssembledPrimitive>{{topology, std::move(shaded)}};
    };
    if (!heaps_.runsKernel(Unit::VS)) return withEdgeFlags(unshadedVertices(entries));

    activity_.shadedVertices += static_cast<u32>(entries.size());
    const Words packet = heaps_.unitRecord(Unit::VS);
    const VertexUnit unit(PlatformId::P8, heaps_.kernel(Unit::VS),
                          {.dispatchGrfStart = vs::DISPATCH_START.get(packet),
                           .urbReadOffset = vs::READ_OFFSET.get(packet),
                           .urbReadLength = vs::READ_LENGTH.get(packet),
                           .constants = Memory::of(heaps_.constants(Unit::VS))},
                          entryRows);
    return withEdgeFlags(unit.run(entries, binderOf(Unit::VS)));
  }

  std::vector<AssembledPrimitive> clip(const AssembledPrimitive& object) override {
    if (object.vertices.size() > 3) throw std::runtime_error("platform 8 has no kernel to take a quad apart");
    const u32 mode = clipper::ENABLE.get(clip_) ? clipper::MODE.get(clip_) : clipper::ACCEPT_ALL;
    if (mode == clipper::REJECT_ALL) return {};
    whole_ = object;

    const auto count = static_cast<u32>(object.vertices.size());
    // The header that would give a polygon's corner its width is gone behind the clipper.
    if (count == 3 && drawsCorners() && !sf::POINT_WIDTH_FROM_STATE.get(setup_))
      throw std::runtime_error("the chip model takes the width of a polygon's corner from the state only");
    Polygon polygon(count);
    for (u32 k = 0; k < count; ++k) polygon[k][k] = 1;
    bool isCut = false;
    for (const Triple& distances : mode == clipper::ACCEPT_ALL ? std::vector<Triple>{} : distancesOf(object)) {
      const auto [nearest, farthest] = std::ranges::minmax(std::span(distances).first(count));
      if (farthest < 0 || (count == 1 && nearest < 0)) return {};
      isCut |= nearest < 0;
      if (count == 2) {
        const std::optional<Polygon> rest = cutLine(polygon, distances);
        if (!rest) return {};
        polygon = *rest;
      }
      if (count == 3) polygon = cut(polygon, distances);
    }
    activity_.clippedObjects += isCut;
    if (isCut && count == 3 && outlinesPolygons())
      throw std::runtime_error("the chip model does not outline a polygon that the clipper cuts");

    const auto cornersAt = [&](std::initializer_list<std::size_t> indices) {
      AssembledPrimitive piece{object.topology};
      for (std::size_t k : indices) piece.vertices.push_back(cornerAt(object, polygon[k]));
      return piece;
    };
    if (count == 1) {
      AssembledPrimitive point = cornersAt({0});
      const u32 width = object.vertices[0].rows.u(0, clipper::POINT_WIDTH_DWORD);
      point.vertices[0].rows.set(0, clipper::POINT_WIDTH_DWORD, width);
      return {point};
    }
    if (count == 2) return {cornersAt({0, 1})};
    std::vector<AssembledPrimitive> pieces;
    for (std::size_t k = 2; k < polygon.size(); ++k) pieces.push_back(cornersAt({0, k - 1, k}));
    return pieces;
  }

  WindowPosition positionOf(const UrbVertex& vertex) const override {
    const ShaderValue position = vertex.headerPosition();
    const float x = position.f(0), y = position.f(1), z = position.f(2), w = position.f(3);
    return clipper::SCREEN_SPACE.get(clip_) ? WindowPosition{x, y, z, w} : WindowPosition{x / w, y / w, z / w, 1 / w};
  }

  // The clipper holds the width that a vertex gives to the range of its state.
  float pointWidthOf(const UrbVertex& point) const override {
    const float least = static_cast<float>(clipper::MIN_POINT_WIDTH.get(clip_)) / clipper::POINT_WIDTH_STEPS;
    const float most = static_cast<float>(clipper::MAX_POINT_WIDTH.get(clip_)) / clipper::POINT_WIDTH_STEPS;
    return std::min(std::max(point.rows.f(0, clipper::POINT_WIDTH_DWORD), least), most);
  }

  RasterState rasterState() const override {
    const Words pixel = heaps_.unitRecord(Unit::PS);
    RasterState state{.drawingRectangle = parser_.chip.get(op::DRAWING_RECTANGLE),
                      .cullMode = sf::CULL_MODE.get<ChipCullMode>(setup_),
                      .frontIsCounterClockwise = sf::FRONT_IS_COUNTER_CLOCKWISE.get<bool>(setup_),
                      .provokingVertexOfStrip = sf::PROVOKING_VERTEX_OF_STRIP.get(setup_),
                      .provokingVertexOfFan = sf::PROVOKING_VERTEX_OF_FAN.get(setup_),
                      .provokingVertexOfLine = sf::PROVOKING_VERTEX_OF_LINE.get(setup_),
                      .lineWidth = static_cast<float>(sf::LINE_WIDTH.get(setup_)) / sf::LINE_WIDTH_STEPS,
                      .smoothLines = sf::SMOOTH_LINES.get<bool>(setup_),
                      .lineAntialiasWidth = antialiasWidthOf(ps::LINE_ANTIALIAS_WIDTH.get(pixel)),
                      .lineEndCapWidth = antialiasWidthOf(sf::LINE_END_CAP_WIDTH.get(setup_)),
                      .lineLastPixel = sf::LINE_LAST_PIXEL.get<bool>(setup_),
                      .frontFillMode = sf::FRONT_FILL_MODE.get<ChipFillMode>(setup_),
                      .backFillMode = sf::BACK_FILL_MODE.get<ChipFillMode>(setup_),
                      .stipplesLines = ps::LINE_STIPPLE.get<bool>(pixel)};
    if (ps::POLYGON_STIPPLE.get(pixel)) state.polygonStipple = PolygonStipple::of(parser_.chip);
    if (sf::POINT_WIDTH_FROM_STATE.get(setup_))
      state.pointWidth = static_cast<float>(sf::POINT_WIDTH.get(setup_)) / sf::POINT_WIDTH_STEPS;
    if (sf::VIEWPORT_TRANSFORM.get(setup_)) state.viewport = viewportOf(heaps_.viewport(Unit::SF));
    if (sf::SCISSOR.get(setup_)) state.scissor = PixelBox::fromWords(heaps_.scissor()[0], heaps_.scissor()[1]);
    return state;
  }

  std::vector<ShadedPixel> shade(const RasterizedObject& object) override {
    if (!heaps_.runsKernel(Unit::PS)) return {};
    if (!pixelUnits_) pixelUnits_.emplace(heaps_, [&](u32 width) { return pixelUnitOf(width); });
    std::vector<PixelBlock> blocks = object.blocks;
    for (PixelBlock& block : blocks) {
      for (u32 k = 0; k < PixelBlock::SIZE; ++k)
        locate(block.pixels[k], object.primitive, block.x + k % 2, block.y + k / 2);
    }
    std::vector<ShadedPixel> pixels =
        pixelUnits_->run({.entry = setUpAttributes(object.primitive), .backFacing = object.primitive.backFacing},
                         blocks, binderOf(Unit::PS));
    // The kernel never sees a smooth line's coverage: the unit that writes the pixels applies it.
    for (std::size_t k = 0; object.isSmooth && k < pixels.size(); ++k)
      pixels[k].coverage = blocks[k / PixelBlock::SIZE].pixels[k % PixelBlock::SIZE].coverage;
    return pixels;
  }

  // The colour record's format says whether its reference is a byte, compared with the alpha's byte, or a float.
  AlphaTest alphaTest() const override {
    const Words entry = heaps_.blendEntry(0);
    if (!blend::ALPHA_TEST.get(entry)) return {};
    const Words record = heaps_.unitRecord(Unit::COLOR_CALC);
    return {blend::ALPHA_FUNCTION.get<ChipCompare>(entry), blend::ALPHA_REFERENCE_IS_FLOAT.get<bool>(record),
            blend::ALPHA_REFERENCE.get(record)};
  }

  MergerState mergerState() const override { return mergerStateP8(heaps_); }

  // The alpha test of the blend entries kills pixels too, but only the pixel unit's bit tells the unit so.
  PixelControl pixelControl() const override {
    const Words pixel = heaps_.unitRecord(Unit::PS);
    const MergerState merger = mergerState();
    const PixelConditions conditions{.kills = ps::KILLS_PIXELS.get<bool>(pixel),
                                     .computesDepth = ps::COMPUTES_DEPTH.get<bool>(pixel),
                                     .depthWrite = merger.depthWrite,
                                     .depthTest = merger.depthTest,
                                     .stencilWrite = merger.stencilWrite,
                                     .stencilTest = merger.stencilTest,
                                     .earlyDepthTest = ps::EARLY_DEPTH_TEST.get<bool>(pixel)};
    return PixelControl::of(conditions, countsPixels());
  }

  bool countsPixels() const override { return ps::STATISTICS.get<bool>(heaps_.unitRecord(Unit::PS)); }

  // Each target takes the channel write-disables of its own blend entry.
  Surface renderTarget(u32 bindingIndex, u32 number) const override {
    Surface target(heaps_.surface(Unit::PS, bindingIndex), parser_);
    const Words entry = heaps_.blendEntry(number);
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (blend::WRITE_DISABLES[c].get(entry)) target.disableWrites(c);
    }
    return target;
  }

 private:
  // The element that is marked as the edge flag is no input of the vertex kernel. Its first component says whether the
  // edge that starts at the vertex outlines its polygon.
  std::vector<bool> takeEdgeFlags(std::vector<FetchedVertex>& vertices) const {
    std::vector<bool> flags(vertices.size(), true);
    const Words& packet = parser_.chip.get(op::VERTEX_ELEMENTS);
    for (u32 element = 0, dword = 1; dword + 1 < packet.size() && elements::VALID.decode(packet[dword]);
         ++element, dword += elements::DWORDS) {
      if (!elements::IS_EDGE_FLAG.decode(packet[dword])) continue;
      for (std::size_t k = 0; k < vertices.size(); ++k) {
        flags[k] = vertices[k].at(element)[0] != 0;
        vertices[k].erase(vertices[k].begin() + element);
      }
      break;
    }
    return flags;
  }

  bool outlinesPolygons() const {
    return sf::FRONT_FILL_MODE.get<ChipFillMode>(setup_) != ChipFillMode::SOLID ||
           sf::BACK_FILL_MODE.get<ChipFillMode>(setup_) != ChipFillMode::SOLID;
  }

  bool drawsCorners() const {
    return sf::FRONT_FILL_MODE.get<ChipFillMode>(setup_) == ChipFillMode::POINTS ||
           sf::BACK_FILL_MODE.get<ChipFillMode>(setup_) == ChipFillMode::POINTS;
  }

  std::function<void(Executor&)> binderOf(Unit unit) const {
    return threadBinder(parser_, heaps_, unit, heaps_.unitRecord(unit).at(SCRATCH_DWORD));
  }

  // How far the vertices lie inside each plane that is tested.
  std::vector<Triple> distancesOf(const AssembledPrimitive& triangle) const {
    std::vector<Triple> planes;
    const Triple w = coordinateOfEach(triangle, norl3d::CHANNEL_W);
    const auto addPair = [&](u32 channel, double lower, double upper) {
      const Triple c = coordinateOfEach(triangle, channel);
      planes.push_back({c[0] - lower * w[0], c[1] - lower * w[1], c[2] - lower * w[2]});
      planes.push_back({upper * w[0] - c[0], upper * w[1] - c[1], upper * w[2] - c[2]});
    };
    if (clipper::XY_TEST.get(clip_) || clipper::GUARD_BAND_TEST.get(clip_)) {
      const auto [left, right, bottom, top] = floatsOf<4>(heaps_.viewport(Unit::CLIP));
      addPair(norl3d::CHANNEL_X, left, right);
      addPair(norl3d::CHANNEL_Y, bottom, top);
    }
    if (clipper::Z_TEST.get(clip_)) addPair(norl3d::CHANNEL_Z, -1, 1);
    for (u32 distance : norl3d::SetBits(clipper::DISTANCES.get(clip_)))
      planes.push_back(dwordOfEach(triangle, clipper::DISTANCE_ROW, distance));
    return planes;
  }

  // What the setup unit does not read, or the vertex does not have, is undefined.
  ShaderValue attributeOf(const UrbVertex& vertex, u32 attribute) const {
    const bool isRouted = sf::ROUTES_ATTRIBUTES.get(setup_) && attribute < sf::ROUTED_ATTRIBUTES;
    const u32 route = isRouted ? sf::ROUTES[attribute % 2].shiftedBy(attribute / 2).get(setup_) : attribute;
    const u32 source = sf::ROUTE_SOURCE.decode(route), firstRow = sf::READ_OFFSET.get(setup_);
    const bool isRead = source / 2 < sf::READ_LENGTH.get(setup_) && firstRow + source / 2 < vertex.rows.rows();
    ShaderValue value = isRead ? vertex.rows.vector(firstRow, source) : ShaderValue{};
    for (u32 c : norl3d::SetBits(sf::ROUTE_OVERRIDES.decode(route))) {
      const u32 constant = sf::ROUTE_CONSTANT.decode(route);
      if (constant >= std::size(sf::ROUTE_CONSTANTS)) throw std::runtime_error("the chip model numbers no primitives");
      const auto [x, y, z, w] = sf::ROUTE_CONSTANTS[constant];
      value.copyChannel(c, ShaderValue::of(x, y, z, w), c);
    }
    return value;
  }

  // A value at the first corner, and the differences to the other two. A point, whether it is one or a polygon's
  // corner, is set up across its square: the attributes that the state replaces take their coordinates there, and the
  // others the value at its vertex.
  std::vector<AttributePlane> setUpAttributes(const SetupPrimitive& piece) const {
    const u32 provoking = rasterState().provokingVertexOf(whole_.topology);
    const bool isPoint = piece.vertices.size() == 1;
    const u32 pointVertex = isPoint ? vertexUnder(piece.vertices[0]) : 0;
    std::vector<AttributePlane> entry;
    for (u32 attribute = 0; attribute < sf::ATTRIBUTE_COUNT.get(setup_); ++attribute) {
      const bool isFlat = sf::FLAT_ATTRIBUTES.get(setup_) >> attribute & 1;
      const bool isPointCoordinate = isPoint && sf::POINT_COORDINATES.get(setup_) >> attribute & 1;
      // A line takes the corner that it lacks from its first vertex.
      const auto at = [&](u32 corner) {
        if (isPointCoordinate) return pointCoordinateAt(corner);
        const u32 source = isFlat ? provoking : isPoint ? pointVertex : corner < whole_.vertices.size() ? corner : 0;
        return attributeOf(whole_.vertices.at(source), attribute);
      };
      entry.push_back({difference(at(1), at(0)), difference(at(2), at(0)), at(0)});
    }
    return entry;
  }

  // The vertex of the whole object that a point lies on: the clipper cuts no point, and setup outlines no polygon that
  // the clipper cuts.
  u32 vertexUnder(const UrbVertex& point) const {
    for (u32 k = 0; k < whole_.vertices.size(); ++k) {
      if (point.rows.f(0, k) == 1) return k;
    }
    throw std::runtime_error("a point lies on no vertex of its object");
  }

  // At the corners of a point's square, in the order that SetupPrimitive::corners() gives them: s goes from 0 on the
  // left to 1 on the right, and t from 0 at the top, or at the bottom when the state says so, to 1.
  ShaderValue pointCoordinateAt(u32 corner) const {
    constexpr float CORNER_S[] = {0, 1, 0}, CORNER_T[] = {0, 1, 1};
    const float t = CORNER_T[corner];
    return ShaderValue::of(CORNER_S[corner], sf::POINT_COORDINATES_FROM_BELOW.get(setup_) ? 1 - t : t, 0.0f, 1.0f);
  }

  // Finds where the centre of a piece's pixel lies in the whole triangle or line, or in a point's square.
  void locate(PixelSample& pixel, const SetupPrimitive& piece, u32 x, u32 y) const {
    constexpr double CENTRE = 0.5;
    const std::span<const WindowPosition> corners = piece.positions;
    if (corners.size() == 1) {
      const Triple inSquare = windowSharesOf(piece.corners(), x + CENTRE, y + CENTRE);
      pixel.sourceW = 1 / corners[0].inverseW;
      pixel.perspective = pixel.linear = {static_cast<float>(inSquare[1]), static_cast<float>(inSquare[2])};
      return;
    }
    Triple inPiece = corners.size() == 3 ? windowSharesOf(corners, x + CENTRE, y + CENTRE)
                                         : lineSharesOf(corners, x + CENTRE, y + CENTRE);
    for (u32 k = 0; k < corners.size(); ++k) inPiece[k] *= corners[k].inverseW;
    const double w = 1 / (inPiece[0] + inPiece[1] + inPiece[2]);
    pixel.sourceW = static_cast<float>(w);
    for (u32 vertex : {1, 2}) {
      double shareOverW = 0;
      for (u32 k = 0; k < corners.size(); ++k) shareOverW += inPiece[k] * piece.vertices[k].rows.f(0, vertex);
      pixel.perspective[vertex - 1] = static_cast<float>(shareOverW * w);
      pixel.linear[vertex - 1] = vertex < whole_.vertices.size()
                                     ? static_cast<float>(shareOverW / positionOf(whole_.vertices[vertex]).inverseW)
                                     : 0.0f;
    }
  }

  PixelUnit pixelUnitOf(u32 width) const {
    constexpr u32 ROWS_PER_ATTRIBUTE = 2;
    const Words packet = heaps_.unitRecord(Unit::PS);
    const u32 kernelDword = heaps_.pixelKernelDword(width);
    PixelDispatch dispatch{{.dispatchGrfStart = ps::dispatchStartOf(kernelDword).get(packet),
                            .urbReadLength = ps::ATTRIBUTE_COUNT.get(packet) * ROWS_PER_ATTRIBUTE,
                            .constants = Memory::of(heaps_.constants(Unit::PS))},
                           width};
    dispatch.sourceDepth = ps::USES_SOURCE_DEPTH.get<bool>(packet);
    dispatch.sourceW = ps::USES_SOURCE_W.get<bool>(packet);
    dispatch.barycentricModes = ps::BARYCENTRIC_MODES.get(packet);
    return {PlatformId::P8, heaps_.kernel(Unit::PS, kernelDword), dispatch};
  }

  CommandParser& parser_;
  ChipActivity& activity_;
  const HeapReader heaps_;
  const Words clip_;
  const Words setup_;

  AssembledPrimitive whole_{};  // the triangle whose pieces are being shaded
  std::optional<PixelUnits> pixelUnits_;
};

}  // namespace

std::unique_ptr<Pipeline> createPipelineP8(CommandParser& parser, ChipActivity& activity) {
  return std::make_unique<PipelineP8>(parser, activity);
}

}  // namespace testkit
