#pragma once

#include <array>

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/mlib/flags.h"

namespace norl3d {

// What a render-target write of platforms 3 to 7 carries. Its sources are, where present: the antialias register; the
// colour (four values, eight for two colours, or the two plane registers of a clear colour); the source depth; the
// destination depth; and always the two header registers.
enum class WriteRt : u8 {
  COLOR = 1 << 0,  // without it the message's colour registers are sent unwritten
  SOURCE_DEPTH = 1 << 1,
  DESTINATION_DEPTH = 1 << 2,
  ANTIALIAS_ALPHA = 1 << 3,
  CLEAR = 1 << 4,             // one constant colour; excludes DESTINATION_DEPTH and DUAL_SOURCE
  DUAL_SOURCE = 1 << 5,       // needs COLOR; always eight pixels, the upper ones with IL_SECOND_HALF
  IMMEDIATE_ALPHA = 1 << 6,   // immediate 0 stands for the fourth value; only with COLOR alone
  COMPRESSED_MOVES = 1 << 7,  // platforms 4 to 7 fill both halves of a colour channel with one move
};

// The same on platform 8, where the sources are: the first target's alpha; the output mask; the colour; the source
// depth; the two header registers.
enum class WriteRtP8 : u8 {
  COLOR = 1 << 0,
  SOURCE_DEPTH = 1 << 1,
  SOURCE_ZERO_ALPHA = 1 << 2,
  OUTPUT_MASK = 1 << 3,
  REPLICATED = 1 << 4,        // one constant colour; only with COLOR and OUTPUT_MASK
  DUAL_SOURCE_LOW = 1 << 5,   // pixels 0-7; needs COLOR and excludes SOURCE_ZERO_ALPHA
  DUAL_SOURCE_HIGH = 1 << 6,  // pixels 8-15
};

// The write of a pixel kernel's results to one render target. The set of its parts is its sub-opcode.
class IlPixelOpInstruction : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::PIXEL_OP; }

  // Every value has `span` registers.
  IlPixelOpInstruction(IlArena& arena, Flags<WriteRt> parts, u32 width, u32 span);

  void setRenderTarget(u32 target) { renderTarget_ = target; }
  void setLastTargetSelect(bool on) { lastTargetSelect_ = on; }
  void setLastFlag(bool on) { endsThread_ = on; }
  void setSaturateColor(bool on) { saturateColor_ = on; }
  void setSaturateDepth(bool on) { saturateDepth_ = on; }

  Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const override;

 protected:
  enum class Role : u8 {
    RAW,  // one register, copied whatever the channel mask
    SOURCE_ZERO_ALPHA,
    COLOR,
    SECOND_COLOR,
    IMMEDIATE_ALPHA,
    PACKED_CLEAR_COLOR,  // four floats in one register
    SPREAD_CLEAR_COLOR,  // laid out like any colour
    SOURCE_DEPTH,
    DESTINATION_DEPTH,
  };

  // One source, or the immediate, and its place in the message.
  struct Part {
    Role role;
    u8 span;
    u8 offset;
  };

  static constexpr u32 HEADER_REGISTERS = 2;

  // The message, from which the operands, the slot map and the moves all follow.
  struct Payload {
    static constexpr u32 MAX_PARTS = 11;

    std::array<Part, MAX_PARTS> parts{};
    u8 partCount = 0;
    u8 length = HEADER_REGISTERS;
    u8 channels = 0;
    bool forwardable = true;
    u8 colorHalfDistance = 1;  // from a colour channel's pixels 0-7 to its pixels 8-15

    u32 valueRegisters() const;
    void add(Role role, u32 span, u32 registers);
    std::span<const Part> used() const { return {parts.data(), partCount}; }
  };

  IlPixelOpInstruction(Flags<WriteRtP8> parts, u32 width);

  void setup(IlArena& arena, const Payload& payload, u32 leastPayloadLength);
  void emitPayload(KernelCodeEmitter& emitter, bool upperPixels, bool compressedColor) const;
  void emitSend(KernelCodeEmitter& emitter, u32 channels, u32 control, bool hasSourceZeroAlpha = false) const;

  Payload payload_;
  bool lastTargetSelect_ = false;

 private:
  Flags<WriteRt> parts() const { return Flags<WriteRt>::fromBits(static_cast<u8>(subOpcode())); }
  bool saturates(Role role) const;
  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  u32 renderTarget_ = 0;
  bool endsThread_ = false;
  bool saturateColor_ = false;
  bool saturateDepth_ = false;
};

class IlPixelOpInstructionP8 final : public IlPixelOpInstruction {
 public:
  IlPixelOpInstructionP8(IlArena& arena, Flags<WriteRtP8> parts, u32 width, u32 span);

  // The write covers the second half of a 32-pixel dispatch.
  void setHighHalf() { highHalf_ = true; }

  Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const override;

 private:
  Flags<WriteRtP8> parts() const { return Flags<WriteRtP8>::fromBits(static_cast<u8>(subOpcode())); }
  Status emit(KernelCodeEmitter& emitter) const override;

  bool highHalf_ = false;
};

}  // namespace norl3d
