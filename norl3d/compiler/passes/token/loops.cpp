/*
 * Replaces counted loops by one copy of their body for each trip, and loops that leave on their
 * first pass by the code before that exit. One walk over a body serves both passes: with a budget
 * it tries unrolling first, without one it only looks for single-pass loops. Loop positions refer
 * to the old body, which is therefore replaced only after the walk.
 */
#include "norl3d/compiler/passes/token/loop_info.h"
#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {
namespace {

std::optional<u32> tripsToUnroll(const LoopInfo& loop, u32 budget) {
  if (!loop.counter || loop.hasInnerLoop) return {};
  // The divisor counts the comparison and the exit test as well, so it is at least two. With LOOP
  // at 10 and END_LOOP at 18, a budget of 64 allows 64 / 7 = 9 trips, which emit 9 * 6 + 1 = 55
  // instructions.
  return loop.counter->computeTripCount(budget / (loop.closeIndex - loop.openIndex - 1));
}

// Where the counter indexes a source, its value at that point takes its place.
void foldCounter(TokenInstruction& instruction, const LoopInfo::Counter& counter, u32 increments) {
  for (TokenOperand& source : instruction.usedSources()) {
    const bool indexable = source.file == FILE_TEMP || source.file == FILE_INPUT || source.file == FILE_CONSTANT_BUFFER;
    if (!indexable || !source.address || !counter.isReadBy(*source.address)) continue;
    source.offset = source.offset.value_or(0) + counter.start + counter.step * increments;
    source.address.reset();
  }
}

// The comparison stays, once more than the body, because later code may read its result.
void unroll(const TokenCode& body, const LoopInfo& loop, u32 trips, TokenCode& out) {
  const LoopInfo::Counter& counter = *loop.counter;
  // With a single increment, the position alone tells how often the counter has stepped. The bits
  // of a float cannot be stepped by integer addition.
  const bool foldable = counter.incrementCount == 1 && counter.type != TokenDataType::FLOAT;
  const TokenInstruction& compare = body[loop.openIndex + LoopInfo::COMPARE_OFFSET];
  for (u32 trip = 0; trip < trips; ++trip) {
    out.push_back(compare);
    for (u32 at = loop.openIndex + LoopInfo::EXIT_OFFSET + 1; at < loop.closeIndex; ++at) {
      out.push_back(body[at]);
      // From start 0 with step 1, trip 2 adds 2 to an offset before the increment and 3 to one
      // behind it.
      if (foldable) foldCounter(out.back(), counter, at > counter.incrementIndex ? trip + 1 : trip);
    }
  }
  out.push_back(compare);
}

Status simplifyLoops(TokenCode& body, std::optional<u32> unrollBudget) {
  if (!contains(body, TokenOpcode::LOOP)) return STATUS_OK;
  FlowStructure flow;
  RETURN_IF_FAILED(flow.build(body));

  TokenCode out;
  std::vector<LoopInfo> singlePassLoops;  // around the current instruction
  for (u32 at = 0; at < body.size(); ++at) {
    // The LOOP was not copied, so its exit and everything up to the END_LOOP go too.
    if (!singlePassLoops.empty() && at == singlePassLoops.back().singlePassExit) {
      at = singlePassLoops.back().closeIndex;
      singlePassLoops.pop_back();
      continue;
    }
    if (body[at].opcode != TokenOpcode::LOOP || body[flow.closerOf(at)].opcode != TokenOpcode::END_LOOP) {
      out.push_back(body[at]);
      continue;
    }

    const LoopInfo loop = LoopInfo::analyze(body, flow, at);
    if (const auto trips = unrollBudget ? tripsToUnroll(loop, *unrollBudget) : std::nullopt) {
      unroll(body, loop, *trips, out);
      at = loop.closeIndex;
    } else if (loop.singlePassExit) {
      singlePassLoops.push_back(loop);
    } else {
      out.push_back(body[at]);
    }
  }
  body = std::move(out);
  return STATUS_OK;
}

}  // namespace

Status unrollLoops(ProgramCode& code, u32 budget) {
  return code.forEachBody([&](TokenCode& body) { return simplifyLoops(body, budget); });
}

Status removeSinglePassLoops(ProgramCode& code) {
  return code.forEachBody([](TokenCode& body) { return simplifyLoops(body, std::nullopt); });
}

}  // namespace norl3d
