// The shadows of platform 2, its pointers into the heap, and emission.

#include "norl3d/device/context/p2/render_context_p2.h"

#include <algorithm>

#include "norl3d/device/command_packet_writer.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/state/p2/state_object_manager_p2.h"

namespace norl3d {
namespace {

using p2::LAYOUT;

// A run of packets that share a header. It has one bit for each that follows, and counts their dwords less one.
struct SharedHeader {
  p2::Packet header;
  p2::Packet last;
  // Where the header has the bit of its first member: S0 has bit 4, STATIC_STATE bit 8.
  u32 firstBit;

  constexpr p2::Packets members() const { return packetsFrom(header, last) & ~bitOf(header); }
};
constexpr SharedHeader IMMEDIATE{p2::Packet::IMMEDIATE_HEADER, p2::Packet::S7, 4};
constexpr SharedHeader INDIRECT{p2::Packet::INDIRECT_HEADER, p2::Packet::FRAGMENT_CONSTANTS, 8};

// Never dirty themselves: they are sent for the sake of others.
constexpr p2::Packets COMPANIONS = bitOf(p2::Packet::FLUSH) | bitOf(IMMEDIATE.header) | bitOf(INDIRECT.header);

template <typename Visit>
void forEachPacket(p2::Packets packets, Visit visit) {
  // Emission needs the lowest bit first, so that a header goes out ahead of its members.
  for (u32 bit : SetBits(packets)) visit(static_cast<p2::Packet>(bit));
}

std::span<u32> wordsOf(HwStateShadowP2& shadow, p2::Packet packet) {
  return std::span(shadow.words).subspan(LAYOUT.start(packet), LAYOUT.dwords(packet));
}

u32 dwordsOf(p2::Packets packets) {
  u32 dwords = 0;
  forEachPacket(packets, [&](p2::Packet packet) { dwords += LAYOUT.dwords(packet); });
  return dwords;
}

// The chip must finish rendering before a buffer or the rectangle moves, and a new colour buffer resets the rectangle.
p2::Packets withCompanions(p2::Packets packets) {
  using enum p2::Packet;
  // Companions are worked out anew, so that none is sent without a packet that needs it.
  // COLOR_BUFFER and S2 become FLUSH, COLOR_BUFFER, DRAWING_RECTANGLE, IMMEDIATE_HEADER and S2.
  packets &= ~COMPANIONS;
  if (packets & bitOf(COLOR_BUFFER)) packets |= bitOf(DRAWING_RECTANGLE);
  if (packets & packetsFrom(COLOR_BUFFER, DRAWING_RECTANGLE)) packets |= bitOf(FLUSH);
  for (const SharedHeader& run : {IMMEDIATE, INDIRECT}) {
    if (packets & run.members()) packets |= bitOf(run.header);
  }
  return packets;
}

// At least one member of the run has to be in `packets`, or the count less one would wrap. For S2
// and S6, bits 2 and 6 move up by 4 to give 0x440, and two dwords count as 1: 0x7D040000 becomes
// 0x7D040441.
u32 headerFor(const SharedHeader& run, p2::Packets packets) {
  const p2::Packets sent = packets & run.members();
  const auto bits = static_cast<u32>(sent >> (valueOf(run.header) + 1));
  return LAYOUT.defaults[LAYOUT.start(run.header)] | bits << run.firstBit | (dwordsOf(sent) - 1);
}

}  // namespace

void RenderContextP2::initStateShadow(HwStateShadowP2& shadow) const {
  // Agrees with the template, whose default S4 has the three FLAT_COLOR_BITS set.
  shadow.api.colorShadeMode = InterpolationMode::FLAT;
  shadow.api.texCoordShadeMode = InterpolationMode::PERSPECTIVE;
}

Status RenderContextP2::createComponents() { return createObject<StateObjectManagerP2>(stateManager_, *this); }

// The cast relies on createComponents, which makes the manager of this type.
StateObjectManagerP2& RenderContextP2::manager() const { return static_cast<StateObjectManagerP2&>(*stateManager_); }

void RenderContextP2::invalidateAllState() {
  shadow().validateGroups = ValidateGroup::ALL;
  shadow().dirtyPackets = p2::ALL_PACKETS & ~COMPANIONS;
  RenderContext::invalidateAllState();
}

void RenderContextP2::resetPacket(p2::Packet packet) {
  std::copy_n(LAYOUT.defaults.begin() + LAYOUT.start(packet), LAYOUT.dwords(packet), wordsOf(shadow(), packet).begin());
  shadow().dirtyPackets |= bitOf(packet);
}

// The dynamic state has no length: the chip is given the dword before its end.
void RenderContextP2::setIndirectPointer(p2::Packet packet, const IndirectState& state) {
  resetPacket(packet);
  // Comes before the return, so that a pointer to no state carries the flag too, while the reset
  // leaves its VALID clear.
  setField(in(packet, p2::pointer::FORCE_LOAD), state.forceLoad);
  if (state.bytes == 0) return;
  const bool isDynamic = packet == p2::Packet::DYNAMIC_STATE;
  setField(in(packet, p2::pointer::VALID), true);
  setField(in(packet, p2::pointer::OFFSET), state.offset / sizeof(u32) - (isDynamic ? 1 : 0));
  if (!isDynamic) setField(in(packet, p2::pointer::LENGTH), state.bytes / sizeof(u32) - 1);
}

void RenderContextP2::setHeapBaseRegister(u32 address) {
  constexpr u32 ALWAYS_SET = 0xE0000001, ALWAYS_CLEAR = 0x2;
  // The top three bits and the lowest two are fixed, whatever the address holds there: 0x00012000
  // becomes 0xE0012001.
  setField(p2::wordIn(p2::Packet::HEAP_BASE, 2), (address & ~ALWAYS_CLEAR) | ALWAYS_SET);
}

void RenderContextP2::pruneUnchangedState() {
  p2::Packets& dirty = shadow().dirtyPackets;
  // The set is passed by value, so clearing bits in `dirty` does not disturb the walk.
  forEachPacket(dirty, [&](p2::Packet packet) {
    if (std::ranges::equal(wordsOf(shadow(), packet), wordsOf(emittedShadow(), packet))) dirty &= ~bitOf(packet);
  });
  // In a new heap, the same offset names other state.
  if (dirty & bitOf(p2::Packet::HEAP_BASE)) dirty |= INDIRECT.members();
}

// Counts the same set that emitDirtyState writes, companions included. COLOR_BUFFER and S2 come to
// 1 + 3 + 5 + 1 + 1 = 11 dwords, or 44 bytes.
u32 RenderContextP2::getDirtyStateSize() const { return dwordsOf(withCompanions(shadow().dirtyPackets)) * sizeof(u32); }

bool RenderContextP2::emitDirtyState(u8*& cursor) {
  if (!cursor || !hasPendingState()) return false;
  write(cursor, withCompanions(shadow().dirtyPackets));
  return true;
}

bool RenderContextP2::emitAllState(u8*& cursor) {
  if (!cursor) return false;
  write(cursor, p2::ALL_PACKETS);
  return true;
}

void RenderContextP2::write(u8*& cursor, p2::Packets packets) {
  forEachPacket(packets, [&](p2::Packet packet) {
    if (packet == IMMEDIATE.header || packet == INDIRECT.header) {
      // Built for this emission from the packets in it, so neither shadow's copy of the header is
      // read or updated.
      const u32 header = headerFor(packet == IMMEDIATE.header ? IMMEDIATE : INDIRECT, packets);
      return writeWords(cursor, {&header, 1});
    }
    writeWords(cursor, wordsOf(shadow(), packet));
    std::ranges::copy(wordsOf(shadow(), packet), wordsOf(emittedShadow(), packet).begin());
  });
  shadow().dirtyPackets = 0;
}

}  // namespace norl3d
