/*
 * Lays out the state packets in one array of 91 dwords and names the bit fields within it. The
 * order of the Packet enum fixes the order in the array, and a table built at compile time records
 * where each packet starts, its default words and the owner of each dword. The field constants add
 * a packet's start to a position inside the packet, so their users address the whole array without
 * offsets of their own. A set of packets is a 64-bit mask with the enum value as the bit number.
 * Moving a packet in the enum therefore means moving its entry in the table too.
 */
#pragma once

#include <array>
#include <initializer_list>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/bit_field.h"

// The state packets of platform 2. A shadow keeps all of them end to end, as a full emission sends them.
namespace norl3d::p2 {

// What is sent, or left out, as a whole. In the order of emission.
enum class Packet : u8 {
  FLUSH,
  COLOR_BUFFER,
  DEPTH_BUFFER,
  DRAWING_RECTANGLE,
  DEST_FORMAT,
  ANTIALIASING,
  BACK_STENCIL_MASKS,
  BACK_STENCIL,
  CHROMA_KEY_0,
  CHROMA_KEY_1,
  CHROMA_KEY_2,
  CHROMA_KEY_3,
  FIXED_A,  // the chip needs these four, but nothing ever changes them
  BLEND_COLOR,
  CONSTANT_COLOR0,
  CONSTANT_COLOR1,
  REPLACEMENT_DEPTH,
  DEPTH_BIAS_SCALE,
  FIXED_B,
  FOG_COLOR,
  FOG,
  ALPHA_BLEND,
  STENCIL_MASKS,
  FIXED_C,
  FIXED_D,
  STIPPLE,
  SCISSOR_ENABLE,
  SCISSOR_RECTANGLE,
  COORD_SETS,

  // The immediate words share a header, which tells which of them follow.
  IMMEDIATE_HEADER,
  // The header's bits follow this order, so these have to stay consecutive and directly behind it.
  S0,
  S1,
  S2,
  S3,
  S4,
  S5,
  S6,
  S7,

  HEAP_BASE,

  // So do the pointers into the heap.
  INDIRECT_HEADER,
  STATIC_STATE,
  DYNAMIC_STATE,
  SAMPLER_STATES,
  TEXTURE_STATES,
  FRAGMENT_PROGRAM,
  FRAGMENT_CONSTANTS,
};
constexpr u32 PACKET_COUNT = valueOf(Packet::FRAGMENT_CONSTANTS) + 1;

// A set of packets, with one bit for each.
using Packets = u64;
// The 46 packets fit into 64 bits. The 1 is widened before the shift, which the values from 32 on
// need.
constexpr Packets bitOf(Packet packet) { return Packets{1} << valueOf(packet); }
// Both ends are included, and `first` must not come after `last`. COLOR_BUFFER to
// DRAWING_RECTANGLE are the values 1 to 3: (8 << 1) - 2 = 14, which is bits 1, 2 and 3.
constexpr Packets packetsFrom(Packet first, Packet last) { return (bitOf(last) << 1) - bitOf(first); }
constexpr Packets ALL_PACKETS = packetsFrom(Packet::FLUSH, Packet::FRAGMENT_CONSTANTS);

constexpr u32 TEMPLATE_DWORDS = 91;
using PacketTemplate = std::array<u32, TEMPLATE_DWORDS>;

struct TemplateLayout {
  PacketTemplate defaults{};
  // One entry more than there are packets, so that the length of the last one is a difference too.
  // An offset has eight bits, which is enough for a template of up to 255 dwords.
  std::array<u8, PACKET_COUNT + 1> starts{};
  // The reverse of `starts`: leads from a dword of the template, which is what a field knows, back
  // to the packet that it lies in.
  std::array<Packet, TEMPLATE_DWORDS> owners{};

  constexpr u32 start(Packet packet) const { return starts[valueOf(packet)]; }
  constexpr u32 dwords(Packet packet) const { return starts[valueOf(packet) + 1] - start(packet); }
};

inline constexpr TemplateLayout LAYOUT = [] {
  TemplateLayout layout;
  const auto place = [&](Packet packet, std::initializer_list<u32> words) {
    // Each call begins where the one before it ended, so the calls below have to follow the enum
    // without a gap. FLUSH takes dword 0, COLOR_BUFFER then starts at 1 and DEPTH_BUFFER at 4.
    u8 at = layout.starts[valueOf(packet)];
    for (u32 word : words) {
      layout.defaults[at] = word;
      layout.owners[at++] = packet;
    }
    layout.starts[valueOf(packet) + 1] = at;
  };
  using enum Packet;
  place(FLUSH, {0x02000000});
  place(COLOR_BUFFER, {0x7D8E0001, 0x03000000, 0});
  place(DEPTH_BUFFER, {0x7D8E0001, 0x07000000, 0});
  place(DRAWING_RECTANGLE, {0x7D800003, 0, 0, 0x02000200, 0});
  place(DEST_FORMAT, {0x7D850000, 0x10880300});
  place(ANTIALIASING, {0x66010100});
  place(BACK_STENCIL_MASKS, {0x6903FFFF});
  place(BACK_STENCIL, {0x6880424A});
  // The four differ in the top two bits of the second word, which hold the number of the key: key
  // 2 has 2 << 30 = 0x80000000. The fields LOW and HIGH lie in the words after it.
  place(CHROMA_KEY_0, {0x7D860002, 0x00000000, 0, 0});
  place(CHROMA_KEY_1, {0x7D860002, 0x40000000, 0, 0});
  place(CHROMA_KEY_2, {0x7D860002, 0x80000000, 0, 0});
  place(CHROMA_KEY_3, {0x7D860002, 0xC0000000, 0, 0});
  place(FIXED_A, {0x7D9C0005, 0x00010007, 0, 0, 0, 0, 0});
  place(BLEND_COLOR, {0x7D880000, 0});
  place(CONSTANT_COLOR0, {0x7D990000, 0xFFFFFFFF});
  place(CONSTANT_COLOR1, {0x7D9A0000, 0});
  place(REPLACEMENT_DEPTH, {0x7D980000, 0});
  place(DEPTH_BIAS_SCALE, {0x7D970000, 0x3F800000});
  place(FIXED_B, {0x7C880002});
  place(FOG_COLOR, {0x75000000});
  place(FOG, {0x7D890002, 0x89800000, 0, 0});
  place(ALPHA_BLEND, {0x6BA008A1});
  place(STENCIL_MASKS, {0x6DB3FFFF});
  place(FIXED_C, {0x6C000000});
  place(FIXED_D, {0x670AA770});
  place(STIPPLE, {0x7D830000, 0x0000FFFF});
  place(SCISSOR_ENABLE, {0x7C800003});
  place(SCISSOR_RECTANGLE, {0x7D810001, 0, 0x07FF07FF});
  // Read through unitCoordSet, the default gives each unit the set of its own number: unit 1 has 1
  // << 3 = 0x8, unit 2 has 2 << 6 = 0x80, and so on up to unit 7.
  place(COORD_SETS, {0x76FAC688});
  // Stands here without the bits and the length that depend on what is sent; headerFor adds them
  // at emission. The same goes for INDIRECT_HEADER.
  place(IMMEDIATE_HEADER, {0x7D040000});
  place(S0, {1});
  place(S1, {0x02020000});
  place(S2, {0});
  place(S3, {0});
  place(S4, {0x0085A0C0});
  place(S5, {0x00000920});
  place(S6, {0x00000216});
  place(S7, {0});
  place(HEAP_BASE, {0x11000001, 0x00008500, 0});
  place(INDIRECT_HEADER, {0x7D074000});
  place(STATIC_STATE, {0, 0});
  // One dword, where the other pointers have two. pointer::LENGTH must not be used with it, since
  // dword 1 would be the first word of SAMPLER_STATES.
  place(DYNAMIC_STATE, {0});
  place(SAMPLER_STATES, {0, 0});
  place(TEXTURE_STATES, {0, 0});
  place(FRAGMENT_PROGRAM, {0, 0});
  place(FRAGMENT_CONSTANTS, {0, 0});
  return layout;
}();
// Fails if a packet changes its length without the count, or is left out above: the one after the
// gap would start at 0 again, and the sum would fall short.
static_assert(LAYOUT.starts.back() == TEMPLATE_DWORDS);

// A field of a packet as a field of the template.
constexpr Field in(Packet packet, Field field) { return field.shiftedBy(LAYOUT.start(packet)); }
constexpr Field in(Packet packet, u8 dword, u8 high, u8 low) { return in(packet, {dword, high, low}); }
constexpr Field bitIn(Packet packet, u8 dword, u8 bit) { return in(packet, bitField(dword, bit)); }
constexpr Field wordIn(Packet packet, u8 dword) { return in(packet, dword, 31, 0); }

// The two buffer packets are alike, and so are the chroma keys and the pointers: these fields count from a packet's
// start.
namespace buffer {
constexpr Field TILING{1, 23, 21};
constexpr Field PITCH{1, 13, 2};    // in dwords
// Counting in dwords from bit 2 up leaves a byte address in its place: 0x1000 is 0x400 dwords, and
// the word reads 0x1000 again.
constexpr Field ADDRESS{2, 31, 2};  // the same
}  // namespace buffer
namespace chroma_key {
constexpr Field LOW{2, 31, 0};
constexpr Field HIGH{3, 31, 0};
}  // namespace chroma_key
namespace pointer {
constexpr Field OFFSET{0, 31, 2};  // in dwords
constexpr Field FORCE_LOAD = bitField(0, 1);
constexpr Field VALID = bitField(0, 0);
// Nine bits, so 1 to 512 dwords; 16 are stored as 15. Zero dwords cannot be expressed, which is
// what leaving VALID clear is for.
constexpr Field LENGTH{1, 8, 0};  // in dwords, less one
}  // namespace pointer

constexpr Field DEPTH_IGNORES_ORIGIN = bitIn(Packet::DRAWING_RECTANGLE, 1, 30);
constexpr Field DITHER_OFFSET_X = in(Packet::DRAWING_RECTANGLE, 1, 27, 26);
constexpr Field DITHER_OFFSET_Y = in(Packet::DRAWING_RECTANGLE, 1, 25, 24);
constexpr Field DRAWING_MIN = wordIn(Packet::DRAWING_RECTANGLE, 2);
constexpr Field DRAWING_MAX = wordIn(Packet::DRAWING_RECTANGLE, 3);
constexpr Field DRAWING_ORIGIN = wordIn(Packet::DRAWING_RECTANGLE, 4);

constexpr Field EARLY_DEPTH_TEST = bitIn(Packet::DEST_FORMAT, 1, 31);
constexpr Field COLOR_IS_SRGB = bitIn(Packet::DEST_FORMAT, 1, 25);
constexpr Field COLOR_PLANE = in(Packet::DEST_FORMAT, 1, 14, 12);
constexpr Field COLOR_FORMAT = in(Packet::DEST_FORMAT, 1, 11, 8);
constexpr Field DEPTH_FORMAT = in(Packet::DEST_FORMAT, 1, 3, 2);
constexpr Field COLOR_SKIPS_LINES = bitIn(Packet::DEST_FORMAT, 1, 1);
constexpr Field COLOR_STARTS_ON_ODD_LINE = bitIn(Packet::DEST_FORMAT, 1, 0);

constexpr Field LINE_END_CAP_AA_REGION = in(Packet::ANTIALIASING, 0, 15, 14);
constexpr Field LINE_AA_REGION = in(Packet::ANTIALIASING, 0, 7, 6);

constexpr Field BACK_STENCIL_TEST_MASK = in(Packet::BACK_STENCIL_MASKS, 0, 15, 8);
constexpr Field BACK_STENCIL_WRITE_MASK = in(Packet::BACK_STENCIL_MASKS, 0, 7, 0);
constexpr Field BACK_STENCIL_REFERENCE = in(Packet::BACK_STENCIL, 0, 22, 15);
constexpr Field BACK_STENCIL_FUNCTION = in(Packet::BACK_STENCIL, 0, 13, 11);
// The default 0x6880424A holds 2 in the three operation fields, and so does 0x920 in those of S5,
// so both faces start with the same operations.
constexpr Field BACK_STENCIL_FAIL_OP = in(Packet::BACK_STENCIL, 0, 10, 8);
constexpr Field BACK_STENCIL_DEPTH_FAIL_OP = in(Packet::BACK_STENCIL, 0, 7, 5);
constexpr Field BACK_STENCIL_DEPTH_PASS_OP = in(Packet::BACK_STENCIL, 0, 4, 2);
constexpr Field TWO_SIDED_STENCIL = bitIn(Packet::BACK_STENCIL, 0, 0);

constexpr Field FOG_COLOR = in(Packet::FOG_COLOR, 0, 23, 0);
constexpr Field FOG_MODE = in(Packet::FOG, 1, 29, 28);
constexpr Field FOG_FROM_W = bitIn(Packet::FOG, 1, 25);  // also makes the last two words floats
constexpr Field FOG_OFFSET = in(Packet::FOG, 1, 19, 4);
constexpr Field FOG_SCALE = wordIn(Packet::FOG, 2);
constexpr Field FOG_DENSITY = wordIn(Packet::FOG, 3);

constexpr Field SEPARATE_ALPHA_BLEND = bitIn(Packet::ALPHA_BLEND, 0, 22);
constexpr Field ALPHA_BLEND_FUNCTION = in(Packet::ALPHA_BLEND, 0, 18, 16);
// The defaults agree with the colour factors: source 2 and destination 1, here from 0x6BA008A1 and
// in S6 from 0x216.
constexpr Field ALPHA_SOURCE_FACTOR = in(Packet::ALPHA_BLEND, 0, 9, 6);
constexpr Field ALPHA_DEST_FACTOR = in(Packet::ALPHA_BLEND, 0, 3, 0);

constexpr Field LOGIC_OP = in(Packet::STENCIL_MASKS, 0, 21, 18);
constexpr Field STENCIL_TEST_MASK = in(Packet::STENCIL_MASKS, 0, 15, 8);
constexpr Field STENCIL_WRITE_MASK = in(Packet::STENCIL_MASKS, 0, 7, 0);

constexpr Field STIPPLE_ENABLE = bitIn(Packet::STIPPLE, 1, 16);
constexpr Field STIPPLE_PATTERN = in(Packet::STIPPLE, 1, 15, 0);

constexpr Field SCISSOR_ENABLE = bitIn(Packet::SCISSOR_ENABLE, 0, 0);
constexpr Field SCISSOR_MIN = wordIn(Packet::SCISSOR_RECTANGLE, 1);
constexpr Field SCISSOR_MAX = wordIn(Packet::SCISSOR_RECTANGLE, 2);

constexpr Field VERTEX_ADDRESS = in(Packet::S0, 0, 27, 2);  // these three in dwords
constexpr Field VERTEX_SIZE = in(Packet::S1, 0, 29, 24);
constexpr Field VERTEX_PITCH = in(Packet::S1, 0, 21, 16);
constexpr Field VERTEX_LIMIT = in(Packet::S1, 0, 15, 0);

// One for each texture unit or coordinate set: `first`, moved up by that many times `stride` bits.
constexpr Field nth(Field first, u32 index, u32 stride) {
  // Moves both ends within the same dword, so the last index has to fit into 32 bits. With a
  // stride of 4, set 7 takes bits 31 to 28 and there is no room for an eighth after it; with a
  // stride of 3, unit 2 takes bits 8 to 6.
  return {first.dword, static_cast<u8>(first.high + index * stride), static_cast<u8>(first.low + index * stride)};
}
constexpr Field unitCoordSet(u32 unit) { return nth(in(Packet::COORD_SETS, 0, 2, 0), unit, 3); }
constexpr Field coordFormat(u32 set) { return nth(in(Packet::S2, 0, 3, 0), set, 4); }
constexpr Field coordWrap(u32 set) { return nth(in(Packet::S3, 0, 3, 1), set, 4); }  // x highest
// Shares a group of four bits with coordWrap: for set 1 this is bit 4, and the wrap bits are 7 to
// 5.
constexpr Field coordIsLinear(u32 set) { return nth(bitIn(Packet::S3, 0, 0), set, 4); }

constexpr Field POINT_SIZE = in(Packet::S4, 0, 31, 23);
constexpr Field LINE_WIDTH = in(Packet::S4, 0, 22, 19);
// Bit 17, between them, belongs to the fog, so the three are written one by one. The default
// 0x0085A0C0 sets them and leaves FLAT_FOG clear.
constexpr Field FLAT_COLOR_BITS[] = {bitIn(Packet::S4, 0, 18), bitIn(Packet::S4, 0, 16), bitIn(Packet::S4, 0, 15)};
constexpr Field FLAT_FOG = bitIn(Packet::S4, 0, 17);
constexpr Field CULL_MODE = in(Packet::S4, 0, 14, 13);
constexpr Field HAS_POINT_SIZE = bitIn(Packet::S4, 0, 12);
constexpr Field HAS_SECONDARY_COLOR = bitIn(Packet::S4, 0, 11);
constexpr Field HAS_COLOR = bitIn(Packet::S4, 0, 10);
constexpr Field HAS_POSITION_EXTRA = bitIn(Packet::S4, 0, 9);
constexpr Field POSITION_FORMAT = in(Packet::S4, 0, 8, 6);
constexpr Field USES_CONSTANT_COLOR0 = bitIn(Packet::S4, 0, 5);
constexpr Field USES_CONSTANT_COLOR1 = bitIn(Packet::S4, 0, 4);
constexpr Field HAS_FOG = bitIn(Packet::S4, 0, 2);
constexpr Field POINT_SPRITES = bitIn(Packet::S4, 0, 1);
constexpr Field LINE_ANTIALIAS = bitIn(Packet::S4, 0, 0);

constexpr Field KEEPS_ALPHA = bitIn(Packet::S5, 0, 31);
constexpr Field KEEPS_RED = bitIn(Packet::S5, 0, 30);
constexpr Field KEEPS_GREEN = bitIn(Packet::S5, 0, 29);
constexpr Field KEEPS_BLUE = bitIn(Packet::S5, 0, 28);
constexpr Field IGNORES_VERTEX_POINT_SIZE = bitIn(Packet::S5, 0, 27);
constexpr Field LINE_LAST_PIXEL = bitIn(Packet::S5, 0, 26);
constexpr Field DEPTH_BIAS_ENABLE = bitIn(Packet::S5, 0, 25);
constexpr Field FOG_ENABLE = bitIn(Packet::S5, 0, 24);
// Starts one bit higher than BACK_STENCIL_REFERENCE does in its word, and the function two bits
// higher: the words of the two faces cannot be copied into each other.
constexpr Field STENCIL_REFERENCE = in(Packet::S5, 0, 23, 16);
constexpr Field STENCIL_FUNCTION = in(Packet::S5, 0, 15, 13);
constexpr Field STENCIL_FAIL_OP = in(Packet::S5, 0, 12, 10);
constexpr Field STENCIL_DEPTH_FAIL_OP = in(Packet::S5, 0, 9, 7);
constexpr Field STENCIL_DEPTH_PASS_OP = in(Packet::S5, 0, 6, 4);
constexpr Field STENCIL_WRITE = bitIn(Packet::S5, 0, 3);
constexpr Field STENCIL_TEST = bitIn(Packet::S5, 0, 2);
constexpr Field DITHER = bitIn(Packet::S5, 0, 1);
constexpr Field LOGIC_OP_ENABLE = bitIn(Packet::S5, 0, 0);

constexpr Field ALPHA_TEST = bitIn(Packet::S6, 0, 31);
constexpr Field ALPHA_FUNCTION = in(Packet::S6, 0, 30, 28);
constexpr Field ALPHA_REFERENCE = in(Packet::S6, 0, 27, 20);
constexpr Field DEPTH_TEST = bitIn(Packet::S6, 0, 19);
constexpr Field DEPTH_FUNCTION = in(Packet::S6, 0, 18, 16);
constexpr Field BLEND_ENABLE = bitIn(Packet::S6, 0, 15);
constexpr Field BLEND_FUNCTION = in(Packet::S6, 0, 14, 12);
constexpr Field SOURCE_FACTOR = in(Packet::S6, 0, 11, 8);
constexpr Field DEST_FACTOR = in(Packet::S6, 0, 7, 4);
constexpr Field DEPTH_WRITE = bitIn(Packet::S6, 0, 3);
// Set in the default 0x216, which leaves the depth test, depth writes, blending and the alpha test
// off.
constexpr Field COLOR_WRITE = bitIn(Packet::S6, 0, 2);

constexpr Field DEPTH_BIAS_CONSTANT = wordIn(Packet::S7, 0);

}  // namespace norl3d::p2
