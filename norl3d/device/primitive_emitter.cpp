/*
 * Turns the draw parameters held by the emitter into the primitive command and then has the
 * resource tracker list the draw's allocations. The topology is read from the context's current
 * shadow at that moment, so it must be in place before the emit. Parameters stay in the emitter
 * from one draw to the next. A draw from stream output settles its vertex count first and then
 * takes the ordinary path, except on platform 2, which refuses it.
 */
#include "norl3d/device/primitive_emitter.h"

#include <algorithm>

#include "norl3d/device/command_packet_writer.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {
namespace {

// Platforms 3 to 8, which differ only in where a stream-output draw gets its vertex count.
class PrimitiveEmitterP8 : public PrimitiveEmitter {
 public:
  explicit PrimitiveEmitterP8(HalDevice& device) : PrimitiveEmitter(device) {}

  u32 commandSize() const final { return sizeof(Command); }

  // Both checks precede the write, so a refused draw leaves the tracker's sequence and lists alone
  // too.
  bool emitPrimitive(u8*& cursor) final {
    const Topology topology = device_.getRenderContext().currentShadow().primitiveTopology;
    if (!cursor || !isValid(topology)) return false;
    writeWords(cursor, Command{HEADER | INDEXED.encode(indexed_) | TOPOLOGY.encode(hardwareTopology(topology)),
                               vertexCount_, startVertex_, instanceCount_, startInstance_, baseVertex_});
    ResourceTracker& tracker = device_.getResourceTracker();
    tracker.advanceSequence();
    tracker.listAllocations();
    return true;
  }

  Status emitStreamOutputPrimitive(u8*& cursor) final {
    // Without a cursor the counters are not read and the draw counts as a success. Past this line,
    // a false from emitPrimitive can only mean an unknown topology.
    if (!cursor) return STATUS_OK;
    RETURN_IF_FAILED(countStreamOutputVertices());
    return emitPrimitive(cursor) ? STATUS_OK : STATUS_INVALID;
  }

 private:
  using Command = std::array<u32, 6>;
  static constexpr u32 HEADER = 0x7B000004;
  static constexpr Field INDEXED = bitField(0, 15);
  static constexpr Field TOPOLOGY{.high = 14, .low = 10};

  // By default the vertex count that the caller set goes into the command as it is.
  virtual Status countStreamOutputVertices() { return STATUS_OK; }
};

class PrimitiveEmitterP3467 final : public PrimitiveEmitterP8 {
 public:
  using PrimitiveEmitterP8::PrimitiveEmitterP8;

 private:
  Status countStreamOutputVertices() override {
    const RenderContext& context = device_.getRenderContext();
    const StateShadow& shadow = context.currentShadow();
    const ResourceView* counterView = context.findView(shadow.vertexStreamCounter);
    MappableBuffer* counters = counterView && counterView->resource() ? counterView->resource()->asMappable() : nullptr;
    const Resource* source = shadow.vertexStreams[0].get();
    const u32 stride = shadow.vertexStreamStrides[0];
    // The stride is a divisor below, so zero must be refused here.
    if (!counters || !source || source->kind() != ResourceKind::STREAM_OUTPUT_BUFFER || stride == 0)
      return STATUS_INVALID;

    u32 written = 0;
    RETURN_IF_FAILED(
        device_.getResourceTracker().readLargestCounter(*counters, context.limits().sfThreads.max, written));
    // Bytes, not vertices, are compared, as the stream may be read with another stride than it was
    // written with. With start 0, a written stride of 16 and 100 vertices, the end is 1600;
    // reading from offset 160 with stride 32 gives 1440 / 32 = 45. An offset beyond the end gives
    // 0, where a plain unsigned subtraction would wrap.
    const u32 end = source->streamOutput.start + source->streamOutput.stride * written;
    startVertex_ = 0;
    vertexCount_ = (end - std::min(end, shadow.vertexStreamOffsets[0])) / stride;
    return STATUS_OK;
  }
};

// Has neither instances nor a fence, and so no sequence points.
class PrimitiveEmitterP2 final : public PrimitiveEmitter {
 public:
  explicit PrimitiveEmitterP2(HalDevice& device) : PrimitiveEmitter(device) { indexed_ = true; }

  // The indices of an indexed draw follow in place of the start vertex.
  u32 commandSize() const override { return (indexed_ ? 1 : 2) * sizeof(u32); }

  bool emitPrimitive(u8*& cursor) override {
    const Topology topology = device_.getRenderContext().currentShadow().primitiveTopology;
    if (!cursor || !isValid(topology)) return false;
    // Six vertices with code LINES, not indexed, give 0x7F800000 | 5 << 18 | 6 = 0x7F940006. The
    // count field has 16 bits, enough for 65535 vertices.
    const u32 words[] = {HEADER | TOPOLOGY.encode(TOPOLOGY_CODES_P2[valueOf(topology)]) | INDEXED.encode(indexed_) |
                             VERTEX_COUNT.encode(vertexCount_),
                         startVertex_};
    // An indexed draw writes just the first word, so startVertex_ is dropped. Indexed access must
    // therefore be set before the command's size is asked for.
    writeWords(cursor, {words, commandSize() / sizeof(u32)});
    device_.getResourceTracker().listAllocations();
    return true;
  }

  Status emitStreamOutputPrimitive(u8*&) override { return STATUS_INVALID; }

 private:
  // The enumerators' values go into the command, so their order matters. The table below is
  // indexed by topology; an entry left out at its end would silently become 0, which is TRIANGLES.
  enum Code : u8 { TRIANGLES, STRIP, REVERSED_STRIP, FAN, POLYGON, LINES, LINE_STRIP, RECTANGLES, POINTS };
  static constexpr std::array<Code, TOPOLOGY_COUNT> TOPOLOGY_CODES_P2 = {
      POINTS,     POINTS,     LINES,      LINES,     LINE_STRIP, LINE_STRIP, LINE_STRIP,     LINE_STRIP,
      LINE_STRIP, LINE_STRIP, TRIANGLES,  TRIANGLES, STRIP,      STRIP,      REVERSED_STRIP, FAN,
      FAN,        RECTANGLES, RECTANGLES, POLYGON,   RECTANGLES, RECTANGLES};

  static constexpr u32 HEADER = 0x7F800000;
  static constexpr Field TOPOLOGY{.high = 22, .low = 18};
  static constexpr Field INDEXED = bitField(0, 17);
  static constexpr Field VERTEX_COUNT{.high = 15, .low = 0};
};

}  // namespace

// Emptied first, so that an unsupported platform leaves out null. The last line serves the
// supported platforms other than 2 and 8.
Status createPrimitiveEmitter(HalDevice& device, RefPtr<PrimitiveEmitter>& out) {
  out.reset();
  if (!isSupported(device.platformId())) return STATUS_INVALID;
  if (device.platformId() == PlatformId::P2) return createObject<PrimitiveEmitterP2>(out, device);
  if (device.platformId() == PlatformId::P8) return createObject<PrimitiveEmitterP8>(out, device);
  return createObject<PrimitiveEmitterP3467>(out, device);
}

}  // namespace norl3d
