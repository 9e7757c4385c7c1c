#pragma once

#include <vector>

#include "norl3d/kernels/vertex/flow_translator.h"
#include "norl3d/kernels/vertex/vertex_finisher.h"

namespace norl3d {

// Writes a vertex program as native code in one walk, behind a prologue that gets its constants and literals under way.
// Failures show in the writer's status.
class ProgramTranslator {
 public:
  ProgramTranslator(VsNativeWriter& code, const TokenProgram& program, const ProgramAnalysis& analysis,
                    const VertexPayload& payload, const BindingTableLayout& bindings, LoopStyle loopStyle);

  void translateProgram(VertexFinisher& finisher);

  u32 scratchRows() { return operands_.arrays().scratchRows(); }

 private:
  void translateEarly();
  void presetOutputs();
  void translateTokens(u32 at);
  bool translateOperation(u32 at);

  VsNativeWriter& code_;
  const TokenProgram& program_;
  const ProgramAnalysis& analysis_;
  const VertexPayload& payload_;
  const BindingTableLayout& bindings_;
  OperandBuilder operands_;
  FlowTranslator flow_;
  std::vector<bool> translatedEarly_;
};

}  // namespace norl3d
