/*
 * Compiles a geometry token program, runs it on a geometry unit for one primitive, and checks the
 * outcome against the token interpreter. The constructor fills one of two kernel pointers by
 * platform, and the other methods branch on the platform 8 one. A run turns the scene's inputs
 * into URB vertices, pushes the constants and binds surfaces for each thread. The comparison feeds
 * the same inputs to the interpreter and reports differences as text.
 */
#include "testkit/shading/geometry_shader.h"

#include <sstream>

#include "norl3d/kernels/stage/gs_il_kernel.h"
#include "norl3d/tokens/stream_output_declaration.h"
#include "testkit/tokens/token_listing.h"

namespace testkit {

using namespace norl3d;

// The stream-output limits travel as the driver's constant, one buffer to a channel, with all four
// channels marked as defined.
GeometryUnit makeGeometryUnit(const GsKernel& kernel, const GeometryPrimitive::PerBuffer& limits,
                              const ShaderRegisters& constants) {
  return {kernel.target().platform, kernel.getKernelBuffer().bytes(),
          unitDispatchOf(kernel.facts(), {limits, MASK_XYZW}, constants), kernel.geometryFacts().readsStreamOutIndices};
}

GeometryUnit makeGeometryUnit(const GsKernelP8& kernel, const GeometryPrimitive::PerBuffer& limits,
                              const ShaderRegisters& constants) {
  return {PlatformId::P8, kernel.getKernelBuffer().bytes(),
          unitDispatchOf(kernel.facts(), {limits, MASK_XYZW}, constants)};
}

// The options are copied, but the stream-output declaration in them is only pointed to. It must
// outlive the shader, since each run reads it again.
GeometryShader::GeometryShader(const KernelTarget& target, GeometryTokenProgram& program, const Options& options)
    : program_(&program), options_(options) {
  finishProgram(target.platform, program);
  const GeometryPrograms programs{.geometry = &program, .streamOutput = options.streamOutput};
  const Status status =
      target.platform == PlatformId::P8
          ? createObject<GsKernelP8>(kernelP8_, target, programs, options.settings)
          : createObject<GsIlKernel>(kernel_, target, programs, options.key, options.countPrimitives, options.settings);
  if (status.failed()) throw KernelFault("the compile fails with status " + std::to_string(status.bits()));
}

const KernelFacts& GeometryShader::facts() const {
  if (kernelP8_) return kernelP8_->facts();
  return kernel_->facts();
}

// The vertex kernels of platforms 3, 4 and 6 write a header row before their outputs whatever stage follows them, and a
// geometry kernel passes over it; those of platforms 7 and 8 write none where a geometry program follows.
UrbVertex GeometryShader::inputVertex(const GeometryScene& scene, u32 number) const {
  UrbVertex vertex(program_->getInputSet().getUsedCount() + 2);
  const bool hasHeader = kernel_ && kernel_->target().platform != PlatformId::P7;
  const u32 row = hasHeader ? 1 : 0;
  // Slots are packed in the order of the input set, not placed by register number. With a
  // primitive id and inputs 0 and 3, the id is in slot 0, input 0 in slot 1 and input 3 in slot 2.
  u32 slot = 0;
  // On platform 8 the id takes no slot, as run passes it in the header instead.
  if (!kernelP8_ && (program_->usesPrimitiveId() || options_.key.primitiveIdInHeader)) {
    // A list of ids that is not empty must have one for every vertex.
    const u32 id = scene.primitiveIds.empty() ? scene.inputs.primitiveId : scene.primitiveIds[number];
    vertex.rows.setVector(row, slot++, ShaderValue::all(id));
  }
  for (const u32 input : program_->getInputSet()) {
    vertex.rows.setVector(row, slot++, scene.inputs.vertices[number].at(input));
  }
  return vertex;
}

GeometryResult GeometryShader::run(const GeometryScene& scene) const {
  // The scene is const, so the vertices are added to a copy, behind any that its primitive already
  // has.
  GeometryPrimitive primitive = scene.primitive;
  if (kernelP8_) primitive.idInHeader = scene.inputs.primitiveId;
  for (u32 number = 0; number < scene.inputs.vertices.size(); ++number) {
    primitive.vertices.push_back(inputVertex(scene, number));
  }

  const BindingTableLayout& bindings = facts().bindings;
  GeometryUnit unit = kernelP8_ ? makeGeometryUnit(*kernelP8_, primitive.streamOutLimits, scene.inputs.constants)
                                : makeGeometryUnit(*kernel_, primitive.streamOutLimits, scene.inputs.constants);
  unit.syncGrantsHandle = scene.syncGrantsHandle;
  return unit.run(primitive, [&](Executor& thread) {
    const auto bindCounters = [&](u32 index, u32 value) {
      thread.surfaces[index] = Memory(1);
      thread.surfaces[index].fill(0, value);
    };
    if (bindings.hasStatistics) bindCounters(bindings.statisticsIndex(), 0);
    // Binding indices count only the buffers in use, while the start values stay keyed by buffer.
    // With buffers 0 and 2 in use, buffer 2 takes stream-out index 1 but starts from
    // streamOutIndices[2]. Without a declaration the loop does not run.
    for (u32 buffer = 0, k = 0; options_.streamOutput && buffer < StreamOutputDeclaration::TARGET_COUNT; ++buffer) {
      if (!options_.streamOutput->usesTarget(buffer)) continue;
      bindCounters(bindings.streamOutIndexBufferIndex(k++), primitive.streamOutIndices[buffer]);
    }
    // The scene's surfaces come after the counters, so one with the same index replaces the
    // counter made here.
    for (const auto& [index, surface] : scene.surfaces) thread.surfaces[index] = surface;
    bindUniforms(thread, *program_, facts(), scene.inputs);
  });
}

GeometryShader::Strips GeometryShader::interpret(const ShaderInputs& inputs) const {
  std::vector<EmittedVertex> vertices = TokenInterpreter(*program_).run(inputs).vertices;
  // The smaller size is taken because a plain resize to the limit would add empty vertices to a
  // short list.
  vertices.resize(std::min<size_t>(vertices.size(), program_->getMaxOutputVertices()));
  Strips strips;
  // A strip is opened only when a vertex arrives, so a cut after the last vertex leaves no empty
  // strip. If b ends its primitive, the vertices a, b, c give {a, b} and {c}. In a point list
  // every vertex is a strip of its own.
  bool startsStrip = true;
  for (const EmittedVertex& vertex : vertices) {
    if (startsStrip) strips.emplace_back();
    strips.back().push_back(vertex.outputs);
    startsStrip = vertex.endsPrimitive || program_->getOutputTopology() == Topology::POINT_LIST;
  }
  return strips;
}

std::string GeometryShader::compareWithInterpreter(const GeometryScene& scene, float tolerance) const {
  const Strips strips = interpret(scene.inputs);
  std::ostringstream report;
  const auto compareVertex = [&](const ShaderRegisters& outputs, const UrbVertex& vertex) {
    constexpr u32 DISTANCE_SLOTS = 2;
    // The outputs start behind whatever the kernel puts first: two slots of clip and cull
    // distances on platform 8, or else one slot if the key asks for the primitive id, and none if
    // not.
    u32 slot = kernelP8_ && program_->writesClipOrCullDistance() ? DISTANCE_SLOTS : options_.key.primitiveIdInHeader;
    for (const u32 output : program_->getOutputSet()) {
      // The slot must advance even for an output that the interpreter never wrote, or all later
      // outputs would be compared with the wrong slots.
      const ShaderValue actual = vertex.attribute(slot++);
      if (!outputs.contains(output) || agrees(outputs.at(output), actual, tolerance)) continue;
      report << "o" << output << ": " << actual << " instead of " << outputs.at(output) << '\n';
    }
  };

  try {
    const std::vector<AssembledPrimitive> primitives = run(scene).primitives;
    if (primitives.size() != strips.size()) report << primitives.size() << " strips, not " << strips.size() << '\n';
    // Stopping at the first report also keeps the index in range: unequal numbers of strips have
    // been reported by now, so primitives[s] exists whenever the body runs. Likewise, vertices are
    // compared only once their counts match.
    for (size_t s = 0; s < strips.size() && report.view().empty(); ++s) {
      const auto& [topology, vertices] = primitives[s];
      if (valueOf(topology) != valueOf(hardwareTopology(program_->getOutputTopology())) ||
          vertices.size() != strips[s].size()) {
        report << "strip " << s << " has " << vertices.size() << " vertices of topology " << valueOf(topology) << '\n';
        break;
      }
      for (size_t k = 0; k < vertices.size(); ++k) compareVertex(strips[s][k], vertices[k]);
    }
  } catch (const KernelFault& fault) {
    // A fault in the run becomes part of the report, so that it too comes with the program's
    // listing.
    report << fault.what() << '\n';
  }
  if (report.view().empty()) return {};
  return report.str() + listTokens(TokenInterpreter(*program_).instructions());
}

}  // namespace testkit
