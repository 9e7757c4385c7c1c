#pragma once

#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "norl3d/compiler/scheduler/schedule_kernel.h"
#include "norl3d/core/compile_options.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

class Translator;

// How hard a compile tries, and with how much. The driver's own kernels all take the defaults.
struct CompileSettings {
  CompileOptions options = DEFAULT_COMPILE_OPTIONS;
  u32 maxRegisters = ~0u;  // of the chip; its own limit holds in any case
  u32 flagRegisters = 2;
};

enum class Spilling : bool { FORBIDDEN, ALLOWED };

// What one compile has made.
struct CompiledCode {
  bool fits = false;  // else it would have had to spill, and there is no code
  u32 registerCount = 0;
  u32 scratchRows = 0;
  bool callsAuxKernel = false;
  bool singleBlock = false;
};

// For a kernel of one dispatch width.
inline void recordCompile(const CompiledCode& compiled, const KernelTarget& target, KernelFacts& facts) {
  facts.grfRegisterCount = compiled.registerCount;
  facts.scratchSize = target.scratchSizeForRows(compiled.scratchRows);
  facts.surfaceFlag = compiled.callsAuxKernel;
}

// Takes a program from its translator through the middle end to native code. It lives on the stack of a kernel's
// build, and serves all the dispatch widths of that kernel:
//
//   StageCompiler compiler(target(), program, facts_.bindings);
//   RETURN_IF_FAILED(compiler.compile(KernelKind::VS, translator, Spilling::ALLOWED, getKernelBuffer(), compiled));
//   return compiler.finish(KernelKind::VS, getKernelBuffer());
class StageCompiler {
 public:
  // `target` and `program` must outlive the compiler. Without a program the translator writes the code by itself.
  StageCompiler(const KernelTarget& target, const TokenProgram* program, const BindingTableLayout& bindings,
                const CompileSettings& settings = {});

  // Fills `code`, which must be empty, with code whose jumps are resolved. Spills take rows of the translator's layout.
  Status compile(KernelKind kind, Translator& translator, Spilling spilling, KernelBuffer& code, CompiledCode& out);

  // Adds the dependency hints to what compile() has made of this kind, schedules it and compacts it.
  Status finish(KernelKind kind, KernelBuffer& code);
  // The same without the scheduling.
  Status finishInOrder(KernelBuffer& code);
  // Only the last of the three.
  Status compact(KernelBuffer& code);

 private:
  void setDepthFlags(const Translator& translator);

  const KernelTarget& target_;
  const TokenProgram* program_;
  CompileSettings settings_;
  KernelCodeEmitter emitter_;
  std::array<u32, valueOf(KernelKind::PS32) + 1> registerCounts_{};  // by kind, of what compile() has made
};

}  // namespace norl3d
