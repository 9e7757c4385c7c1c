#pragma once

#include <string>

#include "norl3d/kernels/stage_kernels.h"
#include "testkit/shading/program_setup.h"
#include "testkit/threads/vertex_thread.h"

namespace testkit {

struct ShadedVertex {
  ShaderValue header;
  ShaderValue projectedPosition;
  ShaderRegisters outputs;
};

// The unit with a kernel, and with the constants that it pushes: the driver's own, and the program's.
VertexUnit makeVertexUnit(const norl3d::VsKernel& kernel, const ShaderValue& vertexConstant,
                          const ShaderRegisters& constants = {});

// A vertex token program, compiled for a platform, on the chip's vertex unit.
class VertexShader {
 public:
  // Runs the token passes unless the program has been through them. A failure to compile is a KernelFault.
  VertexShader(const norl3d::KernelTarget& target, norl3d::TokenProgram& program,
               const norl3d::VertexKey& key = {.writesVertexHeader = true});
  // With a kernel that has been built from the program already.
  VertexShader(norl3d::TokenProgram& program, norl3d::VsKernel& kernel) : program_(&program), kernel_(&kernel) {}

  const norl3d::VsKernel& kernel() const { return *kernel_; }

  // The constants, the constant buffers and the texture are those of the first vertex.
  std::vector<ShadedVertex> shade(std::span<const ShaderInputs> vertices, const ShaderValue& vertexConstant = {}) const;

  // Says where the kernel's outputs differ from the interpreter's, with the program's listing; empty if nowhere.
  // Floats may differ by the tolerance; with none, the bits must be the same.
  std::string compareWithInterpreter(std::span<const ShaderInputs> vertices, float tolerance = SHADER_TOLERANCE) const;

 private:
  norl3d::RefPtr<norl3d::TokenProgram> program_;
  norl3d::RefPtr<norl3d::VsKernel> kernel_;
};

}  // namespace testkit
