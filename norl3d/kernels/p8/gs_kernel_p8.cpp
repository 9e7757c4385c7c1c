/*
 * Compiles a geometry program into platform 8's kernel. build() checks the target and the program,
 * works out the bindings, numbers registers in a GeometryCompileLayout, and then gives that layout
 * to the translator, whose output the StageCompiler turns into code. The two layout steps also
 * write to facts_ what they decide about the payload and the output entry.
 */
#include "norl3d/kernels/p8/gs_kernel_p8.h"

#include "norl3d/compiler/translators/geometry/geometry_translator.h"
#include "norl3d/kernels/p8/payload_p8.h"
#include "norl3d/kernels/stage/geometry_setup.h"
#include "norl3d/kernels/stage/payload_numbering.h"

namespace norl3d {
namespace {

// Two, since the numbers count halves: whatever must start on a whole register of the chip is
// taken in multiples of it.
constexpr u32 PAIR = unitsPerRegister(GEOMETRY_WIDTH);

}  // namespace

// A null geometry program is turned down by build(), not here.
Status createGsKernelP8(const KernelTarget& target, const GeometryPrograms& programs, RefPtr<KernelP8Base>& out) {
  return createObject<GsKernelP8>(out, target, programs);
}

Status GsKernelP8::build() {
  if (target().platform != PlatformId::P8 || !program_ || !program_->getMainFunction()) return STATUS_INVALID;
  if (inputVertexCount(program_->getInputPrimitive()) == 0) return STATUS_INVALID;
  geometryFacts_ = {.discardsAdjacency = couldHaveNeighbours(program_->getInputPrimitive()), .reordersVertices = true};
  facts_.bindings = geometryBindings(target().features, *program_, streamOutput_, facts_.bindings.base);
  facts_.bindingTableEntryCount = facts_.bindings.geometryEntryCount(false);

  GeometryCompileLayout layout(geometryLayoutCountsOf(*program_));
  // The payload comes first because its place is fixed when a thread starts; the other registers
  // are numbered behind it.
  layoutPayload(layout);
  layout.numberGeometryRegisters();
  numberProgramRegisters(layout, *program_);
  layoutVertexOutput(layout);

  std::unique_ptr<GeometryTranslator> translator;
  RETURN_IF_FAILED(createGeometryTranslator(target().features, target().platform, layout, *program_,
                                            {.streamOutput = streamOutput_}, translator));
  StageCompiler compiler(target(), program_, facts_.bindings, settings_);
  CompiledCode compiled;
  RETURN_IF_FAILED(compiler.compile(KernelKind::GS, *translator, Spilling::ALLOWED, getKernelBuffer(), compiled));
  recordCompile(compiled, target(), facts_);
  return compiler.finishInOrder(getKernelBuffer());
}

// The limits of the stream-output buffers are pushed before the constants. Each vertex starts a register of the chip.
void GsKernelP8::layoutPayload(GeometryCompileLayout& layout) {
  layout.headerRegister = layout.takePayloadRegister(PAIR);
  // In registers of the chip: the header took two units, so this is 1. It must be read before more
  // payload is taken.
  facts_.dispatchGrfStart = layout.payloadRegisterCount / PAIR;
  if (streamOutput_) {
    layout.streamOutLimitRegister = layout.takePayloadRegister(PAIR);
    facts_.pushRegisterFlags = KernelFactsP8::PUSH_STREAM_OUTPUT;
    facts_.pushRegisterCount = 1;
  }
  takeConstantPairs(layout, *program_, facts_, PAIR);

  facts_.urbReadLength = pairsOf(program_->getInputSet().getUsedCount());
  // With a urbReadLength of 2, each vertex takes 4 units, so the three of a triangle take 12.
  for (u32 vertex = 0; vertex < inputVertexCount(program_->getInputPrimitive()); ++vertex) {
    placeVertexInputs(layout, *program_, vertex, layout.takePayloadRegister(PAIR * facts_.urbReadLength));
  }
  takeReturnSlots(layout, *program_, target().limits, PAIR);
}

// A vertex has the same rows in scratch memory, where it waits for its replay, as in the URB.
void GsKernelP8::layoutVertexOutput(GeometryCompileLayout& layout) {
  const u32 headerRows = vertexHeaderRowsP8(*program_);
  const u32 rows = headerRows + program_->getOutputSet().getUsedCount();
  layout.clipDistanceRegisters = layout.nextBlock(headerRows - BASIC_HEADER_ROWS);
  // With 2 header rows, 4 used outputs and at most 10 vertices, this is 6 * 10 = 60 rows.
  layout.extraScratchRows = rows * program_->getMaxOutputVertices();
  facts_.urbEntrySize = pairsOf(rows);
}

}  // namespace norl3d
