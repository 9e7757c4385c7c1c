/*
 * Records which constant-buffer channels sit in which register channels, and turns a read of such
 * a value into a register and a swizzle. assign fills the entries and find searches them, so a
 * value can be found only once it has been assigned.
 */
#include "norl3d/tokens/component_map.h"

namespace norl3d {

Status ComponentMap::assign(const ConstantValue& value, u32 firstSourceChannel, u32 index, u32 firstChannel,
                            u32 count) {
  // Added in 64 bits, so that a huge count cannot wrap around and pass. A refused call changes
  // nothing.
  if (index >= PUSHED_CONSTANT_COUNT || u64{firstChannel} + count > CHANNEL_COUNT) return STATUS_INVALID;

  usedRegisters_ |= 1u << index;
  auto& entries = registers_[index];
  for (u32 k = 0; k < count; ++k) entries[firstChannel + k] = {count - k, value, firstSourceChannel + k};

  // Right to left, as each run builds on its neighbour's. Channels written earlier are corrected
  // too: if x and y hold source x and y, adding source z and w gives runs of 4, 3, 2, 1.
  for (u32 channel = CHANNEL_W; channel-- > 0;) {
    Entry& entry = entries[channel];
    const Entry& next = entries[channel + 1];
    if (entry.runLength == 0) continue;
    const bool continues =
        next.runLength != 0 && next.value == entry.value && next.sourceChannel == entry.sourceChannel + 1;
    entry.runLength = continues ? next.runLength + 1 : 1;
  }
  return STATUS_OK;
}

std::optional<ComponentMap::Location> ComponentMap::find(const ConstantValue& value, Swizzle swizzle) const {
  struct Place {
    u32 index;
    u32 channel;
  };
  std::array<std::optional<Place>, CHANNEL_COUNT> placeOfSourceChannel;
  for (u32 index = 0; index < PUSHED_CONSTANT_COUNT; ++index) {
    if (!isRegisterUsed(index)) continue;
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      const Entry& entry = registers_[index][channel];
      if (entry.runLength != 0 && entry.value == value && entry.sourceChannel < CHANNEL_COUNT) {
        placeOfSourceChannel[entry.sourceChannel] = Place{index, channel};
      }
    }
  }

  // With source x and y in channels z and w of one register, a read of xyxy becomes zwzw. A single
  // channel that is absent or in another register fails the whole read.
  const auto& first = placeOfSourceChannel[swizzle[CHANNEL_X]];
  std::array<u32, CHANNEL_COUNT> channels{};
  for (u32 position = 0; position < CHANNEL_COUNT; ++position) {
    const auto& place = placeOfSourceChannel[swizzle[position]];
    if (!first || !place || place->index != first->index) return std::nullopt;
    channels[position] = place->channel;
  }
  return Location{first->index, {channels[CHANNEL_X], channels[CHANNEL_Y], channels[CHANNEL_Z], channels[CHANNEL_W]}};
}

}  // namespace norl3d
