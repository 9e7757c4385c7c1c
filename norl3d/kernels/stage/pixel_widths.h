#pragma once

#include <functional>

#include "norl3d/core/kernel_keys.h"
#include "norl3d/kernels/stage/stage_compiler.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

// How a thread of one dispatch width holds its pixels.
struct PixelWidth {
  KernelKind kind;
  u32 halves;
  u32 span;
};

constexpr PixelWidth SIMD8{KernelKind::PS8, 1, 1};
constexpr PixelWidth SIMD16{KernelKind::PS16, 1, 2};
constexpr PixelWidth SIMD32{KernelKind::PS32, 2, 2};

// What a program's instructions allow. Whether the code then fits into the registers is another matter.
struct AllowedWidths {
  bool simd16 = true;
  bool simd32 = true;
};

// The program must have been split into functions.
Status findAllowedWidths(const FragmentTokenProgram& program, const SamplerKey& samplers, AllowedWidths& out);

// The code of one width, before it has its place in the kernel.
struct PixelCode {
  KernelBuffer buffer;
  CompiledCode compiled;
  u32 grfStart = 0;  // platform 8

  bool exists() const { return compiled.fits; }
};

struct PixelCodes {
  PixelCode simd8;
  PixelCode simd16;
  PixelCode simd32;

  u32 scratchRows() const;
};

struct PixelCompileSettings : CompileSettings {
  bool alwaysBuildsSimd8 = false;  // else only when there is no wider code
};

// Translates and compiles the program for one width.
using CompilePixelWidth = std::function<Status(const PixelWidth&, Spilling, PixelCode&)>;

// What a thread may take beyond the code's own registers.
struct PixelThreadShare {
  u32 simd32Registers;  // code for 32 pixels is kept only if it does with these
  u32 scratchRows;      // the most that a thread can be given
};

// Compiles the widths that are worth having. Wide code that would spill is slower than narrow code that doesn't, and
// wide code whose arrays need more scratch than a thread has gives way to narrow code, which needs half as much.
Status compilePixelWidths(AllowedWidths allowed, const PixelThreadShare& share, const PixelCompileSettings& settings,
                          const CompilePixelWidth& compile, PixelCodes& out);

// Both put the code of the widths into an empty kernel buffer, and tell in `facts` where each is.
// With one entry point: the chip enters at the first instruction with 8 pixels, at the second with 32 and at the third
// with 16, unless there is only one width.
Status assembleBehindDispatchPrologue(const KernelTarget& target, const PixelCodes& codes, KernelBuffer& kernel,
                                      PixelFacts& facts);
// With an entry point for each width.
Status assembleAligned(const KernelTarget& target, const PixelCodes& codes, KernelBuffer& kernel, PixelFacts& facts);

}  // namespace norl3d
