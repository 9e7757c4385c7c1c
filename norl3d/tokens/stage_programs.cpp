/*
 * Gives the vertex, geometry and fragment programs their register limits and gathers facts about
 * them. init() sizes the usage sets, declarations fill them, scanning looks at the operands of
 * instructions, and finish() turns what was gathered into final answers. The scanning and
 * finishing overrides do their own part and then pass on to TokenProgram. What finish() works out
 * holds for the declarations and instructions that came before it.
 */
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

// A stage has a small and a large number of registers. The known profiles may declare the large number, and
// analysis holds those below the extended one to the small number; later profiles can declare only the small one.
struct RegisterLimits {
  u32 small;
  u32 large;

  // Sizes the storage, where admit() judges the use: a vertex program below PROFILE_EXTENDED gets
  // room for 34 registers, yet an extent of 19 fails admit(). After PROFILE_EXTENDED the room is
  // 18, so the large limit in admit() is the looser one.
  u32 capacity(TokenProfile profile) const { return profile <= PROFILE_EXTENDED ? large : small; }
  bool admit(const RegisterUsageSet& set, TokenProfile profile) const {
    return set.getExtent() <= (profile < PROFILE_EXTENDED ? small : large);
  }
};

constexpr RegisterLimits VERTEX_REGISTERS{.small = 18, .large = 34};

// For six vertices, the most that a primitive has.
constexpr RegisterLimits GEOMETRY_INPUTS{.small = 6 * VERTEX_REGISTERS.small, .large = 6 * VERTEX_REGISTERS.large};

}  // namespace

Status VertexTokenProgram::init() {
  const u32 capacity = VERTEX_REGISTERS.capacity(getProfile());
  return initUsageSets(capacity, capacity);
}

bool VertexTokenProgram::isWithinLimits() const {
  return VERTEX_REGISTERS.admit(getInputSet(), getProfile()) && VERTEX_REGISTERS.admit(getOutputSet(), getProfile());
}

Status GeometryTokenProgram::init() { return initUsageSets(GEOMETRY_INPUTS.capacity(getProfile()), OUTPUT_CAPACITY); }

bool GeometryTokenProgram::isWithinLimits() const { return GEOMETRY_INPUTS.admit(getInputSet(), getProfile()); }

void GeometryTokenProgram::scanInstruction(const TokenInstruction& instruction) {
  for (const TokenOperand& source : instruction.usedSources()) usesIndirectInput_ |= source.vertexAddress.has_value();
  TokenProgram::scanInstruction(instruction);
}

void GeometryTokenProgram::finish() {
  const bool strips =
      outputTopology_ == Topology::TRIANGLE_STRIP || outputTopology_ == Topology::TRIANGLE_STRIP_REVERSED;
  // Topology and outputs must be in place by now, since later changes do not update the flag.
  emitsViewportIndexInStrips_ = strips && getOutputSet().declares(DeclarationKind::VIEWPORT_INDEX);
  TokenProgram::finish();
}

void FragmentTokenProgram::declareInput(u32 index, DeclarationKind kind, u32 semantic, u32 mask,
                                        InterpolationMode mode) {
  // The second test relies on the order of the enumerators: INSTANCE_ID and whatever follows it
  // are dropped before they can touch a fact or the input set.
  if (kind == DeclarationKind::VERTEX_ID || kind >= DeclarationKind::INSTANCE_ID) return;
  declarations_.facts.hasPositionInput |= kind == DeclarationKind::POSITION;
  declarations_.facts.usesPrimitiveId |= kind == DeclarationKind::PRIMITIVE_ID;
  if (mode == InterpolationMode::SHADE_MODE) noteShadedInput(kind, mask);
  declarations_.inputs.declare(index, kind, semantic, mask, mode);
}

void FragmentTokenProgram::noteShadedInput(DeclarationKind kind, u32 mask) {
  using enum DeclarationKind;
  // A secondary colour counts as fog in its w channel: a mask of xyzw raises both the colour and
  // the fog fact, w alone just the fog one.
  const bool secondary = kind == SECONDARY_COLOR || kind == BACK_SECONDARY_COLOR;
  TokenDeclarations::Facts& facts = declarations_.facts;
  facts.hasShadedColorInputs |= kind == COLOR || kind == BACK_COLOR || (secondary && (mask & MASK_XYZ) != 0);
  facts.hasShadedFogInputs |= kind == FOG_FACTOR || (secondary && (mask & MASK_W) != 0);
  facts.hasShadedTexCoordInputs |= kind == TEXCOORD;
}

void FragmentTokenProgram::declareInputComponents(u32 index, DeclarationKind kind, u32 mask) {
  declareInput(index, kind, 0, mask, InterpolationMode::SHADE_MODE);
}

void FragmentTokenProgram::declareOutput(u32 index, DeclarationKind kind, u32 semantic, u32 mask) {
  if (kind != DeclarationKind::COLOR && kind != DeclarationKind::DEPTH) return;
  declarations_.facts.writesDepth |= kind == DeclarationKind::DEPTH;
  TokenProgram::declareOutput(index, kind, semantic, mask);
}

void FragmentTokenProgram::noteOutputWrite(const TokenInstruction& instruction, const TokenOperand& destination) {
  if (destination.address) {
    // The register is known only at run time, so the write could hit any output and spoil its
    // copy.
    for (OutputFacts& facts : outputFacts_) facts.isPlainCopy = false;
  } else if (destination.addressedIndex() < OUTPUT_CAPACITY) {
    // Assigned, not accumulated, so the last write scanned decides: a saturated full move followed
    // by a write to x alone leaves false.
    outputFacts_[destination.addressedIndex()].isPlainCopy = instruction.opcode == TokenOpcode::MOVE &&
                                                             !instruction.isPredicated() && destination.saturate &&
                                                             destination.writeMask == MASK_XYZW;
  }
}

void FragmentTokenProgram::scanInstruction(const TokenInstruction& instruction) {
  for (const TokenOperand& destination : instruction.usedDestinations()) {
    if (destination.file == FILE_OUTPUT) noteOutputWrite(instruction, destination);
  }
  usesDiscard_ |= isDiscard(instruction.opcode);
  TokenProgram::scanInstruction(instruction);
}

void FragmentTokenProgram::finish() {
  colorOutputCount_ = 0;
  for (u32 output = 0; output < OUTPUT_CAPACITY; ++output) {
    OutputFacts& facts = outputFacts_[output];
    // With flow control, the last write scanned need not be the last one executed. The assignment
    // also returns isColor and target to their defaults.
    facts = {.isPlainCopy = facts.isPlainCopy && !hasFlowControl()};

    const Declaration declaration = getOutputSet()[output];
    const ChannelMask colorChannels = declaration.channelsOf(DeclarationKind::COLOR);
    if (colorChannels == 0) continue;
    // Channels 0b0101 have a bit width of 3, which picks semantics[2]. The zero test above keeps
    // the subtraction from wrapping.
    const u8 target = declaration.semantics[std::bit_width(colorChannels) - 1u];  // the last channel decides
    if (target >= COLOR_TARGET_COUNT) continue;
    facts.isColor = true;
    facts.target = target;
    ++colorOutputCount_;
  }
  TokenProgram::finish();
}

}  // namespace norl3d
