#pragma once

#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/translators/pixel/operand_access.h"
#include "norl3d/compiler/translators/pixel/sample_parameters.h"

namespace norl3d {

// Turns the token instructions of one function of a fragment program into IL, one at a time. A handler fetches the
// channels that it needs, computes each written channel into its result staging value, and stores those at the end.
// Failures go to the list's sticky status. The virtual handlers are those in which the platforms differ.
class InstructionTranslator {
 public:
  InstructionTranslator(Translator& stage, const PixelBuilder& builder)
      : stage_(stage), b_(builder), operands_(stage, builder) {}
  virtual ~InstructionTranslator() = default;

  // `opener` is the instruction that opened the loop, for END_WHILE and END_FOR.
  Status translateInstruction(const TokenInstruction& token, const TokenInstruction& opener);

 protected:
  using Token = const TokenInstruction&;
  using Sources = std::array<PixelValue, CHANNEL_COUNT>;

  // The sources of FOR.
  static constexpr u32 LOOP_START = 0;
  static constexpr u32 LOOP_LIMIT = 1;
  static constexpr u32 LOOP_STEP = 2;

  static constexpr u32 TEXEL_SLOT = 0;

  PixelValue fetch(Token token, u32 slot, u32 channel = CHANNEL_X) const {
    return operands_.fetchSourceComponent(token, slot, channel);
  }

  // Calls `compute(channel, sources)` for every channel that a destination has, and then stores the results.
  template <class Compute>
  void forEachChannel(Token token, Compute compute) const {
    forEachWrittenChannel(token, [&](u32 channel) {
      Sources sources;
      for (u32 slot = 0; slot < token.getSourceCount(); ++slot) sources[slot] = fetch(token, slot, channel);
      compute(channel, sources);
    });
  }
  // The same for a handler that fetches its sources itself: `compute(channel)`.
  template <class Compute>
  void forEachWrittenChannel(Token token, Compute compute) const {
    const ChannelMask written = writtenChannels(token);
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (!hasChannel(written, channel)) continue;
      if (token.isPredicated()) preloadResults(token, channel);
      compute(channel);
    }
    storeResults(token);
  }

  // The builder of the token's own arithmetic, and of the operation that writes a channel of its result.
  PixelBuilder arithmetic(Token token) const { return b_.withFlags(token.partialPrecision ? IL_PARTIAL_PRECISION : 0); }
  PixelBuilder predicated(Token token, u32 channel) const;

  // The last operation of a channel, with the token's predicate and saturation.
  template <class... Operands>
  void finishChannel(Token token, u32 channel, AluOpcode opcode, const Operands&... sources) const {
    predicated(token, channel).alu(opcode, b_.result(0, channel), sources...).saturate(saturates(token));
  }
  // The same with a value that is complete but for its modifiers and the saturation.
  void moveToResult(Token token, u32 channel, const PixelValue& value, bool saturate) const;
  // Operations that cannot take a predicate compute into `workValue`, which `mergeWorkValue` then makes the result.
  PixelValue workValue(Token token, u32 channel) const { return b_.result(token.isPredicated() ? 1 : 0, channel); }
  void mergeWorkValue(Token token, u32 channel, AluOpcode move = AluOpcode::FMOV) const;

  static bool saturates(Token token) { return token.destinations[0].saturate; }
  // The compare of two registers in the token's data type.
  static CompareOpcode compareOpcodeOf(Token token);
  // The same test as a compare with zero.
  CompareCondition conditionOfTest(TestMode mode) const;

  // arithmetic_handlers.cpp
  virtual void translateRounding(Token token, AluOpcode opcode);
  virtual void translateMinMax(Token token, CompareCondition keepsFirst);

  // flow_handlers.cpp. Flow looks at the first half only: no code with two halves has any.
  virtual void translateFlow(Token token);
  virtual void translateFlagFlow(Token token);
  virtual void translateCompareFlow(Token token);
  virtual void translateCountedLoopBegin(Token token);
  virtual void translateCountedLoopEnd(Token opener);
  virtual void translateTestLoopBegin(Token token);
  virtual void translateTestLoopEnd(Token opener);
  virtual void translateSwitch(Token) { b_.fail(); }  // and its labels and its end
  virtual void emitFlagIf(const PixelFlag& condition);
  virtual void emitEndIf();
  // The register with the word that has a bit for each pixel that is still alive.
  virtual PixelValue pixelMask() const { return b_.header(); }

  PixelBuilder flow() const { return b_.onHalf(0); }
  void addLabel(u32 label) const;
  void addBranch(FlowOpcode opcode, const PixelFlag& condition, u32 label) const;
  void openLoop(const std::optional<PixelFlag>& entered = std::nullopt) const;
  void closeLoop(const std::optional<PixelFlag>& repeated = std::nullopt) const;
  // Where source 0 passes the test of `mode`, and where a WHILE goes on.
  PixelFlag testSource(Token token, TestMode mode, IlFlags flags = 0) const;
  PixelFlag testLoopCondition(Token opener, IlFlags flags = 0) const;
  static TestMode loopTestOf(Token opener) {
    return opener.mode == TestMode::ZERO ? TestMode::ZERO : TestMode::NOT_ZERO;
  }
  // With its modifiers applied.
  PixelValue fetchLoopStart(Token opener) const;
  void setCounters(Token opener, const PixelValue& value) const;
  // Adds the step to every counter of a counted loop and tells where the last one is still below the limit.
  PixelFlag advanceCounters(Token opener, IlFlags flags = 0) const;

  // sample_handlers.cpp
  virtual void translateResourceLoad(Token token);
  virtual void translateMultisampleQuery(Token) { b_.fail(); }
  // Adds the message and fills in its parameters, which are all of its sources but the header.
  virtual PixelInstructions addSampleMessage(const PixelBuilder& b, const SampleParameters& parameters) const = 0;
  virtual bool takesSample(Token token, const SampleParameters& parameters) const;
  virtual bool takesSizeQuery(Token token, const SampleParameters& parameters) const;
  // The coordinates that are projected and have gradients.
  virtual u32 spatialCoordinates(const SampleParameters& parameters) const;
  // Whether a 1D texture is sampled as the row of a 2D one (ROW_MIDDLE), as every message must that has a slot for v.
  virtual bool samples1DAs2D(const SampleParameters& parameters) const;
  virtual bool returnsFloatSizes(const SampleParameters&) const { return false; }

  PixelValue fetchInteger(Token token, u32 slot, u32 channel) const;
  SampleParameters fetchLoadParameters(Token token) const;
  // Leaves the four channels of the answer in staging slot TEXEL_SLOT.
  void sendSample(Token token, const SampleParameters& parameters) const;
  // Stores that answer as the token's result, through the resource's swizzle.
  void storeTexel(Token token, bool saturate) const;

  Translator& stage_;
  const PixelBuilder b_;
  const OperandAccess operands_;

 private:
  static ChannelMask writtenChannels(Token token);
  void preloadResults(Token token, u32 channel) const;
  void storeResults(Token token) const;
  void dispatch(Token token, Token opener);

  // arithmetic_handlers.cpp
  bool translateSimpleOperation(Token token) const;
  void translateMove(Token token) const;
  void translateComposeVector(Token token) const;
  void translateNaturalExponential(Token token) const;
  void translateNaturalLogarithm(Token token) const;
  void translateDivide(Token token) const;
  void translateLerp(Token token) const;
  void translateSign(Token token) const;
  void translateSinCosVector(Token token) const;
  void translateSinCosPair(Token token) const;
  void translateTangent(Token token) const;
  void translateArcFunction(Token token) const;
  void translateWideMultiply(Token token, AluOpcode opcode) const;
  void translateIntegerDivide(Token token, AluOpcode quotient, AluOpcode remainder) const;
  void translateCompareMask(Token token) const;
  void translateCompareSelect(Token token) const;
  void translateSelectOnZero(Token token) const;
  void translateCrossProduct(Token token) const;
  void translateDotProduct(Token token, u32 channels) const;
  void translateNormalize(Token token, u32 channels) const;
  void finishDestination(Token token, u32 destination, u32 channel, AluOpcode opcode,
                         std::initializer_list<PixelValue> sources) const;
  void selectResult(Token token, u32 channel, const PixelValue& chosen, const PixelValue& other) const;

  // flow_handlers.cpp
  void translateDiscard(Token token) const;

  // sample_handlers.cpp
  void translateSample(Token token);
  void translateResourceInfo(Token token) const;
  SampleParameters fetchSampleParameters(Token token) const;
  void project(SampleParameters& parameters, const PixelValue& w) const;
  void addSecondAxis(SampleParameters& parameters) const;
  void sendMessage(const PixelBuilder& b, Token token, const SampleParameters& parameters) const;
  void discardKeyedPixels(u32 sampler) const;

  // sample_math.cpp
  void normalizeCubeCoordinates(SampleParameters& parameters, const std::optional<PixelValue>& w) const;
  void projectOntoCubeFace(SampleParameters& parameters);
  PixelValue selectCubeFace(SampleParameters& parameters) const;
  void convertYuvToRgb(u32 standard, bool saturateAlpha) const;
};

}  // namespace norl3d
