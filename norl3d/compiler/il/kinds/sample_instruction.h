#pragma once

#include <array>

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/sampler_access.h"

namespace norl3d {

class Assembler;
class PayloadEmitter;

// The digit counts the coordinates; in platform 7's gradient samples it counts the pairs of gradients. The sources are
// the parameters in the order given here, and then the thread's header.
enum class SampleOpcode : u8 {
  // Platforms 3, 4 and 6: the coordinates, the bias or level, the reference. An _I form has its level in immediate 0.
  SAMPLE1_L_I = 97,
  SAMPLE2_L_I,
  SAMPLE3_L_I,
  SAMPLE1 = 104,
  SAMPLE2,
  SAMPLE3,
  SAMPLE1_B,
  SAMPLE2_B,
  SAMPLE3_B,
  SAMPLE2_G,
  SAMPLE3_G,
  SAMPLE1_L,
  SAMPLE2_L,
  SAMPLE3_L,
  SAMPLE1_C,
  SAMPLE2_C,
  SAMPLE3_C,
  SAMPLE1_BC,
  SAMPLE2_BC,
  SAMPLE1_LC,
  SAMPLE2_LC,
  SAMPLE3_LC,
  SAMPLE1_KILLPIX,
  SAMPLE2_KILLPIX,
  SAMPLE3_KILLPIX,
  LOAD1_L,
  LOAD2_L,
  LOAD3_L,
  LOAD_BUFFER,
  LOAD1_L_I,
  LOAD2_L_I,
  LOAD3_L_I,
  LOAD1_L_II,  // the coordinate is immediate 1
  RESINFO_FLOAT,
  RESINFO_RCPFLOAT,
  RESINFO_UINT,

  // Platform 7: the coordinates (four, where the name has no digit), the reference, the bias, level or gradients.
  LOAD_L_P7 = 137,
  LOAD_BUFFER_P7,
  SAMPLE1_P7,
  SAMPLE2_P7,
  SAMPLE3_P7,
  SAMPLE4_P7,
  SAMPLE1_G_P7,
  SAMPLE2_G_P7,
  SAMPLE3_G_P7,
  SAMPLE1_KILLPIX_P7,
  SAMPLE2_KILLPIX_P7,
  SAMPLE3_KILLPIX_P7,
  SAMPLE_B_P7,
  SAMPLE_C_P7,
  SAMPLE_L_P7,
  SAMPLE_BC_P7,
  SAMPLE_LC_P7,
  RESINFO_UINT32_P7,
};

// The sources are the coordinates, then what the comments name, and then the thread's header.
enum class SampleOpcodeP8 : u8 {
  LOAD_BUFFER = 138,
  RESINFO_UINT32 = 154,  // the one "coordinate" is the level
  LOAD = 155,            // level
  LOAD2DMS = 156,        // level, sample index
  SAMPLE = 157,
  SAMPLE_B = 158,   // bias
  SAMPLE_G = 159,   // every derivative by x, then every one by y; an array index has none
  SAMPLE_L = 160,   // level
  SAMPLE_C = 162,   // reference
  SAMPLE_BC = 164,  // reference, bias
  SAMPLE_LC = 165,  // reference, level
  SAMPLE_KILLPIX = 171,
  SAMPLEINFO_UINT = 175,        // no coordinates
  SAMPLEINFO_UINT_EXTRA = 176,  // the same of the first render target
};

// One message of a pixel kernel to the sampler. The destination takes the four channels, one after the other, and for a
// kill-pixel sample the mask of surviving pixels behind them.
class IlSampleInstruction : public IlInstruction, public SamplerAccess {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::SAMPLE; }

  // Every parameter has `span` registers.
  IlSampleInstruction(IlArena& arena, SampleOpcode opcode, u32 width, u32 span);

  // The reference of a comparison has its own modifiers; all other parameters share the coordinates'.
  void setCoordinateModifiers(bool negate, bool abs);
  void setReferenceModifiers(bool negate, bool abs);

  u32 registersPerChannel() const { return registersPerChannel_; }

  bool isCseCandidate() const override;
  void noteLiveRegisters(std::span<const ChannelMask> liveChannels) override;
  void releaseUnusedOperands() override;
  Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const override;

 protected:
  // How many channels the message has, whatever the instruction's width.
  enum class Channels : u8 { OF_INSTRUCTION, EIGHT, SIXTEEN };

  // The payload behind the header, as a list of equal slots.
  struct Payload {
    static constexpr u32 MAX_SLOTS = 10;
    // A slot holds the register source with its number, or one of these.
    static constexpr u8 UNWRITTEN = 0xFF;
    static constexpr u8 ZERO = 0xFE;
    static constexpr u8 LEVEL_IMMEDIATE = 0xFD;
    static constexpr u8 COORDINATE_IMMEDIATE = 0xFC;
    static constexpr u8 NO_REFERENCE = 0xFF;

    SamplerOperation operation = SamplerOperation::SAMPLE;
    Channels channels = Channels::OF_INSTRUCTION;
    u8 parameterCount = 0;
    u8 referenceSource = NO_REFERENCE;
    u8 slotCount = 0;
    std::array<u8, MAX_SLOTS> slots{};

    void add(u32 content) { slots[slotCount++] = static_cast<u8>(content); }
  };

  IlSampleInstruction(SampleOpcodeP8 opcode, u32 width) : IlInstruction(IlKind::SAMPLE, opcode, width) {}

  void setup(IlArena& arena, const Payload& payload, u32 span, u32 immediates = 0, u32 leastPayloadLength = 0);

 private:
  u32 slotRegisters() const { return payload_.channels == Channels::EIGHT ? 1 : registersPerChannel_; }
  u32 messageLength() const { return 1 + payload_.slotCount * slotRegisters(); }
  u32 sendWidth() const;
  Request request() const;

  void appendKeyFields(ExpressionKey& key) const override;
  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;
  bool supportsWidth(PlatformId platform) const;
  void emitParameters(const PayloadEmitter& payload, const Assembler& a) const;

  Payload payload_;
  u8 span_ = 0;
  u8 registersPerChannel_ = 0;
  ChannelMask liveChannels_ = MASK_XYZW;
};

class IlSampleInstructionP8 final : public IlSampleInstruction {
 public:
  // `coordinateCount` includes the array index, which is the last coordinate.
  IlSampleInstructionP8(IlArena& arena, SampleOpcodeP8 opcode, u32 coordinateCount, bool isArray, u32 width, u32 span);
};

}  // namespace norl3d
