#pragma once

#include <array>
#include <optional>
#include <span>

#include "norl3d/core/kernel_keys.h"
#include "norl3d/core/swizzle.h"

namespace norl3d {

// One attribute of the setup kernel's output, and where its vertex values come from. A slot is half a register of a
// vertex's URB data.
struct SetupRecord {
  static constexpr u32 NO_PIXEL_INPUT = ~0u;
  static constexpr u32 NO_OUTPUT = ~0u;

  u32 slot = 0;
  u32 upstreamIndex = 0;
  u32 pixelInput = NO_PIXEL_INPUT;
  u32 semanticIndex = 0;
  std::optional<u32> backSlot = {};  // of the back-face colour, when lighting is two-sided and the vertices have one
  bool noSource = false;             // a constant stands in for the vertex values
  bool isColor0 = false;
  bool isColor1 = false;
  bool isBarycentric = false;
  bool isFogInput = false;
};

// What a setup key asks for, worked out before any code is written. The records come in the order in which the pixel
// kernel expects their planes: the position, the barycentric coordinates, the clip distances, the pixel inputs.
class SetupRecords {
 public:
  static constexpr u32 MAX_RECORDS = 32;
  static constexpr u32 SLOTS_PER_ROW = 2;

  explicit SetupRecords(const SfKernelKey& key);

  // The output holds all that is asked for.
  bool isValid() const { return count_ <= MAX_RECORDS; }
  // A stage may write no position, and then its vertices have no w either.
  bool hasPosition() const { return positionOutput_.has_value(); }

  std::span<const SetupRecord> records() const { return {records_.data(), count_}; }
  u32 vertexRows() const;
  bool readsConstantColors() const { return readsConstantColors_; }

  // These answer with an invalid entry where the record has none.
  const SfKernelKey::Output& outputOf(const SetupRecord& record) const { return output(record.upstreamIndex); }
  const SfKernelKey::Input& inputOf(const SetupRecord& record) const;

  // The channels of a slot that the provoking vertex gives the whole primitive.
  ChannelMask flatChannels(u32 slot) const { return flatChannels_[slot]; }
  bool isTwoSided(const SetupRecord& record) const;

  // The channels that are interpolated as value / w. Without a position, none.
  ChannelMask perspectiveChannels(const SetupRecord& record, bool isSecondOfPair) const;

 private:
  // Before the count is checked, every output can have a clip-distance record and every input one of its own.
  static constexpr u32 RECORD_CAPACITY = 2 + MAX_KEY_ATTRIBUTES + MAX_KEY_PIXEL_INPUTS;
  static constexpr u32 SLOT_CAPACITY = MAX_KEY_ATTRIBUTES + MAX_KEY_PIXEL_INPUTS;

  const SfKernelKey::Output& output(u32 index) const;
  u32 upstreamIndexOf(u32 pixelInput) const { return key_.inputRemapValid ? key_.inputRemap[pixelInput] : pixelInput; }
  InterpolationMode resolveInterpolationMode(const SfKernelKey::Input& input) const;
  ChannelMask flatChannelsOfOutput(u32 index) const;
  std::optional<u32> findSlot(DeclarationKind kind) const;

  void assignSlots();
  SetupRecord& addRecord(u32 upstreamIndex, u32 pixelInput = SetupRecord::NO_PIXEL_INPUT);
  void addLeadingRecords();
  void addPixelInputRecords();
  void markColorRecords();

  const SfKernelKey& key_;
  std::array<u32, MAX_KEY_ATTRIBUTES> urbSlot_{};
  std::array<ChannelMask, SLOT_CAPACITY> flatChannels_{};
  u32 vertexAttributeCount_ = 0;
  std::optional<u32> positionOutput_;
  u32 fogOutput_ = 0;

  std::array<SetupRecord, RECORD_CAPACITY> records_;
  u32 count_ = 0;
  u32 firstClipDistanceRecord_ = 0;
  u32 lastClipDistanceRecord_ = 0;
  bool readsConstantColors_ = false;
};

// The components that are declared as `kind`.
ChannelMask channelsOfKind(const ComponentKinds& kinds, DeclarationKind kind);

}  // namespace norl3d
