#pragma once

#include <array>
#include <span>
#include <vector>

#include "norl3d/compiler/il/il_operand.h"
#include "norl3d/compiler/native/code_builder.h"
#include "norl3d/core/binding_table_layout.h"

namespace norl3d {

class TokenProgram;

// The code builder of a kernel that is compiled from IL, with what the IL instructions must know about that kernel:
// where its surfaces are bound, and where an IL register lies on the chip. The stages differ in these facts alone.
class KernelCodeEmitter : public NativeCodeBuilder {
 public:
  // `program`, which may be null, must outlive the emitter.
  KernelCodeEmitter(const FeatureWords& features, PlatformId platform, const KernelLimits& limits,
                    KernelBuffer* buffer = nullptr, const TokenProgram* program = nullptr,
                    const BindingTableLayout& bindings = {.base = 0})
      : NativeCodeBuilder(features, platform, true, buffer, limits), program_(program), bindings_(bindings) {}

  // Keeps the dispatch width and the block ends.
  void reset() override;

  u32 dispatchWidth() const { return dispatchWidth_; }
  void setDispatchWidth(u32 width) { dispatchWidth_ = width; }

  // Whether the conditional, and the loop, nesting can overflow the chip's mask stacks across a call.
  bool depthLimitExceeded() const { return depthLimitExceeded_; }
  bool doubleDepthLimitExceeded() const { return doubleDepthLimitExceeded_; }
  void setDepthLimitExceeded(bool on) { depthLimitExceeded_ = on; }
  void setDoubleDepthLimitExceeded(bool on) { doubleDepthLimitExceeded_ = on; }

  // The index of the last native instruction of each block, at which the scheduler cuts the code. There is one list
  // for each dispatch width, as a pixel kernel emits all its widths before any is scheduled.
  void clearBlockEnds() { blockEndLists_[listOf(dispatchWidth_)].clear(); }
  void recordBlockEnd();
  std::span<const u32> blockEnds(u32 dispatchWidth) const { return blockEndLists_[listOf(dispatchWidth)]; }

  const BindingTableLayout& bindings() const { return bindings_; }
  u32 bindingTableIndex(u32 resource) const { return bindings_.bindingIndex(resource); }
  u32 constantBufferBindingIndex(u32 buffer) const { return bindings_.constantBufferIndex(buffer); }
  u32 extraBindingTableIndex(u32 renderTarget) const { return bindings_.renderTargetIndex(renderTarget); }
  u32 surfaceReturnType(u32 resource) const;

  // The chip's register, and the dword in it, at which an IL register starts.
  u32 physicalRegister(u32 reg) const { return hasHalfRegisters() ? reg / 2 : reg; }
  u32 registerElementOffset(u32 reg) const { return hasHalfRegisters() ? reg % 2 * GEOMETRY_WIDTH : 0; }

  // Whether the program indexes this input at run time, and the highest input that it uses.
  bool inputEntryFlag(u32 input) const;
  u32 inputCount() const;

 private:
  static constexpr u32 PIXEL_WIDTH_COUNT = 3;  // 8, 16 and 32

  static u32 listOf(u32 dispatchWidth) { return dispatchWidth / 16; }
  bool hasHalfRegisters() const { return dispatchWidth_ == GEOMETRY_WIDTH; }

  const TokenProgram* program_;
  BindingTableLayout bindings_;
  u32 dispatchWidth_ = 8;
  bool depthLimitExceeded_ = false;
  bool doubleDepthLimitExceeded_ = false;
  std::array<std::vector<u32>, PIXEL_WIDTH_COUNT> blockEndLists_;
};

using VsCodeEmitter = KernelCodeEmitter;
using GsCodeEmitter = KernelCodeEmitter;
using PsCodeEmitter = KernelCodeEmitter;

}  // namespace norl3d
