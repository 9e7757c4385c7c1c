#include "testkit/shading/program_setup.h"

#include "norl3d/compiler/passes/token/token_pass_set.h"

namespace testkit {

using namespace norl3d;

void finishProgram(PlatformId platform, TokenProgram& program) {
  RefPtr<TokenPassSet> passes;
  if (createTokenPassSet(platform, passes).failed() || passes->run(program).failed()) {
    throw KernelFault("the token passes refuse the program");
  }
}

void bindUniforms(Executor& thread, const TokenProgram& program, const KernelFacts& facts,
                  const ShaderInputs& uniforms) {
  thread.scratchLimit = facts.scratchSize;
  thread.texture = uniforms.texture;
  for (const u32 resource : program.getResourceSet()) {
    thread.textures[facts.bindings.bindingIndex(resource)] = {resource, program.getResourceSet().getType(resource)};
  }
  for (const auto& [buffer, elements] : uniforms.constantBuffers) {
    Memory& surface = thread.surfaces[facts.bindings.constantBufferIndex(buffer)];
    for (const auto& [element, value] : elements) {
      surface.growTo((element + 1) * isa::VECTOR_BYTES);
      surface.setVector(0, element, value);
    }
  }
}

}  // namespace testkit
