#pragma once

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/kernels/stage_kernels.h"
#include "testkit/threads/unit_thread.h"
#include "testkit/tokens/token_interpreter.h"

// What running a token program on the chip takes, whatever its stage.
namespace testkit {

// Runs the platform's token passes.
void finishProgram(norl3d::PlatformId platform, norl3d::TokenProgram& program,
                   const norl3d::TokenPassOptions& options = {});

// For a vertex or geometry kernel, whose first group of constants is the driver's.
UnitDispatch unitDispatchOf(const norl3d::UnitFacts& facts, const ShaderValue& driverConstant,
                            const ShaderRegisters& constants);
UnitDispatch unitDispatchOf(const norl3d::KernelFactsP8& facts, const ShaderValue& driverConstant,
                            const ShaderRegisters& constants);

// Gives a thread its scratch space, the program's textures and the constant buffers, where the kernel expects them.
void bindUniforms(Executor& thread, const norl3d::TokenProgram& program, const norl3d::KernelFacts& facts,
                  const ShaderInputs& uniforms);

// In the channels that the interpreter defines. Floats may differ by the tolerance; with none, the bits must be the
// same.
bool agrees(const ShaderValue& expected, ShaderValue actual, float tolerance);

}  // namespace testkit
