// Platforms 3, 4, 6 and 7, where each unit has a record in the heap, and clipping and setup are kernels too.

#include <algorithm>

#include "testkit/chip/pipeline.h"
#include "testkit/chip/pixel_mode.h"
#include "testkit/chip/shader_units.h"
#include "testkit/chip/topologies.h"
#include "testkit/threads/clip_thread.h"
#include "testkit/threads/geometry_thread.h"
#include "testkit/threads/vertex_thread.h"

namespace testkit {
namespace {

using norl3d::bitField;
using norl3d::Field;
using norl3d::PlatformId;

// The records are read with fields of their own, so that a mistake in the library's shows.
namespace unit {
constexpr Field REGISTER_BLOCKS{0, 3, 1};
constexpr Field READ_LENGTH{3, 17, 11};
constexpr Field READ_OFFSET{3, 9, 4};
constexpr Field DISPATCH_START{3, 3, 0};
constexpr Field ENTRY_SIZE{4, 23, 19};

constexpr u32 REGISTERS_PER_BLOCK = 16;
constexpr u32 SCRATCH_DWORD = 2;
constexpr u32 ROWS_PER_ENTRY_STEP = 2;
}  // namespace unit

namespace gs {
constexpr Field INDICES_IN_PAYLOAD = bitField(6, 28);
constexpr Field REORDERS_STRIPS = bitField(6, 30);
}  // namespace gs

// The geometry unit's streamed vertices.
namespace stream_index {
constexpr u32 LIMIT_DWORD = 3;
constexpr u32 ADVANCES = 1u << 2;  // of a stream-output message's control
constexpr u32 RESERVED_SHIFT = 16;
}  // namespace stream_index

namespace clipper {
constexpr Field XY_TEST = bitField(5, 28);
constexpr Field Z_TEST = bitField(5, 27);
constexpr Field GUARD_BAND_TEST = bitField(5, 26);
constexpr Field NEGATIVE_W_TEST = bitField(5, 24);
constexpr Field USER_PLANES{5, 23, 16};
constexpr Field MODE{5, 15, 13};
enum Mode : u32 { CLIP_ALL = 1, REJECT_ALL = 3, ACCEPT_ALL = 4 };

// A vertex header has a flag for each user plane. The last one can stand for a vertex behind the eye.
constexpr u32 HEADER_FLAGS_DWORD = 3;
constexpr u32 BEHIND_THE_EYE = 1u << 7;
}  // namespace clipper

namespace sf {
constexpr Field VIEWPORT_TRANSFORM = bitField(5, 1);
constexpr Field FRONT_IS_COUNTER_CLOCKWISE = bitField(5, 0);
constexpr Field CULL_MODE{6, 30, 29};
constexpr Field SCISSOR = bitField(6, 17);
constexpr Field PROVOKING_VERTEX_OF_STRIP{7, 30, 29};
constexpr Field PROVOKING_VERTEX_OF_FAN{7, 26, 25};
constexpr Field PROVOKING_VERTEX_OF_LINE{7, 28, 27};
constexpr Field SMOOTH_LINES = bitField(6, 31);
constexpr Field LINE_WIDTH{6, 27, 24};  // in half pixels
constexpr Field LINE_END_CAP_WIDTH{6, 23, 22};
constexpr Field LINE_LAST_PIXEL = bitField(7, 31);
constexpr Field POINT_WIDTH_FROM_STATE = bitField(7, 11);
constexpr Field POINT_WIDTH{7, 10, 0};         // in eighths of a pixel
constexpr Field HEADER_POINT_WIDTH{3, 18, 8};  // of a vertex, in eighths of a pixel too
constexpr float LINE_WIDTH_STEPS = 2;
constexpr float POINT_WIDTH_STEPS = 8;
}  // namespace sf

namespace ps {
constexpr Field STATISTICS = bitField(4, 0);
constexpr Field KILLS_PIXELS = bitField(5, 22);
constexpr Field COMPUTES_DEPTH = bitField(5, 21);
constexpr Field USES_SOURCE_DEPTH = bitField(5, 20);
constexpr Field EARLY_DEPTH_TEST = bitField(5, 18);
constexpr Field LINE_ANTIALIAS_WIDTH{5, 15, 14};
constexpr Field POLYGON_STIPPLE = bitField(5, 13);
constexpr Field LINE_STIPPLE = bitField(5, 11);
}  // namespace ps

namespace cc {
constexpr Field STENCIL_TEST = bitField(0, 31);
constexpr Field STENCIL_WRITE = bitField(0, 18);
constexpr Field DEPTH_TEST = bitField(2, 15);
constexpr Field DEPTH_WRITE = bitField(2, 11);
constexpr Field ALPHA_IS_FLOAT = bitField(3, 15);
constexpr Field ALPHA_TEST = bitField(3, 11);
constexpr Field ALPHA_FUNCTION{3, 10, 8};
constexpr Field ALPHA_REFERENCE{7, 31, 0};
}  // namespace cc

class PipelineP3467 final : public Pipeline {
 public:
  PipelineP3467(CommandParser& parser, ChipActivity& activity)
      : parser_(parser), activity_(activity), platform_(parser.chip.platform()), heaps_(parser.chip, parser.reader()) {}

  std::vector<AssembledPrimitive> processVertices(TopologyCode topology,
                                                  std::span<const FetchedVertex> vertices) override {
    const AssembledPrimitive run{topology, shadeVertices(vertices)};
    return heaps_.unitRecord(Unit::GS).empty() ? std::vector{run} : runGeometryKernel(run);
  }

  std::vector<AssembledPrimitive> clip(const AssembledPrimitive& object) override {
    const Words record = heaps_.unitRecord(Unit::CLIP);
    const u32 mode = record.empty() ? clipper::ACCEPT_ALL : clipper::MODE.get(record);
    if (mode == clipper::ACCEPT_ALL) return {object};
    if (mode == clipper::REJECT_ALL) return {};

    Outcodes ofAny, ofAll{~0u, ~0u};
    for (const UrbVertex& vertex : object.vertices) {
      const auto [planes, flags] = outcodesOf(record, vertex);
      ofAny = {ofAny.planes | planes, ofAny.flags | flags};
      ofAll = {ofAll.planes & planes, ofAll.flags & flags};
    }
    const bool isUnreliable = ofAny.flags & clipper::BEHIND_THE_EYE;
    if (mode != clipper::CLIP_ALL) {
      if (ofAll.flags != 0 || (ofAll.planes != 0 && !isUnreliable)) return {};
      if (ofAny.flags == 0 && ofAny.planes == 0) return {object};
    }
    ++activity_.clippedObjects;
    if (!clipUnit_) clipUnit_.emplace(platform_, kernelOf(Unit::CLIP), dispatchOf(Unit::CLIP));
    return checkedOutput(Unit::CLIP, clipUnit_->run({object.vertices, object.topology, ofAny.planes, isUnreliable}));
  }

  // The vertex kernel has held the width to the range already.
  float pointWidthOf(const UrbVertex& point) const override {
    return static_cast<float>(sf::HEADER_POINT_WIDTH.decode(point.rows.u(0, sf::HEADER_POINT_WIDTH.dword))) /
           sf::POINT_WIDTH_STEPS;
  }

  WindowPosition positionOf(const UrbVertex& vertex) const override {
    return {vertex.rows.f(0, 4), vertex.rows.f(0, 5), vertex.rows.f(0, 6), vertex.rows.f(0, 7)};
  }

  RasterState rasterState() const override {
    const Words record = heaps_.unitRecord(Unit::SF);
    const Words entry = heaps_.viewport(Unit::SF);
    const Words pixel = heaps_.unitRecord(Unit::PS);
    RasterState state{.drawingRectangle = parser_.chip.get(op::DRAWING_RECTANGLE),
                      .cullMode = sf::CULL_MODE.get<ChipCullMode>(record),
                      .frontIsCounterClockwise = sf::FRONT_IS_COUNTER_CLOCKWISE.get<bool>(record),
                      .provokingVertexOfStrip = sf::PROVOKING_VERTEX_OF_STRIP.get(record),
                      .provokingVertexOfFan = sf::PROVOKING_VERTEX_OF_FAN.get(record),
                      .provokingVertexOfLine = sf::PROVOKING_VERTEX_OF_LINE.get(record),
                      .lineWidth = static_cast<float>(sf::LINE_WIDTH.get(record)) / sf::LINE_WIDTH_STEPS,
                      .smoothLines = sf::SMOOTH_LINES.get<bool>(record),
                      .lineAntialiasWidth = antialiasWidthOf(ps::LINE_ANTIALIAS_WIDTH.get(pixel)),
                      .lineEndCapWidth = antialiasWidthOf(sf::LINE_END_CAP_WIDTH.get(record)),
                      .lineLastPixel = sf::LINE_LAST_PIXEL.get<bool>(record),
                      .stipplesLines = ps::LINE_STIPPLE.get<bool>(pixel)};
    if (ps::POLYGON_STIPPLE.get(pixel)) state.polygonStipple = PolygonStipple::of(parser_.chip);
    if (sf::POINT_WIDTH_FROM_STATE.get(record))
      state.pointWidth = static_cast<float>(sf::POINT_WIDTH.get(record)) / sf::POINT_WIDTH_STEPS;
    if (sf::VIEWPORT_TRANSFORM.get(record)) state.viewport = viewportOf(entry);
    if (sf::SCISSOR.get(record)) state.scissor = PixelBox::fromWords(entry[6], entry[7]);
    return state;
  }

  std::vector<ShadedPixel> shade(const RasterizedObject& object) override {
    if (!heaps_.runsKernel(Unit::PS)) return {};
    std::optional<PixelUnits>& units = pixelUnits_[object.isSmooth];
    if (!units) {
      units.emplace(heaps_, [&](u32 width) {
        return PixelUnit(platform_, pixelCodeOf(width), pixelDispatchOf(width, object.isSmooth));
      });
    }
    return units->run(setUp(object.primitive), object.blocks, binderOf(Unit::PS));
  }

  AlphaTest alphaTest() const override {
    const Words record = heaps_.unitRecord(Unit::COLOR_CALC);
    if (!cc::ALPHA_TEST.get(record)) return {};
    return {cc::ALPHA_FUNCTION.get<ChipCompare>(record), cc::ALPHA_IS_FLOAT.get<bool>(record),
            cc::ALPHA_REFERENCE.get(record)};
  }

  MergerState mergerState() const override { return mergerStateP3467(parser_.chip, heaps_); }

  PixelControl pixelControl() const override { return PixelControl::of(pixelConditions(), countsPixels()); }

  bool countsPixels() const override { return ps::STATISTICS.get<bool>(heaps_.unitRecord(Unit::PS)); }

  // The surface state holds the target's write masks.
  Surface renderTarget(u32 bindingIndex, u32) const override {
    return {heaps_.surface(Unit::PS, bindingIndex), parser_};
  }

 private:
  struct Outcodes {
    u32 planes = 0;  // lower and upper x, y and z
    u32 flags = 0;   // of the vertex header
  };

  // ---- What the units have in common.

  std::span<const u8> kernelOf(Unit unit) const {
    if (!heaps_.runsKernel(unit)) throw std::runtime_error("a unit that must run a kernel has none");
    return heaps_.kernel(unit);
  }

  UnitDispatch dispatchOf(Unit unit, u32 kernelDword = 0) const {
    const Words record = heaps_.unitRecord(unit);
    return {
        .grfRegisterCount = (unit::REGISTER_BLOCKS.shiftedBy(kernelDword).get(record) + 1) * unit::REGISTERS_PER_BLOCK,
        .dispatchGrfStart = unit::DISPATCH_START.get(record),
        .urbReadOffset = unit::READ_OFFSET.get(record),
        .urbReadLength = unit::READ_LENGTH.get(record),
        .constants = Memory::of(heaps_.constants(unit))};
  }

  std::function<void(Executor&)> binderOf(Unit unit) const {
    return threadBinder(parser_, heaps_, unit, heaps_.unitRecord(unit).at(unit::SCRATCH_DWORD));
  }

  u32 entryRowsOf(Unit unit) const {
    return (unit::ENTRY_SIZE.get(heaps_.unitRecord(unit)) + 1) * unit::ROWS_PER_ENTRY_STEP;
  }

  void checkFitsEntry(Unit unit, u32 rows) const {
    if (rows > entryRowsOf(unit)) throw std::runtime_error("a unit's URB entries are too small for what is put there");
  }

  std::vector<AssembledPrimitive> checkedOutput(Unit unit, std::vector<AssembledPrimitive> runs) const {
    for (const AssembledPrimitive& run : runs) {
      for (const UrbVertex& vertex : run.vertices) checkFitsEntry(unit, vertex.rows.rows());
    }
    return runs;
  }

  // ---- Each unit.

  std::vector<UrbVertex> shadeVertices(std::span<const FetchedVertex> vertices) {
    const std::vector<Memory> entries = entriesOf(vertices, entryRowsOf(Unit::VS));
    if (!heaps_.runsKernel(Unit::VS)) return unshadedVertices(entries);
    activity_.shadedVertices += static_cast<u32>(entries.size());
    const VertexUnit unit(platform_, kernelOf(Unit::VS), dispatchOf(Unit::VS), entryRowsOf(Unit::VS));
    return unit.run(entries, binderOf(Unit::VS));
  }

  // With the unit's reordering on, a strip's reversed triangle reaches the kernel as its vertices 0, 2 and 1, which
  // goes round it the way the strip's first triangle goes; it is still marked as a reversed one.
  std::vector<AssembledPrimitive> runGeometryKernel(const AssembledPrimitive& run) {
    const Words record = heaps_.unitRecord(Unit::GS);
    const GeometryUnit unit(platform_, kernelOf(Unit::GS), dispatchOf(Unit::GS),
                            gs::INDICES_IN_PAYLOAD.get<bool>(record));
    const bool reordersStrips = gs::REORDERS_STRIPS.get<bool>(record);
    std::vector<AssembledPrimitive> runs;
    for (AssembledPrimitive& object : splitIntoObjects(run)) {
      ++activity_.geometryObjects;
      if (reordersStrips && object.topology == TopologyCode::TRIANGLE_STRIP_REVERSED) {
        std::swap(object.vertices[1], object.vertices[2]);
      }
      GeometryPrimitive primitive{object.vertices, object.topology};
      primitive.streamOutIndices = parser_.streamIndices;
      primitive.streamOutLimits = streamOutLimits();
      GeometryResult result = unit.run(primitive, binderOf(Unit::GS));
      streamOut(result);
      std::ranges::move(result.primitives, back_inserter(runs));
    }
    return checkedOutput(Unit::GS, std::move(runs));
  }

  // Where the stream index packets have a limit, the unit hands it to its threads.
  GeometryPrimitive::PerBuffer streamOutLimits() const {
    GeometryPrimitive::PerBuffer limits{};
    for (u32 buffer = 0; buffer < limits.size(); ++buffer) {
      if (!parser_.chip.has(op::STREAM_INDEX, buffer)) continue;
      const Words& packet = parser_.chip.get(op::STREAM_INDEX, buffer);
      if (packet.size() > stream_index::LIMIT_DWORD) limits[buffer] = packet[stream_index::LIMIT_DWORD];
    }
    return limits;
  }

  // What a geometry thread streamed goes into its buffers, and what it left in the buffers that it had bound (their
  // counters and statistics) stays there for the next thread. The unit moves every index on by one for each vertex
  // whose message says so, and by the vertices that a synchronisation reserves in bits 16 and up of its header's first
  // dword.
  void streamOut(const GeometryResult& result) {
    for (const StreamedValue& streamed : result.streamed) {
      Surface(heaps_.surface(Unit::GS, streamed.bindingIndex), parser_)
          .writeElement(streamed.vertexIndex, streamed.value);
      if (streamed.control & stream_index::ADVANCES) {
        for (u32& index : parser_.streamIndices) ++index;
      }
    }
    for (const UrbWrite& write : result.urbWrites) {
      if (write.message.opcode != UrbOpcode::SYNC) continue;
      const u32 reserved = write.registers.u(0, 0) >> stream_index::RESERVED_SHIFT;
      for (u32& index : parser_.streamIndices) index += reserved;
    }
    for (const auto& [index, contents] : result.surfaces) {
      if (const Surface surface(heaps_.surface(Unit::GS, index), parser_); surface.isBuffer()) {
        surface.storeBufferContents(contents);
      }
    }
  }

  // Dividing by a negative w has turned each comparison round.
  Outcodes outcodesOf(const Words& record, const UrbVertex& vertex) const {
    const WindowPosition position = positionOf(vertex);
    const bool isBehind = position.inverseW < 0;
    const auto outside = [&](float coordinate, float lower, float upper) {
      return u32{(coordinate < lower) != isBehind} | u32{(coordinate > upper) != isBehind} << 1;
    };
    Outcodes codes{.flags = vertex.rows.u(0, clipper::HEADER_FLAGS_DWORD) & clipper::USER_PLANES.get(record)};
    if (isBehind && clipper::NEGATIVE_W_TEST.get(record)) codes.flags |= clipper::BEHIND_THE_EYE;
    if (clipper::XY_TEST.get(record) || clipper::GUARD_BAND_TEST.get(record)) {
      const auto [left, right, bottom, top] = floatsOf<4>(heaps_.viewport(Unit::CLIP));
      codes.planes |= outside(position.x, left, right);
      codes.planes |= outside(position.y, bottom, top) << 2;
    }
    if (clipper::Z_TEST.get(record)) codes.planes |= outside(position.z, -1, 1) << 4;
    return codes;
  }

  PixelPrimitive setUp(const SetupPrimitive& primitive) {
    constexpr float PIXEL_CENTRE = 0.5f;
    if (!setupUnit_) setupUnit_.emplace(platform_, kernelOf(Unit::SF), dispatchOf(Unit::SF));
    const std::vector<AttributePlane> entry = setupUnit_->run(primitive);
    const u32 pairs = static_cast<u32>(entry.size()) / 2;
    checkFitsEntry(Unit::SF, pairs * rowsPerAttributePair(platform_));
    const WindowPosition origin = primitive.corners()[0];
    return {entry, origin.x - PIXEL_CENTRE, origin.y - PIXEL_CENTRE, primitive.backFacing};
  }

  std::span<const u8> pixelCodeOf(u32 width) const {
    const std::span<const u8> kernel = heaps_.kernel(Unit::PS, heaps_.pixelKernelDword(width));
    const bool hasPrologue = platform_ != PlatformId::P7 && heaps_.pixelWidths().size() > 1;
    return kernel.subspan(hasPrologue ? followDispatchPrologue(kernel, width) : 0);
  }

  // The colour calculator's own alpha test kills pixels after the kernel, which the unit sees in its record; a kernel
  // that kills them is known by the pixel unit's bit alone.
  PixelConditions pixelConditions() const {
    const Words pixel = heaps_.unitRecord(Unit::PS);
    const Words color = heaps_.unitRecord(Unit::COLOR_CALC);
    return {.kills = ps::KILLS_PIXELS.get<bool>(pixel) || cc::ALPHA_TEST.get<bool>(color),
            .computesDepth = ps::COMPUTES_DEPTH.get<bool>(pixel),
            .depthWrite = cc::DEPTH_WRITE.get<bool>(color),
            .depthTest = cc::DEPTH_TEST.get<bool>(color),
            .stencilWrite = cc::STENCIL_WRITE.get<bool>(color),
            .stencilTest = cc::STENCIL_TEST.get<bool>(color),
            .earlyDepthTest = ps::EARLY_DEPTH_TEST.get<bool>(pixel)};
  }

  // The depth and stencil state decides what else the payload brings, and a smooth line brings its coverage.
  PixelDispatch pixelDispatchOf(u32 width, bool isSmoothLine) const {
    const Words pixel = heaps_.unitRecord(Unit::PS);
    const PixelConditions conditions = pixelConditions();
    const PixelMode mode(conditions);
    // Pixels are counted at the depth test, which then waits for the kernel.
    const bool countsLate = ps::STATISTICS.get(pixel) && mode.isSettledEarly() && conditions.kills;
    PixelDispatch dispatch{dispatchOf(Unit::PS, heaps_.pixelKernelDword(width)), width};
    dispatch.sourceDepth =
        mode.hasSourceDepth() || ps::USES_SOURCE_DEPTH.get(pixel) || (countsLate && !conditions.computesDepth);
    dispatch.stencil = mode.hasStencil();
    dispatch.antialias = isSmoothLine;
    dispatch.destinationDepth = mode.hasDestinationDepth();
    return dispatch;
  }

  CommandParser& parser_;
  ChipActivity& activity_;
  const PlatformId platform_;
  const HeapReader heaps_;

  // A kernel is decoded when the first object needs it.
  std::optional<ClipUnit> clipUnit_;
  std::optional<SetupUnit> setupUnit_;
  std::array<std::optional<PixelUnits>, 2> pixelUnits_;  // for objects without coverage, and for smooth lines
};

}  // namespace

std::unique_ptr<Pipeline> createPipelineP3467(CommandParser& parser, ChipActivity& activity) {
  return std::make_unique<PipelineP3467>(parser, activity);
}

}  // namespace testkit
