/*
 * Writes the results of scheduling one kernel as text: a CSV line per block, a readable summary,
 * and for each block a listing of its dependency graph and final order. writeSchedulerDumps picks
 * the outputs from the settings and hands writeFile a lambda that does the printing, so opening
 * and closing are in one place. The timing and summary files are opened for appending and grow
 * from kernel to kernel, while a graph file is overwritten when its name comes up again.
 */
#include "norl3d/compiler/scheduler/scheduler_dumps.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "norl3d/compiler/native/disassembler.h"
#include "norl3d/mlib/arithmetic.h"
#include "platform/system.h"

namespace norl3d {
namespace {

// These four tables are indexed by the numeric value of an enumerator, so their order must follow
// the enums.
constexpr const char* KERNEL_KIND_NAMES[] = {"UNKNOWN", "VS", "GS", "CLP", "SF", "PS8", "PS16", "PS32"};
constexpr const char* GROUPING_NAMES[] = {"NONE", "ACC BUNDLE", "WAW BUNDLE", "SEND WITH A0 INDIRECT"};
constexpr const char* EDGE_KIND_NAMES[] = {"BARRIER", "RAW", "WAR", "WAW"};
constexpr const char* FILE_NAMES[] = {"GRF", "MRF", "ARF_ACC", "ARF_FLAG", "ARF_OTHER", "IMM"};

const char* kernelKindName(KernelKind kind) {
  // A kind beyond the table falls back to entry 0, "UNKNOWN".
  return KERNEL_KIND_NAMES[valueOf(kind) < std::size(KERNEL_KIND_NAMES) ? valueOf(kind) : 0];
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets the null of a
// failed open.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The folder and the name are joined as they are, so dumpFolder must end with a separator. When
// the file cannot be opened, the writer is not called.
template <typename Write>
void writeFile(const SchedulerSettings& settings, const std::string& name, const char* mode, Write write) {
  platform::createFolder(settings.dumpFolder);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen((settings.dumpFolder + name).c_str(), mode));
  if (file) write(file.get());
}

// Cycles saved as a share of the original length: from 200 down to 150 gives 100 - 75 = 25. A
// schedule that got longer gives a negative number, and a length of zero gives 0 instead of a
// division by zero.
double improvementPercent(const BlockScheduler& block) {
  if (block.inOrderLength() == 0 || block.scheduledLength() == 0) return 0;
  return 100.0 - block.scheduledLength() * 100.0 / block.inOrderLength();
}

void writeTimingDump(std::FILE* file, const ScheduledKernel& job) {
  for (u32 index = 0; const BlockScheduler& block : job.blocks) {
    std::fprintf(file, "%u,%u,%s,%u,%u,%u,%u\n", job.serial, index++, kernelKindName(job.kernel.kind),
                 job.kernel.sourceInstructionCount, block.inOrderLength(), block.scheduledLength(),
                 block.renamesDone());
  }
}

void writeSummaryDump(std::FILE* file, const ScheduledKernel& job) {
  std::fprintf(file, "%-4u %-4s  [IL:%4u ISA:%4u]\n", job.serial, kernelKindName(job.kernel.kind),
               job.kernel.sourceInstructionCount, static_cast<u32>(job.kernel.code.size()));
  for (u32 index = 0; const BlockScheduler& block : job.blocks) {
    std::fprintf(file, "  %4u: %6u %6u %6.2f%%  |  ISA:%5u  |  ADeps:%4u\n", index++, block.inOrderLength(),
                 block.scheduledLength(), improvementPercent(block), block.instructionCount(), block.renamesDone());
  }
}

// The text is printed by its length, so it needs no terminating zero. The local line must outlive
// the call, as the view points into it. No newline is added here.
void writeInstruction(std::FILE* file, const char* lead, PlatformId platform, const InstructionDepInfo& info) {
  const ListingLine line = disassemble(platform, *info.instruction);
  std::fprintf(file, "%s%.*s", lead, static_cast<int>(line.view().size()), line.view().data());
}

void writeNode(std::FILE* file, PlatformId platform, const SchedNode& node) {
  std::fprintf(file, "ID_%-5uLAT:%4u|DEL:%5u|ET:%5u|CYC:%5u %4u| ", node.id, node.latency, node.delay,
               node.earliestTime, node.inOrderCycle, node.scheduledCycle);
  for (const InstructionDepInfo& info : node.instructions) {
    // The first instruction shares the line with the node's numbers; the others of a group get the
    // grouping name in that place. Comparing addresses finds the first one, which works because
    // the loop goes by reference.
    if (&info != &node.instructions.front())
      std::fprintf(file, "        [ %-30s ]          ", GROUPING_NAMES[valueOf(node.grouping)]);
    writeInstruction(file, info.unresolvedAccess ? "[INDIRECT]" : "\t", platform, info);
  }
}

void writeEdge(std::FILE* file, const SchedGraph& graph, const SchedEdge& edge) {
  std::fprintf(file, "ID_%u -> ID_%u\t(%s, L:%u, %s[", graph.nodes[edge.from].id, graph.nodes[edge.to].id,
               EDGE_KIND_NAMES[valueOf(edge.kind)], edge.latency, FILE_NAMES[valueOf(edge.file)]);
  const char* separator = "";
  // The position in the register set is the register number. The separator is empty once and a
  // comma from then on, so registers 3 and 5 print as "3,5".
  for (u32 number = 0; number < edge.registers.size(); ++number) {
    if (edge.registers[number]) std::fprintf(file, "%s%u", std::exchange(separator, ","), number);
  }
  std::fputs("])\n", file);
}

void writeDagDump(std::FILE* file, PlatformId platform, const BlockScheduler& block) {
  const SchedGraph& graph = block.graph();
  for (const SchedNode& node : graph.nodes) writeNode(file, platform, node);
  std::fprintf(file, "\t// Scheduling results [cycles]: Original: %u, Scheduled: %u; %.2f%% improvement\n",
               block.inOrderLength(), block.scheduledLength(), improvementPercent(block));
  std::fputs("\t// Edges\n", file);
  for (const SchedNode& node : graph.nodes) {
    for (EdgeIndex out : node.outEdges) writeEdge(file, graph, graph.edges[out]);
  }
  std::fputs("\t// Scheduled kernel\n", file);
  // The schedule holds positions in graph.nodes, while the dump shows the node's id, which ties
  // these lines to the ones above.
  for (NodeIndex index : block.scheduledNodes()) {
    const SchedNode& node = graph.nodes[index];
    // The cycle is printed as signed here, unlike in writeNode, so 0xFFFFFFFF would show as -1.
    std::fprintf(file, "ID_%-5uT:%-6i:", node.id, static_cast<int>(node.scheduledCycle));
    for (const InstructionDepInfo& info : node.instructions) writeInstruction(file, "\t", platform, info);
  }
}

// 120 source instructions, serial 7, block 2 and kind PS16 give "LIS_DAG_120_7_2_PS16.txt".
std::string dagFileName(const ScheduledKernel& job, u32 blockIndex) {
  std::string name = "LIS_DAG_";
  for (u32 number : {job.kernel.sourceInstructionCount, job.serial, blockIndex}) name += std::to_string(number) + '_';
  return name + kernelKindName(job.kernel.kind) + ".txt";
}

}  // namespace

// Building names and listings can allocate, and an exception leaving a noexcept function would end
// the process, so the whole body runs inside catchOutOfMemory and its status is dropped.
void writeSchedulerDumps(const ScheduledKernel& job, const SchedulerSettings& settings) noexcept {
  using enum SchedulerSettings::DumpLevel;
  (void)catchOutOfMemory([&] {
    // The levels are ordered, so TIMING_AND_SUMMARY writes the timing file too.
    if (settings.schedDumpLevel >= TIMING) {
      writeFile(settings, "LIS_Timing.csv", "a", [&](std::FILE* file) { writeTimingDump(file, job); });
    }
    if (settings.schedDumpLevel >= TIMING_AND_SUMMARY) {
      writeFile(settings, "LIS_Summary.txt", "a", [&](std::FILE* file) { writeSummaryDump(file, job); });
    }
    // The graph dump has its own switch and does not depend on the dump level.
    for (u32 index = 0; settings.schedDagDump && index < job.blocks.size(); ++index) {
      writeFile(settings, dagFileName(job, index), "w",
                [&](std::FILE* file) { writeDagDump(file, job.kernel.platform, job.blocks[index]); });
    }
    return STATUS_OK;
  });
}

}  // namespace norl3d
