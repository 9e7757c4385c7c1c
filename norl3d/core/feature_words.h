#pragma once

#include <array>
#include <initializer_list>

#include "platform/types.h"

namespace norl3d {

// The kernel driver describes the adapter in two arrays of words. These are the leading words that the library reads.
constexpr u32 ADAPTER_FEATURE_WORD_COUNT = 12;
constexpr u32 ADAPTER_INFO_WORD_COUNT = 13;

constexpr u32 featureBit(u32 word, u32 bit) { return word * 32 + bit; }
constexpr u32 infoBit(u32 word, u32 bit) { return featureBit(ADAPTER_FEATURE_WORD_COUNT + word, bit); }

// Options and errata of one chip revision, named after what the library does when the bit is set.
enum class Feature : u32 {
  LINEAR_SCRATCH_SIZE = featureBit(4, 29),  // pixel scratch is sized in steps of 1 KB, not in powers of two

  INVALIDATE_STATE_ON_BASE_CHANGE = featureBit(5, 0),
  NO_EARLY_DEPTH = featureBit(5, 5),  // also changes the depth payload of pixel kernels
  LIMIT_VS_URB_ENTRIES = featureBit(5, 6),
  SEND_DEST_DEPENDENCY = featureBit(5, 7),  // a send does not wait for earlier writes to its destination
  SCRATCH_WRITE_COMMIT = featureBit(5, 8),
  ALIGN_STATE_TO_CACHE_LINE = featureBit(5, 9),
  CONSTANTS_THROUGH_RENDER_CACHE = featureBit(5, 10),
  FIX_ALPHA_BLEND_FACTORS = featureBit(5, 12),
  LIMIT_SIMD32_PAYLOAD = featureBit(5, 13),
  FLUSH_ON_READ_BACK_ENABLE = featureBit(5, 16),  // when blending or a test starts to read what was only written
  PAD_STORE_DATA = featureBit(5, 17),
  READ_SEND_RESPONSE = featureBit(5, 18),  // a response must be read before its register is written again
  DISABLE_VERTEX_CACHE = featureBit(5, 23),
  VS_SINGLE_PROGRAM_FLOW = featureBit(5, 24),
  NOP_AFTER_MODE_SETUP = featureBit(5, 25),
  TWO_VERTEX_ELEMENTS_MINIMUM = featureBit(5, 26),
  VS_WIDE_SAMPLE_COMPARE = featureBit(5, 27),  // vertex kernels use the six-register comparing sampler message
  NEGATIVE_W_CLIP_FLAG = featureBit(5, 28),    // a vertex behind the eye is flagged for the clip kernel
  NEGATIVE_W_ZERO_POSITION = featureBit(5, 29),
  CLIP_KERNEL_OUTCODES = featureBit(5, 30),  // as do the two above, lets the clip kernel compute its own outcodes
  NO_XY_CLIP_FOR_STRIPS = featureBit(5, 31),

  CLIP_SCREEN_SPACE_POSITIONS = featureBit(6, 0),
  KERNEL_CLIP_MODE = featureBit(6, 1),  // normal clipping is left to the clip kernel
  REPEAT_CONSTANT_URB_PACKET = featureBit(6, 2),
  ADD_ZERO_TO_POSITION = featureBit(6, 3),  // flushes a denormal or negative zero before the clip test
  NO_THREAD_SWITCH_ON_FLOW = featureBit(6, 6),
  CUBE_MODE_PER_SAMPLER = featureBit(6, 7),  // cube address modes are set in the sampler, not overridden by the chip
  ZERO_SMALL_MAX_LOD = featureBit(6, 9),
  FIX_INTEGER_SOURCE_MODIFIERS = featureBit(6, 10),
  SAMPLE_1D_AS_2D = featureBit(6, 11),
  SPECIAL_FLOAT_COMPARE = featureBit(6, 13),
  FLUSH_FOR_PIXEL_CONSTANTS = featureBit(6, 14),
  RESOURCE_SIZE_AS_FLOAT = featureBit(6, 16),
  GS_FINAL_SURFACE = featureBit(6, 17),  // adjacency line strips get one geometry thread and a surface
  CLEAR_UNUSED_LOAD_COORDINATES = featureBit(6, 18),
  NO_STRIP_INDICES_IN_PAYLOAD = featureBit(6, 19),
  SKIP_224_VS_URB_ENTRIES = featureBit(6, 20),
  FLUSH_AFTER_CONSTANT_URB_CHANGE = featureBit(6, 21),
  SINGLE_GS_AND_CLIP_THREAD = featureBit(6, 22),
  NO_SECONDARY_DEPTH_RECORD = featureBit(6, 23),
  NO_FORCED_PIXEL_STAGE = featureBit(6, 25),
  NO_PIXEL_KILL_OR_DEPTH = featureBit(6, 27),  // no discard, alpha test, chroma-key kill or computed depth
  SKIP_96_AND_128_VS_URB_ENTRIES = featureBit(6, 28),
  FLUSH_BEFORE_URB_FENCE = featureBit(6, 30),
  FORCE_CLIP_MODE = featureBit(6, 31),  // points are accepted, everything else goes through the clip kernel

  REALLOCATE_WHOLE_URB = featureBit(7, 27),
  ALWAYS_SEND_CONSTANTS = featureBit(7, 30),

  GS_COUNTS_PRIMITIVES = featureBit(8, 10),  // the geometry kernel keeps the primitive statistics

  NO_SYNC_DEPTH_FLUSH_INHIBIT = featureBit(10, 16),
  TWO_GS_THREADS_MINIMUM = featureBit(10, 18),
  FLUSH_ON_GS_DISABLE = featureBit(10, 19),
  DEPTH_PACKET_FOLLOWS_ENABLES = featureBit(10, 20),
  NO_CUBE_CORNER_AVERAGE = featureBit(10, 21),

  SKIP_EVERY_16TH_BINDING = featureBit(11, 8),
  GS_ALWAYS_ALLOCATES_URB = featureBit(11, 9),
  GS_KEEPS_ADJACENCY = featureBit(11, 10),
  NO_STATE_PREFETCH = featureBit(11, 12),  // binding-table and sampler counts are written as 0

  REDUCED_THREADS = infoBit(12, 29),  // a cut-down part: fewer threads and no vertex cache
};

// The adapter's feature and info words. They never change after process attach, so holders keep a copy or a reference.
class FeatureWords {
 public:
  constexpr FeatureWords() = default;
  constexpr FeatureWords(std::initializer_list<Feature> features) {
    for (Feature feature : features) set(feature);
  }

  static constexpr FeatureWords fromAdapter(const u32* adapterFeatureWords, const u32* adapterInfoWords) {
    FeatureWords result;
    for (u32 i = 0; i < ADAPTER_FEATURE_WORD_COUNT; ++i) result.words_[i] = adapterFeatureWords[i];
    for (u32 i = 0; i < ADAPTER_INFO_WORD_COUNT; ++i)
      result.words_[ADAPTER_FEATURE_WORD_COUNT + i] = adapterInfoWords[i];
    return result;
  }

  constexpr bool has(Feature feature) const { return (words_[wordOf(feature)] & maskOf(feature)) != 0; }
  constexpr void set(Feature feature) { words_[wordOf(feature)] |= maskOf(feature); }

  // Whether the clip kernel may have to work out a vertex's outcodes from its plane distances.
  constexpr bool clipKernelComputesOutcodes() const {
    return has(Feature::NEGATIVE_W_CLIP_FLAG) || has(Feature::NEGATIVE_W_ZERO_POSITION) ||
           has(Feature::CLIP_KERNEL_OUTCODES);
  }

 private:
  static constexpr u32 wordOf(Feature feature) { return static_cast<u32>(feature) / 32; }
  static constexpr u32 maskOf(Feature feature) { return 1u << (static_cast<u32>(feature) % 32); }

  std::array<u32, ADAPTER_FEATURE_WORD_COUNT + ADAPTER_INFO_WORD_COUNT> words_{};
};

}  // namespace norl3d
