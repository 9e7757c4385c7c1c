#include "norl3d/tokens/program_function.h"

#include <algorithm>

namespace norl3d {
namespace {

bool appendUniquePointer(SlotArray<ProgramFunction*>& list, ProgramFunction* function) {
  return std::find(list.begin(), list.end(), function) != list.end() || list.append(function);
}

}  // namespace

struct ProgramFunction::Walk {
  u32 visitCount = 0;
  ProgramFunction* lastOpen = nullptr;
};

void ProgramFunction::resetCallFacts() {
  facts_ = {};
  callers_.clear();
  callees_.clear();
}

Status ProgramFunction::addCallee(ProgramFunction& callee) {
  return okIfAllocated(appendUniquePointer(callees_, &callee) && appendUniquePointer(callee.callers_, this));
}

void ProgramFunction::computeCallDepth() {
  Walk walk;
  visit(walk);
}

// Tarjan's search for strongly connected components, which meets every call once however many paths lead to it.
// A callee that is still open leads back to this function, which therefore lies on a cycle.
void ProgramFunction::visit(Walk& walk) {
  facts_.visitNumber = facts_.earliestReached = ++walk.visitCount;
  facts_.onPath = facts_.open = true;
  facts_.previousOpen = std::exchange(walk.lastOpen, this);

  for (ProgramFunction* callee : callees_) {
    if (!callee->isReachable()) callee->visit(walk);
    const CallFacts& below = callee->facts_;
    if (!below.onPath) facts_.callDepth = std::max(facts_.callDepth, below.callDepth + 1);
    if (below.open) {
      facts_.inCycle = true;
      facts_.earliestReached = std::min(facts_.earliestReached, below.earliestReached);
    }
    facts_.recursive = facts_.recursive || below.open || below.recursive;
  }

  facts_.onPath = false;
  if (facts_.earliestReached != facts_.visitNumber) return;
  while (facts_.open) {
    walk.lastOpen->facts_.open = false;
    walk.lastOpen = walk.lastOpen->facts_.previousOpen;
  }
}

}  // namespace norl3d
