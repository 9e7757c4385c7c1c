#include "norl3d/compiler/native/dependency_control.h"

#include "norl3d/compiler/native/decoder.h"

namespace norl3d {
namespace {

using namespace isa::field;

// A mad's fields lie elsewhere, so it takes no part.
bool writesDirectGrf(const NativeInstruction& instruction) {
  return instruction.opcode() != NativeOpcode::MAD && !instruction.get<bool>(DST_INDIRECT) &&
         instruction.get<NativeRegisterFile>(DST_FILE) == NativeRegisterFile::GRF;
}

bool writeSameRegister(const NativeInstruction& first, const NativeInstruction& second) {
  return first.get(DST_REGISTER) == second.get(DST_REGISTER) && first.get(COMPRESSION) == second.get(COMPRESSION) &&
         writesDirectGrf(first) && writesDirectGrf(second);
}

bool mayRead(PlatformId platform, NativeInstruction instruction, u32 number) {
  instruction.set(SOURCE[1].indirect, false);  // only source 0's address mode counts
  const InstructionDecoder decoder(platform, instruction);
  for (u32 i = 0; i < std::size(SOURCE); ++i) {
    const NativeOperand source = decoder.getSource(i);
    if (!source.isGrf()) continue;
    if (source.isIndirect || source.number == number) return true;
    if (source.number + 1u == number && decoder.sourceRegionTouchesRegister(i)) return true;
  }
  return false;
}

}  // namespace

void addDependencyHints(PlatformId platform, const FeatureWords& features, std::span<NativeInstruction> code) {
  const bool sendTakesHint = features.has(Feature::SEND_DEST_DEPENDENCY);
  for (size_t i = 1; i < code.size(); ++i) {
    NativeInstruction& first = code[i - 1];
    NativeInstruction& second = code[i];
    if (first.opcode() == NativeOpcode::SEND || (second.opcode() == NativeOpcode::SEND && !sendTakesHint)) continue;
    if (!writeSameRegister(first, second) || mayRead(platform, second, first.get(DST_REGISTER))) continue;
    first.set(NO_DD_CLEAR, true);
    second.set(NO_DD_CHECK, true);
  }
}

}  // namespace norl3d
