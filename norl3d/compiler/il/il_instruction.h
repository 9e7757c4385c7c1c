#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <optional>
#include <span>

#include "norl3d/compiler/il/il_operand.h"
#include "norl3d/core/status.h"
#include "platform/types.h"

namespace norl3d {

class ConstantValueMap;
class ExpressionKey;
class IlArena;
class IlInstructionList;
class KernelCodeEmitter;
class UseDefChain;
struct PayloadSlotMap;

enum class IlKind : u8 {
  MOVE = 0,
  JOIN_REG = 1,
  SPLIT_REG = 2,
  FLOW = 3,
  CALL = 4,
  COMPARE_FLOW = 5,
  CALL_P8 = 6,
  ALU_NODE = 7,
  COMPARE_NODE = 8,
  SAMPLE_NODE = 9,
  ALU = 10,
  COMPARE = 11,
  ARC_ALU = 12,  // FACOS and FATAN of the ALU class
  SAMPLE = 13,
  POINT_SIZE_NODE = 14,
  MESSAGE_NODE = 15,
  PIXEL_SETUP = 16,
  PIXEL_OP = 17,
  INIT_REG = 18,
  LABEL = 19,
  PHI = 21,
  GS_INTEGER = 22,
  GS_BIT_SET = 23,
  STREAM_OUT = 24,
  URB = 25,
};

// How the native instructions of an IL instruction are issued.
using IlFlags = u8;
constexpr IlFlags IL_PARTIAL_PRECISION = 1 << 0;  // handed to the math unit
constexpr IlFlags IL_SECOND_HALF = 1 << 1;        // covers channels 8-15 of a 16-channel dispatch
constexpr IlFlags IL_NO_CMASK = 1 << 2;           // ignores the continue mask
constexpr IlFlags IL_NO_MASK = 1 << 3;            // ignores the whole channel mask

// The facts about an instruction that its kind and sub-opcode fix. The predicates of IlInstruction read them.
using IlTraits = u32;
namespace il_trait {
constexpr IlTraits SIDE_EFFECT = 1 << 0;
constexpr IlTraits PREDICATED = 1 << 1;  // flag source 0 chooses the channels that are written
constexpr IlTraits COPY = 1 << 2;
constexpr IlTraits CALL = 1 << 3;
constexpr IlTraits SAMPLE = 1 << 4;
constexpr IlTraits IMMEDIATE_MOVE = 1 << 5;
constexpr IlTraits INPUT_LOOKUP_TABLE = 1 << 6;
constexpr IlTraits INDIRECT_INPUT_LOAD = 1 << 7;
constexpr IlTraits SPILL_OR_FILL = 1 << 8;
constexpr IlTraits FLAG_REGISTER_TRANSFER = 1 << 9;
constexpr IlTraits MERGEABLE_CONSTANT_LOAD = 1 << 10;
constexpr IlTraits INDEXED_CONSTANT_LOAD = 1 << 11;
constexpr IlTraits REPLICATE_COMPONENT = 1 << 12;
constexpr IlTraits REPLICATE_VECTOR = 1 << 13;
constexpr IlTraits SCRATCH_READ = 1 << 14;
constexpr IlTraits WIDE_SOURCE = 1 << 15;        // hasWideSource whatever the operands are
constexpr IlTraits NEVER_WIDE_SOURCE = 1 << 16;  // the opposite
constexpr IlTraits CHANNEL_NARROWING = 1 << 17;
constexpr IlTraits CHANNEL_WISE = 1 << 18;
constexpr IlTraits MATH_FUNCTION = 1 << 19;   // a `math` instruction of platform 8
constexpr IlTraits NO_COLLAPSE = 1 << 20;     // the emitter cannot read a collapsed source
constexpr IlTraits MESSAGE_RESULT = 1 << 21;  // the emitter can write its result into message registers
constexpr IlTraits FLOAT_RESULT = 1 << 22;    // saturating destination 0 clamps the result as a float
}  // namespace il_trait

// The type in which a constant source is folded.
enum class ConstantType : u8 { UNSIGNED, SIGNED, FLOAT };

// What a constant-folding walk hands to each instruction.
struct FoldContext {
  IlInstructionList& list;  // receives the replacement
  const UseDefChain& uses;
  ConstantValueMap& constants;
};

// An instruction of the intermediate language. Made by IlInstructionList::add, which owns it.
//
// Sources and destinations are runs of two flat lists of numbers, in which the flag operands (one number each) come
// before the register operands. A "position" counts operands of both sorts; the plain index of `source(i)` or
// `flagSource(i)` counts one sort. The last sources of each sort may be trailing sources, which carry the old value
// of a destination that is written only in part.
class IlInstruction {
 public:
  static constexpr u32 MESSAGE_WORD_COUNT = 2;
  static constexpr u32 EMBEDDED_BIT_COUNT = 64;

  IlInstruction(const IlInstruction&) = delete;
  IlInstruction& operator=(const IlInstruction&) = delete;
  virtual ~IlInstruction() = default;

  IlKind kind() const { return kind_; }
  u32 subOpcode() const { return subOpcode_; }
  u32 executionWidth() const { return executionWidth_; }
  // False when the kind has no such operation. The instruction then has no operands and cannot be emitted.
  bool isWellFormed() const { return wellFormed_; }

  // This instruction as a `Kind`, or null. Each kind class says in `static bool isKind(IlKind)` which ids it holds.
  template <typename Kind>
  Kind* as() {
    return Kind::isKind(kind_) ? static_cast<Kind*>(this) : nullptr;
  }
  template <typename Kind>
  const Kind* as() const {
    return Kind::isKind(kind_) ? static_cast<const Kind*>(this) : nullptr;
  }

  // Flags.
  IlFlags flags() const { return flags_; }
  void setFlags(IlFlags flags) { flags_ = flags; }
  bool isPartialPrecision() const { return flags_ & IL_PARTIAL_PRECISION; }
  bool isSecondHalf() const { return flags_ & IL_SECOND_HALF; }
  bool isNoCMask() const { return flags_ & IL_NO_CMASK; }
  bool isNoMask() const { return flags_ & IL_NO_MASK; }
  void setPartialPrecision(bool on) { setFlag(IL_PARTIAL_PRECISION, on); }
  void setSecondHalf(bool on) { setFlag(IL_SECOND_HALF, on); }
  void setNoCMask(bool on) { setFlag(IL_NO_CMASK, on); }
  void setNoMask(bool on) { setFlag(IL_NO_MASK, on); }
  // Whatever a flag source decides happens where the flag is clear.
  bool predicateInverse() const { return predicateInverse_; }
  void setPredicateInverse(bool on) { predicateInverse_ = on; }

  // Operand counts. The source counts include the trailing sources.
  u32 registerSourceCount() const { return registerSourceCount_; }
  u32 flagSourceCount() const { return flagSourceCount_; }
  u32 registerDestinationCount() const { return registerDestinationCount_; }
  u32 flagDestinationCount() const { return flagDestinationCount_; }
  u32 trailingRegisterSourceCount() const { return trailingRegisterSourceCount_; }
  u32 trailingFlagSourceCount() const { return trailingFlagSourceCount_; }
  bool hasTrailingSources() const { return trailingRegisterSourceCount_ != 0 || trailingFlagSourceCount_ != 0; }
  u32 ownRegisterSourceCount() const { return registerSourceCount_ - trailingRegisterSourceCount_; }
  u32 ownFlagSourceCount() const { return flagSourceCount_ - trailingFlagSourceCount_; }
  // The register source, or flag source, that carries the old value of destination `d` of its sort.
  u32 getTrailingSourceIndex(u32 d) const { return ownRegisterSourceCount() + d; }
  u32 getTrailingFlagSourceIndex(u32 d) const { return ownFlagSourceCount() + d; }

  // Operands by position, and by index within their sort.
  std::span<SourceOperand> sourceOperands() { return {sources_, sourceOperandCount()}; }
  std::span<const SourceOperand> sourceOperands() const { return {sources_, sourceOperandCount()}; }
  std::span<DestinationOperand> destinationOperands() { return {destinations_, destinationOperandCount()}; }
  std::span<const DestinationOperand> destinationOperands() const { return {destinations_, destinationOperandCount()}; }
  SourceOperand& source(u32 i) { return sourceOperands()[flagSourceCount_ + i]; }
  const SourceOperand& source(u32 i) const { return sourceOperands()[flagSourceCount_ + i]; }
  SourceOperand& flagSource(u32 i) { return sourceOperands().first(flagSourceCount_)[i]; }
  const SourceOperand& flagSource(u32 i) const { return sourceOperands().first(flagSourceCount_)[i]; }
  DestinationOperand& destination(u32 d) { return destinationOperands()[flagDestinationCount_ + d]; }
  const DestinationOperand& destination(u32 d) const { return destinationOperands()[flagDestinationCount_ + d]; }
  DestinationOperand& flagDestination(u32 d) { return destinationOperands().first(flagDestinationCount_)[d]; }
  const DestinationOperand& flagDestination(u32 d) const {
    return destinationOperands().first(flagDestinationCount_)[d];
  }

  // The flat lists, flags first; then their flag part, their register part, and the registers of one operand.
  std::span<u32> sourceList() { return {sourceList_, sourceTotal_}; }
  std::span<const u32> sourceList() const { return {sourceList_, sourceTotal_}; }
  std::span<u32> destinationList() { return {destinationList_, destinationTotal_}; }
  std::span<const u32> destinationList() const { return {destinationList_, destinationTotal_}; }
  std::span<u32> sourceFlags() { return sourceList().first(sourceFlagTotal_); }
  std::span<const u32> sourceFlags() const { return sourceList().first(sourceFlagTotal_); }
  std::span<u32> destinationFlags() { return destinationList().first(flagDestinationCount_); }
  std::span<const u32> destinationFlags() const { return destinationList().first(flagDestinationCount_); }
  std::span<u32> sourceRegisters() { return sourceList().subspan(sourceFlagTotal_); }
  std::span<const u32> sourceRegisters() const { return sourceList().subspan(sourceFlagTotal_); }
  std::span<u32> destinationRegisters() { return destinationList().subspan(flagDestinationCount_); }
  std::span<const u32> destinationRegisters() const { return destinationList().subspan(flagDestinationCount_); }
  std::span<u32> sourceRegisters(u32 i) { return sourceList().subspan(source(i).offset, source(i).span); }
  std::span<const u32> sourceRegisters(u32 i) const { return sourceList().subspan(source(i).offset, source(i).span); }
  std::span<u32> destinationRegisters(u32 d) {
    return destinationList().subspan(destination(d).offset, destination(d).span);
  }
  std::span<const u32> destinationRegisters(u32 d) const {
    return destinationList().subspan(destination(d).offset, destination(d).span);
  }
  // One mark per entry of the destination list, for the middle end: the number must not be renamed.
  std::span<u8> destinationMarks() { return {destinationMarks_, destinationTotal_}; }
  std::span<const u8> destinationMarks() const { return {destinationMarks_, destinationTotal_}; }

  // Single numbers.
  u32 getSourceComponent(u32 i, u32 c = 0) const { return sourceRegisters(i)[c]; }
  u32 getDestComponent(u32 d, u32 c = 0) const { return destinationRegisters(d)[c]; }
  u32 getSourceFlag(u32 i) const { return sourceFlags()[flagSource(i).offset]; }
  u32 getDestFlag(u32 d) const { return destinationFlags()[d]; }
  void setSourceComponent(u32 i, u32 c, u32 reg) { sourceRegisters(i)[c] = reg; }
  void setDestComponent(u32 d, u32 c, u32 reg) { destinationRegisters(d)[c] = reg; }
  void setSourceFlag(u32 i, u32 flag) { sourceFlags()[flagSource(i).offset] = flag; }
  void setDestFlag(u32 d, u32 flag) { destinationFlags()[d] = flag; }
  // Fill a whole operand with consecutive registers.
  void setSource(u32 i, u32 firstRegister) { fillRun(sourceRegisters(i), firstRegister); }
  void setDestination(u32 d, u32 firstRegister) { fillRun(destinationRegisters(d), firstRegister); }

  std::span<const u32> immediates() const { return {sourceList_ - immediateCount_, immediateCount_}; }
  u32 getImmediate(u32 i) const { return immediates()[i]; }
  void setImmediate(u32 i, u32 value) { std::span<u32>{sourceList_ - immediateCount_, immediateCount_}[i] = value; }
  void setImmediateFloat(u32 i, float value) { setImmediate(i, std::bit_cast<u32>(value)); }

  // Modifiers. An index that names no operand is ignored, and reads as false.
  void setSourceNegate(u32 i, bool on);
  void setSourceAbs(u32 i, bool on);
  void setSaturate(u32 d, bool on);
  bool getSourceNegate(u32 i) const { return i < registerSourceCount_ && source(i).negate; }
  bool getSourceAbs(u32 i) const { return i < registerSourceCount_ && source(i).abs; }
  bool getSaturate(u32 d) const { return d < registerDestinationCount_ && destination(d).saturate; }

  // Gives every destination a trailing source, once, if any of them is written only in part.
  void addPartialWriteSources();
  // Shrink register source `i` to `reg`, of which the emitter reads one element, or one vector from that element on.
  void collapseSource(u32 i, u32 reg, u32 element);
  void collapseSourceVector(u32 i, u32 reg, u32 element);
  // Makes register source `i` read what source `j` of `other` reads, in the same way.
  void copySource(u32 i, const IlInstruction& other, u32 j);
  // Remove a run of entries from a flat list; the operands that held them shrink.
  void removeSourceRegisterAt(u32 position, u32 count = 1);
  void removeDestinationRegisterAt(u32 position, u32 count = 1);

  bool sourceMatchesDestination(u32 i, const IlInstruction& other, u32 d) const;
  bool sourceMatchesSource(u32 i, const IlInstruction& other, u32 j) const;

  // The constant that register source `i` is known to hold, with the source's modifiers applied.
  Status getSourceConstant(u32 i, ConstantType type, const ConstantValueMap& constants,
                           std::optional<u32>& value) const;

  // Message registers. A sending instruction needs `payloadLength` of them, from message word 0 on. A forwarded
  // producer writes its `forwardedCount` result registers into message words 0 and 1 instead of its destination.
  u32 payloadLength() const { return payloadLength_; }
  u32 forwardedCount() const { return forwardedCount_; }
  void setForwardedCount(u32 count) { forwardedCount_ = static_cast<u16>(count); }
  u32 messageWord(u32 i) const { return messageWords_[i]; }
  void setMessageWord(u32 i, u32 reg) { messageWords_[i] = static_cast<u16>(reg); }
  // Bit k: source register k of the payload is written into its message register by its producer.
  u64 embeddedBits() const { return embeddedBits_; }
  bool testEmbeddedBit(u32 k) const { return k < EMBEDDED_BIT_COUNT && (embeddedBits_ >> k & 1); }
  void setEmbeddedBit(u32 k, bool on);
  // Register `c` of a payload source whose first register has embedded bit `firstBit`. The forwarded registers have
  // left the source list by the time code is emitted; this one must not be among them.
  u32 getPayloadComponent(u32 i, u32 c, u32 firstBit) const;
  // Where the source registers lie in the message of a sending instruction.
  void buildPayloadSlotMap(PayloadSlotMap& map) const;

  // For the middle end.
  u32 instructionNumber() const { return instructionNumber_; }
  void setInstructionNumber(u32 number) { instructionNumber_ = number; }
  bool isRemoved() const { return removed_; }
  void markRemoved() { removed_ = true; }
  void clearRemoved() { removed_ = false; }

  bool isInitRegister() const { return kind_ == IlKind::INIT_REG; }
  bool isLabel() const { return kind_ == IlKind::LABEL; }
  bool isPhi() const { return kind_ == IlKind::PHI; }
  bool isJoinRegister() const { return kind_ == IlKind::JOIN_REG; }
  bool isSplitRegister() const { return kind_ == IlKind::SPLIT_REG; }
  bool isFlowInstruction() const { return kind_ == IlKind::FLOW || kind_ == IlKind::COMPARE_FLOW; }
  bool isSubroutineInstruction() const { return kind_ == IlKind::CALL || kind_ == IlKind::CALL_P8; }
  bool hasSideEffect() const { return has(il_trait::SIDE_EFFECT); }
  bool isPredicated() const { return has(il_trait::PREDICATED); }
  bool isCopy() const { return has(il_trait::COPY); }
  bool isCall() const { return has(il_trait::CALL); }
  bool isSample() const { return has(il_trait::SAMPLE); }
  bool isImmediateMove() const { return has(il_trait::IMMEDIATE_MOVE); }
  bool isInputLookupTable() const { return has(il_trait::INPUT_LOOKUP_TABLE); }
  bool isIndirectInputLoad() const { return has(il_trait::INDIRECT_INPUT_LOAD); }
  bool isSpillOrFill() const { return has(il_trait::SPILL_OR_FILL); }
  bool isFlagRegisterTransfer() const { return has(il_trait::FLAG_REGISTER_TRANSFER); }
  bool isDualOrImmediateBlockConstantLoad() const { return has(il_trait::MERGEABLE_CONSTANT_LOAD); }
  bool isDualOrBlockConstantLoad() const { return has(il_trait::INDEXED_CONSTANT_LOAD); }
  bool isReplicateComponent() const { return has(il_trait::REPLICATE_COMPONENT); }
  bool isReplicateVector() const { return has(il_trait::REPLICATE_VECTOR); }
  bool isMathFunction() const { return has(il_trait::MATH_FUNCTION); }
  // The channel masks of the destinations may be narrowed to the live channels.
  bool allowsChannelNarrowing() const { return has(il_trait::CHANNEL_NARROWING); }
  // Each channel of the result reads only the same channel of the swizzled sources.
  bool isChannelWise() const { return has(il_trait::CHANNEL_WISE); }
  bool acceptsCollapse() const { return !has(il_trait::NO_COLLAPSE); }
  bool canWriteMessageRegisters() const { return has(il_trait::MESSAGE_RESULT); }
  bool hasFloatResult() const { return has(il_trait::FLOAT_RESULT); }

  bool hasPartialRegisterWrite() const;
  // A destination may be written before every source has been read, so the two must not share registers.
  bool hasWideSource() const;
  // A plain computation, which an equal one may replace.
  bool isRemovable() const;
  // Its result may also replace equal computations in the blocks that its own dominates.
  virtual bool isCseCandidate() const;

  bool isEmptyTrailingRegisterSource(u32 i) const;
  bool isEmptyTrailingFlagSource(u32 i) const;
  // Register `element` of register source `i` contributes nothing to the result.
  virtual bool isSourceElementUnused(u32 i, u32 element) const;
  // Tells the instruction which registers are live after it: one mask per register number, 0 for a dead one.
  virtual void noteLiveRegisters(std::span<const ChannelMask> liveChannels);
  // Drops the operand registers that the liveness analysis has found useless.
  virtual void releaseUnusedOperands();

  // Overwrites `key` with what this instruction computes.
  void buildExpressionKey(ExpressionKey& key) const;
  // Sets `replacement` to a simpler instruction, added to the context's list, or to null. This one never changes.
  virtual Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const;
  Status emitNativeCode(KernelCodeEmitter& emitter) const;

 protected:
  template <typename Opcode>
  IlInstruction(IlKind kind, Opcode opcode, u32 executionWidth, IlTraits traits = 0)
      : traits_(traits),
        kind_(kind),
        subOpcode_(static_cast<u8>(opcode)),
        executionWidth_(static_cast<u8>(executionWidth)) {}

  // Called once by the constructor of every kind, unless it refuses the operation.
  void setupOperands(IlArena& arena, const OperandShape& shape);
  void addTraits(IlTraits traits) { traits_ |= traits; }
  void setPayloadLength(u32 length) { payloadLength_ = static_cast<u16>(length); }

  // The fields of the kind that take part in its expression key. The operands and their modifiers are there already.
  virtual void appendKeyFields(ExpressionKey& key) const;
  // Adds the slots of the kind's message and sets `forwardable`. The map arrives empty, with the whole payload as
  // header.
  virtual void addPayloadSlots(PayloadSlotMap& map) const;
  virtual Status emit(KernelCodeEmitter& emitter) const = 0;

 private:
  static void fillRun(std::span<u32> registers, u32 first) {
    for (u32& reg : registers) reg = first++;
  }

  bool has(IlTraits traits) const { return traits_ & traits; }
  void setFlag(IlFlags flag, bool on) { flags_ = static_cast<IlFlags>(on ? flags_ | flag : flags_ & ~flag); }
  u32 sourceOperandCount() const { return u32{flagSourceCount_} + registerSourceCount_; }
  u32 destinationOperandCount() const { return u32{flagDestinationCount_} + registerDestinationCount_; }

  void addTrailingFlagSource(u32 d);
  void addTrailingRegisterSource(u32 d);
  ChannelMask preservedChannels(const DestinationOperand& destination) const;
  SourceOperand& shrinkSourceTo(u32 i, u32 reg, u32 element);

  SourceOperand* sources_ = nullptr;
  DestinationOperand* destinations_ = nullptr;
  u32* sourceList_ = nullptr;  // the immediates lie just before it
  u32* destinationList_ = nullptr;
  u8* destinationMarks_ = nullptr;
  u64 embeddedBits_ = 0;
  IlTraits traits_;
  u32 instructionNumber_ = 0;
  u16 sourceTotal_ = 0;
  u16 sourceFlagTotal_ = 0;  // below the flag source count once a trailing flag source has been released
  u16 destinationTotal_ = 0;
  u16 registerSourceCount_ = 0;
  u16 flagSourceCount_ = 0;
  std::array<u16, MESSAGE_WORD_COUNT> messageWords_{};
  u16 payloadLength_ = 0;
  u16 forwardedCount_ = 0;
  u8 registerDestinationCount_ = 0;
  u8 flagDestinationCount_ = 0;
  u8 trailingRegisterSourceCount_ = 0;
  u8 trailingFlagSourceCount_ = 0;
  u8 immediateCount_ = 0;
  IlKind kind_;
  u8 subOpcode_;
  u8 executionWidth_;
  IlFlags flags_ = 0;
  bool predicateInverse_ = false;
  bool removed_ = false;
  bool wellFormed_ = false;
};

// Applies abs, then negate, to a constant. An unsigned constant cannot be negated.
Status applySourceModifiers(ConstantType type, bool abs, bool negate, u32& value);

}  // namespace norl3d
