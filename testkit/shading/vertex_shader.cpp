#include "testkit/shading/vertex_shader.h"

#include <sstream>

#include "testkit/tokens/token_listing.h"

namespace testkit {

using namespace norl3d;

VertexUnit makeVertexUnit(const VsKernel& kernel, const ShaderValue& vertexConstant, const ShaderRegisters& constants) {
  return {kernel.target().platform, kernel.getKernelBuffer().bytes(),
          unitDispatchOf(kernel.facts(), vertexConstant, constants), kernel.facts().urbEntrySize};
}

VertexShader::VertexShader(const KernelTarget& target, TokenProgram& program, const VertexKey& key)
    : program_(&program) {
  finishProgram(target.platform, program);
  const Status status = createVsKernel(target, &program, key, kernel_);
  if (status.failed()) throw KernelFault("the compile fails with status " + std::to_string(status.bits()));
}

std::vector<ShadedVertex> VertexShader::shade(std::span<const ShaderInputs> vertices,
                                              const ShaderValue& vertexConstant) const {
  std::vector<Memory> fetched;
  for (const ShaderInputs& vertex : vertices) {
    Memory& entry = fetched.emplace_back(divideRoundingUp(program_->getInputSet().getUsedCount(), 2u));
    u32 slot = 0;
    for (const u32 input : program_->getInputSet()) entry.setVector(0, slot++, vertex.inputs.at(input));
  }

  const ShaderInputs& uniforms = vertices.front();
  const auto bind = [&](Executor& thread) { bindUniforms(thread, *program_, kernel_->facts(), uniforms); };
  std::vector<ShadedVertex> shaded;
  for (const UrbVertex& entry : makeVertexUnit(*kernel_, vertexConstant, uniforms.constants).run(fetched, bind)) {
    ShadedVertex& vertex = shaded.emplace_back(ShadedVertex{entry.rows.vector(0, 0), entry.headerPosition()});
    u32 slot = 0;
    for (const u32 output : program_->getOutputSet()) vertex.outputs[output] = entry.attribute(slot++);
  }
  return shaded;
}

std::string VertexShader::compareWithInterpreter(std::span<const ShaderInputs> vertices, float tolerance) const {
  const TokenInterpreter interpreter(*program_);
  std::ostringstream report;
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
