#pragma once

#include <bit>

#include "norl3d/device/context/packet_words.h"

// The state packets of platform 8. It has no unit records in a heap: each unit has a packet of its own.
namespace norl3d {

// In the order in which they are emitted.
enum class PacketP8 : u64 {
  FLUSH = 1ull << 0,  // written by the packet writer
  PIPELINE_SELECT = 1ull << 1,
  STATE_BASE = 1ull << 2,
  SYSTEM_INSTRUCTION = 1ull << 3,
  DEPTH_CLEAR_VALUE = 1ull << 4,
  ANTIALIAS_PARAMETERS = 1ull << 5,
  CHROMA_KEY = 1ull << 6,  // the first of four
  DEPTH_BUFFER = 1ull << 10,
  DRAWING_RECTANGLE = 1ull << 11,
  STREAM_INDEX = 1ull << 12,
  MULTISAMPLE = 1ull << 13,
  LINE_STIPPLE = 1ull << 14,
  POLYGON_STIPPLE_OFFSET = 1ull << 15,
  POLYGON_STIPPLE_PATTERN = 1ull << 16,
  FILTER_PARAMETERS = 1ull << 17,
  SAMPLE_MASK = 1ull << 18,
  PALETTE = 1ull << 19,
  SECOND_PALETTE = 1ull << 20,
  INDEX_BUFFER = 1ull << 21,
  VERTEX_BUFFERS = 1ull << 22,  // these two are put together when they are sent
  VERTEX_ELEMENTS = 1ull << 23,
  STATISTICS = 1ull << 24,
  VS = 1ull << 25,
  VS_CONSTANTS = 1ull << 26,
  GS = 1ull << 27,
  GS_CONSTANTS = 1ull << 28,
  CLIP = 1ull << 29,
  SF = 1ull << 30,
  PS = 1ull << 31,
  PS_CONSTANTS = 1ull << 32,
  COLOR_CALC_POINTERS = 1ull << 33,
  SAMPLER_POINTERS = 1ull << 34,
  VIEWPORT_POINTERS = 1ull << 35,
  SCISSOR_POINTER = 1ull << 36,
  BINDING_TABLE_POINTERS = 1ull << 37,
  SEPARATE_STENCIL = 1ull << 38,
  DEPTH_SUMMARY = 1ull << 39,
  URB = 1ull << 40,
  SEQUENCE_FENCE = 1ull << 41,  // written by the resource tracker

  ALL = SEQUENCE_FENCE - 1,  // emission decides when the fence is due
};
using PacketsP8 = Flags<PacketP8>;

namespace p8 {

// The words that each packet starts with, as the chip gets them where no setter says otherwise; the rest is zero. The
// header gives the length. A packet without an image has no header here.
struct PacketDefaults {
  PacketP8 packet;
  std::array<u32, 10> words{};

  constexpr u32 dwordCount() const {
    constexpr Field GROUP{0, 28, 27}, LENGTH{0, 7, 0};
    constexpr u32 SINGLE_DWORD_GROUP = 1, UNCOUNTED_DWORDS = 2;
    if (words[0] == 0) return 0;
    return GROUP.get(words) == SINGLE_DWORD_GROUP ? 1 : LENGTH.get(words) + UNCOUNTED_DWORDS;
  }
};

constexpr PacketDefaults chromaKeyDefaults(u32 key) {
  return {nthPacket(PacketP8::CHROMA_KEY, key), {0x79040002, packet::CHROMA_KEY_INDEX.encode(key)}};
}

inline constexpr PacketDefaults PACKET_DEFAULTS[] = {
    {PacketP8::FLUSH},
    {PacketP8::PIPELINE_SELECT, {0x69040000}},
    {PacketP8::STATE_BASE, {0x61010008, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // bit 0 makes the chip take the dword
    {PacketP8::SYSTEM_INSTRUCTION, {0x61020000}},
    {PacketP8::DEPTH_CLEAR_VALUE, {0x79100000}},
    {PacketP8::ANTIALIAS_PARAMETERS, {0x790A0001}},
    chromaKeyDefaults(0),
    chromaKeyDefaults(1),
    chromaKeyDefaults(2),
    chromaKeyDefaults(3),
    {PacketP8::DEPTH_BUFFER, {0x79050005, 0xE4000000}},
    {PacketP8::DRAWING_RECTANGLE, {0x79000002, 0, 0x1FFF1FFF}},
    {PacketP8::STREAM_INDEX, {0x790B0002}},
    {PacketP8::MULTISAMPLE, {0x790D0001}},
    {PacketP8::LINE_STIPPLE, {0x79080001}},
    {PacketP8::POLYGON_STIPPLE_OFFSET, {0x79060000}},
    {PacketP8::POLYGON_STIPPLE_PATTERN, {0x7907001F}},
    {PacketP8::FILTER_PARAMETERS, {0x79110000}},
    {PacketP8::SAMPLE_MASK, {0x78180000, 1}},
    {PacketP8::PALETTE, {0x790200FF}},
    {PacketP8::SECOND_PALETTE, {0x790C00FF}},
    {PacketP8::INDEX_BUFFER, {0x780A0001}},
    {PacketP8::VERTEX_BUFFERS},
    {PacketP8::VERTEX_ELEMENTS},
    {PacketP8::STATISTICS, {0x680B0000}},
    {PacketP8::VS, {0x78100004}},
    {PacketP8::VS_CONSTANTS, {0x78150003}},
    {PacketP8::GS, {0x78110005, 0, 0, 0, 0, 0, 0x40000000}},
    {PacketP8::GS_CONSTANTS, {0x78160003}},
    {PacketP8::CLIP, {0x78120002, 0, 0x26, 0x20}},
    {PacketP8::SF, {0x78130012, 0, 1, 0x20000000, 0x4C001808}},
    {PacketP8::PS, {0x78140007, 0, 0, 0, 0, 0x000A8000}},
    {PacketP8::PS_CONSTANTS, {0x78170003}},
    {PacketP8::COLOR_CALC_POINTERS, {0x780E0002}},
    {PacketP8::SAMPLER_POINTERS, {0x78020002}},
    {PacketP8::VIEWPORT_POINTERS, {0x780D0002}},
    {PacketP8::SCISSOR_POINTER, {0x780F0000}},
    {PacketP8::BINDING_TABLE_POINTERS, {0x78010002}},
    {PacketP8::SEPARATE_STENCIL, {0x790E0001}},
    {PacketP8::DEPTH_SUMMARY, {0x790F0001}},
    {PacketP8::URB, {0x78050001}},
    {PacketP8::SEQUENCE_FENCE},
};

// Where each image starts when they lie one after another, and where the last one ends.
inline constexpr auto IMAGE_STARTS = [] {
  std::array<u32, std::size(PACKET_DEFAULTS) + 1> starts{};
  for (u32 row = 0; row < std::size(PACKET_DEFAULTS); ++row) {
    if (valueOf(PACKET_DEFAULTS[row].packet) != u64{1} << row) throw "the rows must follow the packets' order";
    starts[row + 1] = starts[row] + PACKET_DEFAULTS[row].dwordCount();
  }
  return starts;
}();

// Every packet as it would be sent now, header included.
class PacketImages {
 public:
  constexpr PacketImages() {
    for (const PacketDefaults& defaults : PACKET_DEFAULTS) {
      const std::span<u32> image = (*this)[defaults.packet];
      for (u32 i = 0; i < image.size() && i < defaults.words.size(); ++i) image[i] = defaults.words[i];
    }
  }

  constexpr std::span<u32> operator[](PacketP8 packet) { return {words_.data() + startOf(packet), sizeOf(packet)}; }
  constexpr std::span<const u32> operator[](PacketP8 packet) const {
    return {words_.data() + startOf(packet), sizeOf(packet)};
  }

 private:
  static constexpr u32 startOf(PacketP8 packet) { return IMAGE_STARTS[std::countr_zero(valueOf(packet))]; }
  static constexpr u32 sizeOf(PacketP8 packet) { return startOf(nthPacket(packet, 1)) - startOf(packet); }

  std::array<u32, IMAGE_STARTS.back()> words_{};
};

struct PacketField {
  PacketP8 packet;
  Field field;
};

// A pointer into a heap, and the bit that goes with it: in the header one that makes the chip take the pointer from
// then on, and beside the pointer one that tells whether it names anything.
struct StatePointer {
  PacketField address;
  std::optional<Field> enable{};
};

namespace pointer {
constexpr StatePointer SYSTEM_INSTRUCTION{{PacketP8::SYSTEM_INSTRUCTION, packet::AUX_KERNEL_POINTER}};
constexpr StatePointer BLEND{{PacketP8::COLOR_CALC_POINTERS, {1, 31, 6}}, bitField(1, 0)};
constexpr StatePointer DEPTH_STENCIL{{PacketP8::COLOR_CALC_POINTERS, {2, 31, 6}}, bitField(2, 0)};
constexpr StatePointer COLOR_CALC{{PacketP8::COLOR_CALC_POINTERS, {3, 31, 6}}, bitField(3, 0)};
constexpr StatePointer CLIP_VIEWPORT{{PacketP8::VIEWPORT_POINTERS, {1, 31, 5}}, bitField(0, 10)};
constexpr StatePointer SF_VIEWPORT{{PacketP8::VIEWPORT_POINTERS, {2, 31, 5}}, bitField(0, 11)};
constexpr StatePointer COLOR_CALC_VIEWPORT{{PacketP8::VIEWPORT_POINTERS, {3, 31, 5}}, bitField(0, 12)};
constexpr StatePointer SCISSOR{{PacketP8::SCISSOR_POINTER, {1, 31, 5}}};

constexpr PerStage<StatePointer> perStage(PacketP8 packet) {
  return {{{{{packet, {1, 31, 5}}, bitField(0, 8)},
            {{packet, {2, 31, 5}}, bitField(0, 9)},
            {{packet, {3, 31, 5}}, bitField(0, 12)}}}};
}
constexpr PerStage<StatePointer> SAMPLERS = perStage(PacketP8::SAMPLER_POINTERS);
constexpr PerStage<StatePointer> BINDING_TABLE = perStage(PacketP8::BINDING_TABLE_POINTERS);
}  // namespace pointer

// Scratch space lies behind the general base and kernels behind the instruction base; one heap serves both.
namespace state_base {
constexpr Field GENERAL{1, 31, 12};
constexpr Field SURFACE{2, 31, 12};
constexpr Field DYNAMIC{3, 31, 12};
constexpr Field INSTRUCTION{5, 31, 12};
constexpr Field GENERAL_BOUND{6, 31, 12};
constexpr Field DYNAMIC_BOUND{7, 31, 12};
constexpr Field INSTRUCTION_BOUND{9, 31, 12};
}  // namespace state_base

// What the packets of the three units that run kernels have in common.
namespace unit {
constexpr Field KERNEL_START{1, 31, 6};
constexpr Field SINGLE_PROGRAM_FLOW = bitField(2, 31);
constexpr Field SAMPLER_COUNT{2, 29, 27};
constexpr Field BINDING_TABLE_ENTRIES{2, 25, 18};
constexpr Field SCRATCH_BASE{3, 31, 10};
constexpr Field SCRATCH_SIZE{3, 3, 0};
constexpr Field URB_READ_LENGTH{4, 16, 11};  // these two are not in the pixel unit
constexpr Field URB_READ_OFFSET{4, 9, 4};
}  // namespace unit

// Of a stage's first constant buffer; the others follow, one bit and one dword each.
namespace constants {
constexpr Field VALID = bitField(0, 12);
constexpr Field ADDRESS{1, 31, 5};
constexpr Field LAST_REGISTER{1, 4, 0};
}  // namespace constants

// Without a program, these elements become the attributes behind a vertex's header and position.
constexpr bool followsPosition(const VertexElement& element) {
  return element.enabled && element.usage != DeclarationKind::POSITION && element.usage != DeclarationKind::EDGE_FLAG;
}

constexpr PacketField FETCH_STATISTICS{PacketP8::STATISTICS, packet::FETCH_STATISTICS};

namespace vs {
constexpr PacketField STATISTICS{PacketP8::VS, bitField(5, 10)};
constexpr PacketField VERTEX_CACHE_DISABLE{PacketP8::VS, bitField(5, 1)};
constexpr PacketField ENABLE{PacketP8::VS, bitField(5, 0)};
}  // namespace vs

namespace gs {
constexpr PacketField STATISTICS{PacketP8::GS, bitField(5, 10)};
constexpr PacketField OUTPUT_STATISTICS{PacketP8::GS, bitField(5, 9)};
}  // namespace gs

namespace clip {
constexpr PacketField STATISTICS{PacketP8::CLIP, bitField(1, 10)};
constexpr PacketField CULL_DISTANCES{PacketP8::CLIP, {1, 7, 0}};
constexpr PacketField ENABLE{PacketP8::CLIP, bitField(2, 31)};
constexpr PacketField VIEWPORT_XY_TEST{PacketP8::CLIP, bitField(2, 28)};
constexpr PacketField VIEWPORT_Z_TEST{PacketP8::CLIP, bitField(2, 27)};
constexpr PacketField GUARD_BAND_TEST{PacketP8::CLIP, bitField(2, 26)};
constexpr PacketField CLIP_DISTANCES{PacketP8::CLIP, {2, 23, 16}};
constexpr PacketField MODE{PacketP8::CLIP, {2, 15, 13}};
constexpr PacketField SCREEN_SPACE_POSITIONS{PacketP8::CLIP, bitField(2, 9)};
constexpr PacketField LINEAR_INTERPOLATION{PacketP8::CLIP, bitField(2, 8)};
constexpr PacketField MIN_POINT_WIDTH{PacketP8::CLIP, {3, 27, 17}};
constexpr PacketField MAX_POINT_WIDTH{PacketP8::CLIP, {3, 16, 6}};
constexpr PacketField FIRST_SLICE_ONLY{PacketP8::CLIP, bitField(3, 5)};
}  // namespace clip

namespace sf {
constexpr PacketField ATTRIBUTE_COUNT{PacketP8::SF, {1, 27, 22}};
constexpr PacketField ROUTES_ATTRIBUTES{PacketP8::SF, bitField(1, 21)};
constexpr PacketField SPRITE_ORIGIN{PacketP8::SF, bitField(1, 20)};
constexpr PacketField URB_READ_LENGTH{PacketP8::SF, {1, 15, 11}};
constexpr PacketField URB_READ_OFFSET{PacketP8::SF, {1, 9, 4}};
constexpr PacketField STATISTICS{PacketP8::SF, bitField(2, 10)};
constexpr PacketField DEPTH_BIAS_ENABLES{PacketP8::SF, {2, 9, 7}};  // one for each fill mode
constexpr PacketField FRONT_FILL_MODE{PacketP8::SF, {2, 6, 5}};
constexpr PacketField BACK_FILL_MODE{PacketP8::SF, {2, 4, 3}};
constexpr PacketField VIEWPORT_TRANSFORM{PacketP8::SF, bitField(2, 1)};
constexpr PacketField FRONT_WINDING{PacketP8::SF, bitField(2, 0)};
constexpr PacketField LINE_ANTIALIAS{PacketP8::SF, bitField(3, 31)};
constexpr PacketField CULL_MODE{PacketP8::SF, {3, 30, 29}};
constexpr PacketField LINE_WIDTH{PacketP8::SF, {3, 27, 18}};
constexpr PacketField LINE_END_CAP_WIDTH{PacketP8::SF, {3, 17, 16}};
constexpr PacketField SCISSOR_ENABLE{PacketP8::SF, bitField(3, 11)};
constexpr PacketField MULTISAMPLE_MODE{PacketP8::SF, {3, 9, 8}};
constexpr PacketField LINE_LAST_PIXEL{PacketP8::SF, bitField(4, 31)};
constexpr PacketField POINT_WIDTH_FROM_STATE{PacketP8::SF, bitField(4, 11)};
constexpr PacketField POINT_WIDTH{PacketP8::SF, {4, 10, 0}};
constexpr PacketField DEPTH_BIAS_CONSTANT{PacketP8::SF, {5, 31, 0}};
constexpr PacketField DEPTH_BIAS_SCALE{PacketP8::SF, {6, 31, 0}};
constexpr PacketField DEPTH_BIAS_CLAMP{PacketP8::SF, {7, 31, 0}};
constexpr PacketField SPRITE_ATTRIBUTES{PacketP8::SF, {16, 31, 0}};  // one bit for each attribute
constexpr PacketField FLAT_ATTRIBUTES{PacketP8::SF, {17, 31, 0}};

constexpr u32 LINE_WIDTH_FRACTION_BITS = 7;
constexpr u32 POINT_WIDTH_FRACTION_BITS = 3;

// The codes of what a face is drawn as, by FillMode, and one more value that is drawn solid.
constexpr u8 FILL_MODE_CODES[] = {0, 1, 2, 0};

// The first attributes of a pixel each have a route and a wrap mode. Any other comes from the vertex's attribute of
// the same number.
constexpr PacketField packed(u8 firstDword, u32 width, u32 attribute) {
  const u32 bit = attribute * width;
  return {PacketP8::SF,
          Field{firstDword, static_cast<u8>(bit % 32 + width - 1), static_cast<u8>(bit % 32)}.shiftedBy(bit / 32)};
}
constexpr PacketField route(u32 attribute) { return packed(8, 16, attribute); }
constexpr PacketField wrapMode(u32 attribute) { return packed(18, 4, attribute); }

constexpr Field ROUTE_OVERRIDES{0, 15, 12};  // the components that take the constant
constexpr Field ROUTE_CONSTANT{0, 10, 9};
constexpr Field ROUTE_SOURCE{0, 4, 0};

enum class RouteConstant : u32 { ZEROS, OPAQUE_BLACK, ONES, PRIMITIVE_ID };

constexpr u32 withConstant(u32 route, RouteConstant constant) {
  return ROUTE_CONSTANT.replace(route, constant) | ROUTE_OVERRIDES.mask();
}
}  // namespace sf

namespace ps {
constexpr PacketField STATISTICS{PacketP8::PS, bitField(4, 31)};
constexpr PacketField KILLS_PIXELS{PacketP8::PS, bitField(5, 22)};
constexpr PacketField COMPUTES_DEPTH{PacketP8::PS, bitField(5, 21)};
constexpr PacketField USES_SOURCE_DEPTH{PacketP8::PS, bitField(5, 20)};
constexpr PacketField DISPATCH_ENABLE{PacketP8::PS, bitField(5, 19)};
constexpr PacketField EARLY_DEPTH_TEST{PacketP8::PS, bitField(5, 18)};
constexpr PacketField LINE_END_CAP_WIDTH{PacketP8::PS, {5, 17, 16}};
constexpr PacketField LINE_AA_WIDTH{PacketP8::PS, {5, 15, 14}};
constexpr PacketField POLYGON_STIPPLE{PacketP8::PS, bitField(5, 13)};
constexpr PacketField LINE_STIPPLE{PacketP8::PS, bitField(5, 11)};
constexpr PacketField USES_SOURCE_W{PacketP8::PS, bitField(5, 8)};
constexpr PacketField DISPATCH_32{PacketP8::PS, bitField(5, 2)};
constexpr PacketField DISPATCH_16{PacketP8::PS, bitField(5, 1)};
constexpr PacketField DISPATCH_8{PacketP8::PS, bitField(5, 0)};
constexpr PacketField ATTRIBUTE_COUNT{PacketP8::PS, {6, 25, 20}};
constexpr std::array<PacketField, 2> UNIT_MODES{{{PacketP8::PS, {6, 19, 18}}, {PacketP8::PS, {6, 17, 16}}}};
constexpr PacketField BARYCENTRIC_MODES{PacketP8::PS, {6, 15, 10}};
constexpr PacketField LINEAR_BARYCENTRIC_MODES{PacketP8::PS, {6, 15, 13}};  // those of them without perspective
constexpr PacketField MULTISAMPLE_MODE{PacketP8::PS, {6, 2, 1}};
constexpr PacketField MULTISAMPLED_TARGET{PacketP8::PS, bitField(6, 0)};
}  // namespace ps

namespace multisample {
constexpr PacketField COUNT{PacketP8::MULTISAMPLE, {1, 3, 1}};     // its logarithm
constexpr PacketField OFFSETS{PacketP8::MULTISAMPLE, {2, 31, 0}};  // two for each sample, in sixteenths of a pixel
constexpr PacketField MASK{PacketP8::SAMPLE_MASK, {1, 3, 0}};
}  // namespace multisample

// A stage's share of the URB. The size is stored less one.
struct UrbAllocation {
  PacketField entryCount;
  PacketField entrySize;
};
constexpr UrbAllocation VS_URB{{PacketP8::URB, {1, 15, 0}}, {PacketP8::URB, {1, 31, 16}}};
constexpr UrbAllocation GS_URB{{PacketP8::URB, {2, 9, 0}}, {PacketP8::URB, {2, 12, 10}}};

}  // namespace p8
}  // namespace norl3d
