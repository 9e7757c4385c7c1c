/*
 * Collects what a shader program declares, learns facts from its instructions, and keeps its
 * functions. initUsageSets() has to run first: until then the sets accept no index and there is no
 * token stream to append to. Declarations then go into the usage sets, while analyze() indexes the
 * stream and hands each decoded instruction to scanInstruction(), which passes it on to the
 * narrower scans. These share flowDepth_ and the samplers' resource types, so instructions must
 * come in stream order and after the resources they sample. finish() trims the sets at the end.
 */
#include "norl3d/tokens/token_program.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

namespace norl3d {

namespace {

template <typename Member>
bool copyMember(Member& to, const Member& from) {
  // Plain values are assigned and cannot fail. The sets own memory, so their copyFrom() may run
  // out of it and has to report that.
  if constexpr (std::is_trivially_copyable_v<Member>) {
    to = from;
    return true;
  } else {
    return to.copyFrom(from);
  }
}

// Every member, in order.
template <typename Declarations>
auto membersOf(Declarations& d) {
  // Both copying and finishing go through this one list. A const `d` yields const references, so
  // the same function serves as source and as target.
  auto& [inputs, outputs, temporaries, tempArrays, pushedConstants, constantBuffers, samplers, resources, facts,
         extraValue, extraWord] = d;
  return std::tie(inputs, outputs, temporaries, tempArrays, pushedConstants, constantBuffers, samplers, resources,
                  facts, extraValue, extraWord);
}

}  // namespace

Status TokenDeclarations::copyFrom(const TokenDeclarations& other) {
  const auto to = membersOf(*this);
  const auto from = membersOf(other);
  const bool copied = [&]<std::size_t... MEMBER>(std::index_sequence<MEMBER...>) {
    // The fold stops at the first member that fails: those before it already hold the new values,
    // those after it still the old ones.
    return (copyMember(std::get<MEMBER>(to), std::get<MEMBER>(from)) && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<decltype(to)>>{});
  return okIfAllocated(copied);
}

Status TokenProgram::initUsageSets(u32 inputCapacity, u32 outputCapacity) {
  TokenDeclarations& d = declarations_;
  RETURN_IF_FAILED(d.temporaries.init(TEMP_CAPACITY));
  RETURN_IF_FAILED(d.tempArrays.init(TEMP_ARRAY_CAPACITY));
  RETURN_IF_FAILED(d.resources.init(RESOURCE_CAPACITY));
  RETURN_IF_FAILED(d.samplers.init(SAMPLER_CAPACITY));
  RETURN_IF_FAILED(d.pushedConstants.init(PUSHED_CONSTANT_COUNT));
  RETURN_IF_FAILED(d.constantBuffers.init(CONSTANT_BUFFER_CAPACITY));
  RETURN_IF_FAILED(d.inputs.init(inputCapacity));
  RETURN_IF_FAILED(d.outputs.init(outputCapacity));
  // Until this succeeds tokenStream_ is null, and the append and decode methods dereference it
  // without a test.
  return createTokenStream(tokenStream_);
}

Status TokenProgram::copyDeclarationsFrom(const TokenProgram& other) {
  // A stage mismatch is refused before anything changes. The copy brings the other program's
  // capacities along with its indices.
  if (other.stage_ != stage_) return STATUS_INVALID;
  return declarations_.copyFrom(other.declarations_);
}

void TokenProgram::declareInputComponents(u32 index, DeclarationKind kind, u32 mask) {
  declarations_.inputs.declare(index, kind, 0, mask);
}

void TokenProgram::declareOutput(u32 index, DeclarationKind kind, u32 semantic, u32 mask) {
  // The facts are only ever turned on here, so declaring the register again with another kind does
  // not take one back.
  TokenDeclarations::Facts& facts = declarations_.facts;
  facts.writesClipOrCullDistance |= kind == DeclarationKind::CLIP_DISTANCE || kind == DeclarationKind::CULL_DISTANCE;
  facts.writesRenderTargetIndex |= kind == DeclarationKind::RENDER_TARGET_INDEX;
  declarations_.outputs.declare(index, kind, semantic, mask);
}

void TokenProgram::markTempsUsed(u32 count) {
  // The bound spares a large count from looping over indices that the set would ignore. A count of
  // 3 marks 0, 1 and 2; a count of 0 marks none.
  for (u32 index = 0; index < std::min(count, TEMP_CAPACITY); ++index) markTempUsed(index);
}

void TokenProgram::declareResource(u32 index, ResourceDimension dimension, u32 returnType) {
  declarations_.resources.markUsed(index, {dimension, static_cast<u8>(returnType)});
}

// The function's own index decides its slot, not the order of the calls. The main function gets no
// label entry, so findFunction() does not find it through one.
Status TokenProgram::addFunction(RefPtr<ProgramFunction> function) {
  if (!function) return STATUS_INVALID;
  const u32 index = function->getIndex();
  const bool labelled = !function->isMain();
  if (labelled && !functionIndexOfLabel_.insert(function->getLabel(), index)) return STATUS_OUT_OF_MEMORY;
  if (functions_.setAt(index, function)) return STATUS_OK;
  // Takes the label back, so that it does not lead to a slot that was never filled.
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

// The facts and flowDepth_ are not reset here, so a second call adds to what the first one found.
// A decoding failure ends the scan and keeps the facts gathered up to that point.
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
  // The depth is that left by the earlier instructions. After one opener it is 1 and an emission
  // sets the flag; after the matching closer it is 0 again and an emission does not.
  emitsInsideFlow_ |= isEmission(instruction.opcode) && flowDepth_ != 0;
  if (isFlowControl(instruction.opcode)) scanFlow(instruction.opcode);
  if (isSample(instruction.opcode)) scanSample(instruction);
  for (const TokenOperand& source : instruction.usedSources()) scanAddressing(source);
  for (const TokenOperand& destination : instruction.usedDestinations()) scanAddressing(destination);
}

void TokenProgram::scanFlow(TokenOpcode opcode) {
  hasFlowControl_ |= opcode != TokenOpcode::RETURN;
  // An opcode that passes both tests, closing one block and opening the next, leaves the depth as
  // it was.
  if (opensBlock(opcode)) ++flowDepth_;
  if (closesBlock(opcode)) --flowDepth_;
}

void TokenProgram::scanSample(const TokenInstruction& instruction) {
  const u32 slot = instruction.sources[TokenInstruction::SAMPLER_SOURCE].index;
  // The masks have 16 bits, one for each slot, so a higher slot has no place in them. Slot 3 gives
  // the bit 0x8.
  if (slot >= SAMPLER_CAPACITY) return;
  const auto bit = static_cast<u16>(1u << slot);
  const ResourceDimension dimension =
      declarations_.resources.getType(instruction.sources[TokenInstruction::RESOURCE_SOURCE].index);
  // Relies on the order of the enumerators: a dimension before TEXTURE_1D sets neither cube nor
  // nonCube. A slot that samples both sorts ends up with its bit in both masks.
  if (dimension >= ResourceDimension::TEXTURE_1D) {
    (dimension == ResourceDimension::CUBE ? samplerUse_.cube : samplerUse_.nonCube) |= bit;
  }
  (isDepthCompareSample(instruction.opcode) ? samplerUse_.depthCompare : samplerUse_.plain) |= bit;
}

void TokenProgram::scanAddressing(const TokenOperand& operand) {
  usesDynamicTempIndex_ |= operand.file == FILE_TEMP && (operand.address || operand.vertexAddress);
  // The register that supplies an address can itself be an array element, so the operand alone
  // does not settle this.
  usesTempArrays_ |= operand.isArrayElement() || (operand.address && operand.address->isArrayElement()) ||
                     (operand.vertexAddress && operand.vertexAddress->isArrayElement());
}

void TokenProgram::finish() {
  std::apply(
      [](auto&... members) {
        const auto trim = [](auto& member) {
          // Facts and the two extra values have no trim() and are passed over at compile time.
          if constexpr (requires { member.trim(); }) member.trim();
        };
        (trim(members), ...);
      },
      membersOf(declarations_));
  finished_ = true;
}

// The counts are extents, not numbers of used entries: with resources 0 and 5 in use resourceCount
// is 6, which leaves room for the unused indices between them.
BindingTableLayout programBindings(const TokenProgram& program, u32 base) {
  return {.base = base,
          .resourceCount = program.getResourceSet().getExtent(),
          .constantBufferCount = program.getConstantBufferSet().getExtent()};
}

}  // namespace norl3d
