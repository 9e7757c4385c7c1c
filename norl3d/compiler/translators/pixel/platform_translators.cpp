#include "norl3d/compiler/translators/pixel/platform_translators.h"

#include "norl3d/compiler/il/kinds/sample_instruction.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum SampleOpcode;
using Operation = SamplerOperation;

// Of a run of opcodes for 1, 2, 3 and 4 coordinates.
constexpr SampleOpcode withCoordinates(SampleOpcode forOne, u32 count) {
  return static_cast<SampleOpcode>(valueOf(forOne) + count - 1);
}

SampleOpcode sampleOpcodeP346(const SampleParameters& parameters, bool returnsFloatSizes) {
  const u32 count = parameters.coordinateCount;
  switch (parameters.operation) {
    case Operation::BIAS: return withCoordinates(SAMPLE1_B, count);
    case Operation::LEVEL: return withCoordinates(SAMPLE1_L, count);
    case Operation::COMPARE: return withCoordinates(SAMPLE1_C, count);
    case Operation::BIAS_COMPARE: return withCoordinates(SAMPLE1_BC, count);
    case Operation::LEVEL_COMPARE: return withCoordinates(SAMPLE1_LC, count);
    case Operation::KILL_PIXEL: return withCoordinates(SAMPLE1_KILLPIX, count);
    case Operation::GRADIENT: return count == 2 ? SAMPLE2_G : SAMPLE3_G;
    case Operation::LOAD: return parameters.level ? withCoordinates(LOAD1_L, count) : LOAD_BUFFER;
    case Operation::RESOURCE_INFO:
      return parameters.wantsFloatSizes || returnsFloatSizes ? RESINFO_FLOAT : RESINFO_UINT;
    default: return withCoordinates(SAMPLE1, count);
  }
}

// An opcode of platform 7, and the coordinates that its message has room for.
struct MessageP7 {
  static constexpr u32 SAMPLE_COORDINATES = 4;
  static constexpr u32 LOAD_COORDINATES = 3;

  SampleOpcode opcode;
  u32 coordinates = SAMPLE_COORDINATES;
};

MessageP7 messageP7(const SampleParameters& parameters) {
  const u32 count = parameters.coordinateCount;
  switch (parameters.operation) {
    case Operation::BIAS: return {SAMPLE_B_P7};
    case Operation::LEVEL: return {SAMPLE_L_P7};
    case Operation::COMPARE: return {SAMPLE_C_P7};
    case Operation::BIAS_COMPARE: return {SAMPLE_BC_P7};
    case Operation::LEVEL_COMPARE: return {SAMPLE_LC_P7};
    case Operation::KILL_PIXEL: return {withCoordinates(SAMPLE1_KILLPIX_P7, count), count};
    case Operation::GRADIENT: return {withCoordinates(SAMPLE1_G_P7, parameters.gradientCount)};
    case Operation::LOAD:
      return parameters.level ? MessageP7{LOAD_L_P7, MessageP7::LOAD_COORDINATES} : MessageP7{LOAD_BUFFER_P7, count};
    case Operation::RESOURCE_INFO: return {RESINFO_UINT32_P7, 0};
    default: return parameters.isArray() ? MessageP7{SAMPLE4_P7} : MessageP7{withCoordinates(SAMPLE1_P7, count), count};
  }
}

// Which coordinate goes into a slot of the message, if any. An array index, and the number of the face that comes with
// the gradients on a cube, stand both behind the other coordinates and in the fourth slot.
std::optional<u32> coordinateInSlot(const SampleParameters& parameters, u32 slot) {
  if (slot < parameters.coordinateCount) return slot;
  const bool hasIndex = parameters.isArray() || (parameters.isCube() && parameters.operation == Operation::GRADIENT);
  if (hasIndex && slot + 1 == MessageP7::SAMPLE_COORDINATES) return parameters.coordinateCount - 1;
  return std::nullopt;
}

}  // namespace

PixelInstructions InstructionTranslatorP346::addSampleMessage(const PixelBuilder& b,
                                                              const SampleParameters& parameters) const {
  const SampleOpcode opcode = sampleOpcodeP346(parameters, returnsFloatSizes(parameters));
  PixelInstructions message = b.add<IlSampleInstruction>(opcode, b.width(), b.span());
  for (u32 k = 0; k < parameters.coordinateCount; ++k) message.from(parameters.coordinates[k]);
  if (parameters.level) message.from(*parameters.level);
  if (parameters.reference) message.from(*parameters.reference);
  for (const SampleParameters::Vector& gradient : parameters.gradients) {
    for (u32 k = 0; k < parameters.gradientCount; ++k) message.from(gradient[k]);
  }
  return message;
}

bool InstructionTranslatorP346::takesSample(Token token, const SampleParameters& parameters) const {
  const bool takesTwoCoordinates =
      parameters.operation == Operation::BIAS_COMPARE || token.opcode == TokenOpcode::SAMPLE_PROJ_COMPARE_LEVEL;
  if (takesTwoCoordinates && parameters.coordinateCount > 2) return false;
  const bool ignoresChromaKey = parameters.reference && parameters.level;
  return InstructionTranslator::takesSample(token, parameters) ||
         (ignoresChromaKey && parameters.dimension >= ResourceDimension::TEXTURE_1D);
}

bool InstructionTranslatorP346::takesSizeQuery(Token, const SampleParameters& parameters) const {
  return shapeOf(parameters.dimension).sizes != 0;
}

// Here every message but a plain one of 16 pixels has fixed slots for u, v and r, and there is no gradient message for
// one coordinate.
bool InstructionTranslatorP346::samples1DAs2D(const SampleParameters& parameters) const {
  if (stage_.features().has(Feature::SAMPLE_1D_AS_2D)) return true;
  const bool packsCoordinates = parameters.operation == Operation::SAMPLE && b_.width() != PixelBuilder::GROUP_WIDTH;
  return parameters.operation != Operation::RESOURCE_INFO && !packsCoordinates;
}

// The counter starts one step early, since the first pass adds the step too.
void InstructionTranslatorP3::translateCountedLoopBegin(Token token) {
  const PixelValue start = fetch(token, LOOP_START);
  flow().alu(AluOpcode::IADD, b_.result(0, CHANNEL_X), start, -fetch(token, LOOP_STEP));
  setCounters(token, b_.result(0, CHANNEL_X));
  openLoop();
  addBranch(FlowOpcode::BREAK_F, !advanceCounters(token), stage_.loopExitLabel());
}

void InstructionTranslatorP3::translateCountedLoopEnd(Token) {
  addLabel(stage_.loopContinueLabel());
  closeLoop();
}

void InstructionTranslatorP3::translateTestLoopBegin(Token token) {
  openLoop();
  addBranch(FlowOpcode::BREAK_F, !testLoopCondition(token), stage_.loopExitLabel());
}

// Only here does the descriptor choose the type of the answer, and some chips cannot give integers.
bool InstructionTranslatorP3::returnsFloatSizes(const SampleParameters& parameters) const {
  return parameters.wantsFloatSizes || stage_.features().has(Feature::RESOURCE_SIZE_AS_FLOAT);
}

PixelInstructions InstructionTranslatorP7::addSampleMessage(const PixelBuilder& b,
                                                            const SampleParameters& parameters) const {
  const MessageP7 form = messageP7(parameters);
  std::array<PixelValue, MessageP7::SAMPLE_COORDINATES> coordinates;
  for (u32 slot = 0; slot < form.coordinates; ++slot) {
    const std::optional<u32> k = coordinateInSlot(parameters, slot);
    coordinates[slot] = k ? parameters.coordinates[*k] : b.result(1, slot);
    if (k) continue;
    // A load of a 1D texture, which the layer binds as a 2D one, reads v. Its missing coordinates are 0, as on the
    // other platforms.
    if (parameters.operation == Operation::LOAD) {
      b.alu(AluOpcode::MOV_I, coordinates[slot], 0u);
    } else {
      b.define(coordinates[slot]);
    }
  }

  // A message for one group has the width of that group.
  PixelInstructions message = b.add<IlSampleInstruction>(form.opcode, b.span() * PixelBuilder::GROUP_WIDTH, b.span());
  for (u32 slot = 0; slot < form.coordinates; ++slot) message.from(coordinates[slot]);
  if (parameters.reference) message.from(*parameters.reference);
  if (parameters.level) message.from(*parameters.level);
  for (u32 k = 0; k < parameters.gradientCount; ++k)
    message.fromAll(parameters.gradients[0][k], parameters.gradients[1][k]);
  return message;
}

bool InstructionTranslatorP7::takesSample(Token token, const SampleParameters& parameters) const {
  return InstructionTranslator::takesSample(token, parameters) &&
         !(parameters.operation == Operation::KILL_PIXEL && parameters.isArray());
}

}  // namespace norl3d
