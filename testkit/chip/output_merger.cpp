/*
 * Decides what becomes of a shaded pixel: whether it passes the stencil and depth tests, and which
 * colour each render target gets. Two readers translate the state records of platforms 3 to 7 and
 * of platform 8 into one MergerState, so the tests and the blending need not know the platform.
 * DepthBuffer finds a pixel's bytes and converts between depths and stored words, and test()
 * compares and writes through it. On the colour side, takenIn() prepares what a kernel gives, and
 * blend() weighs it against the destination and hands the result to passedThrough().
 */
#include "testkit/chip/output_merger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "testkit/batch/tiled_memory.h"
#include "testkit/chip/shader_units.h"

namespace testkit {
namespace {

using norl3d::bitField;
using norl3d::Field;

// The stencil word, which both families lay out alike: the front face in the upper half.
namespace stencil {
// A field gives its dword, then its highest and lowest bit: the front function is bits 30 to 28 of
// dword 0. The back face's function and three operations each lie 16 bits below the front's.
constexpr Field TEST = bitField(0, 31);
constexpr Field FRONT_FUNCTION{0, 30, 28};
constexpr Field FRONT_FAIL{0, 27, 25};
constexpr Field FRONT_DEPTH_FAIL{0, 24, 22};
constexpr Field FRONT_PASS{0, 21, 19};
constexpr Field WRITE = bitField(0, 18);
constexpr Field TWO_SIDED = bitField(0, 15);
constexpr Field BACK_FUNCTION{0, 14, 12};
constexpr Field BACK_FAIL{0, 11, 9};
constexpr Field BACK_DEPTH_FAIL{0, 8, 6};
constexpr Field BACK_PASS{0, 5, 3};
}  // namespace stencil

// The colour calculator's record of platforms 3 to 7, the pixel unit's depth offset and the constant colour.
namespace cc {
constexpr Field FRONT_REFERENCE{1, 31, 24};
constexpr Field FRONT_TEST_MASK{1, 23, 16};
constexpr Field FRONT_WRITE_MASK{1, 15, 8};
constexpr Field BACK_REFERENCE{1, 7, 0};
constexpr Field BACK_TEST_MASK{2, 31, 24};
constexpr Field BACK_WRITE_MASK{2, 23, 16};
constexpr Field DEPTH_TEST = bitField(2, 15);
constexpr Field DEPTH_FUNCTION{2, 14, 12};
constexpr Field DEPTH_WRITE = bitField(2, 11);
constexpr Field LOGIC_OP = bitField(2, 0);
constexpr Field LOGIC_OP_CODE{5, 19, 16};
constexpr Field FLOAT_MODE = bitField(3, 15);
constexpr Field SEPARATE_ALPHA = bitField(3, 13);
constexpr Field BLEND = bitField(3, 12);
constexpr Field ALPHA_FUNCTION{5, 14, 12};
constexpr Field ALPHA_SOURCE{5, 11, 7};
constexpr Field ALPHA_DESTINATION{5, 6, 2};
constexpr Field FUNCTION{6, 31, 29};
constexpr Field SOURCE{6, 28, 24};
constexpr Field DESTINATION{6, 23, 19};
constexpr Field CLAMP_RANGE{6, 3, 2};
constexpr Field CLAMP_BEFORE_BLENDING = bitField(6, 1);
constexpr Field CLAMP_AFTER_BLENDING = bitField(6, 0);

// These two lines are not of the colour calculator's record: the switch, constant and scale are
// read from the pixel unit's record, the clamp and the constant colour from packets of their own.
constexpr Field PS_DEPTH_OFFSET = bitField(5, 12);
constexpr u32 PS_OFFSET_CONSTANT_DWORD = 6, PS_OFFSET_SCALE_DWORD = 7;
constexpr u32 OFFSET_CLAMP_DWORD = 1, CONSTANT_COLOR_DWORD = 1;
}  // namespace cc

// Platform 8 keeps the same state in three records of the dynamic heap, and the depth offset in the setup packet.
namespace p8 {
// Fields of the depth and stencil record, whose dword 0 is the stencil word. It has the masks of
// both faces but not their references, which are in the colour record.
constexpr Field BACK_WRITE_MASK{1, 7, 0};
constexpr Field BACK_TEST_MASK{1, 15, 8};
constexpr Field FRONT_WRITE_MASK{1, 23, 16};
constexpr Field FRONT_TEST_MASK{1, 31, 24};
constexpr Field DEPTH_TEST = bitField(2, 31);
constexpr Field DEPTH_FUNCTION{2, 29, 27};
constexpr Field DEPTH_WRITE = bitField(2, 26);

constexpr Field BACK_REFERENCE{0, 23, 16};  // of the colour record
constexpr Field FRONT_REFERENCE{0, 31, 24};
constexpr u32 CONSTANT_COLOR_DWORD = 2;

// From here to the clamp range, the fields are of one target's blend entry.
constexpr Field BLEND = bitField(0, 31);
constexpr Field SEPARATE_ALPHA = bitField(0, 30);
constexpr Field ALPHA_FUNCTION{0, 28, 26};
constexpr Field ALPHA_SOURCE{0, 24, 20};
constexpr Field ALPHA_DESTINATION{0, 19, 15};
constexpr Field FUNCTION{0, 13, 11};
constexpr Field SOURCE{0, 9, 5};
constexpr Field DESTINATION{0, 4, 0};
constexpr Field LOGIC_OP = bitField(1, 22);
constexpr Field LOGIC_OP_CODE{1, 21, 18};
constexpr Field CLAMP_RANGE{1, 3, 2};
constexpr u32 RENDER_TARGETS = 8;

// Of the setup unit's state, as are the three dwords below.
constexpr Field SOLID_DEPTH_OFFSET = bitField(2, 9);
constexpr u32 OFFSET_CONSTANT_DWORD = 5, OFFSET_SCALE_DWORD = 6, OFFSET_CLAMP_DWORD = 7;
}  // namespace p8

// The depth-buffer packet.
namespace depth {
constexpr Field TYPE{1, 31, 29};
constexpr Field TILED = bitField(1, 27), TILE_WALK = bitField(1, 26);
constexpr Field FORMAT{1, 20, 18};
constexpr Field PITCH{1, 16, 0};
constexpr u32 ADDRESS_DWORD = 2;
constexpr Field HEIGHT{3, 31, 19};
constexpr Field WIDTH{3, 18, 6};
constexpr Field LEVEL{3, 5, 2};
constexpr u32 OFFSET_DWORD = 5;
enum Type : u32 { IMAGE_2D = 1, NONE = 7 };
enum Format : u32 { FLOAT = 1, UNORM_24_STENCIL = 2, UNORM_16 = 5 };
}  // namespace depth

// Factor codes: what is weighed, and a bit for one minus it.
namespace factor {
// SOURCE_ALPHA is 3, so 0x13 weighs by one minus the source's alpha. A weight of zero is one minus
// ONE, 0x11.
constexpr u32 ONE_MINUS = 0x10;
enum Quantity : u32 {
  ONE = 1,
  SOURCE_COLOR,
  SOURCE_ALPHA,
  DESTINATION_ALPHA,
  DESTINATION_COLOR,
  SOURCE_ALPHA_SATURATE,
  CONSTANT_COLOR,
  CONSTANT_ALPHA
};
}  // namespace factor

float floatAt(const Words& words, u32 dword) { return std::bit_cast<float>(words.at(dword)); }

// The function and the operations come from the stencil word. The reference and the masks are
// passed in, because the two families keep them in different places.
ChipStencilFace stencilFace(const Words& word, bool isBack, u32 reference, u32 testMask, u32 writeMask) {
  using namespace stencil;
  return {.function = (isBack ? BACK_FUNCTION : FRONT_FUNCTION).get<ChipCompare>(word),
          .fail = (isBack ? BACK_FAIL : FRONT_FAIL).get<ChipStencilOp>(word),
          .depthFail = (isBack ? BACK_DEPTH_FAIL : FRONT_DEPTH_FAIL).get<ChipStencilOp>(word),
          .pass = (isBack ? BACK_PASS : FRONT_PASS).get<ChipStencilOp>(word),
          .reference = reference,
          .testMask = testMask,
          .writeMask = writeMask};
}

// Takes either family's whole record, since the stencil word is dword 0 of both.
void readStencilEnables(const Words& word, MergerState& state) {
  state.stencilTest = stencil::TEST.get<bool>(word);
  state.stencilWrite = stencil::WRITE.get<bool>(word);
  state.twoSidedStencil = stencil::TWO_SIDED.get<bool>(word);
}

Color colorAt(const Words& words, u32 firstDword) {
  return {floatAt(words, firstDword), floatAt(words, firstDword + 1), floatAt(words, firstDword + 2),
          floatAt(words, firstDword + 3)};
}

// The depth range of the colour calculator's viewport.
std::array<float, 2> depthRangeOf(const HeapReader& heaps) { return floatsOf<2>(heaps.viewport(Unit::COLOR_CALC)); }

// Works on 8 bits: 255 incremented stays 255 when saturating and otherwise wraps to 0.
// Decrementing 0 wraps the whole u32, of which the mask leaves 255. The face's write mask is not
// applied here but by test().
u32 applied(ChipStencilOp op, u32 value, u32 reference) {
  constexpr u32 LARGEST = 0xFF;
  using enum ChipStencilOp;
  switch (op) {
    case KEEP: return value;
    case ZERO: return 0;
    case REPLACE: return reference;
    case INCREMENT_SATURATE: return std::min(value + 1, LARGEST);
    case DECREMENT_SATURATE: return value == 0 ? 0 : value - 1;
    case INCREMENT: return (value + 1) & LARGEST;
    case DECREMENT: return (value - 1) & LARGEST;
    case INVERT: return ~value & LARGEST;
  }
  throw std::runtime_error("the chip model has no stencil operation " + std::to_string(norl3d::valueOf(op)));
}

}  // namespace

// Only a draw that blends needs a colour's factors, so unknown ones are refused when they are used.
MergerState mergerStateP3467(const ChipState& chip, const HeapReader& heaps) {
  const Words record = heaps.unitRecord(Unit::COLOR_CALC);
  MergerState state{.depthTest = cc::DEPTH_TEST.get<bool>(record),
                    .depthWrite = cc::DEPTH_WRITE.get<bool>(record),
                    .depthFunction = cc::DEPTH_FUNCTION.get<ChipCompare>(record),
                    .depthRange = depthRangeOf(heaps),
                    .blendsFloats = cc::FLOAT_MODE.get<bool>(record)};
  readStencilEnables(record, state);
  state.stencil = {stencilFace(record, false, cc::FRONT_REFERENCE.get(record), cc::FRONT_TEST_MASK.get(record),
                               cc::FRONT_WRITE_MASK.get(record)),
                   stencilFace(record, true, cc::BACK_REFERENCE.get(record), cc::BACK_TEST_MASK.get(record),
                               cc::BACK_WRITE_MASK.get(record))};

  state.clampsBeforeBlending = cc::CLAMP_BEFORE_BLENDING.get<bool>(record);
  state.clampsAfterBlending = cc::CLAMP_AFTER_BLENDING.get<bool>(record);
  // One entry serves all targets on these platforms, and blendOf() recognises that by the length
  // of the list.
  BlendState& blend = state.blends.emplace_back();
  blend.enabled = cc::BLEND.get<bool>(record);
  blend.clampRange = cc::CLAMP_RANGE.get<ChipClampRange>(record);
  blend.color = {cc::FUNCTION.get<ChipBlendFunction>(record), cc::SOURCE.get(record), cc::DESTINATION.get(record)};
  // Without separate alpha the optional stays empty, and blend() uses the colour's equation for
  // the alpha channel too.
  if (cc::SEPARATE_ALPHA.get(record)) {
    blend.alpha = {cc::ALPHA_FUNCTION.get<ChipBlendFunction>(record), cc::ALPHA_SOURCE.get(record),
                   cc::ALPHA_DESTINATION.get(record)};
  }
  if (cc::LOGIC_OP.get(record)) blend.logicOp = LogicOp{cc::LOGIC_OP_CODE.get(record)};
  if (blend.enabled && chip.has(op::CONSTANT_COLOR))
    state.constantColor = colorAt(chip.get(op::CONSTANT_COLOR), cc::CONSTANT_COLOR_DWORD);

  const Words pixel = heaps.unitRecord(Unit::PS);
  // The constant and the scale are in the pixel unit's record, but the clamp has its own packet,
  // which may not have been sent. It is then 0.
  if (cc::PS_DEPTH_OFFSET.get(pixel)) {
    const float clamp =
        chip.has(op::DEPTH_OFFSET_CLAMP) ? floatAt(chip.get(op::DEPTH_OFFSET_CLAMP), cc::OFFSET_CLAMP_DWORD) : 0;
    state.depthOffset = {floatAt(pixel, cc::PS_OFFSET_CONSTANT_DWORD), floatAt(pixel, cc::PS_OFFSET_SCALE_DWORD),
                         clamp};
  }
  return state;
}

// Gathers the state from the depth and stencil record, the colour record, the blend entries and
// the setup unit. A stencil face needs the first two together: masks from one, reference from the
// other.
MergerState mergerStateP8(const HeapReader& heaps) {
  const Words words = heaps.depthStencil();
  const Words color = heaps.unitRecord(Unit::COLOR_CALC);
  MergerState state{.depthTest = p8::DEPTH_TEST.get<bool>(words),
                    .depthWrite = p8::DEPTH_WRITE.get<bool>(words),
                    .depthFunction = p8::DEPTH_FUNCTION.get<ChipCompare>(words),
                    .depthRange = depthRangeOf(heaps),
                    .constantColor = colorAt(color, p8::CONSTANT_COLOR_DWORD)};
  readStencilEnables(words, state);
  state.stencil = {stencilFace(words, false, p8::FRONT_REFERENCE.get(color), p8::FRONT_TEST_MASK.get(words),
                               p8::FRONT_WRITE_MASK.get(words)),
                   stencilFace(words, true, p8::BACK_REFERENCE.get(color), p8::BACK_TEST_MASK.get(words),
                               p8::BACK_WRITE_MASK.get(words))};

  // The entries are appended in target order, because blendOf() uses the target's number as the
  // index.
  for (u32 target = 0; target < p8::RENDER_TARGETS; ++target) {
    const Words entry = heaps.blendEntry(target);
    BlendState& blend = state.blends.emplace_back();
    blend.enabled = p8::BLEND.get<bool>(entry);
    blend.clampRange = p8::CLAMP_RANGE.get<ChipClampRange>(entry);
    blend.color = {p8::FUNCTION.get<ChipBlendFunction>(entry), p8::SOURCE.get(entry), p8::DESTINATION.get(entry)};
    if (p8::SEPARATE_ALPHA.get(entry)) {
      blend.alpha = {p8::ALPHA_FUNCTION.get<ChipBlendFunction>(entry), p8::ALPHA_SOURCE.get(entry),
                     p8::ALPHA_DESTINATION.get(entry)};
    }
    if (p8::LOGIC_OP.get(entry)) blend.logicOp = LogicOp{p8::LOGIC_OP_CODE.get(entry)};
  }

  const Words setup = heaps.unitRecord(Unit::SF);
  if (p8::SOLID_DEPTH_OFFSET.get(setup)) {
    state.depthOffset = {floatAt(setup, p8::OFFSET_CONSTANT_DWORD), floatAt(setup, p8::OFFSET_SCALE_DWORD),
                         floatAt(setup, p8::OFFSET_CLAMP_DWORD)};
  }
  // Its blend entries have a range and no switches: the model holds the colour that each target takes in to its range,
  // and leaves what blending makes of it to the target's format.
  state.clampsBeforeBlending = true;
  return state;
}

DepthBuffer::DepthBuffer(const ChipState& chip, CommandParser& memory) {
  if (!chip.has(op::DEPTH_BUFFER)) return;
  const Words& packet = chip.get(op::DEPTH_BUFFER);
  isNull_ = depth::TYPE.get(packet) == depth::NONE;
  // A null buffer ends here, before its format is checked or its address looked up, so the
  // packet's other fields may hold anything.
  if (isNull_) return;
  format_ = depth::FORMAT.get(packet);
  // The offset dword is looked at only if the packet is long enough to have one; a shorter packet
  // counts as having no offset.
  if (depth::TYPE.get(packet) != depth::IMAGE_2D || depth::LEVEL.get(packet) != 0 ||
      (packet.size() > depth::OFFSET_DWORD && packet[depth::OFFSET_DWORD] != 0)) {
    throw std::runtime_error("the chip model has depth buffers only on the first level of a 2D image");
  }
  if (format_ != depth::FLOAT && format_ != depth::UNORM_24_STENCIL && format_ != depth::UNORM_16)
    throw std::runtime_error("the chip model has no depth format " + std::to_string(format_));
  image_ = memory.memoryAt(packet.at(depth::ADDRESS_DWORD));
  // The walk bit has a meaning only when the tiled bit is set, so it is not read otherwise.
  if (depth::TILED.get(packet)) tiling_ = depth::TILE_WALK.get(packet) ? ChipTiling::Y : ChipTiling::X;
  // The packet keeps the pitch, width and height less one: a width field of 639 means 640 pixels.
  pitch_ = depth::PITCH.get(packet) + 1;
  width_ = depth::WIDTH.get(packet) + 1;
  height_ = depth::HEIGHT.get(packet) + 1;
}

bool DepthBuffer::hasStencil() const { return !isNull_ && format_ == depth::UNORM_24_STENCIL; }

// A depth of 24 bits needs more than a float's precision to round right.
u32 DepthBuffer::quantize(double value) const {
  // A NaN would come through std::clamp unchanged, and converting it to an integer is undefined,
  // so it becomes 0 first.
  const double clamped = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
  // Positive floats are ordered as their bit patterns are, so test() can compare stored words as
  // integers in this format too.
  if (format_ == depth::FLOAT) return std::bit_cast<u32>(static_cast<float>(clamped));
  // Adding a half before the cast cuts off the fraction rounds to the nearest step: 0.5 in 16 bits
  // is 32767.5 and becomes 32768.
  return static_cast<u32>(clamped * (format_ == depth::UNORM_16 ? 0xFFFF : 0xFFFFFF) + 0.5);
}

// A float's step is that of the last of the 24 bits of its mantissa.
double DepthBuffer::resolution(double value) const {
  if (format_ == depth::UNORM_16) return 1.0 / 0xFFFF;
  if (format_ == depth::UNORM_24_STENCIL) return 1.0 / 0xFFFFFF;
  constexpr i32 MANTISSA_BITS = 24;
  int exponent = 0;
  // The exponent is that of a mantissa from a half up to one. So 0.75 has exponent 0 and a step of
  // 2 to the power -24, while 0.25 is a half times 2 to the power -1 and has a step half as large.
  std::frexp(value, &exponent);
  return std::ldexp(1.0, exponent - MANTISSA_BITS);
}

// A float times the largest depth is exact in a double, so whole steps move the depth by exactly as many. Every depth
// that the buffer keeps is that of some float, found next to its quotient.
float DepthBuffer::offsetDepth(float depth, double steps) const {
  // A NaN is handed back as it is, since it could not be cast to a word below.
  if (std::isnan(depth)) return depth;
  // The step is that of the depth before the move; it is not taken anew when the sum crosses a
  // power of two.
  if (format_ == depth::FLOAT) return static_cast<float>(std::clamp(depth + steps * resolution(depth), 0.0, 1.0));
  const double largest = format_ == depth::UNORM_16 ? 0xFFFF : 0xFFFFFF;
  // In 16 bits, a depth of 0.5 moved by 2 steps is 32767.5 + 2 = 32769.5, which rounds to word
  // 32770.
  const u32 word = static_cast<u32>(std::clamp(depth * largest + steps, 0.0, largest) + 0.5);
  // Rounding the quotient to a float can land it on a neighbouring word. The loops then go one
  // float at a time, up or down, until quantize() gives this word back. Their targets of 2 and -1
  // lie outside the depth range, so a step is possible at both of its ends.
  float kept = static_cast<float>(word / largest);
  while (quantize(kept) < word) kept = std::nextafter(kept, 2.0f);
  while (quantize(kept) > word) kept = std::nextafter(kept, -1.0f);
  return kept;
}

// The span is a view of the buffer's memory and not a copy, which is how write() changes it. The
// column goes to tiledOffset() in bytes, so x is scaled by the size of a pixel.
std::span<u8> DepthBuffer::bytesAt(u32 x, u32 y) const {
  const u32 size = format_ == depth::UNORM_16 ? 2 : 4;
  const u64 offset = tiledOffset(tiling_, pitch_, y, x * size);
  if (offset + size > image_.size()) throw std::runtime_error("a depth buffer runs past the end of its memory");
  return image_.subspan(offset, size);
}

// A 16-bit depth fills only two bytes of the word, so the word starts at 0 and its upper half
// stays clear.
u32 DepthBuffer::wordAt(u32 x, u32 y) const {
  u32 word = 0;
  const std::span<u8> bytes = bytesAt(x, y);
  std::memcpy(&word, bytes.data(), bytes.size());
  return word;
}

// Gives the depth in the form that quantize() makes, so the two compare directly; for the float
// format that is the float's bits.
u32 DepthBuffer::depthAt(u32 x, u32 y) const {
  return format_ == depth::UNORM_24_STENCIL ? wordAt(x, y) & 0xFFFFFF : wordAt(x, y);
}

// Formats without stencil give 0, so test() can ask before it knows whether there is any.
u32 DepthBuffer::stencilAt(u32 x, u32 y) const { return hasStencil() ? wordAt(x, y) >> 24 : 0; }

// A pixel outside the buffer's width or height is dropped without an error. An absent depth or
// stencil keeps its old bits, which is why the word is read first: writing stencil 0x34 alone into
// 0x12ABCDEF leaves 0x34ABCDEF.
void DepthBuffer::write(u32 x, u32 y, std::optional<u32> depth, std::optional<u32> stencil) const {
  if (x >= width_ || y >= height_) return;
  u32 word = wordAt(x, y);
  if (format_ == depth::UNORM_24_STENCIL) {
    if (depth) word = (word & 0xFF000000) | *depth;
    if (stencil) word = (word & 0x00FFFFFF) | *stencil << 24;
  } else if (depth) {
    word = *depth;
  }
  std::memcpy(bytesAt(x, y).data(), &word, format_ == depth::UNORM_16 ? sizeof(u16) : sizeof(u32));
}

// Without a buffer both tests pass, and nothing is kept.
bool OutputMerger::test(const MergedPixel& pixel) const {
  if (depth_.isNull()) return true;
  // The index is 1 only for a back-facing pixel with two-sided stencil on. With it off, the front
  // face's state serves both sides.
  const ChipStencilFace& face = state_.stencil[state_.twoSidedStencil && pixel.backFacing];
  const bool testsStencil = state_.stencilTest && depth_.hasStencil();
  const u32 stored = depth_.stencilAt(pixel.x, pixel.y);
  // Runs once for each tested pixel, with the operation of the outcome. The write mask picks the
  // bits that change: inverting a stored 0xF0 gives 0x0F, and under a mask of 0x0F the result is
  // 0xFF.
  const auto keep = [&](ChipStencilOp op, std::optional<u32> depth) {
    std::optional<u32> stencil;
    if (testsStencil && state_.stencilWrite) {
      const u32 updated = applied(op, stored, face.reference);
      stencil = (stored & ~face.writeMask) | (updated & face.writeMask);
    }
    if (depth || stencil) depth_.write(pixel.x, pixel.y, depth, stencil);
  };

  // The reference is on the left, so LESS passes where the masked reference is below the masked
  // stored value.
  if (testsStencil && !holds(face.function, (face.reference & face.testMask) <=> (stored & face.testMask))) {
    // A pixel that fails the stencil test never reaches the depth test, but its fail operation
    // still changes the stencil.
    keep(face.fail, std::nullopt);
    return false;
  }
  // The viewport's range may run from far to near, such as 1 to 0, and std::clamp needs its lower
  // bound first.
  const auto [nearest, farthest] = std::ranges::minmax(state_.depthRange);
  const double clamped = std::clamp<double>(pixel.depth, nearest, farthest);
  // The new depth is rounded to the buffer's format before it is compared; otherwise EQUAL could
  // miss a surface drawn twice at the same depth.
  const u32 depth = depth_.quantize(clamped);
  if (state_.depthTest && !holds(state_.depthFunction, depth <=> depth_.depthAt(pixel.x, pixel.y))) {
    keep(face.depthFail, std::nullopt);
    return false;
  }
  // Reached also when the depth test is off, so depthWrite alone decides whether the depth is
  // kept.
  keep(face.pass, state_.depthWrite ? std::optional(depth) : std::nullopt);
  return true;
}

// A list of one answers for whichever target is asked. In a longer list, a target past its end
// throws.
const BlendState& OutputMerger::blendOf(u32 target) const {
  return state_.blends.size() == 1 ? state_.blends[0] : state_.blends.at(target);
}

bool OutputMerger::blends(u32 target) const { return blendOf(target).enabled; }

std::optional<LogicOp> OutputMerger::logicOp(u32 target) const {
  const BlendState& state = blendOf(target);
  if (state.logicOp && state.enabled)
    throw std::runtime_error("a target both blends and takes a logic operation, and the chip model knows no order");
  return state.logicOp;
}

Color OutputMerger::clamped(u32 target, const Color& color, bool storesFloats) const {
  // The range is looked up only when a colour is really clamped, so an unknown code does not
  // trouble a draw that never clamps.
  const auto [lowest, highest] = [&]() -> std::pair<float, float> {
    using enum ChipClampRange;
    switch (blendOf(target).clampRange) {
      case UNSIGNED_NORMALIZED: return {0, 1};
      case SIGNED_NORMALIZED: return {-1, 1};
      case TARGET_FORMAT:
        // Infinite bounds leave a float target's colours as they are, while other targets are held
        // to 0 to 1.
        if (storesFloats) return {-INFINITY, INFINITY};
        return {0, 1};
    }
    throw std::runtime_error("the chip model has no colour clamp range " +
                             std::to_string(norl3d::valueOf(blendOf(target).clampRange)));
  }();
  Color result;
  std::ranges::transform(color, result.begin(), [&](float c) { return std::clamp(c, lowest, highest); });
  return result;
}

Color OutputMerger::takenIn(u32 target, const Color& kernelColor, bool storesFloats) const {
  return state_.clampsBeforeBlending ? clamped(target, kernelColor, storesFloats) : kernelColor;
}

Color OutputMerger::passedThrough(u32 target, const Color& source, bool storesFloats) const {
  return state_.clampsAfterBlending ? clamped(target, source, storesFloats) : source;
}

// The chip weighs the colours even for the minimum and the maximum.
Color OutputMerger::blend(u32 target, const Color& taken, const Color& destination, bool storesFloats) const {
  const BlendState& state = blendOf(target);
  // Unless the target stores floats, the source is held to 0 to 1 before it is weighed and each
  // result after, whatever the clamp switches say.
  const auto held = [&](float c) { return storesFloats ? c : std::clamp(c, 0.0f, 1.0f); };
  Color source;
  std::ranges::transform(taken, source.begin(), held);
  const auto weight = [&](u32 code, u32 channel) {
    using namespace factor;
    const bool isAlpha = channel == 3;
    const auto value = [&]() -> float {
      // The one-minus bit is taken off to find the quantity and applied to the value at the end.
      // The error names the whole code.
      switch (code & ~ONE_MINUS) {
        case ONE: return 1;
        case SOURCE_COLOR: return source[channel];
        case SOURCE_ALPHA: return source[3];
        case DESTINATION_ALPHA: return destination[3];
        case DESTINATION_COLOR: return destination[channel];
        case SOURCE_ALPHA_SATURATE:
          // This factor has no one-minus form, so leaving the switch here leads to the throw
          // below.
          if (code & ONE_MINUS) break;
          // With a source alpha of 0.75 and a destination alpha of 0.5, the colours are weighed by
          // 0.5, which is what the destination has left. The alpha channel is weighed by 1.
          return isAlpha ? 1 : std::min(source[3], 1 - destination[3]);
        case CONSTANT_COLOR: return state_.constantColor[channel];
        case CONSTANT_ALPHA: return state_.constantColor[3];
        default: break;
      }
      throw std::runtime_error("the chip model has no blend factor " + std::to_string(code));
    }();
    return code & ONE_MINUS ? 1 - value : value;
  };

  Color result;
  for (u32 c = 0; c < result.size(); ++c) {
    // Only the fourth channel can have an equation of its own.
    const BlendEquation& equation = c == 3 && state.alpha ? *state.alpha : state.color;
    // With factor codes 3 and 0x13, a source of 0.8 at alpha 0.25 over a destination of 0.4 gives
    // 0.2 and 0.3, which ADD makes 0.5.
    const float s = source[c] * weight(equation.source, c), d = destination[c] * weight(equation.destination, c);
    using enum ChipBlendFunction;
    switch (equation.function) {
      case ADD: result[c] = s + d; break;
      case SUBTRACT: result[c] = s - d; break;
      case REVERSE_SUBTRACT: result[c] = d - s; break;
      case MINIMUM: result[c] = std::min(s, d); break;
      case MAXIMUM: result[c] = std::max(s, d); break;
      default:
        throw std::runtime_error("the chip model has no blend function " +
                                 std::to_string(norl3d::valueOf(equation.function)));
    }
    // A subtraction can leave the range: 0.2 - 0.5 is kept as 0 unless the target stores floats.
    result[c] = held(result[c]);
  }
  return passedThrough(target, result, storesFloats);
}

}  // namespace testkit
