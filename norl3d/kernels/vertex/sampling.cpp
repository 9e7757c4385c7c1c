#include <algorithm>

#include "norl3d/compiler/native/sampler_message.h"
#include "norl3d/core/resource_shape.h"
#include "norl3d/kernels/vertex/vector_operation.h"

namespace norl3d {

using namespace isa;

namespace {

using Operand = const NativeOperand&;

constexpr u32 FIRST_EXTRA_SOURCE = TokenInstruction::SAMPLER_SOURCE + 1;

// One sample at an explicit level. The message is a header, the coordinate with the level in w, and perhaps a depth
// to compare with. The wide form has each of these five values in a register of its own, and answers likewise.
class SampleWriter {
 public:
  SampleWriter(const VectorOperation& op, const ResourceUsageSet& resources, const BindingTableLayout& bindings)
      : op_(op),
        a_(op.a),
        code_(op.code),
        resource_(op.token.sources[TokenInstruction::RESOURCE_SOURCE]),
        bindingIndex_(bindings.bindingIndex(resource_.index)),
        dimension_(resources.getType(resource_.index)),
        isCube_(dimension_ == ResourceDimension::CUBE),
        projects_(isProjectiveSample(op.token.opcode)),
        compares_(isDepthCompareSample(op.token.opcode)),
        isWide_(compares_ && code_.has(Feature::VS_WIDE_SAMPLE_COMPARE)),
        coordinate_(op.sources[TokenInstruction::COORDINATE_SOURCE]) {}

  void write() {
    // A comparing message starts two registers further round the ring.
    if (compares_) code_.takeMessageRegisters(PLAIN_LENGTH);
    const u32 m = code_.takeMessageRegisters(messageLength());
    {
      const Temporary coordinate = prepareCoordinate();
      const Temporary reference = compares_ ? prepareReference() : Temporary();
      loadSamplerPayload(mrf(m + 1), coordinate, reference);
    }
    op_.withDestination(USES_FLAG, [&](const Assembler&, Operand d) { isWide_ ? sendWide(d, m) : send(d, m); });
  }

 private:
  static constexpr u32 PLAIN_LENGTH = 2;

  u32 messageLength() const { return isWide_ ? 2 + CHANNEL_COUNT : PLAIN_LENGTH + (compares_ ? 1 : 0); }
  NativeOperand channel(u32 which) const { return channelOf(coordinate_, which); }
  NativeOperand extra(u32 source) const { return channelOf(op_.sources[source], CHANNEL_X); }

  Temporary prepareCoordinate() {
    if (!isCube_ && !projects_) return Temporary(coordinate_);
    Temporary prepared = code_.takeTemp();
    const NativeOperand xyz = prepared.mask(MASK_XYZ);
    if (isCube_) {
      takeReciprocalOfMajorAxis(xyz);
      a_.mul(xyz, prepared, coordinate_);
    } else {
      emitMath(a_, prepared.mask(MASK_X), channel(CHANNEL_W), {.function = MathFunction::RECIPROCAL});
      a_.mul(xyz, prepared.replicate(CHANNEL_X), coordinate_);
    }
    a_.mov(prepared.mask(MASK_W), projects_ ? extra(FIRST_EXTRA_SOURCE) : channel(CHANNEL_W));
    return prepared;
  }

  // The sampler wants a direction that ends on the cube's surface. Of a projection, only the sign is left then.
  void takeReciprocalOfMajorAxis(Operand xyz) {
    const NativeOperand flags = nullReg().mask(MASK_XYZ);
    const auto takeLarger = [&](Operand destination, Operand x, Operand y) {
      a_.cmp(ConditionModifier::GE, flags, magnitudeOf(x), magnitudeOf(y));
      a_.sel(destination.mask(MASK_XYZ), magnitudeOf(x), magnitudeOf(y)).pred();
    };
    const u32 m = code_.takeMessageRegisters();
    takeLarger(xyz, channel(CHANNEL_X), channel(CHANNEL_Y));
    if (projects_) {
      const Temporary major = code_.takeTemp();
      takeLarger(major, xyz, channel(CHANNEL_Z));
      a_.cmp(ConditionModifier::GE, flags.d(), channel(CHANNEL_W).d(), immD(0));
      a_.sel(mrf(m).mask(MASK_XYZ), major, -major).pred();
    } else {
      takeLarger(mrf(m), xyz, channel(CHANNEL_Z));
    }
    emitMath(a_, xyz, nullReg(), {.function = MathFunction::RECIPROCAL}, m);
  }

  // In channel x.
  Temporary prepareReference() {
    const NativeOperand reference = extra(op_.token.getSourceCount() - 1);
    if (!projects_) return Temporary(reference);
    Temporary projected = code_.takeTemp();
    emitMath(a_, projected.mask(MASK_X), channel(CHANNEL_W), {.function = MathFunction::RECIPROCAL});
    a_.mul(projected.mask(MASK_X), projected, reference);
    return projected;
  }

  // A 1D texture is read as the row of a 2D one.
  void loadSamplerPayload(Operand payload, Operand coordinate, Operand reference) {
    const bool isRow = dimension_ == ResourceDimension::TEXTURE_1D;
    if (isWide_) {
      for (u32 k = 0; k < CHANNEL_COUNT; ++k) {
        a_.mov(payload.next(k).mask(MASK_X), isRow && k == CHANNEL_Y ? immF(ROW_MIDDLE) : channelOf(coordinate, k));
      }
    } else {
      a_.mov(payload, coordinate);
      if (isRow) a_.mov(payload.mask(MASK_Y), immF(ROW_MIDDLE));
    }
    if (compares_) a_.mov(payload.next(isWide_ ? CHANNEL_COUNT : 1).mask(MASK_X), reference);
  }

  // The thread's own header will do when there are no offsets and all channels are wanted.
  Temporary takeHeader(ChannelMask returned) {
    std::array<u32, 3> offsets{};
    std::copy_n(op_.token.texelOffsets.begin(), shapeOf(dimension_).texelOffsets, offsets.begin());
    const u32 control = sampler_header::control(offsets, returned);
    return control == 0 ? Temporary(THREAD_HEADER) : code_.takeMessageHeader(control);
  }

  SamplerMessage message() const {
    const SamplerOperation operation = compares_ ? SamplerOperation::LEVEL_COMPARE : SamplerOperation::LEVEL;
    const SamplerSimdMode mode = isWide_ ? SamplerSimdMode::SIMD8 : SamplerSimdMode::SIMD4X2;
    return {.messageLength = messageLength(),
            .responseLength = isWide_ ? CHANNEL_COUNT : 1,
            .type = samplerMessageType(code_.platform(), operation, mode),
            .samplerIndex = op_.token.sources[TokenInstruction::SAMPLER_SOURCE].index,
            .bindingTableIndex = bindingIndex_};
  }

  // A response can be neither swizzled nor saturated on its way in.
  void send(Operand destination, u32 m) {
    const bool needsMove = !resource_.swizzle.isIdentity() || op_.saturates();
    const Temporary texel = needsMove ? code_.takeTemp() : Temporary(destination);
    const Temporary header = takeHeader(texel.writeMask);
    a_.send(texel.ud(), m, header.ud(), message());
    if (needsMove) a_.mov(destination, texel.swizzle(resource_.swizzle)).sat(op_.saturates());
  }

  // The two vertices are channels 0 and 4 of eight, which is x of each half.
  void sendWide(Operand destination, u32 m) {
    const Temporary texel = code_.takeTempBlock(CHANNEL_COUNT);
    const Temporary header = takeHeader(resource_.swizzle.readMask(destination.writeMask));
    code_.channels().send(texel.ud(), m, header.ud(), message());
    for (u32 k = 0; k < CHANNEL_COUNT; ++k) {
      if (!hasChannel(destination.writeMask, k)) continue;
      a_.mov(destination.mask(channelBit(k)), texel.next(resource_.swizzle[k]).replicate(CHANNEL_X))
          .sat(op_.saturates());
    }
  }

  const VectorOperation& op_;
  const Assembler& a_;
  VsNativeWriter& code_;
  const TokenOperand& resource_;
  const u32 bindingIndex_;
  const ResourceDimension dimension_;
  const bool isCube_;
  const bool projects_;
  const bool compares_;
  const bool isWide_;
  const NativeOperand coordinate_;
};

}  // namespace

bool translateSampling(const VectorOperation& op, const ResourceUsageSet& resources,
                       const BindingTableLayout& bindings) {
  using enum TokenOpcode;
  if (!isOneOf(op.token.opcode, SAMPLE_LEVEL, SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_LEVEL, SAMPLE_PROJ_COMPARE_LEVEL)) {
    return false;
  }
  SampleWriter(op, resources, bindings).write();
  return true;
}

}  // namespace norl3d
