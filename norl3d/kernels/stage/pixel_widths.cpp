/*
 * Decides at which widths a pixel program is compiled, and joins the results into one kernel.
 * findAllowedWidths rules widths out by the instructions, compilePixelWidths calls back to compile
 * those left and drops what needs too many registers or too much scratch, and one of the two
 * assemble functions lays out the survivors. A width that was dropped is an empty PixelCode, which
 * the later steps pass over.
 */
#include "norl3d/kernels/stage/pixel_widths.h"

#include <algorithm>

#include "norl3d/compiler/il/pixel_layout.h"
#include "norl3d/compiler/native/assembler.h"
#include "norl3d/mlib/arithmetic.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum TokenOpcode;

// These work on a value one register at a time. Sixteen-wide code keeps them out of flow, where some pixels may
// have branched off: such a kernel is built eight wide.
bool runsInGroupsOfEight(const TokenInstruction& token, const SamplerKey& samplers) {
  // Plain samples count only when their sampler can kill pixels; the instructions in the list
  // below count with any sampler.
  if (isOneOf(token.opcode, SAMPLE, SAMPLE_PROJ)) {
    return samplers.isKillPixelSampler(token.sources[TokenInstruction::SAMPLER_SOURCE].index);
  }
  return isOneOf(token.opcode, ARC_COS, ARC_SIN, ARC_TAN, SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL0, SAMPLE_COMPARE_BIAS,
                 SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_LEVEL);
}

bool branchesOnCubeFace(const TokenInstruction& token, const FragmentTokenProgram& program) {
  const u32 resource = token.sources[TokenInstruction::RESOURCE_SOURCE].index;
  // The opcode is tested first because the operand names a resource only if the instruction is a
  // sample; getType isn't asked about any other.
  return token.opcode == SAMPLE_GRADIENT && program.getResourceSet().getType(resource) == ResourceDimension::CUBE;
}

// Leaves simd32 empty, with STATUS_OK, when 32 pixels don't pay. The sixteen-wide result must be
// there already, because it gives the estimate.
Status compileSimd32(u32 share, const CompilePixelWidth& compile, PixelCodes& codes) {
  const CompiledCode& half = codes.simd16.compiled;
  // Two halves need about twice the registers, so a hopeless compile is saved: with a share of
  // 100, sixteen-wide code of 51 registers already rules it out.
  if (!half.fits || half.scratchRows != 0 || SIMD32.halves * half.registerCount > share) return STATUS_OK;
  RETURN_IF_FAILED(compile(SIMD32, Spilling::FORBIDDEN, codes.simd32));
  // The estimate can be too low, so the real count is checked again. Clearing the whole PixelCode
  // also empties its buffer, whose instructions the prologue counts without asking whether the
  // code exists.
  if (codes.simd32.compiled.registerCount > share || codes.simd32.compiled.scratchRows != 0) codes.simd32 = {};
  return STATUS_OK;
}

Status appendCode(const PixelCode& code, u32 alignment, KernelBuffer& kernel, PixelWidthFacts& facts) {
  if (!code.exists()) return STATUS_OK;
  facts.enabled = true;
  // Must be read before the append, while the buffer's end is still the place where this code will
  // start.
  facts.codeOffset = kernel.byteSize();
  facts.grfStart = code.grfStart;
  facts.grfCount = code.compiled.registerCount;
  RETURN_IF_FAILED(kernel.appendBytes(code.buffer.bytes().data(), code.buffer.byteSize()));
  // The zeros go behind the code, for the sake of the next width. With an alignment of 64, 80
  // bytes of code are followed by 48 zeros.
  return kernel.appendZeros(paddingTo(code.buffer.byteSize(), alignment));
}

Status emitDispatchPrologue(const KernelTarget& target, const PixelCodes& codes, KernelBuffer& kernel) {
  NativeCodeBuilder code(target.features, target.platform, false, &kernel, target.limits);
  const Assembler a(code, {.size = 1});
  const auto enter = [&](const PixelCode& width, u32 instructionsAhead) {
    if (width.exists()) {
      a.jmpiOver(static_cast<i32>(instructionsAhead)).verbatim().noMask();
    } else {
      // Holds the slot of a missing width, so that the sixteen-wide code still starts at the third
      // instruction.
      a.nop().verbatim().destination(isa::nullReg().ud()).source(0, isa::immUD(0));
    }
  };
  const u32 length16 = codes.simd16.buffer.instructionCount();
  // The distances rely on the order 16, 32, 8 behind the prologue. With 40 and 70 instructions for
  // 16 and 32, the first jump skips 1 + 40 + 70 = 111 and lands on instruction 112, counted from
  // 0; the second skips 40 and lands on 42.
  enter(codes.simd8, 1 + length16 + codes.simd32.buffer.instructionCount());
  enter(codes.simd32, length16);
  return a.status();
}

}  // namespace

Status findAllowedWidths(const FragmentTokenProgram& program, const SamplerKey& samplers, AllowedWidths& out) {
  // Inputs that eight-wide code indexes in their registers would have to go through scratch memory.
  const InputUsageSet& inputs = program.getInputSet();
  out = {.simd16 = !inputs.hasRangeFlag() || inputs.getRangeHigh() >= PixelCompileLayout::LOOKUP_TABLE_INPUTS};

  const TokenStream& stream = program.getMainFunction()->getTokenStream();
  TokenInstruction token;
  u32 depth = 0;
  for (u32 index = 0; index < stream.getInstructionCount() && out.simd16; ++index) {
    RETURN_IF_FAILED(stream.decodeAt(index, token));
    depth += opensBlock(token.opcode) - closesBlock(token.opcode);
    // A call rules out wide code at once, so looking through the main function is enough: the
    // bodies of other functions matter only if something is called.
    if (token.opcode == CALL || (depth != 0 && runsInGroupsOfEight(token, samplers))) out.simd16 = false;
    if (branchesOnCubeFace(token, program)) out.simd32 = false;
  }
  // Code for 32 pixels is never built without that for 16, whose register count it is judged by.
  out.simd32 = out.simd32 && out.simd16;
  return STATUS_OK;
}

u32 PixelCodes::scratchRows() const {
  // The largest need of the widths, as the kernel has one amount of scratch for all of them.
  return std::max({simd8.compiled.scratchRows, simd16.compiled.scratchRows, simd32.compiled.scratchRows});
}

Status compilePixelWidths(AllowedWidths allowed, const PixelThreadShare& share, const PixelCompileSettings& settings,
                          const CompilePixelWidth& compile, PixelCodes& out) {
  if (allowed.simd16) RETURN_IF_FAILED(compile(SIMD16, Spilling::FORBIDDEN, out.simd16));
  // Forbidden spilling doesn't keep arrays out of scratch, hence this check. Clearing the code
  // also stops the 32 pixel compile, which asks whether this one fits.
  if (out.simd16.compiled.scratchRows > share.scratchRows) out.simd16 = {};
  if (allowed.simd32) RETURN_IF_FAILED(compileSimd32(share.simd32Registers, compile, out));
  if (out.simd16.exists() && !settings.alwaysBuildsSimd8) return STATUS_OK;
  // The fallback, and thus the one width that may spill.
  return compile(SIMD8, Spilling::ALLOWED, out.simd8);
}

Status assembleBehindDispatchPrologue(const KernelTarget& target, const PixelCodes& codes, KernelBuffer& kernel,
                                      PixelFacts& facts) {
  if (codes.simd32.exists() && !codes.simd16.exists()) return STATUS_INVALID;
  // A lone width is entered at its first instruction and gets no prologue.
  if (codes.simd16.exists() && (codes.simd8.exists() || codes.simd32.exists())) {
    RETURN_IF_FAILED(emitDispatchPrologue(target, codes, kernel));
  }
  RETURN_IF_FAILED(appendCode(codes.simd16, 0, kernel, facts.simd16));
  RETURN_IF_FAILED(appendCode(codes.simd32, 0, kernel, facts.simd32));
  return appendCode(codes.simd8, 0, kernel, facts.simd8);
}

Status assembleAligned(const KernelTarget& target, const PixelCodes& codes, KernelBuffer& kernel, PixelFacts& facts) {
  const u32 alignment = target.limits.kernelStartAlignment;
  RETURN_IF_FAILED(appendCode(codes.simd8, alignment, kernel, facts.simd8));
  RETURN_IF_FAILED(appendCode(codes.simd16, alignment, kernel, facts.simd16));
  return appendCode(codes.simd32, alignment, kernel, facts.simd32);
}

}  // namespace norl3d
