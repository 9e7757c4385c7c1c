#pragma once

#include <memory>

#include "norl3d/core/shader_enums.h"
#include "norl3d/core/status.h"
#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/context_value_chain.h"

namespace dev {

class KernelBuffer;

// Constant buffer 0 of one ARB or GLSL program. The values are kept here. Batches may still read the kernel memory
// that holds an earlier state of them, so after a change the next bind makes new memory and never writes the old.
class ProgramConstantBuffer {
 public:
  explicit ProgramConstantBuffer(norl3d::ShaderStage stage) : stage_(stage) {}
  ~ProgramConstantBuffer();

  // Makes room for `count` elements of four words, all zero. False when memory runs out.
  [[nodiscard]] bool resize(u32 count);
  u32 count() const { return count_; }

  // Copies four words. Storing what the element already holds is no change.
  void set(u32 element, const void* words);

  // Gives the values to the context's draws. Only one context at a time has the memory: binding in another replaces it,
  // and has the context that had it validate again before it draws.
  norl3d::Status bind(DevContext& context);
  // Whether the context's draws have the values, or there are none. A change since the last bind reaches none.
  bool isBoundIn(const DevContext& context) const {
    return count_ == 0 || (!changed_ && viewHandles_.find(context) != 0);
  }

  // Gives up the kernel memory and its handle. The values stay.
  void release(DevContext& context);

 private:
  norl3d::Status upload(DevContext& context);

  norl3d::ShaderStage stage_;
  bool changed_ = false;
  u32 count_ = 0;
  std::unique_ptr<norl3d::Float4[]> values_;
  KernelBuffer* memory_ = nullptr;
  ContextValueChain viewHandles_{ContextValueChain::Kind::VIEW};
};

}  // namespace dev
