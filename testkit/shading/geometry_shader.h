#pragma once

#include <string>

#include "norl3d/kernels/p8/gs_kernel_p8.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/tokens/stage_programs.h"
#include "testkit/shading/program_setup.h"
#include "testkit/threads/geometry_thread.h"

namespace testkit {

// The unit with a kernel, and with the constants that it pushes: the stream-output limits, and the program's.
GeometryUnit makeGeometryUnit(const norl3d::GsKernel& kernel, const GeometryPrimitive::PerBuffer& limits = {},
                              const ShaderRegisters& constants = {});
GeometryUnit makeGeometryUnit(const norl3d::GsKernelP8& kernel, const GeometryPrimitive::PerBuffer& limits = {},
                              const ShaderRegisters& constants = {});

// All that a geometry program is run on.
struct GeometryScene {
  ShaderInputs inputs;
  GeometryPrimitive primitive;       // its vertices are made from the inputs
  std::vector<u32> primitiveIds{};   // of each vertex; without any, all have that of the inputs
  std::map<u32, Memory> surfaces{};  // beside those of the statistics and the indices, which are made here
  bool syncGrantsHandle = false;
};

// A geometry token program, compiled for a platform, on the chip's geometry unit.
class GeometryShader {
 public:
  struct Options {
    norl3d::GsKernelKey key{.programId = 1, .urbOutputEnabled = true};
    const norl3d::StreamOutputDeclaration* streamOutput = nullptr;
    bool countPrimitives = false;
    norl3d::CompileSettings settings{};
  };

  // Runs the token passes unless the program has been through them. A failure to compile is a KernelFault.
  GeometryShader(const norl3d::KernelTarget& target, norl3d::GeometryTokenProgram& program, const Options& options);

  // A shader has one of the two, by its platform.
  const norl3d::GsKernel& kernel() const { return *kernel_; }
  const norl3d::GsKernelP8& kernelP8() const { return *kernelP8_; }
  const norl3d::KernelFacts& facts() const;

  GeometryResult run(const GeometryScene& scene) const;

  // The interpreter's vertices up to the program's limit, strip by strip.
  using Strips = std::vector<std::vector<ShaderRegisters>>;
  Strips interpret(const ShaderInputs& inputs) const;

  // Says where the kernel's vertices and cuts differ from those, with the program's listing; empty if nowhere. Floats
  // may differ by the tolerance; with none, the bits must be the same.
  std::string compareWithInterpreter(const GeometryScene& scene, float tolerance = SHADER_TOLERANCE) const;

 private:
  UrbVertex inputVertex(const GeometryScene& scene, u32 number) const;

  norl3d::RefPtr<norl3d::GeometryTokenProgram> program_;
  Options options_;
  norl3d::RefPtr<norl3d::GsKernel> kernel_;
  norl3d::RefPtr<norl3d::GsKernelP8> kernelP8_;
};

}  // namespace testkit
