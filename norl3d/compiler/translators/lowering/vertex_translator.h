#pragma once

#include "norl3d/compiler/translators/lowering/lowering_translator.h"
#include "norl3d/core/kernel_keys.h"

namespace norl3d {

// Translates a vertex program for a thread of two vertices, and frames it: start values before, and behind it the
// vertex header and the write to the URB. Without a program it passes the vertex on with its header touched up.
class VertexTranslator : public LoweringTranslator {
 public:
  static constexpr u32 WIDTH = 8;

  VertexTranslator(const FeatureWords& features, PlatformId platform, VertexCompileLayout& layout,
                   const TokenProgram* program, const VertexKey& key)
      : LoweringTranslator(features, platform, WIDTH, layout, program), layout_(layout), key_(key) {}

  Status translateWithoutFunctions(IlInstructionList& list) override;

 protected:
  void emitPrologue() override;
  void emitEpilogue() override;
  virtual void emitVertexHeader();

  VectorValue headerRow(u32 row) const { return {layout_.headerRows(row)}; }
  // The last output that is a position in all its channels.
  std::optional<u32> findPosition() const;
  void emitPointSize(const VectorValue& size) const;
  // The last message ends the thread.
  void writeToUrb(std::span<const VectorValue> rows) const;

  const VertexCompileLayout& layout_;
  const VertexKey key_;

 private:
  VectorValue loadVertexConstant() const;
  void emitClipFlags() const;
  void replacePositionDepth(u32 output) const;
  void scalePassThroughDepth() const;
};

}  // namespace norl3d
