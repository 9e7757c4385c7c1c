#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/nodes/node_opcode.h"
#include "norl3d/compiler/il/sampler_access.h"

namespace norl3d {

class VectorEmitter;
struct SampleNodeForm;

// One message of a vertex or geometry kernel to the sampler. The sources are the coordinates, the further parameters
// and the thread's header; `count` is the number of IL registers in a chip register. The modifiers of source 0 apply to
// the coordinates, those of source 1 to the reference of a comparison.
class SampleNode : public IlInstruction, public SamplerAccess {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::SAMPLE_NODE; }

  SampleNode(IlArena& arena, NodeOpcode opcode, u32 width, u32 count);

  NodeOpcode getNodeOpcode() const { return static_cast<NodeOpcode>(subOpcode()); }

  // The channels that SAMPLE_LC_SIMD8 returns, one register each. The other messages return one whole vector.
  void setChannelMask(ChannelMask channels) { channelMask_ = channels; }

 protected:
  SampleNode(NodeOpcode opcode, u32 width, const SampleNodeForm* form, IlTraits traits);

  const SampleNodeForm* form_;
  u32 messageLength_ = 0;

 private:
  void appendKeyFields(ExpressionKey& key) const override;
  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;
  virtual void emitParameters(const VectorEmitter& vectors) const;
  void emitHeader(const VectorEmitter& vectors) const;
};

class SampleNodeP8 final : public SampleNode {
 public:
  // With `reducedGradient` the last coordinate is an array index, whose gradients the sampler doesn't want.
  SampleNodeP8(IlArena& arena, NodeOpcode opcode, u32 coordinateCount, bool reducedGradient, u32 width, u32 count);

 private:
  void addPayloadSlots(PayloadSlotMap& map) const override;
  void emitParameters(const VectorEmitter& vectors) const override;

  u32 coordinateCount_;
};

}  // namespace norl3d
