#pragma once

#include <span>

#include "norl3d/tokens/token_stream.h"

namespace norl3d {

// The main body or one subroutine of a token program: its instructions and its node in the call graph.
// The token passes make these; a subroutine's stream starts with its FUNCTION instruction.
class ProgramFunction : public RefObject {
 public:
  ProgramFunction(bool isMain, u32 functionIndex, u32 label)
      : isMain_(isMain), functionIndex_(functionIndex), label_(label) {}
  Status init() { return createTokenStream(tokenStream_); }

  bool isMain() const { return isMain_; }
  u32 getIndex() const { return functionIndex_; }
  u32 getLabel() const { return label_; }

  TokenStream& getTokenStream() { return *tokenStream_; }
  const TokenStream& getTokenStream() const { return *tokenStream_; }
  void setStream(RefPtr<TokenStream> stream) { tokenStream_ = std::move(stream); }

  // Building the call graph: reset every function, add the calls, then walk from the main function.
  void resetCallFacts();
  Status addCallee(ProgramFunction& callee);
  void countCallSite() { ++facts_.callSiteCount; }
  void computeCallDepth();

  // Each function once, in the order of its first call.
  std::span<ProgramFunction* const> getCallers() const { return {callers_.begin(), callers_.count()}; }
  std::span<ProgramFunction* const> getCallees() const { return {callees_.begin(), callees_.count()}; }

  bool isReachable() const { return facts_.visitNumber != 0; }
  bool isInCycle() const { return facts_.inCycle; }
  bool isRecursive() const { return facts_.recursive; }  // some chain of calls from here reaches a cycle
  u32 getCallDepth() const { return facts_.callDepth; }  // levels below this one; a cycle counts once
  u32 getCallSiteCount() const { return facts_.callSiteCount; }

 private:
  struct CallFacts {
    bool inCycle = false;
    bool recursive = false;
    u32 callDepth = 0;
    u32 callSiteCount = 0;

    // State of the walk. A function is open from its visit until every cycle through it has been seen.
    u32 visitNumber = 0;
    u32 earliestReached = 0;
    bool onPath = false;
    bool open = false;
    ProgramFunction* previousOpen = nullptr;
  };
  struct Walk;

  void visit(Walk& walk);

  const bool isMain_;
  const u32 functionIndex_;
  const u32 label_;
  CallFacts facts_;
  SlotArray<ProgramFunction*> callers_;
  SlotArray<ProgramFunction*> callees_;
  RefPtr<TokenStream> tokenStream_;
};

inline Status createProgramFunction(bool isMain, u32 functionIndex, u32 label, RefPtr<ProgramFunction>& out) {
  return createObject<ProgramFunction>(out, isMain, functionIndex, label);
}

}  // namespace norl3d
