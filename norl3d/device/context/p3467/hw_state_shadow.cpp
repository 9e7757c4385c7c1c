/*
 * Builds the packet images and unit words that a context starts from, by platform.
 * initShadowHardwareImage runs the steps in a fixed order: initAddressedPackets changes vertex
 * buffer entries that initPackets wrote, and applyErrata sets single bits in words that initUnits
 * assigns whole. Last, the packets that packetsOf names for the platform are marked dirty, so that
 * emission considers each of them.
 */
#include "norl3d/device/context/p3467/hw_state_shadow.h"

#include <bit>

namespace norl3d {
namespace {

// A packet's header holds its length in dwords, less two, in the low byte.
void initPackets(PacketImages& packets, PlatformId platform) {
  const bool p3 = platform == PlatformId::P3;
  const bool p7 = platform == PlatformId::P7;
  constexpr u32 ONE = std::bit_cast<u32>(1.0f);

  packets.flush = {0x02000000 | packet::FLUSH_KEEPS_RENDER_CACHE.mask()};
  packets.pipelineSelect = {p3 ? 0x61040000u : 0x69040000u};
  packets.constantUrb = {0x60010000};
  packets.systemInstruction = {0x61020000};
  for (u32 key = 0; key < CHROMA_KEY_COUNT; ++key)
    packets.chromaKeys[key] = {0x79040002, packet::CHROMA_KEY_INDEX.encode(key)};
  packets.constantColor = {0x79010003, ONE, ONE, ONE, ONE};
  packets.drawingRectangle = {0x79000002, 0, 0x1FFF1FFF, 0};
  packets.depthOffsetClamp = {0x79090000};
  packets.lineStipple = {0x79080001};
  packets.polygonStippleOffset = {0x79060000};
  packets.polygonStipplePattern = {0x7907001F};
  packets.palette = {0x7902000F};
  for (u32 stream = 0; stream < MAX_VERTEX_STREAMS; ++stream) {
    // Each entry carries its own stream number, which lets emission send only the dirty ones.
    packets.vertexBuffers[stream] = {vertex_buffer::STREAM.encode(stream), 0, vertex_buffer::LIMIT.encode(1), 0};
  }
  packets.statistics = {p3 ? 0x780B0000u : 0x680B0000u};
  packets.pipelinedPointers = {0x78000005};
  packets.urbFence = {0x60003F01, 0x0C020040, p7 ? 0x20000200u : 0x100000FCu};
  // Platform 3 has none of the packets below; packetsOf ends its set at CONSTANT_BUFFER to match.
  if (p3) return;

  packets.antialiasParameters = {0x790A0001};
  // Only platform 4 gets values here. The others keep the header, followed by zeros.
  if (platform == PlatformId::P4) packets.antialiasParameters = {0x790A0001, 0x0057008D, 0x0000008D};
  for (u32 target = 0; target < MAX_STREAM_OUTPUT_TARGETS; ++target) {
    // The low byte makes the packet four dwords long on platform 7 and three on the others, where
    // the last dword of the image lies past the packet and stays zero.
    packets.streamIndices[target] = {p7 ? 0x790B0002u : 0x790B0001u, packet::STREAM_INDEX_TARGET.encode(target), 0,
                                     p7 ? packet::STREAM_INDEX_LIMIT.mask() : 0};
  }
  if (!p7) return;

  packets.separateStencil = {0x790E0001};
  packets.depthSummary = {0x790F0001};
  packets.depthClearValue = {0x79100000};
  packets.filterParameters = {0x79110000, packet::FILTER_WIDTH.encode(1) | packet::FILTER_HEIGHT.encode(1)};
}

// Where this is not called, the headers stay zero. Emission recognises that through hasHeader and
// writes zeros in place of the packet.
void initAddressedPackets(PacketImages& packets, PlatformId platform) {
  constexpr u32 MODIFY = 1;  // makes the chip take the base or bound in the same dword
  packets.stateBase = {0x61010004, MODIFY, MODIFY, MODIFY, MODIFY, MODIFY};
  packets.depthBuffer = {0x79050004, 0xE4000000};
  packets.indexBuffer = {0x780A0001};
  packets.bindingTablePointers = {0x78010004};
  packets.constantBuffer = {0x60020000};

  if (platform == PlatformId::P3) packets.depthBuffer = {0x79050003, 0xE6000000};
  if (platform == PlatformId::P7) {
    // Two dwords longer than the general form: a low byte of 6 means eight dwords, the header and
    // seven to modify, against six with a low byte of 4.
    packets.stateBase = {0x61010006, MODIFY, MODIFY, MODIFY, MODIFY, MODIFY, MODIFY, MODIFY};
    // Replaces the limit of 1 from initPackets, so it has to run after it.
    for (VertexBufferEntry& entry : packets.vertexBuffers) vertex_buffer::LIMIT.set(entry, 0);
  }
}

// Each assignment replaces all words of a unit, and those not listed become zero. The VS unit is
// not assigned, so it keeps the contents it came with.
void initUnits(PerUnit<UnitWords>& units, PlatformId platform) {
  constexpr u32 SINGLE_FLOW = unit::SINGLE_PROGRAM_FLOW.mask();
  const bool p7 = platform == PlatformId::P7;
  units[HwUnit::GS] = {0, SINGLE_FLOW, 0, 0, 0, 0, gs::REORDER_ENABLE.encode(!p7)};
  units[HwUnit::CLIP] = {
      0, SINGLE_FLOW, 0, 0, 0, 0x20FF0000 | clip::MODE.encode(p7 ? clip::MODE_KERNEL_CLIP_P7 : clip::MODE_NORMAL)};
  units[HwUnit::SF] = {0, 0, 0, 0, 0, sf::FRONT_WINDING.encode(Winding::COUNTER_CLOCKWISE), 0x20111000, 0x4C001808};
  units[HwUnit::PS] = {0, 0, 0, 0, 0, platform == PlatformId::P3 ? 0x00880000u : 0x01880000u};
  // Colour blends as (zero, one) and alpha as (one, zero) until a setter writes the factors.
  constexpr u32 ALPHA_FACTORS = cc::ALPHA_SOURCE_FACTOR.encode(hardwareCode(BlendFactor::ONE)) |
                                cc::ALPHA_DEST_FACTOR.encode(hardwareCode(BlendFactor::ZERO));
  constexpr u32 COLOR_FACTORS = cc::SOURCE_FACTOR.encode(hardwareCode(BlendFactor::ZERO)) |
                                cc::DEST_FACTOR.encode(hardwareCode(BlendFactor::ONE));
  units[HwUnit::COLOR_CALC] = {
      0, 0, cc::DEPTH_FUNCTION.encode(CompareFunction::NEVER), 0, 0, ALPHA_FACTORS, COLOR_FACTORS};
}

// Changes single fields and leaves the rest of each word alone. Platforms 4 and 7 need nothing
// here.
void applyErrata(PerUnit<UnitWords>& units, PlatformId platform, const FeatureWords& features) {
  if (platform == PlatformId::P3) {
    vs::VERTEX_CACHE_DISABLE.set(units[HwUnit::VS], features.has(Feature::DISABLE_VERTEX_CACHE));
    unit::SINGLE_PROGRAM_FLOW.set(units[HwUnit::VS], features.has(Feature::VS_SINGLE_PROGRAM_FLOW));
    clip::NEGATIVE_W_TEST.set(units[HwUnit::CLIP],
                              features.clipKernelComputesOutcodes() || features.has(Feature::NO_XY_CLIP_FOR_STRIPS));
  } else if (platform == PlatformId::P6) {
    vs::VERTEX_CACHE_DISABLE.set(units[HwUnit::VS], features.has(Feature::REDUCED_THREADS));
  }
}

}  // namespace

// The sequence fence is left out: it has no image, and emission decides when it is due.
Packets packetsOf(PlatformId platform) {
  // Names the highest packet of the platform. On platforms 4 and 6 that is the stream index of the
  // last target.
  const Packet last = platform == PlatformId::P3   ? Packet::CONSTANT_BUFFER
                      : platform == PlatformId::P7 ? Packet::FILTER_PARAMETERS
                                                   : nthPacket(Packet::STREAM_INDEX, MAX_STREAM_OUTPUT_TARGETS - 1);
  // A packet is a single bit, so doubling it and taking one away gives that bit and all below it:
  // bit 3, 0x8, becomes 0xF. This needs the enumerators to stay ordered by the platform that
  // introduces them.
  Packets packets = Packets::fromBits(valueOf(last) * 2 - 1);
  packets.clear(Packet::SEQUENCE_FENCE);
  return packets;
}

void initShadowHardwareImage(HwStateShadow& shadow, PlatformId platform, const FeatureWords& features, bool addressed) {
  initPackets(shadow.packets, platform);
  if (addressed) initAddressedPackets(shadow.packets, platform);
  initUnits(shadow.units, platform);
  applyErrata(shadow.units, platform, features);
  // Assigns the set instead of adding to it, so marks from before are lost.
  shadow.dirtyPackets = packetsOf(platform);
}

}  // namespace norl3d
