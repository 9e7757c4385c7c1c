#pragma once

#include <gtest/gtest.h>

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/native/kernel_buffer.h"
#include "norl3d/compiler/passes/pass_driver.h"
#include "tests/compiler/passes/toy_shader.h"

namespace norl3d::toy {

constexpr u32 PAYLOAD_REGISTERS = 8;

struct Settings {
  CompileOptions options = DEFAULT_COMPILE_OPTIONS;
  u32 width = 8;
  RegisterBudget budget{.maxRegisters = 128, .registerStep = 16};
};

// A toy shader, compiled for platform 4.
class Kernel {
 public:
  explicit Kernel(const Shader& shader, const Settings& settings = {});

  Status status() const { return status_; }
  const RegisterUsage& usage() const { return usage_; }
  u32 spilledRows() const { return layout_.spillScratchRows; }
  u32 nativeInstructions() const { return code_.instructionCount(); }
  // The IL that was emitted.
  std::vector<const IlInstruction*> instructions() const;

  // Runs it with some lanes left out, and compares the others with what the shader means.
  testing::AssertionResult computesWhatTheShaderMeans() const;

 private:
  Status compile();

  const Shader& shader_;
  const Settings settings_;
  PayloadLayout layout_;
  IlProgram program_;
  KernelBuffer code_;
  RegisterUsage usage_;
  Status status_;
};

}  // namespace norl3d::toy
