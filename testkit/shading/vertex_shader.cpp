/*
 * Compiles a vertex token program, runs the kernel on a model of the vertex unit and compares its
 * outputs with those of the token interpreter. One of kernel_ and kernelP8_ is set, and facts()
 * and shade() choose by whether kernelP8_ is there. compareWithInterpreter() shades all the
 * vertices in one run and then interprets them one at a time.
 */
#include "testkit/shading/vertex_shader.h"

#include <sstream>

#include "testkit/tokens/token_listing.h"

namespace testkit {

using namespace norl3d;

VertexShader::VertexShader(const KernelTarget& target, TokenProgram& program, const VertexKey& key)
    : program_(&program) {
  // The passes change the program itself, and must be done before either compiler reads it.
  finishProgram(target.platform, program);
  const Status status = target.platform == PlatformId::P8 ? createVsKernelP8(target, &program, kernelP8_)
                                                          : createVsKernel(target, &program, key, kernel_);
  if (status.failed()) throw KernelFault("the compile fails with status " + std::to_string(status.bits()));
}

const KernelFacts& VertexShader::facts() const {
  if (kernelP8_) return kernelP8_->facts();
  return kernel_->facts();
}

std::vector<ShadedVertex> VertexShader::shade(std::span<const ShaderInputs> vertices,
                                              const ShaderValue& vertexConstant) const {
  std::vector<Memory> fetched;
  for (const ShaderInputs& vertex : vertices) {
    // A row holds two inputs, so five used inputs take three rows.
    Memory& entry = fetched.emplace_back(divideRoundingUp(program_->getInputSet().getUsedCount(), 2u));
    u32 slot = 0;
    // Inputs are packed in the order of the set, without gaps: inputs 0, 2 and 5 go to slots 0, 1
    // and 2.
    for (const u32 input : program_->getInputSet()) entry.setVector(0, slot++, vertex.inputs.at(input));
  }

  // There must be at least one vertex, as front() of an empty span is undefined.
  const ShaderInputs& uniforms = vertices.front();
  const auto bind = [&](Executor& thread) { bindUniforms(thread, *program_, facts(), uniforms); };
  const VertexUnit unit = kernelP8_ ? makeVertexUnit(*kernelP8_, vertexConstant, uniforms.constants)
                                    : makeVertexUnit(*kernel_, vertexConstant, uniforms.constants);
  std::vector<ShadedVertex> shaded;
  for (const UrbVertex& entry : unit.run(fetched, bind)) {
    ShadedVertex& vertex = shaded.emplace_back(ShadedVertex{entry.rows.vector(0, 0), entry.headerPosition()});
    u32 slot = 0;
    if (kernelP8_ && program_->writesClipOrCullDistance()) {
      // The distances come before the outputs, so the outputs start at slot 2 here. A braced list
      // is evaluated from left to right, which keeps the two increments in order.
      vertex.distances = {entry.attribute(slot++), entry.attribute(slot++)};
    }
    for (const u32 output : program_->getOutputSet()) vertex.outputs[output] = entry.attribute(slot++);
  }
  return shaded;
}

std::string VertexShader::compareWithInterpreter(std::span<const ShaderInputs> vertices, float tolerance) const {
  const TokenInterpreter interpreter(*program_);
  std::ostringstream report;
  // A fault while shading leaves only its message in the report, since no vertex has been compared
  // yet.
  try {
    const std::vector<ShadedVertex> shaded = shade(vertices);
    for (size_t k = 0; k < vertices.size(); ++k) {
      for (const auto& [index, expected] : interpreter.run(vertices[k]).outputs) {
        const ShaderValue& actual = shaded[k].outputs.at(index);
        if (agrees(expected, actual, tolerance)) continue;
        report << "vertex " << k << ", o" << index << ": " << actual << " instead of " << expected << '\n';
      }
    }
  } catch (const KernelFault& fault) {
    report << fault.what() << '\n';
  }
  return report.view().empty() ? std::string() : report.str() + listTokens(interpreter.instructions());
}

}  // namespace testkit
