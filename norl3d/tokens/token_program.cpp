#include "norl3d/tokens/token_program.h"

#include <algorithm>

namespace norl3d {

Status TokenProgram::initUsageSets(u32 inputCapacity, u32 outputCapacity) {
  RETURN_IF_FAILED(temporaries_.init(TEMP_CAPACITY));
  RETURN_IF_FAILED(tempArrays_.init(TEMP_ARRAY_CAPACITY));
  RETURN_IF_FAILED(resources_.init(RESOURCE_CAPACITY));
  RETURN_IF_FAILED(samplers_.init(SAMPLER_CAPACITY));
  RETURN_IF_FAILED(pushedConstants_.init(PUSHED_CONSTANT_COUNT));
  RETURN_IF_FAILED(constantBuffers_.init(CONSTANT_BUFFER_CAPACITY));
  RETURN_IF_FAILED(inputs_.init(inputCapacity));
  RETURN_IF_FAILED(outputs_.init(outputCapacity));
  return createTokenStream(tokenStream_);
}

void TokenProgram::declareInputComponents(u32 index, DeclarationKind kind, u32 mask) {
  inputs_.declare(index, kind, 0, mask);
}

void TokenProgram::declareOutput(u32 index, DeclarationKind kind, u32 semantic, u32 mask) {
  writesClipOrCullDistance_ |= kind == DeclarationKind::CLIP_DISTANCE || kind == DeclarationKind::CULL_DISTANCE;
  writesRenderTargetIndex_ |= kind == DeclarationKind::RENDER_TARGET_INDEX;
  outputs_.declare(index, kind, semantic, mask);
}

void TokenProgram::markTempsUsed(u32 count) {
  for (u32 index = 0; index < std::min(count, TEMP_CAPACITY); ++index) markTempUsed(index);
}

void TokenProgram::declareResource(u32 index, ResourceDimension dimension, u32 returnType) {
  resources_.markUsed(index, {dimension, static_cast<u8>(returnType)});
}

Status TokenProgram::addFunction(RefPtr<ProgramFunction> function) {
  if (!function) return STATUS_INVALID;
  const u32 index = function->getIndex();
  const bool labelled = !function->isMain();
  if (labelled && !functionIndexOfLabel_.insert(function->getLabel(), index)) return STATUS_OUT_OF_MEMORY;
  if (functions_.setAt(index, function)) return STATUS_OK;
  if (labelled) functionIndexOfLabel_.remove(function->getLabel());
  return STATUS_OUT_OF_MEMORY;
}

void TokenProgram::removeFunctions() {
  functions_.clear();
  functionIndexOfLabel_.clear();
}

ProgramFunction* TokenProgram::findFunction(u32 label) const {
  const u32* index = functionIndexOfLabel_.find(label);
  return index ? getFunction(*index) : nullptr;
}

Status TokenProgram::analyze() {
  if (!isWithinLimits()) return STATUS_INVALID;
  RETURN_IF_FAILED(tokenStream_->buildIndex());
  TokenInstruction instruction;
  for (u32 index = 0; index < tokenStream_->getInstructionCount(); ++index) {
    RETURN_IF_FAILED(decodeInstruction(index, instruction));
    scanInstruction(instruction);
  }
  return STATUS_OK;
}

void TokenProgram::scanInstruction(const TokenInstruction& instruction) {
  usesPredicate_ |= instruction.isPredicated();
  emitsInsideFlow_ |= isEmission(instruction.opcode) && flowDepth_ != 0;
  if (isFlowControl(instruction.opcode)) scanFlow(instruction.opcode);
  if (isSample(instruction.opcode)) scanSample(instruction);
  for (const TokenOperand& source : instruction.usedSources()) scanAddressing(source);
  for (const TokenOperand& destination : instruction.usedDestinations()) scanAddressing(destination);
}

void TokenProgram::scanFlow(TokenOpcode opcode) {
  hasFlowControl_ |= opcode != TokenOpcode::RETURN;
  if (opensBlock(opcode)) ++flowDepth_;
  if (closesBlock(opcode)) --flowDepth_;
}

void TokenProgram::scanSample(const TokenInstruction& instruction) {
  const u32 slot = instruction.sources[TokenInstruction::SAMPLER_SOURCE].index;
  if (slot >= SAMPLER_CAPACITY) return;
  const auto bit = static_cast<u16>(1u << slot);
  const ResourceDimension dimension = resources_.getType(instruction.sources[TokenInstruction::RESOURCE_SOURCE].index);
  if (dimension >= ResourceDimension::TEXTURE_1D) {
    (dimension == ResourceDimension::CUBE ? samplerUse_.cube : samplerUse_.nonCube) |= bit;
  }
  (isDepthCompareSample(instruction.opcode) ? samplerUse_.depthCompare : samplerUse_.plain) |= bit;
}

void TokenProgram::scanAddressing(const TokenOperand& operand) {
  usesDynamicTempIndex_ |= operand.file == FILE_TEMP && (operand.address || operand.vertexAddress);
  usesTempArrays_ |= operand.isArrayElement() || (operand.address && operand.address->isArrayElement()) ||
                     (operand.vertexAddress && operand.vertexAddress->isArrayElement());
}

void TokenProgram::finish() {
  inputs_.trim();
  outputs_.trim();
  temporaries_.trim();
  tempArrays_.trim();
  resources_.trim();
  samplers_.trim();
  pushedConstants_.trim();
  constantBuffers_.trim();
  finished_ = true;
}

BindingTableLayout programBindings(const TokenProgram& program, u32 base) {
  return {.base = base,
          .resourceCount = program.getResourceSet().getExtent(),
          .constantBufferCount = program.getConstantBufferSet().getExtent()};
}

}  // namespace norl3d
