#pragma once

#include <array>
#include <optional>
#include <vector>

#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/token_builder.h"
#include "opengl/hw4/dev/abi/program_records.h"
#include "opengl/hw4/dev/programs/arb_instruction.h"

namespace dev {

// What loading or binding an ARB program answers. The faults of one instruction's operands are ORed.
enum ArbResult : u32 {
  ARB_OK = 0,
  ARB_NO_REGISTER = 4,  // a temporary, an address register or a fragment input
  ARB_NO_PARAMETER = 5,
  ARB_NO_ATTRIBUTE = 6,
  ARB_NO_RESOURCES = 7,
  ARB_FAILED = 8,
};

// Gives the ARB registers of one kind consecutive slots, in the order of their first use.
class RegisterMap {
 public:
  RegisterMap() = default;
  explicit RegisterMap(u32 capacity) : capacity_(capacity) {}

  // Nothing when the map is full.
  std::optional<u32> slotOf(u32 index);

  // Gives each of the first `count` registers its own number as its slot. False when they do not fit.
  [[nodiscard]] bool claimInOrder(u32 count);

  u32 count() const { return static_cast<u32>(indexes_.size()); }
  u32 indexAt(u32 slot) const { return indexes_[slot]; }

 private:
  u32 capacity_ = 0;
  std::vector<u32> indexes_;
};

// Where a translated program expects its parameters.
struct ParameterLayout {
  bool inBuffer = false;  // constant buffer 0; otherwise the constant registers
  RegisterMap slots;
};

struct ArbLimits {
  u32 temporaries;  // the one behind them is the scratch register of expansions
  u32 registerConstants;
  u32 bufferConstants;
};

// What the translators of both stages share: registers, parameters and the operations that both stages have. One
// translator makes one token program, and may throw std::bad_alloc.
class ArbProgramTranslator {
 public:
  ParameterLayout takeParameterLayout() { return std::move(parameters_); }

 protected:
  using TokenOperand = norl3d::TokenOperand;
  using TokenInstruction = norl3d::TokenInstruction;
  using TokenOpcode = norl3d::TokenOpcode;

  ArbProgramTranslator(norl3d::TokenProgram& program, const ArbLimits& limits, u32 parameterCount, bool needsBuffer);
  ~ArbProgramTranslator() = default;

  // A register of a kind other than temporary and parameter.
  virtual TokenOperand mapSourceRegister(const ArbOperand& operand) = 0;
  virtual TokenOperand mapDestinationRegister(const ArbOperand& operand) = 0;

  // Gives the instruction that completes `in` its destination, and appends it.
  virtual void appendResult(const ArbInstruction& in, TokenInstruction& instruction);

  // An instruction with a faulty operand is refused as well, but the operand's code says more. Tokens that found no
  // memory are a shortage, not a refusal of the program.
  u32 result() const {
    if (faults_) return faults_;
    const norl3d::Status status = builder_.status();
    return status.ok() ? ARB_OK : status.has(norl3d::STATUS_OUT_OF_MEMORY) ? ARB_NO_RESOURCES : ARB_FAILED;
  }

  // Notes the fault, and answers an operand that no instruction accepts.
  TokenOperand fail(ArbResult fault) {
    faults_ |= fault;
    return {};
  }

  TokenOperand source(const ArbOperand& operand);
  TokenOperand destination(const ArbOperand& operand);
  TokenOperand scratch() { return useTemporary(scratchIndex_); }
  TokenOperand useTemporary(u32 index);
  TokenOperand mapTemporary(RegisterMap& map, u32 index, u32 firstRegister);

  void translateCommon(const ArbInstruction& in);

  // One arithmetic instruction that does not write the ARB instruction's destination.
  template <typename... Arguments>
  void emit(TokenOpcode opcode, const Arguments&... arguments) {
    const TokenInstruction instruction = norl3d::tok::make(opcode, arguments...);
    countArithmetic(instruction);
    builder_.emit(instruction);
  }

  // The one that does. The arguments are its sources.
  template <typename... Arguments>
  void emitResult(const ArbInstruction& in, TokenOpcode opcode, const Arguments&... arguments) {
    TokenInstruction instruction = norl3d::tok::make(opcode, TokenOperand{}, arguments...);
    countArithmetic(instruction);
    appendResult(in, instruction);
  }

  void markInputComponents(const TokenOperand& operand, norl3d::ChannelMask used = norl3d::MASK_XYZW);

  // Appends the end instruction and marks the constants.
  u32 finish();

  NativeCounts nativeCounts() const;

  norl3d::TokenProgram& program_;
  norl3d::TokenBuilder builder_;
  ParameterLayout parameters_;
  std::array<norl3d::ChannelMask, norl3d::FragmentTokenProgram::INPUT_CAPACITY> inputUsage_{};

 private:
  TokenOperand mapParameter(u32 index);
  TokenOperand extendedSwizzleSource(const ArbOperand& operand, i32 selector);
  void countArithmetic(const TokenInstruction& instruction);

  void translateSetOnCompare(ArbInstruction in, norl3d::CompareCondition condition);
  void translateLighting(const ArbInstruction& in);
  void translateDistanceVector(const ArbInstruction& in);
  void translateExtendedSwizzle(const ArbInstruction& in);

  RegisterMap temporaries_;
  u32 scratchIndex_;
  u32 parameterCount_;
  u32 arithmeticCount_ = 0;
  u32 faults_ = ARB_OK;
};

// Runs the part of a load that uses standard containers.
template <typename Work>
u32 catchArbOutOfMemory(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return ARB_NO_RESOURCES;
  }
}

}  // namespace dev
