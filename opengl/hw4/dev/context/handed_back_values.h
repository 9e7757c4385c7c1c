#pragma once

#include <atomic>

#include "opengl/hw4/dev/abi/context_value_chain.h"

namespace dev {

// The values that chains of drawable views have handed back to one context. A drawable may be destroyed on any thread,
// while the context draws on its own, so the chain only pushes, and the context takes them all at once: neither waits,
// and a record once taken is the context's alone. The pointer is the one thing that both threads touch.
class HandedBackValues {
 public:
  HandedBackValues() = default;
  HandedBackValues(const HandedBackValues&) = delete;
  // What is left goes unreleased, with the rendering context whose handles the values are.
  ~HandedBackValues();

  void push(ContextValueChain::Record& record);
  // Forgets the chains that the records left, and releases their values. On the context's thread.
  void releaseAll(DevContext& context);

 private:
  std::atomic<ContextValueChain::Record*> first_{nullptr};
};

}  // namespace dev
