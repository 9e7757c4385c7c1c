#include "opengl/hw4/dev/glsl/constructs.h"

namespace dev::glsl {

using namespace norl3d;
using enum TokenOpcode;

namespace {

struct Lookup {
  Construct construct;
  TokenOpcode opcode;

  bool hasBias() const {
    return isOneOf(opcode, SAMPLE_BIAS, SAMPLE_PROJ_BIAS, SAMPLE_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_BIAS);
  }
};

// The target is not in here: it comes from the sampler's type.
constexpr Lookup LOOKUPS[] = {
    {Construct::TEXTURE_1D, SAMPLE},
    {Construct::TEXTURE_2D, SAMPLE},
    {Construct::TEXTURE_3D, SAMPLE},
    {Construct::TEXTURE_CUBE, SAMPLE},
    {Construct::TEXTURE_RECT, SAMPLE},
    {Construct::TEXTURE_1D_BIAS, SAMPLE_BIAS},
    {Construct::TEXTURE_2D_BIAS, SAMPLE_BIAS},
    {Construct::TEXTURE_3D_BIAS, SAMPLE_BIAS},
    {Construct::TEXTURE_CUBE_BIAS, SAMPLE_BIAS},
    {Construct::TEXTURE_1D_PROJ, SAMPLE_PROJ},
    {Construct::TEXTURE_2D_PROJ, SAMPLE_PROJ},
    {Construct::TEXTURE_3D_PROJ, SAMPLE_PROJ},
    {Construct::TEXTURE_RECT_PROJ, SAMPLE_PROJ},
    {Construct::TEXTURE_1D_PROJ_BIAS, SAMPLE_PROJ_BIAS},
    {Construct::TEXTURE_2D_PROJ_BIAS, SAMPLE_PROJ_BIAS},
    {Construct::TEXTURE_3D_PROJ_BIAS, SAMPLE_PROJ_BIAS},
    {Construct::SHADOW_1D, SAMPLE_COMPARE},
    {Construct::SHADOW_2D, SAMPLE_COMPARE},
    {Construct::SHADOW_RECT, SAMPLE_COMPARE},
    {Construct::SHADOW_1D_BIAS, SAMPLE_COMPARE_BIAS},
    {Construct::SHADOW_2D_BIAS, SAMPLE_COMPARE_BIAS},
    {Construct::SHADOW_PROJ, SAMPLE_PROJ_COMPARE},
    {Construct::SHADOW_RECT_PROJ, SAMPLE_PROJ_COMPARE},
    {Construct::SHADOW_1D_PROJ_BIAS, SAMPLE_PROJ_COMPARE_BIAS},
    {Construct::SHADOW_2D_PROJ_BIAS, SAMPLE_PROJ_COMPARE_BIAS},
};

enum Argument : u32 { SAMPLER, COORDINATE, BIAS };

TokenOperand withBiasInW(CodeWriter& code, const TokenOperand& coordinate, const TokenOperand& bias) {
  const TokenOperand combined = code.temporary();
  code.emit(MOVE, combined.masked(MASK_XYZ), coordinate);
  code.emit(MOVE, combined.masked(MASK_W), bias);
  return combined;
}

// A comparison's depths are fixed point, and OpenGL holds the reference, r divided by q where the lookup projects, to
// their range before it compares. The sampler compares the reference as it comes, so a projecting comparison divides
// here and then looks up as one that does not project.
TokenOperand heldForComparison(CodeWriter& code, const Lookup& lookup, const TokenOperand& coordinate) {
  const TokenOperand held = code.temporary();
  code.emit(MOVE, held, coordinate);
  if (isProjectiveSample(lookup.opcode)) {
    code.emit(RCP, held.masked(MASK_W), held.w());
    code.emit(MUL, held.masked(MASK_XYZ), held, held.w());
  }
  code.emit(MOVE, held.masked(MASK_Z).saturated(), held.z());
  return held;
}

// GLSL's projective lookups divide by the last component that they are given, and the sampling instruction divides
// by w.
TokenOperand withDivisorInW(const Value& coordinate) {
  const u32 last = coordinate.size - 1;
  return coordinate.swizzled({0, std::min(1u, last), std::min(2u, last), last});
}

constexpr TokenOpcode unprojected(TokenOpcode opcode) {
  switch (opcode) {
    case SAMPLE_PROJ_COMPARE: return SAMPLE_COMPARE;
    case SAMPLE_PROJ_COMPARE_BIAS: return SAMPLE_COMPARE_BIAS;
    default: return opcode;
  }
}

TokenOperand normalizedToRectangle(CodeWriter& code, const TokenOperand& coordinate, u32 samplerNumber) {
  const TokenOperand scaled = code.temporary();
  code.emit(MUL, scaled.masked(MASK_XY), coordinate, code.variables().rectSize(samplerNumber));
  code.emit(MOVE, scaled.masked(MASK_ZW), coordinate);
  return scaled;
}

// After the sampler come the bias, if projection has taken w, and then the reference.
void emitSampleInstruction(CodeWriter& code, const Lookup& lookup, const TokenOperand& to,
                           const TokenOperand& coordinate, u32 samplerNumber, const TokenOperand& bias) {
  std::array<TokenOperand, 2> extras;
  u32 count = 0;
  if (lookup.hasBias() && isProjectiveSample(lookup.opcode)) extras[count++] = bias;
  if (isDepthCompareSample(lookup.opcode)) extras[count++] = coordinate.z();
  code.emit(lookup.opcode, to, coordinate, tok::resource(samplerNumber), tok::sampler(samplerNumber),
            std::span<const TokenOperand>(extras.data(), count));
}

}  // namespace

void emitLookup(CodeWriter& code, Construct construct, const CodeGenOperand* destination, Arguments arguments) {
  const Lookup* row = findRow(LOOKUPS, construct);
  if (!row) return code.fail(GLSL_REFUSED);
  Lookup lookup = *row;
  const Operand d = code.resolveDestination(destination);
  if (arguments.size() <= (lookup.hasBias() ? BIAS : COORDINATE) || arguments.size() > MAX_ARGUMENTS) {
    return code.fail(GLSL_REFUSED);
  }
  const TokenOperand sampler = code.resolve(arguments[SAMPLER]).first;
  if (sampler.file != FILE_SAMPLER) return code.fail(GLSL_REFUSED);
  const VariableRecord& samplers = code.variables().record(arguments[SAMPLER].symbolId);
  const bool isRectangle = samplerTarget(samplers.type.baseType) == TextureTarget::RECTANGLE;

  const Value given = code.read(arguments[COORDINATE]);
  if (isProjectiveSample(lookup.opcode) && given.size < 2) return code.fail(GLSL_REFUSED);
  TokenOperand coordinate = isProjectiveSample(lookup.opcode) ? withDivisorInW(given) : TokenOperand{given};
  const TokenOperand bias = lookup.hasBias() ? code.read(arguments[BIAS]) : Value{};
  if (isDepthCompareSample(lookup.opcode)) {
    coordinate = heldForComparison(code, lookup, coordinate);
    lookup.opcode = unprojected(lookup.opcode);
  }
  if (lookup.hasBias() && !isProjectiveSample(lookup.opcode)) coordinate = withBiasInW(code, coordinate, bias);

  // An instruction names its sampler outright, so a run-time index needs one for each sampler that it can reach.
  const TokenOperand index = sampler.address ? TokenOperand{*sampler.address} : tok::imm(0);
  const u32 reach = samplers.first.index + samplers.registerCount - sampler.index;
  if (code.result()) return;
  code.write(d, [&](const TokenOperand& to) {
    code.select(index, reach, [&](u32 n) {
      const u32 number = sampler.index + n;
      emitSampleInstruction(code, lookup, to,
                            isRectangle ? normalizedToRectangle(code, coordinate, number) : coordinate, number, bias);
    });
  });
}

}  // namespace dev::glsl
