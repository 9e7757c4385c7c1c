#include "norl3d/compiler/passes/token/token_pass_set.h"

#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {
namespace {

constexpr InlineMode INLINE_MODE = InlineMode::ALWAYS;
constexpr InlinePolicy INLINE_POLICY{.mode = INLINE_MODE, .budget = 512, .callCost = 4};

// Platform 2 encodes the program as it was written.
class TokenPassSetP2 final : public TokenPassSet {
  Status runPasses(TokenProgram&, const TokenPassOptions&) const override { return STATUS_OK; }
};

class TokenPassSetP3467 final : public TokenPassSet {
  Status runPasses(TokenProgram& program, const TokenPassOptions& options) const override {
    ProgramCode code(program);
    RETURN_IF_FAILED(code.load());
    if (options.flattenIndexedTemps) RETURN_IF_FAILED(flattenIndexedTemps(code));
    RETURN_IF_FAILED(splitFunctions(code));
    RETURN_IF_FAILED(buildCallGraph(code));
    if (options.expandConditionalCalls) RETURN_IF_FAILED(expandConditionalCalls(code));
    if (options.unrollLoops) RETURN_IF_FAILED(unrollLoops(code, options.unrollBudget));
    if (options.pruneKnownConditions) RETURN_IF_FAILED(pruneKnownConditions(code));
    if (options.lowerSingleLabelSwitches) RETURN_IF_FAILED(lowerSingleLabelSwitches(code));
    // Again, for the conditionals that were switches a moment ago.
    if (options.pruneKnownConditions) RETURN_IF_FAILED(pruneKnownConditions(code));
    if (options.lowerSwitches) RETURN_IF_FAILED(lowerSwitches(code));
    if (options.lowerReturns) RETURN_IF_FAILED(lowerReturns(code));
    RETURN_IF_FAILED(guardCallDepth(code));
    if (options.inlineFunctions) RETURN_IF_FAILED(inlineFunctions(code, INLINE_POLICY));
    RETURN_IF_FAILED(buildCallGraph(code));
    return code.store();
  }
};

// Platform 8 translates switches itself and can recurse: its inliner starts without a call graph, and so finds no
// recursion to refuse. Its return stack is as deep as that of the other platforms, and calls are bounded the same way.
class TokenPassSetP8 final : public TokenPassSet {
  Status runPasses(TokenProgram& program, const TokenPassOptions&) const override {
    ProgramCode code(program);
    RETURN_IF_FAILED(code.load());
    RETURN_IF_FAILED(splitFunctions(code));
    RETURN_IF_FAILED(lowerReturns(code));
    RETURN_IF_FAILED(expandConditionalCalls(code));
    RETURN_IF_FAILED(inlineFunctions(code, INLINE_POLICY));
    RETURN_IF_FAILED(buildCallGraph(code));
    RETURN_IF_FAILED(guardCallDepth(code));
    return code.store();
  }
};

}  // namespace

Status TokenPassSet::run(TokenProgram& program, const TokenPassOptions& options) const {
  if (program.isFinished()) return STATUS_OK;
  RETURN_IF_FAILED(program.analyze());
  const Status status = catchOutOfMemory([&] { return runPasses(program, options); });
  if (status.ok()) {
    program.finish();
  } else {
    program.removeFunctions();
  }
  return status;
}

Status createTokenPassSet(PlatformId platform, RefPtr<TokenPassSet>& out) {
  switch (platform) {
    case PlatformId::P2: return createObject<TokenPassSetP2>(out);
    case PlatformId::P3:
    case PlatformId::P4:
    case PlatformId::P6:
    case PlatformId::P7: return createObject<TokenPassSetP3467>(out);
    case PlatformId::P8: return createObject<TokenPassSetP8>(out);
    default: out.reset(); return STATUS_INVALID;
  }
}

}  // namespace norl3d
