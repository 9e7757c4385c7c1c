/*
 * Gives every value of a pixel thread its register, in two passes over one shared layout.
 * takePixelPayload goes first and follows the order in which the thread receives its data: header,
 * halves, pushed constants, setup planes, return stack. The running payload count is read between
 * those steps to fill in the facts, so moving a step changes what the unit is told.
 * numberPixelRegisters then numbers the frame values, inputs, temporaries, outputs and flags, and
 * ends with what the program indexes.
 */
#include "norl3d/kernels/stage/pixel_payload.h"

#include <algorithm>

#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/mlib/arithmetic.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using Layout = PixelCompileLayout;

// The depths take two registers even for eight pixels.
void takeFixedRegisters(Layout& layout, const PsKernelKey& key, bool usesSourceDepth) {
  layout.headerRegister = layout.takePayloadRegister();
  // The two halves of a 32 pixel thread follow each other whole: all registers of the first, then
  // all of the second.
  for (u32 half = 0; half < layout.halfCount; ++half) {
    layout.coordinateRegisters.set(half, layout.takePayloadRegister());
    if (usesSourceDepth || key.sourceDepthInPayload) {
      layout.sourceDepthRegisters.set(half, layout.takePayloadBlock(Layout::MAX_SPAN));
    }
    // One register holds both stencil and alpha, so either of the two needs it.
    if (key.antialiasInPayload || key.passesStencil)
      layout.stencilAlphaRegisters.set(half, layout.takePayloadRegister());
    if (key.passesDestinationDepth)
      layout.destinationDepthRegisters.set(half, layout.takePayloadBlock(Layout::MAX_SPAN));
  }
  // Rounding to two registers per half makes the later division by the halves exact and gives all
  // widths the same result. With coordinates and source depth, one half has 1 + 1 + 2 = 4
  // registers and starts the constants at 4; two halves have 1 + 2 * 3 = 7, padded to 8, and 8 / 2
  // is 4 again.
  layout.takePayloadRegister(paddingTo(layout.payloadRegisterCount, 2 * layout.halfCount));
}

// The driver's two groups lie ahead of the program's, and what is pushed is one run from the first that is needed.
void takePushedRegisters(Layout& layout, const FragmentTokenProgram& program, const PsKernelKey& key,
                         UnitFacts& facts) {
  facts.constantGroupStart = facts.constantGroupCount = 0;
  const auto takeGroup = [&](bool needed, u32& reg) {
    // Unneeded groups are skipped only before the first needed one. After that they take a
    // register anyway, as the run can have no gap: with a position input but neither fog nor alpha
    // test, the state group is still pushed. With neither group needed, the start is 2 and the
    // count 0.
    if (!needed && facts.constantGroupCount == 0) {
      ++facts.constantGroupStart;
      return;
    }
    reg = layout.takePayloadRegister();
    ++facts.constantGroupCount;
  };
  takeGroup(program.hasPositionInput(), layout.yFlipRegister);
  takeGroup(key.fog.enabled || key.testsAlphaInKernel(), layout.stateConstantRegister);
  // The flag tells whether the program's groups would begin the run, which is so only if both
  // driver groups were skipped.
  takeConstantGroups(layout, program, facts, facts.constantGroupCount == 0);
}

// The position, and the clip distances that the vertices have, get their planes whether or not an input reads them.
Layout::Planes planesOfInput(Layout& layout, const Declaration& input, const PsKernelKey& key) {
  // The position has a single plane register, which stands for both members of the pair.
  if (input.has(DeclarationKind::POSITION)) return {layout.positionPlaneRegister, layout.positionPlaneRegister};
  const ChannelMask distances = input.channelsOf(DeclarationKind::CLIP_DISTANCE);
  if (distances == 0 || key.clipSetCount == 0) return layout.takePlanes();
  // The highest clip distance channel of the input picks the set. With channels 0 and 2, the mask
  // is 5, its bit width 3, and semantics[2] is read. The mask can't be zero here, so the index
  // doesn't wrap.
  const u32 set = input.semantics[std::bit_width(distances) - 1u];
  return layout.clipPlanes[set < Layout::CLIP_PLANE_SETS ? set : 0];
}

// In the order of the setup kernel's records. The entry's first row, the planes of x and y, is not read.
void takePlaneRegisters(Layout& layout, const FragmentTokenProgram& program, const PsKernelKey& key, UnitFacts& facts) {
  // Has to come before the inputs are walked, since planesOfInput hands this register out, and the
  // clip planes likewise.
  layout.positionPlaneRegister = layout.takePayloadRegister();
  if (key.barycentricSetup != BarycentricSetup::NONE) layout.barycentricPlanes = layout.takePlanes();
  for (u32 set = 0; set < std::min<u32>(key.clipSetCount, Layout::CLIP_PLANE_SETS); ++set) {
    layout.clipPlanes.set(set, layout.takePlanes());
  }
  const InputUsageSet& inputs = program.getInputSet();
  for (u32 input = 0; input < Layout::MAX_INPUTS; ++input) {
    if (inputs.isUsed(input)) {
      layout.inputPlanes.set(input, planesOfInput(layout, inputs[input], key));
    } else if (key.fog.enabled && key.fog.inputIndex == input) {
      // Fog can need an input that the program itself never reads; the setup entry has planes for
      // it all the same, at its place in input order.
      layout.inputPlanes.set(input, layout.takePlanes());
    }
  }
  facts.urbReadOffset = 1;
  // Counts what was taken since the position's register, so it must be set before the return stack
  // takes more of the payload.
  facts.urbReadLength = layout.payloadRegisterCount - layout.positionPlaneRegister;
}

// Takes the registers for values that the kernel works out per pixel before or while it
// interpolates. Each block has one run of `span` registers per half, and the x and y pairs have
// twice that.
void numberFrameRegisters(Layout& layout) {
  if (layout.halfCount > 1) layout.secondHalfHeaderRegister = layout.nextRegister();
  for (RegisterBlock<2>* value : {&layout.deltaXRegisters, &layout.deltaYRegisters, &layout.wRegisters,
                                  &layout.reciprocalWRegisters, &layout.fogRegisters}) {
    *value = layout.nextBlock(layout.halfCount, layout.span);
  }
  for (RegisterBlock<2>* pairs :
       {&layout.deltaXYRegisters, &layout.linearCoordinateRegisters, &layout.perspectiveCoordinateRegisters}) {
    *pairs = layout.nextBlock(layout.halfCount, 2 * layout.span);
  }
}

// Only used indices get registers. The others keep their unset entry in the table, so a program
// with sparse indices costs no more than a dense one.
void numberValues(Layout& layout, const RegisterUsageSet& used, LayoutTable<Layout::ValueBlock>& registers) {
  for (const u32 index : used) registers.set(index, layout.nextValue());
}

// Inputs are indexed either in registers, through a lookup table, or in scratch memory, never
// both. Outputs with a range always get scratch rows.
void reserveIndexedRegisters(Layout& layout, const FragmentTokenProgram& program) {
  const InputUsageSet& inputs = program.getInputSet();
  const OutputUsageSet& outputs = program.getOutputSet();
  if (inputs.hasRangeFlag() && layout.indexesInputsInRegisters(inputs.getRangeHigh())) {
    layout.lookupTableRegisters = layout.nextBlock(Layout::LOOKUP_TABLE_REGISTERS, layout.halfCount, layout.span);
  } else if (inputs.hasRangeFlag()) {
    // Rows are kept from input 0 up to the highest of the range, not just for the range: a range
    // that ends at 5 reserves 6 values.
    layout.inputScratchRows = (inputs.getRangeHigh() + 1) * layout.scratchRowsPerValue();
  }
  if (outputs.hasRangeFlag()) {
    layout.outputScratchRows = std::max(outputs.getExtent(), outputs.getRangeCount()) * layout.scratchRowsPerValue();
  }
  reserveTempArrays(layout, program, layout.scratchRowsPerValue());
}

}  // namespace

void takePixelPayload(PixelCompileLayout& layout, const FragmentTokenProgram& program, const PsKernelKey& key,
                      bool usesSourceDepth, const KernelLimits& limits, UnitFacts& facts) {
  takeFixedRegisters(layout, key, usesSourceDepth);
  // The unit has one such number for all widths, and doubles it for 32 pixels.
  facts.dispatchGrfStart = layout.payloadRegisterCount / layout.halfCount;
  takePushedRegisters(layout, program, key, facts);
  takePlaneRegisters(layout, program, key, facts);
  takeReturnStack(layout, program, limits);
}

void numberPixelRegisters(PixelCompileLayout& layout, const FragmentTokenProgram& program) {
  numberFrameRegisters(layout);
  layout.numberStagingRegisters();
  numberValues(layout, program.getInputSet(), layout.inputRegisters);
  numberValues(layout, program.getTemporarySet(), layout.temporaryRegisters);
  numberValues(layout, program.getOutputSet(), layout.outputRegisters);
  layout.flagRegisters = layout.nextBlock(CHANNEL_COUNT, layout.halfCount);
  reserveIndexedRegisters(layout, program);
}

}  // namespace norl3d
