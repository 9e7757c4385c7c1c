#include <stdexcept>

#include "bench/benchmarks.h"
#include "bench/timing.h"
#include "norl3d/compiler/native/isa.h"
#include "testkit/shading/fragment_shader.h"
#include "testkit/support/allocations.h"
#include "testkit/tokens/random_program.h"

namespace bench {
namespace {

using namespace norl3d;
using namespace testkit;

constexpr u32 SHORT_PROGRAM = 64;
constexpr u32 USUAL_PROGRAM = 100;
constexpr u32 LONG_PROGRAM = 1024;

// A fragment program of arithmetic, math functions and sampling, in which every instruction counts towards the colour.
class Compilation {
 public:
  // A statement may take several instructions, so this tries seeds until the length is exact.
  explicit Compilation(u32 instructions) {
    options_.statements = instructions / 2;
    for (reset(); length() != instructions; reset()) {
      options_.statements += length() < instructions ? 1 : -1;
      ++seed_;
    }
  }

  // The token passes rewrite a program, so each run needs a new one.
  void reset() { program_ = makeRandomProgram(seed_, options_); }

  // From tokens to kernel, with the driver's settings. Answers the number of native instructions.
  std::size_t run() {
    const FragmentShader shader(KernelTarget(PlatformId::P4), static_cast<FragmentTokenProgram&>(*program_),
                                {.colorWriteEnable = true}, {});
    return shader.kernel().getKernelBuffer().bytes().size() / isa::INSTRUCTION_BYTES;
  }

  double time() {
    constexpr u32 ROUNDS = 100;
    const double best = bestTime(
        ROUNDS, 1, [this] { run(); }, [this] { reset(); });
    reset();
    return best;
  }

 private:
  u32 length() const { return static_cast<u32>(TokenInterpreter(*program_).instructions().size()); }

  RandomProgramOptions options_{
      .features = WITH_MATH | WITH_SAMPLING, .outputCount = 1, .interpolation = InterpolationMode::PERSPECTIVE};
  u64 seed_ = 0;
  RefPtr<TokenProgram> program_;
};

}  // namespace

double compilePerInstruction() {
  Compilation compilation(USUAL_PROGRAM);
  const double time = compilation.time();
  return inUnits(time / static_cast<double>(compilation.run()));
}

double compileGrowth() { return Compilation(LONG_PROGRAM).time() / Compilation(SHORT_PROGRAM).time(); }

double compilePeakMib() {
  constexpr double MIB = 1 << 20;
  Compilation compilation(LONG_PROGRAM);
  const AllocationWatch watch;
  compilation.run();
  return static_cast<double>(watch.peakBytes()) / MIB;
}

}  // namespace bench
