#include "opengl/hw4/dev/programs/fragment_translator.h"

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/clip_routing.h"

namespace dev {

using namespace norl3d;
using namespace norl3d::tok;
using namespace arb::fragment;
using arb::RegisterKind;

struct ArbFragmentTranslator::Limits : ArbLimits {
  u32 inputs;
  u32 outputs;  // colours and depth
  u32 colorOutputs;
};

namespace {

using enum TokenOpcode;

// The vertex stage has the same values in the same registers, but for the clip distances, which are found by kind.
enum InputSlot : u8 {
  SLOT_POSITION = 0,
  SLOT_COLOR = 2,
  SLOT_SECONDARY_COLOR = 3,
  SLOT_FOG = 4,
  SLOT_TEX_COORD0 = 5,
  SLOT_CLIP_DISTANCES = 14,
  SLOT_GLSL_CLIP_DISTANCES = 16,
};

constexpr u32 ATTRIBUTE_LIMIT = 16;

constexpr u32 inputSlotOf(u32 attribute) {
  switch (attribute) {
    case IN_FOG: return SLOT_FOG;
    case IN_COLOR: return SLOT_COLOR;
    case IN_SECONDARY_COLOR: return SLOT_SECONDARY_COLOR;
    case IN_CLIP_DISTANCES: return SLOT_CLIP_DISTANCES;
    case IN_GLSL_CLIP_DISTANCES: return SLOT_GLSL_CLIP_DISTANCES;
    case IN_GLSL_CLIP_DISTANCES + 1: return SLOT_GLSL_CLIP_DISTANCES + 1;
    default: return attribute < FIXED_TEXTURE_UNITS ? SLOT_TEX_COORD0 + attribute : u32{SLOT_POSITION};
  }
}

struct InputDeclaration {
  u32 slot;
  DeclarationKind kind;
  InterpolationMode mode;
};

// The inputs other than texture coordinates.
constexpr InputDeclaration INPUT_DECLARATIONS[] = {
    {SLOT_POSITION, DeclarationKind::POSITION, InterpolationMode::SHADE_MODE},
    {SLOT_COLOR, DeclarationKind::COLOR, InterpolationMode::SHADE_MODE},
    {SLOT_SECONDARY_COLOR, DeclarationKind::SECONDARY_COLOR, InterpolationMode::SHADE_MODE},
    {SLOT_FOG, DeclarationKind::FOG_COORDINATE, InterpolationMode::PERSPECTIVE},
    {SLOT_CLIP_DISTANCES, DeclarationKind::CLIP_DISTANCE, InterpolationMode::PERSPECTIVE},
    {SLOT_GLSL_CLIP_DISTANCES, DeclarationKind::GENERIC, InterpolationMode::PERSPECTIVE},
    {SLOT_GLSL_CLIP_DISTANCES + 1, DeclarationKind::GENERIC, InterpolationMode::PERSPECTIVE},
};

constexpr u32 EXTRA_TEMPORARIES = 3;

struct TargetShape {
  ResourceDimension dimension;
  ChannelMask coordinates;
};

constexpr TargetShape shapeOf(TextureTarget target) {
  switch (target) {
    case TextureTarget::ONE_D: return {ResourceDimension::TEXTURE_1D, MASK_X};
    case TextureTarget::TWO_D:
    case TextureTarget::RECTANGLE: return {ResourceDimension::TEXTURE_2D, MASK_XY};
    case TextureTarget::VOLUME: return {ResourceDimension::TEXTURE_3D, MASK_XYZ};
    case TextureTarget::CUBE: return {ResourceDimension::CUBE, MASK_XYZ};
  }
  return {ResourceDimension::TEXTURE_2D, MASK_XYZW};
}

// A comparison that projects has been divided before it looks up.
constexpr TokenOpcode sampleOpcode(ArbOperation operation, bool compares) {
  if (operation == ArbOperation::TXB) return compares ? SAMPLE_COMPARE_BIAS : SAMPLE_BIAS;
  if (compares) return SAMPLE_COMPARE;
  return operation == ArbOperation::TXP ? SAMPLE_PROJ : SAMPLE;
}

}  // namespace

TokenOperand devDeclareTextureResource(TokenProgram& program, u32 unit, TextureTarget target) {
  if (!program.getResourceSet().isUsed(unit)) program.declareResource(unit, shapeOf(target).dimension);
  return resource(unit);
}

const ArbFragmentTranslator::Limits& ArbFragmentTranslator::limitsOf(TokenProfile profile) {
  static constexpr Limits STANDARD{{.temporaries = 31, .registerConstants = 8, .bufferConstants = 4096}, 32, 8, 8};
  // Two colours and a depth.
  static constexpr Limits SMALL{{.temporaries = 15, .registerConstants = 32, .bufferConstants = 0}, 16, 3, 2};
  return profile == PROFILE_STANDARD ? STANDARD : SMALL;
}

FragmentTranslationState FragmentTranslationState::of(const DevContext& context) {
  const ClipRouting routing = devChooseClipRouting(context);
  return {.drawBufferCount = context.gl.drawBufferCount,
          .routing = routing,
          .clipPlanes = routing == ClipRouting::NONE ? 0 : devActiveClipPlanes(context.gl)};
}

ArbFragmentTranslator::ArbFragmentTranslator(DevContext& context, ArbFragmentProgramRecord& record,
                                             const FragmentTranslationState& state, FragmentTokenProgram& program)
    : ArbProgramTranslator(program, limitsOf(program.getProfile()), record.common.totalParameterCount(), false),
      context_(context),
      record_(record),
      state_(state),
      fragmentProgram_(program),
      limits_(limitsOf(program.getProfile())),
      outputs_(limits_.outputs),
      extraTemporaries_(program.getProfile() == PROFILE_INTERNAL ? EXTRA_TEMPORARIES : 0) {}

u32 ArbFragmentTranslator::translate() {
  if (!record_.common.instructionStream) return ARB_FAILED;
  const auto instructions = devDecodeArbStream(record_.common.instructionStream, ShaderStage::FRAGMENT);
  if (program_.getProfile() == PROFILE_INTERNAL) choosePositionSet(instructions);

  // A program that writes no colour, or only some of its channels, still has one.
  emit(MOVE, mapOutput(OUT_COLOR0), imm(0.0f, 0.0f, 0.0f, 1.0f));
  for (const ArbInstruction& instruction : instructions) {
    translateInstruction(instruction);
    if (result() != ARB_OK) return result();
  }
  emitClipPlaneDiscards();

  for (u32 unit = 0; unit < TEXTURE_IMAGE_UNITS; ++unit) {
    if (record_.units[unit].used) program_.markSamplerUsed(unit);
  }
  declareInputs();
  return finish();
}

// ---- Registers.

// The lowest set that the program does not read itself.
void ArbFragmentTranslator::choosePositionSet(std::span<const ArbInstruction> instructions) {
  u32 attributes = 0;
  for (const ArbInstruction& instruction : instructions) {
    for (const ArbOperand& operand : instruction.sources) {
      if (operand.kind == RegisterKind::ATTRIBUTE && operand.index < ATTRIBUTE_LIMIT) attributes |= 1u << operand.index;
    }
  }
  const auto freeSet = static_cast<u32>(std::countr_one(attributes));
  if ((attributes >> IN_POSITION & 1) && freeSet < FIXED_TEXTURE_UNITS) positionSet_ = freeSet;
}

TokenOperand ArbFragmentTranslator::mapSourceRegister(const ArbOperand& operand) {
  if (operand.kind == RegisterKind::ATTRIBUTE) {
    const bool readsBeyondFog = operand.index == IN_FOG && (operand.swizzle.readMask() & ~MASK_X) != 0;
    return readsBeyondFog && program_.getProfile() != PROFILE_INTERNAL ? fogVector() : mapAttribute(operand.index);
  }
  return operand.kind == RegisterKind::EXTRA_TEMPORARY ? mapExtraTemporary(operand.index) : TokenOperand{};
}

TokenOperand ArbFragmentTranslator::mapDestinationRegister(const ArbOperand& operand) {
  if (operand.kind == RegisterKind::OUTPUT) return mapOutput(operand.index);
  return operand.kind == RegisterKind::EXTRA_TEMPORARY ? mapExtraTemporary(operand.index) : TokenOperand{};
}

TokenOperand ArbFragmentTranslator::mapAttribute(u32 attribute) {
  if (attribute == IN_POSITION && program_.getProfile() == PROFILE_INTERNAL) {
    return positionSet_ ? input(SLOT_TEX_COORD0 + *positionSet_) : fail(ARB_NO_REGISTER);
  }
  const u32 slot = inputSlotOf(attribute);
  return attribute < ATTRIBUTE_LIMIT && slot < limits_.inputs ? input(slot) : fail(ARB_NO_REGISTER);
}

// A program reads the fog coordinate as (f, 0, 0, 1). The input brings f in x, and may bring clip distances behind it,
// so the vector is made once, before its first reader. The small profile reads the channels that it does not declare as
// 0 and 1 anyway.
TokenOperand ArbFragmentTranslator::fogVector() {
  const TokenOperand vector = useTemporary(limits_.temporaries + 1);
  if (!hasFogVector_) emit(ASSEMBLE, vector, mapAttribute(IN_FOG).x(), imm(0.0f), imm(0.0f), imm(1.0f));
  hasFogVector_ = true;
  return vector;
}

TokenOperand ArbFragmentTranslator::mapOutput(u32 index) {
  const u32 known = outputs_.count();
  const std::optional<u32> slot = outputs_.slotOf(index);
  if (!slot) return fail(ARB_FAILED);
  if (*slot == known && index < OUT_ALL_COLORS && ++colorOutputCount_ > limits_.colorOutputs) return fail(ARB_FAILED);
  if (index < OUT_ALL_COLORS) program_.declareOutput(*slot, DeclarationKind::COLOR, index, MASK_XYZW);
  if (index == OUT_DEPTH) program_.declareOutput(*slot, DeclarationKind::DEPTH, 0, MASK_Z);
  return output(*slot);
}

TokenOperand ArbFragmentTranslator::mapExtraTemporary(u32 index) {
  return mapTemporary(extraTemporaries_, index, limits_.temporaries + 1);
}

// The colour result goes to every draw buffer. Outputs cannot be read, so the instruction itself is repeated.
void ArbFragmentTranslator::appendResult(const ArbInstruction& in, TokenInstruction& instruction) {
  if (!in.destination.is(RegisterKind::OUTPUT, OUT_ALL_COLORS)) {
    return ArbProgramTranslator::appendResult(in, instruction);
  }
  ArbInstruction copy = in;
  for (u32 buffer = 0; buffer < state_.drawBufferCount && result() == ARB_OK; ++buffer) {
    copy.destination.index = OUT_COLOR0 + buffer;
    ArbProgramTranslator::appendResult(copy, instruction);
  }
}

// ---- Instructions.

void ArbFragmentTranslator::translateInstruction(ArbInstruction in) {
  if (in.destination.is(RegisterKind::OUTPUT, OUT_DEPTH)) {
    if (!hasChannel(in.destination.writeMask, CHANNEL_Z)) return;
    in.destination.writeMask = MASK_Z;
  }
  switch (in.operation) {
    case ArbOperation::TEX:
    case ArbOperation::TXP:
    case ArbOperation::TXB: return translateSample(in);
    case ArbOperation::KIL:
      for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel)
        discardIfNegative(source(in.sources[0].channel(channel)));
      return;
    default: return translateCommon(in);
  }
}

void ArbFragmentTranslator::translateSample(const ArbInstruction& in) {
  const TokenOperand given = source(in.sources[0]);
  if (in.unit >= TEXTURE_IMAGE_UNITS) {
    fail(ARB_FAILED);
    return;
  }
  const ProgramTextureUnit& unit = record_.units[in.unit];
  const TokenOpcode opcode = sampleOpcode(in.operation, unit.shadow);
  const TokenOperand looked = unit.shadow ? heldForComparison(in.operation, given) : given;
  const TokenOperand coordinate =
      in.target == TextureTarget::RECTANGLE ? normalizeRectangleCoordinate(looked, unit) : looked;

  TokenInstruction instruction = make(opcode, TokenOperand{}, coordinate,
                                      devDeclareTextureResource(program_, in.unit, in.target), sampler(in.unit));
  if (unit.shadow) instruction.usedSources().back() = looked.z();
  ++textureInstructionCount_;
  markInputComponents(coordinate, opcode == SAMPLE ? shapeOf(in.target).coordinates : MASK_XYZW);
  appendResult(in, instruction);
}

// A comparison's depths are fixed point, and OpenGL holds the reference, r divided by q where the lookup projects, to
// their range before it compares. The sampler compares the reference as it comes, so a projecting comparison divides
// here.
TokenOperand ArbFragmentTranslator::heldForComparison(ArbOperation operation, const TokenOperand& given) {
  const TokenOperand t = scratch();
  emit(MOVE, t, given);
  if (operation == ArbOperation::TXP) {
    emit(RCP, t.masked(MASK_W), t.w());
    emit(MUL, t.masked(MASK_XYZ), t, t.w());
  }
  emit(MOVE, t.masked(MASK_Z).saturated(), t.z());
  return t;
}

// A rectangle texture is addressed in texels, which the sampler does not know.
TokenOperand ArbFragmentTranslator::normalizeRectangleCoordinate(const TokenOperand& coordinate,
                                                                 const ProgramTextureUnit& unit) {
  const u32 first = unit.rectScaleChannel();
  const ArbOperand scale = arb::parameter(unit.rectScaleParameter(record_.common));
  const TokenOperand t = scratch();
  emit(MOVE, t, coordinate);
  emit(MUL, t.masked(MASK_XY), t, source(scale.swizzled({first, first + 1, CHANNEL_X, CHANNEL_X})));
  return t;
}

void ArbFragmentTranslator::discardIfNegative(const TokenOperand& value) {
  ++textureInstructionCount_;
  markInputComponents(value);
  builder_.emit(DISCARD_COMPARE_F, CompareCondition::LESS, value, imm(0.0f));
}

// A centre that lies on a plane is kept where the chip would keep it on the edge that the cut makes: on a left edge, or
// on a top one as rows count downwards. The sign of the distance's change to the next pixel, across and else down,
// tells which edge that is, and stands in for the distance where the distance is 0. Across, the interpolated distances
// of a plane that runs along the rows differ by their rounding only, which is far below a change down.
void ArbFragmentTranslator::discardBehindPlane(const TokenOperand& distance) {
  constexpr float ROUNDING = 1.0f / 4096;
  ++textureInstructionCount_;
  markInputComponents(distance);
  const TokenOperand growth = scratch();
  emit(DERIVATIVE_X, growth.masked(MASK_X), distance);
  emit(DERIVATIVE_Y, growth.masked(MASK_Y), distance);
  emit(MUL, growth.masked(MASK_Z), growth.y().abs(), imm(ROUNDING));
  emit(COMPARE_SELECT_F, CompareCondition::LESS, growth.masked(MASK_X), growth.x().abs(), growth.z(), growth.y(),
       growth.x());
  emit(MUL, growth.masked(MASK_Z), growth.x().abs(), imm(ROUNDING));
  emit(COMPARE_SELECT_F, CompareCondition::LESS_EQUAL, growth.masked(MASK_X), distance.abs(), growth.z(), growth.x(),
       distance);
  builder_.emit(DISCARD_COMPARE_F, CompareCondition::LESS, growth.x(), imm(0.0f));
}

// The routes are written into the context, where a vertex translation finds them.
void ArbFragmentTranslator::emitClipPlaneDiscards() {
  if (state_.routing == ClipRouting::NONE) return;
  if (!devRouteClipPlanes(context_.gl, state_.routing)) {
    fail(ARB_FAILED);
    return;
  }
  for (u32 number : SetBits(state_.clipPlanes)) {
    const UserClipPlane& plane = context_.gl.userClipPlanes[number];
    discardBehindPlane(mapAttribute(plane.fragmentAttribute).channel(plane.component));
  }
}

// ---- What the program uses.

void ArbFragmentTranslator::declareInputs() {
  for (const auto& [slot, kind, mode] : INPUT_DECLARATIONS) {
    ChannelMask mask = inputUsage_[slot];
    if (mask == 0) continue;
    // Fog takes the first channel that is declared, which must not be a clip distance behind the coordinate.
    if (slot == SLOT_FOG) mask = program_.getProfile() == PROFILE_INTERNAL ? MASK_X : mask | MASK_X;
    fragmentProgram_.declareInput(slot, kind, 0, mask, mode);
  }
  for (u32 set = 0; set < FIXED_TEXTURE_UNITS; ++set) {
    const u32 slot = SLOT_TEX_COORD0 + set;
    const auto mode = set == positionSet_ ? InterpolationMode::LINEAR : InterpolationMode::PERSPECTIVE;
    if (inputUsage_[slot]) fragmentProgram_.declareInput(slot, DeclarationKind::TEXCOORD, set, inputUsage_[slot], mode);
  }
}

void ArbFragmentTranslator::exportProgramInfo() const {
  record_.drawBufferCount = state_.drawBufferCount;
  record_.enabledClipPlanes = state_.clipPlanes;
  ArbProgramRecord& common = record_.common;
  common.nativeCountsValid = true;
  common.nativeCounts = nativeCounts();
  common.nativeAddressRegisterCount = 0;
  common.aluInstructionCount = common.nativeCounts.instructions;
  common.textureInstructionCount = textureInstructionCount_;
  common.textureIndirectionCount = 0;
  common.nativeCounts.instructions += textureInstructionCount_;

  for (u32 set = 0; set < FIXED_TEXTURE_UNITS; ++set) {
    record_.texCoords[set] = {set, static_cast<u32>(std::bit_width(inputUsage_[SLOT_TEX_COORD0 + set]))};
  }
  record_.fogRead = inputUsage_[SLOT_FOG] != 0;
  record_.secondaryColorRead = inputUsage_[SLOT_SECONDARY_COLOR] != 0;
  record_.appliesDepthOffset = false;
  record_.object->positionRead = inputUsage_[SLOT_POSITION] != 0 || positionSet_;
  record_.object->positionTexcoordSet = positionSet_.value_or(0);
}

}  // namespace dev
