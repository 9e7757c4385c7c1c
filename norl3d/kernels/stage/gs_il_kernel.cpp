/*
 * Compiles a geometry kernel from the bound program or from a generated one. The unit flags come
 * first because the payload layout and the translator's options depend on them; the payload must
 * then be complete before other registers are numbered. Layout steps also record in the kernel's
 * facts what the unit is to read and write. One key can lead to two kinds of kernel besides the
 * plain one: one that writes its payload out as a point, and one that counts primitives and has
 * its input behind a longer header.
 */
#include "norl3d/kernels/stage/gs_il_kernel.h"

#include "norl3d/compiler/translators/geometry/geometry_translator.h"
#include "norl3d/kernels/stage/generated_geometry.h"
#include "norl3d/kernels/stage/geometry_setup.h"
#include "norl3d/kernels/stage/payload_numbering.h"

namespace norl3d {
namespace {

// Converts between IL registers, which the layout counts, and registers of the chip, which the
// unit's facts count.
constexpr u32 PAIR = unitsPerRegister(GEOMETRY_WIDTH);

constexpr bool hasLineAdjacency(Topology topology) {
  return topology == Topology::LINE_LIST_ADJACENCY || topology == Topology::LINE_STRIP_ADJACENCY;
}

constexpr bool hasTriangleAdjacency(Topology topology) {
  return topology == Topology::TRIANGLE_LIST_ADJACENCY || topology == Topology::TRIANGLE_STRIP_ADJACENCY;
}

// For each vertex of the payload, whether it is one of the program's and not a neighbour that some chips leave in.
std::vector<bool> deliveredVertices(const FeatureWords& features, InputPrimitive primitive, Topology topology) {
  if (features.has(Feature::GS_KEEPS_ADJACENCY)) {
    // A program for plain lines owns the middle two of four vertices; one for plain triangles owns
    // every other of six.
    if (primitive == InputPrimitive::LINE && hasLineAdjacency(topology)) return {false, true, true, false};
    if (primitive == InputPrimitive::TRIANGLE && hasTriangleAdjacency(topology)) {
      return {true, false, true, false, true, false};
    }
  }
  return std::vector<bool>(inputVertexCount(primitive), true);
}

}  // namespace

Status GsIlKernel::build() {
  if (programs_.geometry) return compile(*programs_.geometry);
  RefPtr<GeometryTokenProgram> generated;
  RETURN_IF_FAILED(generateGeometryProgram(target().platform, programs_, key_, generated));
  // The generated program lives only in this function, so it must be compiled before returning.
  return compile(*generated);
}

Status GsIlKernel::compile(const GeometryTokenProgram& program) {
  if (inputVertexCount(program.getInputPrimitive()) == 0 || !program.getMainFunction()) return STATUS_INVALID;
  // Must precede layoutPayload and options(), which both read readsStreamOutIndices.
  computeUnitFlags(program.getInputPrimitive());
  facts_.bindings = geometryBindings(target().features, program, programs_.streamOutput, facts_.bindings.base);
  facts_.bindingTableEntryCount = facts_.bindings.geometryEntryCount(key_.primitiveIdInMemory);

  GeometryCompileLayout layout(geometryLayoutCountsOf(program));
  layoutPayload(layout, program);
  layout.numberGeometryRegisters();
  numberProgramRegisters(layout, program);
  if (isPlatform7()) {
    // Platform 7 gets no limits among its constants, so this register lies outside the payload and
    // is numbered after everything else.
    layout.streamOutLimitRegister = layout.nextRegister();
    // Room for each vertex that the program may emit, header included: 5 outputs and 4 vertices
    // take 4 times BASIC_HEADER_ROWS + 5 rows.
    layout.extraScratchRows =
        (BASIC_HEADER_ROWS + program.getOutputSet().getUsedCount()) * program.getMaxOutputVertices();
  }

  std::unique_ptr<GeometryTranslator> translator;
  RETURN_IF_FAILED(
      createGeometryTranslator(target().features, target().platform, layout, program, options(), translator));
  StageCompiler compiler(target(), &program, facts_.bindings, settings_);
  CompiledCode compiled;
  RETURN_IF_FAILED(compiler.compile(KernelKind::GS, *translator, Spilling::ALLOWED, getKernelBuffer(), compiled));
  recordCompile(compiled, target(), facts_);
  return compiler.finish(KernelKind::GS, getKernelBuffer());
}

GeometryOptions GsIlKernel::options() const {
  return {.streamOutput = programs_.streamOutput,
          .urbOutputEnabled = key_.urbOutputEnabled,
          .copiesInputHeaders = !programs_.geometry,
          .primitiveIdInMemory = key_.primitiveIdInMemory,
          .primitiveIdInHeader = key_.primitiveIdInHeader,
          .indicesFromPayload = geometryFacts_.readsStreamOutIndices,
          .passThrough = passesThrough(),
          .countPrimitives = countPrimitives_,
          .flatStripInputs = flatStripInputs()};
}

// The kernel's own program copies each vertex as it comes, so a strip's triangle would take its flat attributes from
// whichever vertex comes last.
u64 GsIlKernel::flatStripInputs() const {
  // Zero where nothing needs mending: a bound program chooses its own vertices, and other
  // topologies are not strips.
  if (programs_.geometry || !programs_.vertex || key_.inputTopology != Topology::TRIANGLE_STRIP) return 0;
  return flatAttributes(programs_.fragment, key_, programs_.vertex->getOutputSet());
}

void GsIlKernel::computeUnitFlags(InputPrimitive primitive) {
  const FeatureWords& features = target().features;
  // Where the chip keeps the neighbours instead, layoutVertices steps over them.
  geometryFacts_.discardsAdjacency = couldHaveNeighbours(primitive) && !features.has(Feature::GS_KEEPS_ADJACENCY);
  geometryFacts_.reordersVertices = true;
  if (!programs_.streamOutput || target().platform == PlatformId::P3) return;
  // This matters only when lines with adjacency reach a program for plain primitives. A program
  // that declares the adjacency itself can still take the indices from the payload.
  const bool indicesAreWrong = features.has(Feature::NO_STRIP_INDICES_IN_PAYLOAD) &&
                               hasLineAdjacency(key_.inputTopology) && couldHaveNeighbours(primitive);
  geometryFacts_.readsStreamOutIndices = isPlatform7() || (!countPrimitives_ && !indicesAreWrong);
}

void GsIlKernel::layoutPayload(GeometryCompileLayout& layout, const GeometryTokenProgram& program) {
  constexpr u32 COUNTING_HEADER_PAIRS = 3;
  layout.headerRegister = layout.takePayloadRegister(PAIR * (countPrimitives_ ? COUNTING_HEADER_PAIRS : 1));
  if (geometryFacts_.readsStreamOutIndices) layout.streamOutStartRegister = layout.takePayloadRegister(PAIR);
  // Taken before constants and vertices, since it tells the unit where they begin. A counting
  // kernel has 3 here, as its second header and indices arrive with the URB data.
  facts_.dispatchGrfStart = layout.payloadRegisterCount / PAIR;
  // Behind the three header pairs the order is header, indices, constants, vertices, the same as
  // in a pass-through payload that has indices. Changing the order for one kernel means changing
  // it for the other.
  if (countPrimitives_) {
    layout.alternativeHeaderRegister = layout.takePayloadRegister(PAIR);
    layout.streamOutStartRegister = layout.takePayloadRegister(PAIR);
  }
  layoutConstants(layout, program);
  layoutVertices(layout, program);

  // The vertex kernels before platform 7 write their header whatever follows them, so the unit passes over it.
  if (programs_.geometry && !isPlatform7()) facts_.urbReadOffset = BASIC_HEADER_ROWS / PAIR;
  // Measured before the return stack is taken, so the sizes below cover only what is delivered to
  // the kernel.
  const u32 payloadPairs = layout.payloadRegisterCount / PAIR;
  if (passesThrough()) {
    facts_.urbEntrySize = BASIC_HEADER_ROWS / PAIR + payloadPairs;
    return;
  }
  if (countPrimitives_) {
    // The constants of a counting kernel are part of its URB data, so none are pushed. The read
    // length covers all registers after the header; with 9 pairs of payload it is 6.
    facts_.constantGroupStart = facts_.constantGroupCount = 0;
    facts_.urbReadOffset = 1;
    facts_.urbReadLength = payloadPairs - COUNTING_HEADER_PAIRS;
    facts_.urbEntrySize = 2;
  } else {
    // One output vertex, rounded up to whole pairs: 7 rows take 4.
    facts_.urbEntrySize =
        (BASIC_HEADER_ROWS + key_.primitiveIdInHeader + program.getOutputSet().getUsedCount() + 1) / PAIR;
  }
  takeReturnStack(layout, program, target().limits, PAIR);
}

// Group 0 has the limits of the stream-output buffers; platform 7 gets those with the indices.
void GsIlKernel::layoutConstants(GeometryCompileLayout& layout, const GeometryTokenProgram& program) {
  // With limits in group 0 the run has to start there, so leading unused pairs cannot be skipped.
  // If constants 4 to 6 are used, the groups are 0 to 4 with limits, but only 3 and 4 without.
  const bool pushesLimits = programs_.streamOutput && !isPlatform7();
  if (pushesLimits) {
    layout.streamOutLimitRegister = layout.takePayloadRegister(PAIR);
    facts_.constantGroupCount = 1;
  } else {
    // The program's constants begin at group 1 either way. takeConstantGroups sets this back to 0
    // if there are none.
    facts_.constantGroupStart = 1;
  }
  takeConstantGroups(layout, program, facts_, !pushesLimits, PAIR);
}

// Each vertex starts a register of the chip. It has a header only where the program is the kernel's own.
void GsIlKernel::layoutVertices(GeometryCompileLayout& layout, const GeometryTokenProgram& program) {
  const InputUsageSet& inputs = program.getInputSet();
  const u32 headerRows = programs_.geometry ? 0 : BASIC_HEADER_ROWS;
  const bool hasId = program.usesPrimitiveId() || key_.primitiveIdInHeader;
  // Length of a single vertex, rounded up. A vertex of 5 rows takes 3 pairs, and its sixth row
  // stays unused.
  facts_.urbReadLength = (headerRows + hasId + inputs.getUsedCount() + 1) / PAIR;

  u32 slot = 0;
  for (const bool isOwn : deliveredVertices(target().features, program.getInputPrimitive(), key_.inputTopology)) {
    // Neighbours take their registers too, or the vertices after them would be looked for in the
    // wrong place. Only own vertices advance `slot`: vertices 0, 2 and 4 of the payload become 0,
    // 1 and 2.
    u32 reg = layout.takePayloadRegister(PAIR * facts_.urbReadLength);
    if (!isOwn) continue;
    if (headerRows != 0) layout.vertexHeaderRegisters.set(slot, reg);
    // The rows of a vertex come in the order header, primitive id, inputs, and `reg` moves on only
    // past those present.
    reg += headerRows;
    if (hasId) layout.vertexPrimitiveIdRegisters.set(slot, reg++);
    placeVertexInputs(layout, program, slot++, reg);
  }
}

}  // namespace norl3d
