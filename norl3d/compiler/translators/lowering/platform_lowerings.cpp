#include "norl3d/compiler/translators/lowering/platform_lowerings.h"

#include "norl3d/compiler/translators/lowering/il_lowering_p8.h"

namespace norl3d {
namespace {

using enum NodeOpcode;

// The places behind a resource's last coordinate repeat the one that follows it.
Swizzle coordinateSwizzle(ResourceDimension dimension) {
  switch (shapeOf(dimension).coordinates) {
    case 1: return "xyyy";
    case 2: return "xyzz";
    default: return {};
  }
}

}  // namespace

std::unique_ptr<IlLowering> createIlLowering(StageTranslator& stage, const VectorBuilder& builder) {
  switch (stage.platform()) {
    case PlatformId::P3: return std::make_unique<IlLoweringP3>(stage, builder);
    case PlatformId::P4:
    case PlatformId::P6: return std::make_unique<IlLoweringP46>(stage, builder);
    case PlatformId::P7: return std::make_unique<IlLoweringP7>(stage, builder);
    case PlatformId::P8: return std::make_unique<IlLoweringP8>(stage, builder);
    default: return nullptr;
  }
}

// The counter starts one step early.
void IlLoweringP3::lowerCountedLoopBegin(Token token) {
  const VectorValue start = operands().loadSource(token, LOOP_START, MASK_X).x();
  const VectorValue step = operands().loadSource(token, LOOP_STEP, MASK_X).x();
  b_.alu(IADD, work(), start, -step);
  setCounter(token, work());
  openLoop();
  breakIf(!isBelowLimit(token, advanceCounter(token)));
}

void IlLoweringP3::lowerConditionLoopBegin(Token token) {
  openLoop();
  breakIf(!testSource(token));
}

// Its sampler answers in the format that is asked for, except on the chips that always give floats.
VectorValue IlLoweringP3::sendSizeQuery(Token token, const VectorValue& level) const {
  if (token.opcode != TokenOpcode::RESOURCE_SIZE_UINT) {
    return sendLegacySizeQuery(token, token.opcode == TokenOpcode::RESOURCE_SIZE_RCP ? RESINFO_RCPFLOAT : RESINFO_FLOAT,
                               level);
  }
  if (!stage_.features().has(Feature::RESOURCE_SIZE_AS_FLOAT)) return sendLegacySizeQuery(token, RESINFO_UINT, level);
  const VectorValue sizes = sendLegacySizeQuery(token, RESINFO_FLOAT, level);
  b_.alu(FTOU, sizes, sizes);
  return sizes;
}

bool IlLoweringP7::takesSample(Token token, ResourceDimension dimension) const {
  return token.opcode != TokenOpcode::LOAD_MULTISAMPLE && dimension != ResourceDimension::BUFFER;
}

// Not an array's index.
ChannelMask IlLoweringP7::projectedChannels(ResourceDimension dimension) const {
  return channelBit(shapeOf(dimension).coordinates) - 1;
}

VectorValue IlLoweringP7::sendLoad(Token token, const VectorSample& sample) const {
  return sendMessage(token, LOAD_L_P7, {sample.coordinate});
}

// The second register holds the level, behind the reference if there is one.
VectorValue IlLoweringP7::sendSample(Token token, const VectorSample& sample) const {
  const VectorValue scalars = spareRow(1);
  sample.level ? b_.alu(FMOV, scalars, *sample.level) : b_.alu(MOV_I, scalars, 0.0f);
  if (sample.reference) b_.alu(FMOV, scalars.only(MASK_X), *sample.reference);
  return sendMessage(token, sample.reference ? SAMPLE_LC_P7 : SAMPLE_L_P7,
                     {sample.coordinate.swizzled(coordinateSwizzle(sample.dimension)), scalars});
}

// One register holds the first two components of both gradients, and a volume's third ones follow in another.
VectorValue IlLoweringP7::sendGradientSample(Token token, const VectorSample& sample) const {
  const auto& [alongX, alongY] = sample.gradients;
  const VectorValue inPlane = spareRow(3), inDepth = spareRow(4);
  b_.move(inPlane, alongX);
  b_.alu(FMOV, inPlane.only(MASK_ZW), alongY.swizzled("xyxy"));
  if (sample.dimension != ResourceDimension::TEXTURE_3D) {
    return sendMessage(token, SAMPLE12_G_P7, {sample.coordinate, inPlane});
  }
  b_.alu(FMOV, inDepth, alongX.z());
  b_.alu(FMOV, inDepth.only(MASK_Y), alongY.z());
  return sendMessage(token, SAMPLE3_G_P7, {sample.coordinate, inPlane, inDepth});
}

VectorValue IlLoweringP7::sendSizeQuery(Token token, const VectorValue& level) const {
  return sizesAsRequested(token, sendMessage(token, RESINFO_UINT32_P7, {level}));
}

}  // namespace norl3d
