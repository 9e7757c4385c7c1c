#pragma once

#include <string>

#include "norl3d/kernels/stage_kernels.h"
#include "testkit/shading/program_setup.h"
#include "testkit/threads/vertex_thread.h"

namespace testkit {

struct ShadedVertex {
  ShaderValue header;
  ShaderValue projectedPosition;       // on platform 8 the position itself
  std::vector<ShaderValue> distances;  // platform 8's further header rows
  ShaderRegisters outputs;
};

// The unit with a kernel, and with the constants that it pushes: the driver's own, and the program's.
template <class Kernel>
VertexUnit makeVertexUnit(const Kernel& kernel, const ShaderValue& vertexConstant,
                          const ShaderRegisters& constants = {}) {
  return {kernel.target().platform, kernel.getKernelBuffer().bytes(),
          unitDispatchOf(kernel.facts(), vertexConstant, constants), kernel.facts().urbEntrySize};
}

// A vertex token program, compiled for a platform, on the chip's vertex unit.
class VertexShader {
 public:
  // Runs the token passes unless the program has been through them. A failure to compile is a KernelFault.
  VertexShader(const norl3d::KernelTarget& target, norl3d::TokenProgram& program,
               const norl3d::VertexKey& key = {.writesVertexHeader = true});
  // With a kernel that has been built from the program already.
  VertexShader(norl3d::TokenProgram& program, norl3d::VsKernel& kernel) : program_(&program), kernel_(&kernel) {}
  VertexShader(norl3d::TokenProgram& program, norl3d::KernelP8Base& kernel) : program_(&program), kernelP8_(&kernel) {}

  // A shader has one of the two, by its platform.
  const norl3d::VsKernel& kernel() const { return *kernel_; }
  const norl3d::KernelP8Base& kernelP8() const { return *kernelP8_; }
  const norl3d::KernelFacts& facts() const;

  // The constants, the constant buffers and the texture are those of the first vertex.
  std::vector<ShadedVertex> shade(std::span<const ShaderInputs> vertices, const ShaderValue& vertexConstant = {}) const;

  // Says where the kernel's outputs differ from the interpreter's, with the program's listing; empty if nowhere.
  // Floats may differ by the tolerance; with none, the bits must be the same.
  std::string compareWithInterpreter(std::span<const ShaderInputs> vertices, float tolerance = SHADER_TOLERANCE) const;

 private:
  norl3d::RefPtr<norl3d::TokenProgram> program_;
  norl3d::RefPtr<norl3d::VsKernel> kernel_;
  norl3d::RefPtr<norl3d::KernelP8Base> kernelP8_;
};

}  // namespace testkit
