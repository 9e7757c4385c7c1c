// The "kernel" of platform 2, and the rewriting of the token instructions that its chip has no operation for.

#include <algorithm>
#include <bit>

#include "norl3d/kernels/p2/fragment_encoder.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/tokens/token_builder.h"

namespace norl3d {
namespace {

using enum TokenOpcode;

bool sameRegister(const TokenOperand& a, const TokenOperand& b) { return a.file == b.file && a.index == b.index; }

// Reads back what was written through a destination.
TokenOperand valueIn(const TokenOperand& destination) { return tok::reg(destination.file, destination.index); }

class FragmentLowering {
 public:
  FragmentLowering(FragmentEncoder& encoder, std::optional<u32> spareTemporary)
      : encoder_(encoder), spareTemporary_(spareTemporary) {}

  void translateInstruction(const TokenInstruction& instruction) {
    if (instruction.isPredicated()) return encoder_.refuse();
    if (instruction.opcode == DISCARD_COMPARE_F) return discard(instruction);
    finishKill();
    const TokenOperand& d = instruction.destinations[0];
    const TokenOperand &a = instruction.sources[0], &b = instruction.sources[1], &c = instruction.sources[2];
    switch (instruction.opcode) {
      case ASSEMBLE: return assemble(instruction);
      case CLAMP: emit(MAX, spare(), a, b); return emit(MIN, d, spare(), c);
      case CROSS: return cross(d, a, b);
      case LERP: {
        const TokenOperand difference = intermediate(d, a, c);
        emit(ADD, difference, b, -c);
        return emit(MUL_ADD, d, valueIn(difference), a, c);
      }
      case DIVIDE: emitPerChannel(RCP, spare().masked(d.writeMask), b); return emit(MUL, d, a, spare());
      case POW:
        emitPerChannel(LOG2, spare().masked(d.writeMask), a);
        emit(MUL, spare().masked(d.writeMask), spare(), b);
        return emitPerChannel(EXP2, d, spare());
      case SQRT: emitPerChannel(RSQ, spare().masked(d.writeMask), a); return emitPerChannel(RCP, d, spare());
      case NORMALIZE2: return normalize(DOT2, d, a);
      case NORMALIZE3: return normalize(DOT3, d, a);
      case NORMALIZE4: return normalize(DOT4, d, a);
      case EXP2:
      case LOG2:
      case RCP:
      case RSQ:
        if (a.swizzle.isReplicate()) break;
        if (!sameRegister(a, d)) return emitPerChannel(instruction.opcode, d, a);
        emit(MOVE, spare(), a);
        return emitPerChannel(instruction.opcode, d, spare());
      case SIGN: {
        // One comparison cannot set zero apart, so two: first 1 where A is above zero, then -1 where it is below.
        const TokenOperand positive = intermediate(d, a, a);
        emit(COMPARE_SELECT_F, CompareCondition::GREATER, positive, a, tok::imm(0.0f), tok::imm(1.0f), tok::imm(0.0f));
        return emit(COMPARE_SELECT_F, CompareCondition::LESS, d, a, tok::imm(0.0f), tok::imm(-1.0f), valueIn(positive));
      }
      case SAMPLE:
      case SAMPLE_COMPARE:
      case SAMPLE_PROJ:
      case SAMPLE_PROJ_COMPARE:
      case SAMPLE_BIAS:
      case SAMPLE_COMPARE_BIAS: return sample(instruction);
      default: break;
    }
    encoder_.encodeInstruction(instruction);
  }

  // Writes the kill that the last discards make; call it once more after the last instruction.
  void finishKill() {
    if (killed_.empty()) return;
    TokenOperand tested = killed_[0];
    tested.swizzle = {};
    u32 channelsSeen = 0;
    for (const TokenOperand& value : killed_) {
      TokenOperand plain = value;
      plain.swizzle = {};
      if (plain == tested && !value.hasModifier() && !value.isImmediate()) channelsSeen |= channelBit(value.swizzle[0]);
    }
    if (channelsSeen != MASK_XYZW) {
      killed_.resize(CHANNEL_COUNT, tok::imm(0.0f));
      assemble(tok::make(ASSEMBLE, spare(), killed_[0], killed_[1], killed_[2], killed_[3]));
      tested = spare();
    }
    killed_.clear();
    emit(DISCARD_COMPARE_F, CompareCondition::LESS, tested, tok::imm(0.0f));
  }

 private:
  template <typename... Operands>
  void emit(TokenOpcode opcode, const Operands&... operands) {
    encoder_.encodeInstruction(tok::make(opcode, operands...));
  }

  // For the operations that compute only one value.
  void emitPerChannel(TokenOpcode opcode, const TokenOperand& d, const TokenOperand& a) {
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (d.writes(channel)) emit(opcode, d.masked(channelBit(channel)), a.channel(channel));
    }
  }

  // a.yzx b.zxy - a.zxy b.yzx, and 1 in w. The constant takes a group of its own.
  void cross(const TokenOperand& d, const TokenOperand& a, const TokenOperand& b) {
    if (const ChannelMask xyz = d.writeMask & MASK_XYZ; xyz != 0) {
      const TokenOperand product = intermediate(d, a, b).masked(xyz);
      emit(MUL, product, a.swizzled("zxyw"), b.swizzled("yzxw"));
      emit(MUL_ADD, d.masked(xyz), a.swizzled("yzxw"), b.swizzled("zxyw"), -valueIn(product));
    }
    if (d.writes(CHANNEL_W)) emit(MOVE, d.masked(MASK_W), tok::imm(1.0f));
  }

  void normalize(TokenOpcode dot, const TokenOperand& d, const TokenOperand& a) {
    const u32 channel = std::countr_zero(d.writeMask) % CHANNEL_COUNT;
    const TokenOperand factor = spare().masked(channelBit(channel));
    emit(dot, factor, a, a);
    emit(RSQ, factor, spare().channel(channel));
    emit(MUL, d, a, spare().channel(channel));
  }

  // The chip samples at its coordinate register as it stands, and writes the texel to all of its destination, in
  // order and unclamped.
  void sample(TokenInstruction instruction) {
    TokenOperand& coordinate = instruction.sources[TokenInstruction::COORDINATE_SOURCE];
    if (!coordinate.swizzle.isIdentity() || coordinate.hasModifier() || coordinate.isImmediate()) {
      emit(MOVE, spare(), coordinate);
      coordinate = spare();
    }
    const TokenOperand d = instruction.destinations[0];
    const Swizzle texel = instruction.sources[TokenInstruction::RESOURCE_SOURCE].swizzle;
    const bool isWhole = d.writeMask == MASK_XYZW && !d.saturate && texel.isIdentity();
    if (!isWhole) instruction.destinations[0] = spare();
    encoder_.encodeInstruction(instruction);
    if (!isWhole) emit(MOVE, d, spare().swizzled(texel));
  }

  // The chip kills where any channel of one register is below zero, and a kill arrives as one discard for each
  // channel. So consecutive discards gather into one register, which is the tested one itself when they read all of
  // its channels as they stand.
  void discard(const TokenInstruction& instruction) {
    const TokenOperand &value = instruction.sources[0], &bound = instruction.sources[1];
    const bool isBelowZero = instruction.condition == CompareCondition::LESS && bound.isImmediate() &&
                             std::bit_cast<float>(bound.immediate(CHANNEL_X)) == 0.0f;
    if (!isBelowZero) return encoder_.refuse();
    killed_.push_back(value.x());
    if (killed_.size() == CHANNEL_COUNT) finishKill();
  }

  void assemble(TokenInstruction instruction) {
    if (encoder_.encodeAssemble(instruction)) return;
    const TokenOperand d = instruction.destinations[0];
    instruction.destinations[0] = spare().masked(d.writeMask);
    if (encoder_.encodeAssemble(instruction)) emit(MOVE, d, spare());
  }

  // The destination itself serves, unless the second step still reads it.
  TokenOperand intermediate(const TokenOperand& d, const TokenOperand& first, const TokenOperand& second) {
    return sameRegister(d, first) || sameRegister(d, second) ? spare() : d.saturated(false);
  }

  TokenOperand spare() {
    if (!spareTemporary_) encoder_.refuse();
    return tok::temp(spareTemporary_.value_or(0));
  }

  FragmentEncoder& encoder_;
  std::optional<u32> spareTemporary_;
  std::vector<TokenOperand> killed_;  // the values of the discards not yet written
};

// A temporary that no instruction names: the first of the small bank if possible, or else the highest.
std::optional<u32> findSpareTemporary(std::span<const TokenInstruction> code, const DeviceLimits::P2& limits) {
  const auto isSpare = [&](u32 index) {
    const auto isIt = [&](const TokenOperand& operand) { return sameRegister(operand, tok::temp(index)); };
    return std::ranges::none_of(code, [&](const TokenInstruction& instruction) {
      return std::ranges::any_of(instruction.usedDestinations(), isIt) ||
             std::ranges::any_of(instruction.usedSources(), isIt);
    });
  };
  if (isSpare(limits.preservedTemporaries)) return limits.preservedTemporaries;
  for (u32 index = limits.preservedTemporaries + limits.unpreservedTemporaries; index-- > 0;) {
    if (isSpare(index)) return index;
  }
  return std::nullopt;
}

class FragmentProgramKernel final : public KernelProgram {
 public:
  FragmentProgramKernel(const KernelTarget& target, const DeviceLimits& limits, const FragmentTokenProgram& program)
      : KernelProgram(target), limits_(limits.p2), program_(program) {}

 private:
  Status build() override {
    std::vector<TokenInstruction> code(program_.getTokenStream().getInstructionCount());
    for (u32 i = 0; i < code.size(); ++i) RETURN_IF_FAILED(program_.decodeInstruction(i, code[i]));

    FragmentEncoder encoder(program_, limits_);
    encoder.writeDeclarations();
    FragmentLowering lowering(encoder, findSpareTemporary(code, limits_));
    for (const TokenInstruction& instruction : code) lowering.translateInstruction(instruction);
    lowering.finishKill();
    RETURN_IF_FAILED(encoder.status());
    return store(encoder.groups());
  }

  // The chip's program store holds the declarations and the instructions together.
  Status store(std::span<const fragment::Group> groups) {
    const std::size_t length = groups.size_bytes() / sizeof(u32) - 1;
    if (groups.empty() || groups.size() > limits_.maxFragmentInstructions ||
        length > fragment::PROGRAM_LENGTH.maxValue())
      return STATUS_INVALID;
    const u32 header = fragment::PROGRAM_HEADER | fragment::PROGRAM_LENGTH.encode(length);
    RETURN_IF_FAILED(getKernelBuffer().appendBytes(&header, sizeof header));
    return getKernelBuffer().appendBytes(groups.data(), static_cast<u32>(groups.size_bytes()));
  }

  // Both are read only while the kernel is built.
  const DeviceLimits::P2& limits_;
  const FragmentTokenProgram& program_;
};

}  // namespace

Status createFragmentProgramKernel(const KernelTarget& target, const DeviceLimits& limits,
                                   const FragmentTokenProgram* program, RefPtr<KernelProgram>& out) {
  out.reset();
  return program ? createObject<FragmentProgramKernel>(out, target, limits, *program) : STATUS_INVALID;
}

}  // namespace norl3d
