#pragma once

#include <memory>

#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/translators/lowering/vector_operands.h"
#include "norl3d/compiler/translators/stage_translator.h"
#include "norl3d/core/resource_shape.h"

namespace norl3d {

// What one message to the sampler is to carry, with projection done and a cube map's direction scaled. Any value may
// still have a swizzle and modifiers; the scalars are replicated.
struct VectorSample {
  ResourceDimension dimension = ResourceDimension::NONE;
  VectorValue coordinate;  // of a load: integers, with the level in w
  std::optional<VectorValue> level;
  std::optional<VectorValue> reference;
  std::array<VectorValue, 2> gradients{};  // along x and along y
};

// Turns the token instructions of one function of a vertex or geometry program into IL, one at a time. An operation
// loads its sources into attribute rows, computes into a result row and stores that. Flag 0 holds the instruction's
// predicate or decides a branch; an operation's own compares go to flag 1. Failures go to the list's sticky status.
//
// The virtual operations are those in which the platforms differ. This class does them as platforms 4 and 6 do.
class IlLowering {
 public:
  IlLowering(StageTranslator& stage, const VectorBuilder& builder) : stage_(stage), b_(builder) {}
  virtual ~IlLowering() = default;

  // `opener` is the instruction that opened the loop, for END_WHILE and END_FOR.
  void translateInstruction(const TokenInstruction& token, const TokenInstruction& opener);

  // The frame around a program is written with these.
  const VectorBuilder& builder() const { return b_; }
  VectorOperands operands(IlFlags flags = 0) const {
    return {stage_, b_.withFlags(flags), stage_.conditionalDepth() != 0};
  }

  // A function of the math unit, named by its opcode for platforms 3 to 7. A division takes the dividend first.
  // `destination` must be a staging row; FSINCOS leaves the cosine span() registers further on.
  virtual void math(const VectorBuilder& b, NodeOpcode opcode, const VectorValue& destination, const VectorValue& first,
                    const std::optional<VectorValue>& second = std::nullopt) const;

  virtual void openIf(const VectorFlag& condition);
  virtual void lowerElse();
  virtual void lowerEndIf();
  virtual void lowerLoop() { openLoop(); }
  virtual void breakIf(const VectorFlag& condition);
  virtual void lowerEndLoop();

  template <class Then>
  void ifThen(const VectorFlag& condition, Then then) {
    openIf(condition);
    then();
    lowerEndIf();
  }
  template <class Then, class Else>
  void ifElse(const VectorFlag& condition, Then then, Else otherwise) {
    ifThen(condition, [&] {
      then();
      lowerElse();
      otherwise();
    });
  }

 protected:
  using Token = const TokenInstruction&;

  // The sources of FOR.
  static constexpr u32 LOOP_START = 0;
  static constexpr u32 LOOP_LIMIT = 1;
  static constexpr u32 LOOP_STEP = 2;

  // A source of an operation that works channel by channel, and one of which any channel may be read.
  VectorValue source(Token token, u32 slot) const;
  VectorValue wholeSource(Token token, u32 slot) const { return operands().loadSource(token, slot); }

  // Rows for intermediate values: three result rows, and the attribute rows behind those of the sources.
  VectorValue work(u32 k = 0) const { return b_.result(1 + k); }
  VectorValue spareRow(u32 k) const { return b_.row(TokenInstruction::MAX_SOURCES + k); }
  VectorFlag ownFlag() const { return b_.flag(1); }
  // The builder of the token's own arithmetic.
  VectorBuilder arithmetic(Token token) const {
    return b_.withFlags(token.partialPrecision ? IL_PARTIAL_PRECISION : 0);
  }

  // Gives destination `d` what `compute(builder, result)` writes. The builder has the token's predicate; the result has
  // its mask and saturation, and the old value where those leave it alone.
  template <class Compute>
  void produce(Token token, Compute compute, u32 d = 0) const {
    const TokenOperand& destination = token.destinations[d];
    if (destination.file == FILE_NULL) return;
    if (token.isPredicated() || destination.writeMask != MASK_XYZW)
      operands().loadDestination(destination, b_.result(0));
    compute(token.predicate ? arithmetic(token).when(operands().copyPredicate(*token.predicate)) : arithmetic(token),
            b_.result(0).only(destination.writeMask).saturated(destination.saturate));
    operands().storeDestination(destination, b_.result(0));
  }
  // The same for nodes that cannot take the predicate: under one they compute into work(), which is then merged.
  template <class Compute>
  void produceUnpredicated(Token token, Compute compute, NodeOpcode merge = NodeOpcode::FMOV) const {
    produce(token, [&](const VectorBuilder& b, const VectorValue& result) {
      compute(arithmetic(token), b.isPredicated() ? work().saturated(result.saturate) : result);
      if (b.isPredicated()) b.alu(merge, result.saturated(false), work());
    });
  }
  void produceValue(Token token, const VectorValue& value, u32 d = 0) const;

  // The node for the token's data type.
  static NodeOpcode typed(Token token, NodeOpcode ofFloats, NodeOpcode ofSigned, NodeOpcode ofUnsigned);
  static NodeOpcode compareOpcodeOf(Token token) {
    return typed(token, NodeOpcode::FCMP, NodeOpcode::ICMP, NodeOpcode::UCMP);
  }
  bool holdsOnZero(TestMode mode) const;

  // arithmetic_lowering.cpp
  virtual void multiplyAdd(const VectorBuilder& b, const VectorValue& destination, const VectorValue& first,
                           const VectorValue& second, const VectorValue& addend) const;
  virtual void lowerRound(Token token, NodeOpcode opcode) const;
  virtual void lowerMinMax(Token token, CompareCondition keepsFirst) const;

  // flow_lowering.cpp. Flow looks at channel x of its sources.
  virtual void lowerFlowToken(Token token);
  virtual void lowerConditionalFlow(Token token);
  virtual void lowerCompareFlow(Token token);
  virtual void lowerCountedLoopBegin(Token token);
  virtual void lowerCountedLoopEnd(Token opener);
  virtual void lowerConditionLoopBegin(Token token);
  virtual void lowerConditionLoopEnd(Token opener);
  virtual void lowerSwitch(Token) { b_.fail(); }  // and its labels and its end

  VectorInstruction flow(FlowOpcode opcode) const { return b_.add<IlFlowInstruction>(opcode, b_.width()); }
  void openLoop(const std::optional<VectorFlag>& entered = std::nullopt);
  void closeLoop(const std::optional<VectorFlag>& repeated = std::nullopt);
  // Where source 0 passes the token's test.
  VectorFlag testSource(Token token, IlFlags flags = 0) const;
  // The counter of a FOR is replicated in what these return.
  VectorValue setCounter(Token opener, const VectorValue& value) const;
  VectorValue loadCounter(Token opener, IlFlags flags = 0) const;
  VectorValue advanceCounter(Token opener, IlFlags flags = 0) const;
  VectorFlag isBelowLimit(Token opener, const VectorValue& counter, IlFlags flags = 0) const;

  // sample_lowering.cpp. The send operations return the answer.
  virtual bool takesSample(Token token, ResourceDimension dimension) const;
  // The channels of a projective sample's coordinate that are divided.
  virtual ChannelMask projectedChannels(ResourceDimension) const { return MASK_XYZ; }
  virtual VectorValue sendLoad(Token token, const VectorSample& sample) const;
  virtual VectorValue sendSample(Token token, const VectorSample& sample) const;
  virtual VectorValue sendGradientSample(Token token, const VectorSample& sample) const;
  // As floats, unless the token asks for integers.
  virtual VectorValue sendSizeQuery(Token token, const VectorValue& level) const;
  virtual void lowerMultisampleQuery(Token) { b_.fail(); }

  // A message node with `count` result registers; its parameters are all of its sources but the header.
  VectorValue sendMessage(Token token, NodeOpcode opcode, std::initializer_list<VectorValue> parameters,
                          u32 count = 1) const;
  VectorValue completeMessage(Token token, VectorInstruction node, std::span<const VectorValue> parameters,
                              u32 count = 1) const;
  VectorValue sendLegacySizeQuery(Token token, NodeOpcode opcode, const VectorValue& level) const;
  VectorValue sizesAsRequested(Token token, const VectorValue& integers) const;
  // Messages apply a parameter's swizzle, but its modifiers only in part.
  VectorValue withoutModifiers(const VectorValue& value, NodeOpcode move = NodeOpcode::FMOV) const;
  ResourceDimension dimensionOf(Token token) const;

  StageTranslator& stage_;
  const VectorBuilder b_;

 private:
  // arithmetic_lowering.cpp
  bool lowerSingleNode(Token token) const;
  void lowerAssemble(Token token) const;
  void lowerDivide(Token token) const;
  void lowerLerp(Token token) const;
  void lowerHomogeneousDot(Token token) const;
  void lowerCrossProduct(Token token) const;
  void lowerNormalize(Token token, NodeOpcode dot) const;
  void lowerNaturalExponential(Token token) const;
  void lowerNaturalLogarithm(Token token) const;
  void lowerTangent(Token token) const;
  void lowerInverseTrig(Token token) const;
  void lowerSinCos(Token token) const;
  void lowerSinCosPair(Token token) const;
  void lowerWideMultiply(Token token) const;
  void lowerIntegerDivide(Token token) const;
  void lowerSign(Token token) const;
  void lowerClamp(Token token) const;
  void lowerSelectOnZero(Token token) const;
  void lowerCompareSelect(Token token) const;
  void lowerCompareMask(Token token) const;
  void compareSources(Token token, const VectorFlag& destination) const;

  // sample_lowering.cpp
  void lowerSample(Token token);
  void lowerResourceInfo(Token token) const;
  void loadLevelAndReference(Token token, VectorSample& sample) const;
  void project(VectorSample& sample) const;
  void readAsRow(Token token, VectorSample& sample) const;
  VectorValue sendWideCompare(Token token, const VectorValue& coordinate, const VectorValue& reference) const;
  void produceTexel(Token token, const VectorValue& texel) const;

  // cube_lowering.cpp
  VectorValue normalizeCubeCoordinate(const VectorValue& direction, bool signFromW) const;
  VectorValue selectCubeFace(VectorSample& sample) const;
  void projectCubeGradients(VectorSample& sample);
};

// Null for a platform without one.
std::unique_ptr<IlLowering> createIlLowering(StageTranslator& stage, const VectorBuilder& builder);

}  // namespace norl3d
