// Measures the library on chip family 4, and prints each figure beside its limit.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "bench/benchmarks.h"

namespace {

struct Row {
  const char* name;
  double (*measure)();
  double limit;
};

constexpr Row ROWS[] = {
    {"draw_unchanged", bench::drawUnchanged, 12},
    {"draw_cached_state", bench::drawCachedState, 60},
    {"uniform_per_draw", bench::uniformPerDraw, 20},  // a vec4 that changes before each draw
    {"vertex_stream", bench::vertexStream, 0.25},
    {"texture_upload", bench::textureUpload, 1.25},
    {"compile_per_instruction", bench::compilePerInstruction, 50},
    {"compile_growth", bench::compileGrowth, 24},
    {"compile_peak_mib", bench::compilePeakMib, 32},
    {"link_first_draw", bench::linkFirstDraw, 1.5},      // against the first draw of another context
    {"context_turns", bench::contextTurns, 120},         // two contexts of two groups that take turns in one window
    {"short_of_memory", bench::drawShortOfMemory, 420},  // beside another group's context that holds the memory
    {"steady_allocations", bench::steadyAllocations, 0},
};

}  // namespace

int main(int argumentCount, char** arguments) try {
  std::vector<const Row*> chosen;
  for (int i = 1; i < argumentCount; ++i) {
    chosen.push_back(std::ranges::find(ROWS, std::string_view(arguments[i]), &Row::name));
    if (chosen.back() == std::end(ROWS)) {
      std::fprintf(stderr, "no benchmark is called %s\n", arguments[i]);
      return 2;
    }
  }
  for (const Row& row : ROWS) {
    if (chosen.empty() || std::ranges::count(chosen, &row) != 0)
      std::printf("%-24s %9.4g %8g\n", row.name, row.measure(), row.limit);
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  return 1;
}
