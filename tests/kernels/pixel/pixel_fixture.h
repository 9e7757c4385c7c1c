#pragma once

#include <gtest/gtest.h>

#include "testkit/shading/fragment_shader.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/written_program.h"

namespace norl3d {

constexpr PlatformId PIXEL_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7,
                                          PlatformId::P8};

// Writes every colour output to its render target, and nothing else.
constexpr PsKernelKey COLOR_KEY{.colorWriteEnable = true};

using Code = std::vector<TokenInstruction>;

// A program of these instructions with linear inputs 0 and 1, constants 0 to 3, constant buffer 0 and `colors` outputs.
RefPtr<FragmentTokenProgram> writePixelProgram(const Code& code, u32 colors = 1);

// Every input of the program differs from pixel to pixel, and is a multiple of 1/8 from -2 to 2 at each.
testkit::FragmentScene makeCoarseScene(const TokenProgram& program, u64 seed);

struct PixelPlace {
  u32 x;
  u32 y;
};
PixelPlace placeOf(const testkit::FragmentScene& scene, u32 pixel);
const testkit::PixelSample& sampleOf(const testkit::FragmentScene& scene, u32 pixel);

// What the interpreter makes of each pixel of a scene with linear inputs.
std::vector<testkit::ShaderOutputs> interpret(const testkit::TokenInterpreter& interpreter, const TokenProgram& program,
                                              const testkit::FragmentScene& scene);

// Output n goes to render target n. With a tolerance of 0 the bits must be equal.
testing::AssertionResult shadesAs(const testkit::FragmentShader& shader, const testkit::FragmentScene& scene,
                                  const std::vector<testkit::ShaderOutputs>& expected,
                                  float tolerance = testkit::SHADER_TOLERANCE);

// Compiles for every width, and compares with the interpreter's run of the program as it was written.
testing::AssertionResult runsAsInterpreted(const KernelTarget& target, FragmentTokenProgram& program,
                                           const testkit::FragmentScene& scene,
                                           float tolerance = testkit::SHADER_TOLERANCE);
inline testing::AssertionResult runsAsInterpreted(const KernelTarget& target, FragmentTokenProgram& program, u64 seed,
                                                  float tolerance = testkit::SHADER_TOLERANCE) {
  return runsAsInterpreted(target, program, makeCoarseScene(program, seed), tolerance);
}

Status statusOfCompile(const KernelTarget& target, FragmentTokenProgram& program, const PsKernelKey& key);

}  // namespace norl3d
