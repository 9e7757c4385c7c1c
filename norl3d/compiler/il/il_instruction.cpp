/*
 * Stores the operands of an IL instruction in one arena block and keeps its lists consistent while
 * passes shrink, copy or extend them. setupOperands lays out the block; after that an operand is
 * an offset and a span into a flat list, so whatever removes list entries must renumber the
 * operands too. Trailing sources go into room reserved at setup and are later released by emptying
 * their span. Other methods tell the optimiser whether an equal computation may replace this one,
 * and build the key that decides equality.
 */
#include "norl3d/compiler/il/il_instruction.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/il_arena.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {
namespace {

// Hands out consecutive, value-initialised arrays of one block.
class Carver {
 public:
  explicit Carver(void* block) : next_(static_cast<std::byte*>(block)) {}

  // Adds no padding and knows no end. The caller must take the types in an order that keeps them
  // aligned, and must ask for no more than the block holds.
  template <typename T>
  T* take(u32 count) {
    T* items = reinterpret_cast<T*>(next_);
    std::uninitialized_value_construct_n(items, count);
    next_ += count * sizeof(T);
    return items;
  }

 private:
  std::byte* next_;
};

// Gives the flag operands and then the register operands their runs of the flat list.
template <typename Operand>
void assignOperandOffsets(Operand* operand, u32 flagCount, std::span<const OperandShape::Run> runs) {
  u32 offset = 0;
  // Both the operand pointer and the offset carry on from one call to the next. One flag and a run
  // of two operands with span 4 get the offsets 0, 1 and 5.
  const auto place = [&](u32 count, u32 span) {
    for (u32 i = 0; i < count; ++i, ++operand, offset += span) {
      operand->offset = static_cast<u16>(offset);
      operand->span = static_cast<u16>(span);
    }
  };
  place(flagCount, 1);
  for (const OperandShape::Run& run : runs) place(run.count, run.span);
}

// Takes the list entries [first, first + count) out of the operands' runs.
template <typename Operand>
void closeGap(std::span<Operand> operands, u32 first, u32 count) {
  // Positions before the gap stay, those inside it fall to its start, and those after it move down
  // by its length. With first 4 and count 2, position 3 stays 3, 5 becomes 4 and 8 becomes 6.
  const auto moved = [&](u32 position) { return position - (std::clamp(position, first, first + count) - first); };
  for (Operand& operand : operands) {
    const u32 begin = moved(operand.offset);
    // The end is computed from the old offset, so the span has to be updated before the offset.
    operand.span = static_cast<u16>(moved(u32{operand.offset} + operand.span) - begin);
    operand.offset = static_cast<u16>(begin);
  }
}

// Moves the tail down but leaves the length alone; the caller must lower its total afterwards.
template <typename T>
void eraseRun(std::span<T> list, u32 first, u32 count) {
  std::copy(list.begin() + first + count, list.end(), list.begin() + first);
}

// The kinds of the pixel stage compute one channel of many pixels at a time and ignore swizzles.
bool keysSwizzles(IlKind kind) {
  return kind != IlKind::ALU && kind != IlKind::COMPARE && kind != IlKind::SAMPLE && kind != IlKind::PIXEL_SETUP;
}

// Each argument must fit in its byte, or it would spill into the next one and different fields
// could give equal words.
constexpr u32 packBytes(u32 a, u32 b, u32 c, u32 d) { return a | b << 8 | c << 16 | d << 24; }
constexpr u32 packHalves(u32 low, u32 high) { return low | high << 16; }

}  // namespace

// One block holds everything, with room for a trailing source per destination so that adding them never allocates.
void IlInstruction::setupOperands(IlArena& arena, const OperandShape& shape) {
  const u32 destinationCount = shape.flagDestinationCount_ + shape.destinationRuns_.operandCount;
  const u32 destinationTotal = shape.flagDestinationCount_ + shape.destinationRuns_.registerCount;
  const u32 sourceTotal = shape.flagSourceCount_ + shape.sourceRuns_.registerCount;
  const u32 sourceCapacity = shape.flagSourceCount_ + shape.sourceRuns_.operandCount + destinationCount;
  // A trailing source repeats the registers of its destination, so the source list may grow by the
  // whole destination list.
  const u32 listCapacity = sourceTotal + destinationTotal;
  // The totals and offsets are stored in 16 bits and the destination counts in 8. Returning here
  // leaves the instruction without operands and not well-formed, so emitNativeCode refuses it.
  if (std::max(listCapacity, sourceCapacity) > std::numeric_limits<u16>::max()) return;
  if (destinationCount > std::numeric_limits<u8>::max()) return;

  // The words are the immediates, the source list with its spare room, then the destination list.
  // One immediate, two sources of 4 registers and one destination of 4 need 1 + (8 + 4) + 4 = 17
  // words.
  const u32 wordCount = shape.immediateCount_ + listCapacity + destinationTotal;
  Carver carver(arena.allocate(wordCount * sizeof(u32) + sourceCapacity * sizeof(SourceOperand) +
                               destinationCount * sizeof(DestinationOperand) + destinationTotal));
  sourceList_ = carver.take<u32>(wordCount) + shape.immediateCount_;
  destinationList_ = sourceList_ + listCapacity;
  sources_ = carver.take<SourceOperand>(sourceCapacity);
  destinations_ = carver.take<DestinationOperand>(destinationCount);
  // The marks are single bytes and come last, so they cannot misalign anything after them.
  destinationMarks_ = carver.take<u8>(destinationTotal);
  assignOperandOffsets(sources_, shape.flagSourceCount_, shape.sourceRuns_.used());
  assignOperandOffsets(destinations_, shape.flagDestinationCount_, shape.destinationRuns_.used());

  sourceTotal_ = static_cast<u16>(sourceTotal);
  destinationTotal_ = static_cast<u16>(destinationTotal);
  registerSourceCount_ = static_cast<u16>(shape.sourceRuns_.operandCount);
  sourceFlagTotal_ = flagSourceCount_ = static_cast<u16>(shape.flagSourceCount_);
  registerDestinationCount_ = static_cast<u8>(shape.destinationRuns_.operandCount);
  flagDestinationCount_ = static_cast<u8>(shape.flagDestinationCount_);
  immediateCount_ = static_cast<u8>(shape.immediateCount_);
  payloadLength_ = static_cast<u16>(shape.payloadLength_);
  wellFormed_ = true;
}

void IlInstruction::setSourceNegate(u32 i, bool on) {
  // Trailing sources are left out: they carry an old value that must arrive unchanged.
  if (i < ownRegisterSourceCount()) source(i).negate = on;
}

void IlInstruction::setSourceAbs(u32 i, bool on) {
  if (i < ownRegisterSourceCount()) source(i).abs = on;
}

void IlInstruction::setSaturate(u32 d, bool on) {
  if (d < registerDestinationCount_) destination(d).saturate = on;
}

void IlInstruction::setEmbeddedBit(u32 k, bool on) {
  // A shift by 64 or more would be undefined.
  if (k >= EMBEDDED_BIT_COUNT) return;
  embeddedBits_ = (embeddedBits_ & ~(u64{1} << k)) | u64{on} << k;
}

u32 IlInstruction::getPayloadComponent(u32 i, u32 c, u32 firstBit) const {
  assert(!testEmbeddedBit(firstBit + c));
  // Counts the registers before `c` that are still in the list. With c = 3, firstBit = 4 and only
  // bit 5 set, bits 4 and 6 count, so the register is now at index 2.
  u32 remaining = 0;
  for (u32 k = 0; k < c; ++k) remaining += !testEmbeddedBit(firstBit + k);
  // A collapsed or scalar source has a single register left, whatever `c` is.
  return getSourceComponent(i, source(i).collapsed || source(i).scalar ? 0 : remaining);
}

// A producer can stand in for a move into the payload only if that move would copy the register as it is.
void IlInstruction::buildPayloadSlotMap(PayloadSlotMap& map) const {
  map.forwardable = false;
  map.headerUnits = payloadLength_;
  map.count = 0;
  addPayloadSlots(map);
  const auto altersValue = [](const SourceOperand& operand) {
    return operand.negate || operand.abs || operand.collapsed || operand.scalar || !operand.swizzle.isIdentity();
  };
  // This comes after addPayloadSlots, which sets `forwardable` for the kind, so that an altered
  // operand or a flag source can still veto it.
  if (flagSourceCount_ != 0 || std::ranges::any_of(sourceOperands(), altersValue)) map.forwardable = false;
}

void IlInstruction::addPayloadSlots(PayloadSlotMap&) const {}

ChannelMask IlInstruction::preservedChannels(const DestinationOperand& destination) const {
  // Under a predicate any channel may keep its old value, so all four count as preserved.
  // Otherwise a write of x and y preserves z and w.
  return isPredicated() ? MASK_XYZW : MASK_XYZW & ~destination.effectiveMask();
}

void IlInstruction::addPartialWriteSources() {
  if (hasTrailingSources()) return;
  const auto keepsOldValue = [this](const DestinationOperand& operand) { return preservedChannels(operand) != 0; };
  // One partly written destination is enough to give every destination a trailing source. That
  // keeps the index of the trailing source for destination `d` a plain sum, as
  // getTrailingSourceIndex expects.
  if (std::ranges::none_of(destinationOperands(), keepsOldValue)) return;
  for (u32 d = 0; d < flagDestinationCount_; ++d) addTrailingFlagSource(d);
  for (u32 d = 0; d < registerDestinationCount_; ++d) addTrailingRegisterSource(d);
}

void IlInstruction::addTrailingFlagSource(u32 d) {
  // Serves both as operand position and as list offset, which agree as long as each flag source
  // still holds its one entry.
  const u16 position = flagSourceCount_;
  // Register operands move up by one, from the back so that none is overwritten before it is
  // copied. Their offsets grow by one because the list gets a new entry in front of them.
  for (u32 p = sourceOperandCount(); p > position; --p) {
    sources_[p] = sources_[p - 1];
    ++sources_[p].offset;
  }
  std::copy_backward(sourceList_ + position, sourceList_ + sourceTotal_, sourceList_ + sourceTotal_ + 1);
  sources_[position] = {.offset = position, .span = 1, .preserveMask = preservedChannels(flagDestination(d))};
  sourceList_[position] = getDestFlag(d);
  ++sourceTotal_;
  ++sourceFlagTotal_;
  ++flagSourceCount_;
  ++trailingFlagSourceCount_;
}

void IlInstruction::addTrailingRegisterSource(u32 d) {
  const DestinationOperand& written = destination(d);
  // Appended at the end of both the operands and the list, so nothing has to move.
  sources_[sourceOperandCount()] = {
      .offset = sourceTotal_, .span = written.span, .preserveMask = preservedChannels(written)};
  std::ranges::copy(destinationRegisters(d), sourceList_ + sourceTotal_);
  sourceTotal_ += written.span;
  ++registerSourceCount_;
  ++trailingRegisterSourceCount_;
}

SourceOperand& IlInstruction::shrinkSourceTo(u32 i, u32 reg, u32 element) {
  SourceOperand& operand = source(i);
  // The source must still hold at least one register. Which entry survives does not matter, since
  // the next step overwrites it.
  removeSourceRegisterAt(operand.offset, operand.span - 1u);
  setSourceComponent(i, 0, reg);
  operand.element = static_cast<u8>(element);
  return operand;
}

void IlInstruction::collapseSource(u32 i, u32 reg, u32 element) { shrinkSourceTo(i, reg, element).collapsed = true; }

void IlInstruction::collapseSourceVector(u32 i, u32 reg, u32 element) { shrinkSourceTo(i, reg, element).scalar = true; }

void IlInstruction::copySource(u32 i, const IlInstruction& other, u32 j) {
  SourceOperand& operand = source(i);
  // Saved because the assignment below replaces the whole operand, including its place in this
  // instruction's list.
  const u16 offset = operand.offset;
  assert(operand.span >= other.source(j).span);
  // The source can shrink but not grow: copying a source of span 1 over one of span 4 drops three
  // entries first.
  removeSourceRegisterAt(offset, u32{operand.span} - other.source(j).span);
  operand = other.source(j);
  operand.offset = offset;
  std::ranges::copy(other.sourceRegisters(j), sourceRegisters(i).begin());
}

void IlInstruction::removeSourceRegisterAt(u32 position, u32 count) {
  if (position >= sourceTotal_) return;
  assert(position + count <= sourceTotal_);
  // Only the flags inside the gap shorten the flag part. With 2 flags, removing 3 entries from
  // position 1 lowers it by 1.
  if (position < sourceFlagTotal_) sourceFlagTotal_ -= static_cast<u16>(std::min(count, sourceFlagTotal_ - position));
  eraseRun(sourceList(), position, count);
  closeGap(sourceOperands(), position, count);
  // Lowered last, because sourceList() takes its length from this total and the tail has to be
  // moved first.
  sourceTotal_ -= static_cast<u16>(count);
}

void IlInstruction::removeDestinationRegisterAt(u32 position, u32 count) {
  if (position >= destinationTotal_) return;
  // Flag destinations cannot be removed: their count doubles as the length of the flag part of the
  // list.
  assert(position >= flagDestinationCount_ && position + count <= destinationTotal_);
  eraseRun(destinationList(), position, count);
  eraseRun(destinationMarks(), position, count);
  closeGap(destinationOperands(), position, count);
  destinationTotal_ -= static_cast<u16>(count);
}

void IlInstruction::noteLiveRegisters(std::span<const ChannelMask>) {}

// An emptied trailing source keeps its position, with a span of 0.
void IlInstruction::releaseUnusedOperands() {
  const auto release = [this](const SourceOperand& operand) {
    // An empty preserve mask means that no channel of the old value is needed. Only spans and
    // offsets change, not the operand counts, so the loops below stay valid.
    if (operand.preserveMask == 0) removeSourceRegisterAt(operand.offset, operand.span);
  };
  for (u32 i = ownRegisterSourceCount(); i < registerSourceCount_; ++i) release(source(i));
  for (u32 i = ownFlagSourceCount(); i < flagSourceCount_; ++i) release(flagSource(i));
}

bool IlInstruction::sourceMatchesDestination(u32 i, const IlInstruction& other, u32 d) const {
  // Compares register numbers and their count only; modifiers, swizzles and masks are up to the
  // caller.
  return std::ranges::equal(sourceRegisters(i), other.destinationRegisters(d));
}

bool IlInstruction::sourceMatchesSource(u32 i, const IlInstruction& other, u32 j) const {
  return std::ranges::equal(sourceRegisters(i), other.sourceRegisters(j));
}

// All registers of a constant move hold the same value, so the first stands for the source.
Status IlInstruction::getSourceConstant(u32 i, ConstantType type, const ConstantValueMap& constants,
                                        std::optional<u32>& value) const {
  value.reset();
  if (source(i).span == 0) return STATUS_OK;
  std::optional<u32> known = constants.find(getSourceComponent(i));
  if (known) RETURN_IF_FAILED(applySourceModifiers(type, source(i).abs, source(i).negate, *known));
  // Set only once the modifiers have been applied, so `value` stays empty on failure.
  value = known;
  return STATUS_OK;
}

// Looks at masks alone: a predicate does not make a write partial here, although preservedChannels
// treats it so.
bool IlInstruction::hasPartialRegisterWrite() const {
  return std::ranges::any_of(destinationOperands().subspan(flagDestinationCount_),
                             [](const DestinationOperand& operand) { return operand.effectiveMask() != MASK_XYZW; });
}

bool IlInstruction::hasWideSource() const {
  // Either trait settles the answer without a look at the operands; WIDE_SOURCE wins if both are
  // set.
  if (has(il_trait::WIDE_SOURCE | il_trait::NEVER_WIDE_SOURCE)) return has(il_trait::WIDE_SOURCE);
  ChannelMask preserved = 0;
  for (const SourceOperand& operand : sourceOperands()) {
    if (operand.collapsed || operand.span > 1) return true;
    if (operand.span != 0) preserved |= operand.preserveMask;
  }
  // Trouble arises when a written channel is also one whose old value is needed. Writing x and y
  // while preserving z and w is no overlap, but a predicated write preserves all four and
  // overlaps.
  return std::ranges::any_of(destinationOperands().subspan(flagDestinationCount_),
                             [&](const DestinationOperand& operand) {
                               return operand.span != 0 && (operand.effectiveMask() & preserved) != 0;
                             });
}

bool IlInstruction::isRemovable() const {
  using namespace il_trait;
  // These depend on the current state, not the kind: a forwarded result, payload registers written
  // by other instructions, or a flag result tie the instruction to its place.
  if (forwardedCount_ != 0 || embeddedBits_ != 0 || flagDestinationCount_ != 0) return false;
  if (has(COPY | SIDE_EFFECT | REPLICATE_COMPONENT | REPLICATE_VECTOR | MERGEABLE_CONSTANT_LOAD | INPUT_LOOKUP_TABLE)) {
    return false;
  }
  return !isPhi() && !isSplitRegister() && !isJoinRegister() && !isFlowInstruction() && !isSubroutineInstruction() &&
         !isInitRegister() && !isLabel() && !hasPartialRegisterWrite();
}

// A scratch read is keyed by the writes that precede it in program order, which says nothing across a loop's back edge.
bool IlInstruction::isCseCandidate() const {
  return !has(il_trait::IMMEDIATE_MOVE | il_trait::SCRATCH_READ) && isRemovable();
}

bool IlInstruction::isEmptyTrailingRegisterSource(u32 i) const {
  return i >= ownRegisterSourceCount() && source(i).preserveMask == 0;
}

bool IlInstruction::isEmptyTrailingFlagSource(u32 i) const {
  return i >= ownFlagSourceCount() && flagSource(i).preserveMask == 0;
}

// The base class gives the same answer for every element of a source, so the element number is
// ignored.
bool IlInstruction::isSourceElementUnused(u32 i, u32) const { return isEmptyTrailingRegisterSource(i); }

// The counts come first, so that equal words always mean equal fields.
void IlInstruction::buildExpressionKey(ExpressionKey& key) const {
  // Both kinds share one key kind, so the sub-opcode tells them apart. The swizzle rule below
  // follows the mapped kind as well.
  const IlKind keyKind = kind_ == IlKind::ARC_ALU ? IlKind::ALU : kind_;
  key.reset(keyKind);
  key.append(packBytes(subOpcode_, flags_, isPredicated(), predicateInverse_));
  key.append(
      packBytes(immediateCount_, destinationOperandCount(), trailingRegisterSourceCount_, trailingFlagSourceCount_));
  key.append(packHalves(sourceOperandCount(), destinationTotal_));
  const bool withSwizzles = keysSwizzles(keyKind);
  for (const SourceOperand& operand : sourceOperands()) {
    // One bit per modifier: a source that is negated and collapsed gives 1 + 4 = 5.
    const u32 marks = operand.negate | operand.abs << 1 | operand.collapsed << 2 | operand.scalar << 3;
    key.append(packBytes(marks, operand.element, operand.preserveMask, withSwizzles ? operand.swizzle.bits() : 0));
    // Offsets are left out because they follow from the spans before them.
    key.append(operand.span);
  }
  // Destination registers are not part of the key, so equal computations into different registers
  // match. Old values that show through a partial write do count, as trailing sources in the
  // source list.
  for (const DestinationOperand& operand : destinationOperands()) {
    key.append(packHalves(operand.effectiveMask(), operand.saturate));
  }
  key.append(immediates());
  key.append(sourceList());
  appendKeyFields(key);
}

void IlInstruction::appendKeyFields(ExpressionKey&) const {}

Status IlInstruction::foldConstants(const FoldContext&, IlInstruction*& replacement) const {
  // Null together with STATUS_OK means that there is nothing to fold, which is the answer for
  // kinds without an override.
  replacement = nullptr;
  return STATUS_OK;
}

Status IlInstruction::emitNativeCode(KernelCodeEmitter& emitter) const {
  return wellFormed_ ? emit(emitter) : STATUS_INVALID;
}

Status applySourceModifiers(ConstantType type, bool abs, bool negate, u32& value) {
  switch (type) {
    // Abs changes nothing on an unsigned value.
    case ConstantType::UNSIGNED: return negate ? STATUS_INVALID : STATUS_OK;
    case ConstantType::SIGNED:
      // Subtracting as unsigned wraps instead of overflowing: 0x80000000 stays as it is. With abs
      // and negate both set, -5 becomes 5 and then -5 again.
      if (abs && static_cast<i32>(value) < 0) value = 0 - value;
      if (negate) value = 0 - value;
      return STATUS_OK;
    case ConstantType::FLOAT: {
      float number = std::bit_cast<float>(value);
      if (abs && number < 0.0f) number = -0.0f - number;
      // Subtracting from -0.0 rather than 0.0 also flips the sign of zero: +0.0 becomes -0.0.
      if (negate) number = -0.0f - number;
      value = std::bit_cast<u32>(number);
      return STATUS_OK;
    }
  }
  return STATUS_INVALID;
}

}  // namespace norl3d
