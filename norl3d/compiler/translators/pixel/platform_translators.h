#pragma once

#include "norl3d/compiler/translators/pixel/instruction_translator.h"

namespace norl3d {

// The sampler of platforms 3, 4 and 6 has one message for each number of coordinates, and an array index is just one
// more of them.
class InstructionTranslatorP346 : public InstructionTranslator {
 public:
  using InstructionTranslator::InstructionTranslator;

 protected:
  PixelInstructions addSampleMessage(const PixelBuilder& b, const SampleParameters& parameters) const override;
  bool takesSample(Token token, const SampleParameters& parameters) const override;
  bool takesSizeQuery(Token token, const SampleParameters& parameters) const override;
  u32 spatialCoordinates(const SampleParameters& parameters) const override { return parameters.coordinateCount; }
  bool samples1DAs2D(const SampleParameters& parameters) const override;
};

// Tests a loop at the top of every pass.
class InstructionTranslatorP3 final : public InstructionTranslatorP346 {
 public:
  using InstructionTranslatorP346::InstructionTranslatorP346;

 private:
  void translateCountedLoopBegin(Token token) override;
  void translateCountedLoopEnd(Token opener) override;
  void translateTestLoopBegin(Token token) override;
  void translateTestLoopEnd(Token opener) override { translateCountedLoopEnd(opener); }
  bool returnsFloatSizes(const SampleParameters& parameters) const override;
};

// Platforms 4 to 7 test a loop once before it and then at its bottom, as the base class does.
using InstructionTranslatorP46 = InstructionTranslatorP346;

// The sampler of platform 7 takes four coordinates, the last an array index, before any other parameter.
class InstructionTranslatorP7 : public InstructionTranslator {
 public:
  using InstructionTranslator::InstructionTranslator;

 protected:
  PixelInstructions addSampleMessage(const PixelBuilder& b, const SampleParameters& parameters) const override;
  bool takesSample(Token token, const SampleParameters& parameters) const override;
};

}  // namespace norl3d
