/*
 * Works out, from the kernel's key alone, where each attribute lies in a vertex and which records
 * the setup kernel must process. The constructor does the work in four passes: slots for the
 * upstream outputs, records that lead the list, records for the pixel inputs, and colour and fog
 * marks. Each pass reads what the earlier ones stored, so their order is fixed. The setup kernel
 * then takes the finished records in pairs and asks here which channels are flat, perspective or
 * two-sided.
 */
#include "norl3d/kernels/written/setup_records.h"

#include <algorithm>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum DeclarationKind;

// The accessors below return references to these two, so they must outlive the call.
constexpr SfKernelKey::Output NO_OUTPUT;
constexpr SfKernelKey::Input NO_INPUT;

bool isPerspective(InterpolationMode mode) {
  return mode == InterpolationMode::PERSPECTIVE || mode == InterpolationMode::PERSPECTIVE_CENTROID;
}

ChannelMask declaredFogChannels(const ComponentKinds& kinds) {
  return channelsOfKind(kinds, FOG_COORDINATE) | channelsOfKind(kinds, FOG_FACTOR);
}

// Fog that has no component of its own travels in w of the secondary colour.
ChannelMask fogChannels(const ComponentKinds& kinds) {
  return kinds == ComponentKinds::all(SECONDARY_COLOR) ? MASK_W : declaredFogChannels(kinds);
}

// This is looser than fogChannels: secondary colour in w is enough, whatever x, y and z hold.
bool mayCarryFog(const SfKernelKey::Output& output) {
  return output.valid && (declaredFogChannels(output.kinds) != 0 || output.kinds[CHANNEL_W] == SECONDARY_COLOR);
}

}  // namespace

// For (COLOR, COLOR, COLOR, FOG_FACTOR), asking for FOG_FACTOR gives MASK_W and asking for COLOR
// gives MASK_XYZ.
ChannelMask channelsOfKind(const ComponentKinds& kinds, DeclarationKind kind) {
  ChannelMask channels = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (kinds[channel] == kind) channels |= channelBit(channel);
  }
  return channels;
}

// addRecord looks up urbSlot_, so slots come first. The leading records must exist before pixel
// inputs can attach to them, and colours are marked only on records that have a pixel input.
SetupRecords::SetupRecords(const SfKernelKey& key) : key_(key) {
  assignSlots();
  addLeadingRecords();
  addPixelInputRecords();
  markColorRecords();
}

// Five attributes at two to a row take three rows. The result can be 0, which the kernel writer
// raises to its own minimum.
u32 SetupRecords::vertexRows() const { return divideRoundingUp(vertexAttributeCount_, SLOTS_PER_ROW); }

// An index outside the key's array reads as NO_OUTPUT, so callers need no range check of their
// own.
const SfKernelKey::Output& SetupRecords::output(u32 index) const {
  return index < MAX_KEY_ATTRIBUTES ? key_.upstreamOutputs[index] : NO_OUTPUT;
}

const SfKernelKey::Input& SetupRecords::inputOf(const SetupRecord& record) const {
  return record.pixelInput != SetupRecord::NO_PIXEL_INPUT ? key_.pixelInputs[record.pixelInput] : NO_INPUT;
}

// An explicit mode wins. After that the order of the tests decides for inputs of mixed kinds: one
// with both COLOR and fog components takes the colour mode. Kinds that no test names are flat.
InterpolationMode SetupRecords::resolveInterpolationMode(const SfKernelKey::Input& input) const {
  if (!input.valid) return InterpolationMode::NONE;
  if (input.mode != InterpolationMode::SHADE_MODE) return input.mode;
  if (input.kinds.contains(POSITION)) return InterpolationMode::LINEAR;
  if (input.kinds.contains(COLOR) || input.kinds.contains(SECONDARY_COLOR)) return key_.shadeModes.color;
  if (input.kinds.contains(TEXCOORD)) return key_.shadeModes.texCoord;
  return declaredFogChannels(input.kinds) != 0 ? key_.shadeModes.fog : InterpolationMode::FLAT;
}

// An output is shaded like the input that reads it, and a back colour like the input that it can replace. Where the
// shade mode decides, the secondary colour's w is fog, and fog keeps its own mode.
ChannelMask SetupRecords::flatChannelsOfOutput(u32 index) const {
  // With a flat colour mode and linear fog, a secondary colour that follows the shade mode yields
  // MASK_XYZ: w is still interpolated.
  const auto flatChannels = [&](const SfKernelKey::Input& input) {
    const ChannelMask channels = resolveInterpolationMode(input) == InterpolationMode::FLAT ? MASK_XYZW : 0;
    if (input.mode != InterpolationMode::SHADE_MODE || input.kinds[CHANNEL_W] != SECONDARY_COLOR) return channels;
    return ChannelMask((channels & MASK_XYZ) | (key_.shadeModes.fog == InterpolationMode::FLAT ? MASK_W : 0));
  };
  // The first valid input that reads the output decides, even if a later one has another mode.
  for (u32 j = 0; j < MAX_KEY_PIXEL_INPUTS; ++j) {
    if (key_.pixelInputs[j].valid && upstreamIndexOf(j) == index) return flatChannels(key_.pixelInputs[j]);
  }
  const DeclarationKind kind = output(index).kinds[CHANNEL_X];
  if (key_.twoSidedColor && (kind == BACK_COLOR || kind == BACK_SECONDARY_COLOR)) {
    const DeclarationKind front = kind == BACK_COLOR ? COLOR : SECONDARY_COLOR;
    for (const SfKernelKey::Input& input : key_.pixelInputs) {
      if (input.valid && input.kinds[CHANNEL_X] == front) return flatChannels(input);
    }
  }
  // Nothing reads this output, so the kernel need not copy it from the provoking vertex.
  return 0;
}

// Only the x component is compared, and the first match wins. On an empty result the kernel falls
// back to the record's own slot.
std::optional<u32> SetupRecords::findSlot(DeclarationKind kind) const {
  for (u32 u = 0; u < MAX_KEY_ATTRIBUTES; ++u) {
    if (output(u).valid && output(u).kinds[CHANNEL_X] == kind) return urbSlot_[u];
  }
  return std::nullopt;
}

// A primitive id that no program declares as an output is passed on in front of the outputs.
void SetupRecords::assignSlots() {
  const auto declaresId = [](const SfKernelKey::Output& output) { return output.kinds.contains(PRIMITIVE_ID); };
  u32 slot = 0;
  if (std::none_of(key_.upstreamOutputs.begin(), key_.upstreamOutputs.end(), declaresId)) {
    for (const SfKernelKey::Input& input : key_.pixelInputs) {
      if (!input.valid || !input.kinds.contains(PRIMITIVE_ID)) continue;
      flatChannels_[slot++] = resolveInterpolationMode(input) == InterpolationMode::FLAT ? MASK_XYZW : 0;
    }
  }
  vertexAttributeCount_ = slot;

  for (u32 u = 0; u < MAX_KEY_ATTRIBUTES; ++u) {
    const bool isPosition = output(u).kinds[CHANNEL_X] == POSITION;
    if (!isPosition && !output(u).valid) continue;
    if (isPosition) {
      positionOutput_ = u;
    } else if (fogChannels(output(u).kinds) != 0) {
      // If several outputs carry fog, the last one is kept.
      fogOutput_ = u;
    }
    vertexAttributeCount_ += output(u).valid;
    flatChannels_[slot] = flatChannelsOfOutput(u);
    urbSlot_[u] = slot++;
  }
  // Fog keeps its own mode, also where it travels in w of a colour.
  if (key_.fogInputEnable && output(fogOutput_).valid) {
    // This has to wait until the loop has settled fogOutput_ and its slot. If a secondary colour
    // was marked flat in MASK_XYZW and fog is linear, w is cleared and MASK_XYZ remains.
    const ChannelMask fog = fogChannels(output(fogOutput_).kinds);
    ChannelMask& channels = flatChannels_[urbSlot_[fogOutput_]];
    channels = (channels & ~fog) | (key_.shadeModes.fog == InterpolationMode::FLAT ? fog : 0);
  }
}

SetupRecord& SetupRecords::addRecord(u32 upstreamIndex, u32 pixelInput) {
  return records_[count_++] = {.slot = upstreamIndex < MAX_KEY_ATTRIBUTES ? urbSlot_[upstreamIndex] : 0,
                               .upstreamIndex = upstreamIndex,
                               .pixelInput = pixelInput,
                               .semanticIndex = output(upstreamIndex).semanticIndices[CHANNEL_X]};
}

// The pixel kernel needs these whether or not its program reads them. A position that the vertices lack is a constant.
void SetupRecords::addLeadingRecords() {
  // The position must stay record 0: addPixelInputRecords writes to that index, and a clip
  // distance index of 0 means that there is none.
  addRecord(positionOutput_.value_or(SetupRecord::NO_OUTPUT)).noSource = !hasPosition();
  // This has to be record 1. With barycentric setup the kernel computes planes just for the first
  // pair, and plain differences for the later ones.
  if (key_.barycentricSetup != BarycentricSetup::NONE) records_[count_++] = {.isBarycentric = true};

  // With a remap the candidates are pixel input indices, otherwise output indices.
  const u32 candidates = key_.inputRemapValid ? MAX_KEY_PIXEL_INPUTS : MAX_KEY_ATTRIBUTES;
  for (u32 i = 0; i < candidates; ++i) {
    const u32 u = upstreamIndexOf(i);
    if (!output(u).valid || !output(u).kinds.contains(CLIP_DISTANCE)) continue;
    (firstClipDistanceRecord_ == 0 ? firstClipDistanceRecord_ : lastClipDistanceRecord_) = count_;
    // The line above stores count_ as the index that this call is about to fill. The first set
    // gets 1, or 2 behind a barycentric record.
    addRecord(u);
  }
}

void SetupRecords::addPixelInputRecords() {
  bool clipDistanceSeen = false;
  for (u32 j = 0; j < MAX_KEY_PIXEL_INPUTS; ++j) {
    // This comes before the validity test, so fog gets its record even where the key has no valid
    // input at this index.
    if (key_.fogInputEnable && key_.fogInputIndex == j) {
      addRecord(fogOutput_, j).isFogInput = true;
      continue;
    }
    const SfKernelKey::Input& input = key_.pixelInputs[j];
    if (!input.valid) continue;

    const u32 u = upstreamIndexOf(j);
    const bool readsPosition = input.kinds.contains(POSITION);
    // Distances that the vertices lack are an input like any other without a source, and so they cut nothing.
    const bool readsDistances = input.kinds.contains(CLIP_DISTANCE) && firstClipDistanceRecord_ != 0;
    // Inputs that read the position or existing distances attach to the leading records below
    // instead of adding a second one.
    if (!readsPosition && !readsDistances) addRecord(u, j).noSource = !output(u).valid;
    if (readsPosition) records_[0].pixelInput = j;
    if (readsDistances) {
      // A second set that the vertices lack has no record, and must not take over the position's.
      const u32 record = clipDistanceSeen ? lastClipDistanceRecord_ : firstClipDistanceRecord_;
      if (record != 0) records_[record].pixelInput = j;
      clipDistanceSeen = true;
    }
  }
}

void SetupRecords::markColorRecords() {
  const bool hasFog = std::any_of(key_.upstreamOutputs.begin(), key_.upstreamOutputs.end(), mayCarryFog);
  for (SetupRecord& record : std::span(records_.data(), count_)) {
    // Barycentric weights, and leading records that no input reads, have no colour to mark.
    if (record.pixelInput == SetupRecord::NO_PIXEL_INPUT) continue;
    const auto carries = [&](DeclarationKind kind) {
      return outputOf(record).kinds.contains(kind) || inputOf(record).kinds.contains(kind);
    };
    // Such a record becomes isColor1 and noSource, which also sets readsConstantColors_, so the
    // kernel reserves a register for the pushed colours.
    const bool lacksFog = record.isFogInput && !hasFog;  // then it is w of the constant secondary colour
    record.isColor0 = carries(COLOR);
    record.isColor1 = carries(SECONDARY_COLOR) || lacksFog;
    // The assignment only adds to noSource: a record that already lacked an output keeps its mark.
    record.noSource |= (record.isColor0 && key_.color0Constant) || (record.isColor1 && key_.color1Constant) || lacksFog;
    if (!record.isColor0 && !record.isColor1) continue;
    readsConstantColors_ |= record.noSource;
    // A record that carries both colours takes the back slot of the first.
    if (key_.twoSidedColor) record.backSlot = findSlot(record.isColor0 ? BACK_COLOR : BACK_SECONDARY_COLOR);
  }
}

// This holds even if no back colour was found. The kernel then selects by facing between the same
// values.
bool SetupRecords::isTwoSided(const SetupRecord& record) const {
  const DeclarationKind kind = inputOf(record).kinds[CHANNEL_X];
  return key_.twoSidedColor && (kind == COLOR || kind == SECONDARY_COLOR);
}

ChannelMask SetupRecords::perspectiveChannels(const SetupRecord& record, bool isSecondOfPair) const {
  // Without a position there is no w to correct by.
  if (!hasPosition()) return 0;
  const SfKernelKey::Input& input = inputOf(record);
  const bool fogIsPerspective = isPerspective(key_.shadeModes.fog);
  ChannelMask channels = 0;
  // An input without a valid entry resolves to NONE and so contributes nothing here. The position
  // is left out because the kernel fills in its z and 1 / w separately.
  if (input.kinds[CHANNEL_X] != POSITION && isPerspective(resolveInterpolationMode(input))) channels = MASK_XYZW;
  if (input.valid && input.kinds[CHANNEL_Z] == SECONDARY_COLOR && input.mode == InterpolationMode::SHADE_MODE) {
    channels = (channels & MASK_XYZ) | (fogIsPerspective ? MASK_W : 0);
  }
  if (record.isFogInput && fogIsPerspective && (!input.valid || isSecondOfPair)) {
    channels |= fogChannels(outputOf(record).kinds);
  }
  return channels;
}

}  // namespace norl3d
