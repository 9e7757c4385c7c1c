#pragma once

#include <array>
#include <unordered_map>
#include <vector>

#include "norl3d/tokens/stage_programs.h"
#include "opengl/hw4/dev/glsl/symbols.h"

namespace dev {

// Where a symbol lives.
struct VariableRecord {
  TypeDesc type;
  // The first register. It has an offset exactly when the variable may be indexed at run time or is in the buffer.
  norl3d::TokenOperand first;
  u32 registerCount = 0;
  u32 firstComponent = 0;  // varyings may share a register
};

// What the program object needs to know of a uniform. A row is one register, or one element of the constant buffer.
struct UniformLocationRecord {
  TypeDesc type;
  bool inBuffer;
  u32 firstRow;
  u32 totalRows;
  u32 firstSampler;  // of a sampler uniform, which has one for each row
  std::vector<u32> locations;

  u32 rowsPerLocation() const { return type.columns * type.arrayLength; }
};

// The register map of one shader. It declares each register in the token program as it hands it out, and never hands
// one out twice: the compiler allocates the real ones. Throws std::bad_alloc.
class ShaderVariableTable {
 public:
  struct Move {
    norl3d::TokenOperand to, from;
  };

  ShaderVariableTable(ShaderSymbolTable& symbols, norl3d::FragmentTokenProgram& program)
      : symbols_(symbols), program_(program) {}

  // The uniforms, the varyings and the outputs. gl_FragColor goes to `colorCopies` render targets.
  GlslResult declareInterface(u32 colorCopies);

  // A local is declared by its first use. The record keeps its address.
  GlslResult getVariable(u32 id, const VariableRecord*& record);
  // Consecutive registers that belong to no symbol.
  GlslResult declareTemporary(u32 count, norl3d::TokenOperand& first);

  const ShaderSymbolTable& symbols() const { return symbols_; }
  std::span<const UniformLocationRecord> uniforms() const { return uniforms_; }
  // Of a symbol that has been declared.
  const VariableRecord& record(u32 id) const { return records_.at(id); }
  // The hidden uniform of a rectangle sampler.
  norl3d::TokenOperand rectSize(u32 samplerNumber) const { return record(rectSizeIds_[samplerNumber]).first; }

  // What the shader must do before its first construct, and wherever it ends.
  std::span<const Move> entryMoves() const { return entryMoves_; }
  std::span<const Move> exitMoves() const { return exitMoves_; }

 private:
  GlslResult declareUniforms();
  GlslResult declareUniform(u32 index);
  GlslResult declareSamplers(u32 count, TextureTarget target);
  GlslResult declareVarying(u32 id, const VaryingSymbol& varying);
  GlslResult addInputComponents(u32 location, u32 components, u32 interpolationIndex);
  GlslResult declareOutput(u32 id, const OutputSymbol& output, u32 colorCopies);
  GlslResult declareColorOutput(u32 id, const VariableDesc& desc, u32 copies);
  GlslResult declareLocal(u32 id, const TypeDesc& type, RegisterExtent extent);
  GlslResult declareIndexableTemporary(u32 count, norl3d::TokenOperand& first);

  ShaderSymbolTable& symbols_;
  norl3d::FragmentTokenProgram& program_;
  std::unordered_map<u32, VariableRecord> records_;
  std::vector<UniformLocationRecord> uniforms_;
  std::vector<Move> entryMoves_;
  std::vector<Move> exitMoves_;
  std::array<u32, norl3d::TokenProgram::SAMPLER_CAPACITY> rectSizeIds_{};
  std::array<std::optional<norl3d::DeclarationKind>, norl3d::FragmentTokenProgram::INPUT_CAPACITY> inputKinds_;

  u32 temporaryRegisters_ = 0;  // with those of the arrays
  u32 nextTemporaryRegister_ = 0;
  u32 indexableArrayCount_ = 0;
  u32 registerUniformRows_ = 0;
  u32 bufferUniformRows_ = 0;
  u32 nextSamplerNumber_ = 0;
  u32 colorOutputRegisters_ = 0;
  u32 depthOutputRegisters_ = 0;
};

// The register that lies `count` further on in the same variable.
constexpr norl3d::TokenOperand advanced(norl3d::TokenOperand operand, u32 count) {
  (operand.offset ? *operand.offset : operand.index) += count;
  return operand;
}

// Reads a value that starts at this component as if it started at x.
constexpr norl3d::Swizzle rotation(u32 firstComponent) {
  const auto at = [&](u32 channel) { return (firstComponent + channel) % norl3d::CHANNEL_COUNT; };
  return {at(0), at(1), at(2), at(3)};
}

// The channels of a vector of this size.
constexpr norl3d::ChannelMask firstChannels(u32 count) {
  return count < norl3d::CHANNEL_COUNT ? static_cast<norl3d::ChannelMask>((1u << count) - 1) : norl3d::MASK_XYZW;
}

}  // namespace dev
