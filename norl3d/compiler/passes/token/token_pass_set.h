#pragma once

#include "norl3d/core/platform_desc.h"
#include "norl3d/core/ref_object.h"

namespace norl3d {

class TokenProgram;

// Switches for the optional passes of platforms 3 to 7. The other platforms run a fixed order.
struct TokenPassOptions {
  bool flattenIndexedTemps = true;
  bool expandConditionalCalls = true;
  bool unrollLoops = true;
  bool pruneKnownConditions = true;
  bool lowerSingleLabelSwitches = true;
  bool lowerSwitches = true;
  bool lowerReturns = true;
  bool inlineFunctions = true;
  u32 unrollBudget = 64;  // instructions that one loop may grow to
};

// Rewrites a token program, in place, into the subset that one platform's translators handle. A pass set keeps
// nothing from one program to the next.
class TokenPassSet : public RefObject {
 public:
  // Analyses the program, runs the platform's passes and finishes it. A finished program is left alone; after a
  // failure the program stays unfinished.
  Status run(TokenProgram& program, const TokenPassOptions& options = {}) const;

 private:
  virtual Status runPasses(TokenProgram& program, const TokenPassOptions& options) const = 0;
};

// STATUS_INVALID for a platform that has no pass set.
Status createTokenPassSet(PlatformId platform, RefPtr<TokenPassSet>& out);

}  // namespace norl3d
