#pragma once

#include "norl3d/kernels/p8/ps_kernel_p8.h"
#include "norl3d/kernels/stage/pixel_kernel.h"
#include "norl3d/tokens/stage_programs.h"
#include "testkit/shading/program_setup.h"
#include "testkit/threads/pixel_thread.h"
#include "testkit/tokens/token_interpreter.h"

namespace testkit {

// All that a fragment program is run on. The blocks start out as eight by four pixels from (0, 0), with
// their places as their barycentric coordinates.
struct FragmentScene {
  FragmentScene();

  // Makes the setup entry, for a key without barycentric setup or clip distances: a position with w = 1, and then these
  // planes, which must be those of the program's other inputs in their order.
  void setInputPlanes(std::span<const AttributePlane> planes);

  PixelPrimitive primitive;
  std::vector<PixelBlock> blocks;
  ShaderInputs uniforms;  // the constants, the constant buffers and the texture
  std::function<bool(const TextureRequest&)> keepsPixel;

  // The driver's two groups of constants: the window's y at the centre of the first row and its step for each row
  // down, then the state's.
  struct WindowRows {
    float firstRowY = 0.5f, rowStep = 1.0f;
  } windowRows;
  std::array<ShaderValue, 2> stateConstants{};
};

// A fragment token program, compiled for a platform, on the chip's pixel unit:
//
//   const FragmentShader shader(KernelTarget(PlatformId::P4), *program, key);
//   for (u32 width : shader.widths()) pixels = shader.shade(width, scene);
class FragmentShader {
 public:
  static constexpr norl3d::PixelCompileSettings EVERY_WIDTH{.alwaysBuildsSimd8 = true};

  // Runs the token passes unless the program has been through them. A failure to compile is a KernelFault.
  FragmentShader(const norl3d::KernelTarget& target, norl3d::FragmentTokenProgram& program,
                 const norl3d::PsKernelKey& key, const norl3d::PixelCompileSettings& settings = EVERY_WIDTH);

  // The first before platform 8.
  const norl3d::PsKernel& kernel() const { return *kernel_; }
  const norl3d::PsKernelP8& kernelP8() const { return *kernelP8_; }

  norl3d::PlatformId platform() const { return anyKernel().target().platform; }
  const norl3d::KernelFacts& facts() const;
  const norl3d::PixelFacts& pixelFacts() const { return kernelP8_ ? kernelP8_->pixelFacts() : kernel_->pixelFacts(); }
  std::vector<u32> widths() const;

  // The colours are keyed by render target.
  std::vector<ShadedPixel> shade(u32 width, const FragmentScene& scene) const;

 private:
  const norl3d::KernelProgram& anyKernel() const;
  const norl3d::PixelWidthFacts& factsOf(u32 width) const;
  std::span<const u8> codeOf(u32 width) const;
  PixelDispatch dispatchOf(u32 width, const FragmentScene& scene) const;
  PixelDispatch dispatchOfP8(u32 width, const FragmentScene& scene) const;
  void bind(Executor& thread, const FragmentScene& scene) const;

  norl3d::RefPtr<norl3d::FragmentTokenProgram> program_;
  norl3d::PsKernelKey key_;
  norl3d::RefPtr<norl3d::PsKernel> kernel_;
  norl3d::RefPtr<norl3d::PsKernelP8> kernelP8_;
};

}  // namespace testkit
