#pragma once

#include "norl3d/kernels/kernel_program.h"
#include "testkit/executor/executor.h"
#include "testkit/tokens/token_interpreter.h"

// What running a token program on the chip takes, whatever its stage.
namespace testkit {

// Runs the platform's token passes.
void finishProgram(norl3d::PlatformId platform, norl3d::TokenProgram& program);

// Gives a thread its scratch space, the program's textures and the constant buffers, where the kernel expects them.
void bindUniforms(Executor& thread, const norl3d::TokenProgram& program, const norl3d::KernelFacts& facts,
                  const ShaderInputs& uniforms);

}  // namespace testkit
