/*
 * Generates geometry programs that copy a primitive vertex by vertex. The key and the bound
 * programs decide between passing through and converting, which gives a plan: the primitive to
 * read, the vertex that supplies flat attributes and whether to end the primitive. Inputs and
 * outputs are then declared under the same numbers, the copies are written from those
 * declarations, and the platform's token passes run last. The test for flat attributes also serves
 * kernels that need them as a bit mask.
 */
#include "norl3d/kernels/stage/generated_geometry.h"

#include <optional>

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/compiler/translators/geometry/geometry_translator.h"
#include "norl3d/tokens/token_builder.h"

namespace norl3d {
namespace {

// How the program copies one primitive.
struct CopyPlan {
  InputPrimitive primitive;
  std::optional<u32> provokingVertex;  // none: flat attributes are left to the later units
  bool endsPrimitive = false;
};

// The new primitive has another provoking vertex, so every vertex gets the flat attributes of the old one.
std::optional<CopyPlan> planConversion(Topology input) {
  switch (input) {
    case Topology::LINE_LOOP: return {{InputPrimitive::LINE, 1}};
    case Topology::QUAD_LIST: return {{InputPrimitive::QUAD, 3}};
    case Topology::QUAD_STRIP: return {{InputPrimitive::QUAD, 2}};
    default: return std::nullopt;
  }
}

// The comparisons rely on the order of Topology's enumerators, and the first match wins. A new
// enumerator in the middle can fall into the wrong range.
std::optional<CopyPlan> planPassThrough(Topology output) {
  using enum Topology;
  const auto plan = [](InputPrimitive primitive) { return CopyPlan{.primitive = primitive, .endsPrimitive = true}; };
  if (output <= POINT_LIST_BACK_FACING) return plan(InputPrimitive::POINT);
  if (output <= LINE_STRIP_ADJACENCY) return plan(InputPrimitive::LINE);
  if ((output >= TRIANGLE_LIST && output <= TRIANGLE_FAN_NO_STIPPLE) || output == POLYGON) {
    return plan(InputPrimitive::TRIANGLE);
  }
  if (output == RECTANGLE_LIST) return plan(InputPrimitive::POLYGON);
  return std::nullopt;
}

// Input and output share the number, which lets writeCopies use one index for both sides of a
// move.
void declareAttribute(GeometryTokenProgram& program, u32 index, DeclarationKind kind, ChannelMask channels) {
  program.declareInputComponents(index, kind, channels);
  program.declareOutput(index, kind, index, channels);
}

void declareVertexOutputs(GeometryTokenProgram& program, const OutputUsageSet& outputs) {
  for (const u32 index : outputs) {
    const Declaration output = outputs[index];
    // The channels of one register may differ in kind, so each is declared by itself.
    for (u32 c = 0; c < CHANNEL_COUNT; ++c)
      declareAttribute(program, index, output.kinds[c], output.mask & channelBit(c));
  }
}

// Without a vertex program the vertex elements themselves are the attributes. With bits 0 and 2
// enabled and lastElement 2, attributes 0 and 2 are declared; the second bound keeps the index
// inside elementKinds.
void declareVertexElements(GeometryTokenProgram& program, const GsKernelKey& key) {
  for (u32 index = 0; index <= key.lastElement && index < key.elementKinds.size(); ++index) {
    if (key.enabledElements >> index & 1) declareAttribute(program, index, key.elementKinds[index], MASK_XYZW);
  }
}

// An explicit mode on the fragment input decides alone. Only SHADE_MODE leaves the choice to the
// key, separately for colors and texture coordinates.
bool usesProvokingVertex(const FragmentTokenProgram* fragment, const GsKernelKey& key, u32 attribute) {
  using enum DeclarationKind;
  if (!fragment) return false;
  const Declaration input = fragment->getInputSet()[attribute];
  if (input.mode != InterpolationMode::SHADE_MODE) return input.mode == InterpolationMode::FLAT;
  return (key.colorShadeMode == InterpolationMode::FLAT && (input.has(COLOR) || input.has(SECONDARY_COLOR))) ||
         (key.texCoordShadeMode == InterpolationMode::FLAT && input.has(TEXCOORD));
}

Status writeCopies(GeometryTokenProgram& program, const CopyPlan& plan, const FragmentTokenProgram* fragment,
                   const GsKernelKey& key) {
  // The outputs must be declared and the vertex count set before this is called, as both loops run
  // over them.
  const OutputUsageSet& attributes = program.getOutputSet();
  TokenBuilder b(program);
  for (u32 vertex = 0; vertex < program.getMaxOutputVertices(); ++vertex) {
    for (const u32 index : attributes) {
      // For a line loop, vertex 0 takes a flat attribute from vertex 1 and its other attributes
      // from itself. A plan without a provoking vertex falls back to the vertex being copied.
      const u32 from = usesProvokingVertex(fragment, key, index) ? plan.provokingVertex.value_or(vertex) : vertex;
      b.emit(TokenOpcode::MOVE, tok::output(index).masked(attributes[index].mask), tok::input(index).ofVertex(from));
    }
    b.emit(TokenOpcode::EMIT_VERTEX);
  }
  if (plan.endsPrimitive) b.emit(TokenOpcode::END_PRIMITIVE);
  return b.end();
}

}  // namespace

u64 flatAttributes(const FragmentTokenProgram* fragment, const GsKernelKey& key, const OutputUsageSet& attributes) {
  u64 flat = 0;
  for (const u32 index : attributes) {
    // The limit bounds the shift; attributes from there on are left out. Flat attributes 1 and 3
    // give the mask 10.
    if (index < FLAT_INPUT_LIMIT && usesProvokingVertex(fragment, key, index)) flat |= u64{1} << index;
  }
  return flat;
}

Status generateGeometryProgram(PlatformId platform, const GeometryPrograms& programs, const GsKernelKey& key,
                               RefPtr<GeometryTokenProgram>& out) {
  const bool passesThrough = programs.streamOutput || key.forcesPassThrough;
  // Passing through needs a vertex program to name the attributes, and a conversion needs
  // topologies that differ.
  if (passesThrough ? !programs.vertex : key.inputTopology == key.outputTopology) return STATUS_INVALID;
  const std::optional<CopyPlan> plan =
      passesThrough ? planPassThrough(key.outputTopology) : planConversion(key.inputTopology);
  if (!plan) return STATUS_INVALID;

  // From here on a failure can leave an unfinished program in `out`, so callers must go by the
  // status.
  RETURN_IF_FAILED(createGeometryTokenProgram(PROFILE_STANDARD, out));
  out->setInternal(true);
  out->setInputPrimitive(plan->primitive);
  out->setOutputTopology(key.outputTopology);
  out->setMaxOutputVertices(inputVertexCount(plan->primitive));
  programs.vertex ? declareVertexOutputs(*out, programs.vertex->getOutputSet()) : declareVertexElements(*out, key);
  RETURN_IF_FAILED(writeCopies(*out, *plan, programs.fragment, key));

  RefPtr<TokenPassSet> passes;
  RETURN_IF_FAILED(createTokenPassSet(platform, passes));
  return passes->run(*out);
}

}  // namespace norl3d
