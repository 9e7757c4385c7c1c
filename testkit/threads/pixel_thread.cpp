/*
 * Shades a list of two-by-two pixel blocks with a pixel kernel and returns what its render-target
 * writes carry for each pixel. The list is cut into threads; each lays out a payload, has its
 * surfaces bound, executes, and then has its port writes decoded one after another. Blocks,
 * results and finished flags share one numbering: 16 times the half plus the lane. The payload
 * writers and the decoder each follow a row layout that differs between platform 8 and the others,
 * and a message that breaks the layout ends in a KernelFault.
 */
#include "testkit/threads/pixel_thread.h"

#include <algorithm>
#include <cstring>

#include "norl3d/mlib/set_bits.h"

namespace testkit {

using namespace norl3d;

namespace {

constexpr u32 GROUP_PIXELS = 8;
constexpr u32 HALF_PIXELS = 16;
constexpr u32 DEPTH_ROWS = 2;

// The coordinate register. That of a second half has neither origin nor state, and its pixel mask in dword 0, where
// the first half has it in the header.
enum CoordinateDword : u32 { ORIGIN_X, ORIGIN_Y, FIRST_BLOCK, STATE = 6, SECOND_STATE };
constexpr u32 PIXEL_MASK_DWORD = 0;
constexpr u32 BACK_FACING = 1u << 31;
constexpr u32 ANTIALIAS_PRESENT = 1u << 26;

// On platform 8 the header tells the face, and each coordinate register has the mask of its half.
constexpr u32 BACK_FACING_P8 = 1u << 15;
constexpr u32 SOURCE_ZERO_ALPHA_PRESENT = 1u << 11;
constexpr u32 PIXEL_MASK_DWORD_P8 = 7;
// Bits 0 to 2 of the barycentric modes ask for perspective points, the bits from 3 on for linear
// ones.
constexpr u32 FIRST_LINEAR_MODE = 3;

constexpr u32 COVERAGE_BYTES = 16;
constexpr u32 COVERAGE_NIBBLES_P3 = 24;

constexpr u32 WRITE_HEADER_ROWS = 2;

// An unwritten word is no fault here: its channel just stays out of the defined mask, for the
// caller to judge.
ShaderValue valueOf(const std::array<Word, CHANNEL_COUNT>& words) {
  ShaderValue value;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    value.bits[c] = words[c].bits;
    if (words[c].isKnown()) value.defined |= channelBit(c);
  }
  return value;
}

// One thread. Its blocks are numbered in the order of its lanes.
class PixelThread {
 public:
  PixelThread(const KernelCode& code, const PixelDispatch& dispatch, std::span<const PixelBlock> blocks)
      : dispatch_(dispatch),
        isP3_(code.platform() == PlatformId::P3),
        isP8_(code.isP8()),
        executor_(code),
        pixels_(dispatch.width) {
    // Spare lanes repeat the last block, with no pixel covered.
    blocks_.assign(blocks.begin(), blocks.end());
    // There has to be at least one block, which the loop in PixelUnit::run ensures. With two
    // blocks at width 16, lanes 8 to 15 become two uncovered copies of the second block.
    PixelBlock spare = blocks.back();
    for (PixelSample& pixel : spare.pixels) pixel.covered = false;
    blocks_.resize(dispatch.width / PixelBlock::SIZE, spare);
  }

  const std::vector<ShadedPixel>& run(const PixelPrimitive& primitive, const PixelUnit::Binder& bind) {
    // Width 32 enables all 32 lanes on platform 8, but 16 on the others. The shift stays below 32
    // as long as the width is not zero.
    executor_.dispatchMask = ~0u >> (32 - (isP8_ ? dispatch_.width : halfPixels()));
    executor_.grf = Memory(dispatch_.grfRegisterCount);
    const u32 fixedRows = isP8_ ? writeFixedPayloadP8(primitive) : writeFixedPayload(primitive);
    // This has to be checked before the next step, which would overwrite the end of the fixed
    // payload with constants.
    if (fixedRows > firstConstantRow()) throw KernelFault("the constants overlap the fixed payload");
    writeConstantsAndPlanes(primitive);
    bind(executor_);
    executor_.run();

    std::vector<bool> finished(pixels_.size());
    for (const PortWrite& write : executor_.portWrites) readWrite(write, finished);
    // Uncovered pixels and spare lanes count too, so a kernel has to send a last write for the
    // whole width.
    if (std::ranges::count(finished, false) != 0) throw KernelFault("a pixel has no write to a last render target");
    return pixels_;
  }

 private:
  // Widths 8, 16 and 32 give halves of 8, 16 and 16 pixels, and so 1, 1 and 2 halves.
  u32 halfPixels() const { return std::min(dispatch_.width, HALF_PIXELS); }
  u32 halves() const { return dispatch_.width / halfPixels(); }
  const PixelSample& sample(u32 half, u32 lane) const {
    const u32 pixel = half * HALF_PIXELS + lane;
    return blocks_[pixel / PixelBlock::SIZE].pixels[pixel % PixelBlock::SIZE];
  }

  // Except on platform 8, the start counts the registers of one half: a start of 4 at width 32
  // puts the constants at row 8.
  u32 firstConstantRow() const { return dispatch_.dispatchGrfStart * (isP8_ ? 1 : halves()); }

  // Both return the number of rows.
  u32 writeFixedPayload(const PixelPrimitive& primitive) {
    Memory& grf = executor_.grf;
    grf.fill(0, 0u);
    grf.set(1, ORIGIN_X, primitive.originX);
    grf.set(1, ORIGIN_Y, primitive.originY);
    grf.set(1, STATE, (primitive.backFacing ? BACK_FACING : 0) | (dispatch_.antialias ? ANTIALIAS_PRESENT : 0));
    grf.set(1, SECOND_STATE, 0u);
    u32 row = 1;
    // The rows of one half stay together. At width 32 with source depth alone, the first half
    // takes rows 1 to 3 and the second rows 4 to 6, so 7 is returned.
    for (u32 half = 0; half < halves(); ++half) {
      writeCoordinates(row++, half);
      if (dispatch_.sourceDepth) row = writeDepths(row, half, &PixelSample::sourceDepth);
      if (dispatch_.stencil || dispatch_.antialias) writeCoverage(row++, half);
      if (dispatch_.destinationDepth) row = writeDepths(row, half, &PixelSample::destinationDepth);
    }
    return row;
  }

  u32 writeFixedPayloadP8(const PixelPrimitive& primitive) {
    executor_.grf.fill(0, 0u);
    executor_.grf.set(0, 0, primitive.backFacing ? BACK_FACING_P8 : 0);
    u32 row = 1;
    for (u32 half = 0; half < halves(); ++half, ++row) {
      executor_.grf.fill(row, 0u);
      writeCoordinates(row, half);
    }
    // Here the coordinate rows of both halves come before anything else. At width 32 with one
    // barycentric mode, they are rows 1 and 2; the first half's points then take rows 3 to 6 and
    // the second's rows 7 to 10.
    for (u32 half = 0; half < halves(); ++half) {
      for (const u32 mode : SetBits(dispatch_.barycentricModes)) {
        row = writeBarycentrics(row, half, mode < FIRST_LINEAR_MODE ? &PixelSample::perspective : &PixelSample::linear);
      }
      if (dispatch_.sourceDepth) row = writeDepths(row, half, &PixelSample::sourceDepth);
      if (dispatch_.sourceW) row = writeDepths(row, half, &PixelSample::sourceW);
    }
    return row;
  }

  // Each group of eight pixels has a row for the first coordinate and one for the second.
  u32 writeBarycentrics(u32 row, u32 half, std::array<float, 2> PixelSample::*point) {
    for (u32 lane = 0; lane < halfPixels(); ++lane) {
      for (const u32 k : {0, 1}) {
        // For lane 10, the second coordinate lands in row + 3, dword 2.
        executor_.grf.set(row + lane / GROUP_PIXELS * 2 + k, lane % GROUP_PIXELS, (sample(half, lane).*point)[k]);
      }
    }
    return row + halfPixels() / GROUP_PIXELS * 2;
  }

  void writeCoordinates(u32 row, u32 half) {
    u32 mask = 0;
    for (u32 lane = 0; lane < halfPixels(); ++lane) mask |= u32{sample(half, lane).covered} << lane;
    // The first half has its mask in the header, except on platform 8, where it goes to dword 7 of
    // the half's own row.
    executor_.grf.set(half == 0 && !isP8_ ? 0 : row, isP8_ ? PIXEL_MASK_DWORD_P8 : PIXEL_MASK_DWORD, mask);
    for (u32 k = 0; k < halfPixels() / PixelBlock::SIZE; ++k) {
      // A half of 16 pixels has four blocks, which fill dwords 2 to 5 and so end just before the
      // state. The second half starts at block 4.
      const PixelBlock& block = blocks_[half * HALF_PIXELS / PixelBlock::SIZE + k];
      executor_.grf.set(row, FIRST_BLOCK + k, u32{block.y} << 16 | block.x);
    }
  }

  u32 writeDepths(u32 row, u32 half, float PixelSample::*depth) {
    // Lanes 8 to 15 run on into the next row.
    for (u32 lane = 0; lane < halfPixels(); ++lane) executor_.grf.set(row, lane, sample(half, lane).*depth);
    // Except on platform 8, two rows are taken even at width 8, where the second stays unwritten.
    return row + (isP8_ ? halfPixels() / GROUP_PIXELS : DEPTH_ROWS);
  }

  void writeCoverage(u32 row, u32 half) {
    std::array<u8, Memory::ROW_BYTES> bytes{};
    for (u32 lane = 0; lane < halfPixels(); ++lane) {
      const u8 coverage = sample(half, lane).coverage;
      // Platform 3 packs two pixels into a byte, the even lane in the low nibble. Coverage 0xA7 in
      // lane 5 becomes 0xA0 in byte 26.
      if (isP3_) bytes[COVERAGE_NIBBLES_P3 + lane / 2] |= coverage >> 4 << lane % 2 * 4;
      if (!isP3_) bytes[COVERAGE_BYTES + lane] = coverage;
    }
    executor_.grf.storeBytes(row * Memory::ROW_BYTES, std::as_bytes(std::span(bytes)));
  }

  u8 readCoverage(const Memory& message, u32 row, u32 lane) const {
    const auto byte = [&](u32 index) { return message.u(row, index / 4) >> index % 4 * 8 & 0xFF; };
    // Multiplying by 0x11 spreads a nibble over the byte, so 0xA comes back as 0xAA. What went in
    // as 0xA7 therefore does not return exactly on platform 3.
    return static_cast<u8>(isP3_ ? (byte(COVERAGE_NIBBLES_P3 + lane / 2) >> lane % 2 * 4 & 0xF) * 0x11
                                 : byte(COVERAGE_BYTES + lane));
  }

  // Each row of the entry holds the planes of two channels, as (cx, cy, unused, c0).
  void writeConstantsAndPlanes(const PixelPrimitive& primitive) {
    u32 row = firstConstantRow();
    copyRows(executor_.grf, row, dispatch_.constants, 0, dispatch_.constants.rows());
    row += dispatch_.constants.rows();
    for (u32 k = dispatch_.urbReadOffset; k < dispatch_.urbReadOffset + dispatch_.urbReadLength; ++k, ++row) {
      // Skipping still advances the row, so a read beyond the entry leaves its register as it was
      // and later ones keep their places.
      if (k / 2 >= primitive.entry.size()) continue;
      const AttributePlane& plane = primitive.entry[k / 2];
      for (u32 side = 0; side < 2; ++side) {
        ShaderValue terms;
        // Row k belongs to attribute k / 2: row 5 holds attribute 2, with its z plane in the first
        // half and its w plane in the second. The third term stays undefined.
        terms.copyChannel(CHANNEL_X, plane.cx, k % 2 * 2 + side);
        terms.copyChannel(CHANNEL_Y, plane.cy, k % 2 * 2 + side);
        terms.copyChannel(CHANNEL_W, plane.c0, k % 2 * 2 + side);
        executor_.grf.setVector(row, side, terms);
      }
    }
  }

  // A write tells its pixels by the coordinates in its header. Spare lanes may look like the blocks before them, so
  // where two halves match, the write is for the first that its target has not had.
  u32 findHalf(const Memory& message, u32 group, u32 target, const std::vector<bool>& finished) const {
    std::optional<u32> found;
    for (u32 half = 0; half < halves(); ++half) {
      const PixelBlock& first = blocks_[half * HALF_PIXELS / PixelBlock::SIZE];
      // The first pixel of the write stands for all of them when asking whether they are finished
      // or have this target.
      const u32 lane = half * HALF_PIXELS + group * GROUP_PIXELS;
      if (message.u(1, FIRST_BLOCK) != (u32{first.y} << 16 | first.x) || finished[lane]) continue;
      if (!pixels_[lane].colors.contains(target)) return half;
      // If every matching half already has the target, the first of them is returned, and
      // readWrite then reports the double write.
      found = found.value_or(half);
    }
    if (!found)
      throw KernelFault("a render-target write for pixels that are finished, or that the thread does not have");
    return *found;
  }

  // Behind the header: coverage and stencil, the colours, the source depth, the destination depth.
  // Platform 8 has the first colour's alpha in place of the coverage, and keeps the two rows of a channel together.
  void readWrite(const PortWrite& write, std::vector<bool>& finished) {
    const Memory& message = write.registers;
    const RenderTargetControl& control = write.message.renderTarget;
    using enum RenderTargetLayout;
    const bool isDual = control.layout == DUAL_SOURCE_LOW || control.layout == DUAL_SOURCE_HIGH;
    const bool isReplicated = control.layout == REPLICATED;
    // A replicated write covers the whole half with a single colour; the dual-source layouts cover
    // eight pixels, the high one those from lane 8 on.
    const u32 count = isReplicated ? halfPixels() : control.layout == SIXTEEN ? HALF_PIXELS : GROUP_PIXELS;
    const u32 group = control.layout == DUAL_SOURCE_HIGH;
    // The sum rejects a write that reaches beyond the half, such as one for 16 pixels from a
    // thread of width 8.
    if (write.message.type != PortAccess::RENDER_TARGET || group * GROUP_PIXELS + count > halfPixels()) {
      throw KernelFault("a write that the pixel unit does not know");
    }

    const bool announcesCoverage = (message.u(1, STATE) & ANTIALIAS_PRESENT) != 0;
    // With stencil the row is expected in dual-source writes as well; coverage alone does not
    // bring it there.
    const bool hasCoverageRow = dispatch_.stencil || (announcesCoverage && !isDual);
    const u32 valueRows = count / GROUP_PIXELS;
    const bool hasFirstAlpha = isP8_ && (message.u(0, 0) & SOURCE_ZERO_ALPHA_PRESENT) != 0;
    const u32 colorRow = WRITE_HEADER_ROWS + (hasFirstAlpha ? valueRows : hasCoverageRow);
    const u32 channelRows = isP8_ ? valueRows : 1;
    // Sixteen pixels need two groups of four rows, and so do the two colours of a dual-source
    // write. Without a row in front, the colours start at row 2 and the depth at row 10.
    const u32 depthRow = colorRow + (isReplicated ? 1 : CHANNEL_COUNT * (isDual ? 2 : valueRows));
    const u32 destinationRows = dispatch_.destinationDepth ? valueRows : 0;
    // No bit is consulted for the source depth; the length decides. If the depth row is 10 and
    // there is no destination depth, 12 rows mean that 16 pixels bring their depth and 10 that
    // they do not. Other lengths are faults.
    const bool hasSourceDepth = message.rows() == depthRow + valueRows + destinationRows;
    if (!hasSourceDepth && message.rows() != depthRow + destinationRows) {
      throw KernelFault("the length does not go with the render-target write");
    }

    const u32 half = findHalf(message, group, write.message.bindingTableIndex, finished);
    if (isP8_ && !isDual && control.highHalf != (half == 1)) {
      throw KernelFault("a render-target write names the wrong half");
    }
    // The offset is in bytes: row 1, dword 7 on platform 8, otherwise the start of the message.
    // The 16 bits loaded are those of one half, so they are tested by the lane within it.
    const Word mask =
        message.load(isP8_ ? Memory::ROW_BYTES + PIXEL_MASK_DWORD_P8 * sizeof(u32) : PIXEL_MASK_DWORD, sizeof(u16));
    for (u32 k = 0; k < count; ++k) {
      const u32 lane = group * GROUP_PIXELS + k;
      const auto colorAt = [&](u32 row) {
        const auto channel = [&](u32 c) { return message.at(row + c * channelRows, k % GROUP_PIXELS); };
        return valueOf({channel(CHANNEL_X), channel(CHANNEL_Y), channel(CHANNEL_Z), channel(CHANNEL_W)});
      };
      if (!hasChannel(mask.known, lane)) throw KernelFault("the pixel mask depends on an unwritten value");
      ShadedPixel& pixel = pixels_[half * HALF_PIXELS + lane];
      pixel.alive = hasChannel(mask.bits, lane);
      // The second group of eight starts one row later on platform 8 and four rows later
      // elsewhere. The y channel of pixel 9 is thus at colour row + 3 on platform 8 and at colour
      // row + 5 on the others, both in dword 1.
      const ShaderValue color = isReplicated ? message.vector(colorRow, 0)
                                             : colorAt(colorRow + k / GROUP_PIXELS * (isP8_ ? 1 : CHANNEL_COUNT));
      if (!pixel.colors.emplace(write.message.bindingTableIndex, color).second) {
        throw KernelFault("a pixel is written twice to one render target");
      }
      if (isDual) pixel.secondColor = colorAt(colorRow + CHANNEL_COUNT);
      // An unwritten alpha is left out without a fault, unlike the source depth of a live pixel
      // below.
      if (hasFirstAlpha && pixel.alive &&
          message.at(WRITE_HEADER_ROWS + k / GROUP_PIXELS, k % GROUP_PIXELS).isKnown()) {
        pixel.firstAlpha = message.f(WRITE_HEADER_ROWS, k);
      }
      if (hasSourceDepth && pixel.alive) {
        if (!message.at(depthRow, k).isKnown()) throw KernelFault("a pixel's depth depends on an unwritten value");
        pixel.sourceDepth = message.f(depthRow, k);
      }
      // The destination depth is found from the end of the message, so it does not matter whether
      // a source depth precedes it.
      if (destinationRows != 0) pixel.destinationDepth = message.f(message.rows() - valueRows, k);
      if (announcesCoverage && hasCoverageRow) pixel.coverage = readCoverage(message, WRITE_HEADER_ROWS, lane);
      // A dual-source write of platform 8 is never marked; it is the last if the other colour has gone before it.
      finished[half * HALF_PIXELS + lane] = control.lastTarget || (isP8_ && isDual && pixel.colors.size() > 1);
    }
  }

  const PixelDispatch& dispatch_;
  const bool isP3_;
  const bool isP8_;
  Executor executor_;
  std::vector<PixelBlock> blocks_;
  std::vector<ShadedPixel> pixels_;
};

}  // namespace

// Each width enters at an instruction of its own: a jump, whose last dword counts the instructions that it skips.
u32 followDispatchPrologue(std::span<const u8> kernel, u32 width) {
  using namespace native;
  const u32 entry = width == 8 ? 0 : width == 32 ? 1 : 2;
  // Width 16 has no jump: its code begins right at the third instruction, behind the entries for 8
  // and 32.
  if (width == HALF_PIXELS) return entry * INSTRUCTION_BYTES;
  Words jump;
  std::memcpy(jump.data(), kernel.subspan(entry * INSTRUCTION_BYTES, sizeof jump).data(), sizeof jump);
  if (header::OPCODE.get(jump) != numberOf(Opcode::JMPI)) throw KernelFault("the kernel has no entry for this width");
  // The count starts behind the jump. For width 32, at instruction 1, a count of 40 leads to
  // instruction 42.
  return (entry + 1 + IMMEDIATE.get(jump)) * INSTRUCTION_BYTES;
}

std::vector<ShadedPixel> PixelUnit::run(const PixelPrimitive& primitive, std::span<const PixelBlock> blocks,
                                        const Binder& bind) const {
  std::vector<ShadedPixel> pixels;
  // Five blocks at width 16 take two threads, the second with three spare blocks. An empty list
  // starts no thread and gives an empty result.
  while (!blocks.empty()) {
    const auto taken = blocks.first(std::min<std::size_t>(blocks.size(), dispatch_.width / PixelBlock::SIZE));
    PixelThread thread(code_, dispatch_, taken);
    const std::vector<ShadedPixel>& shaded = thread.run(primitive, bind);
    // The results of spare lanes are dropped. The copy has to happen here because the reference
    // points into the thread, which ends with this iteration.
    pixels.insert(pixels.end(), shaded.begin(), shaded.begin() + std::ssize(taken) * PixelBlock::SIZE);
    blocks = blocks.subspan(taken.size());
  }
  return pixels;
}

}  // namespace testkit
