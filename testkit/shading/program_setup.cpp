#include "testkit/shading/program_setup.h"

namespace testkit {

using namespace norl3d;

void finishProgram(PlatformId platform, TokenProgram& program, const TokenPassOptions& options) {
  RefPtr<TokenPassSet> passes;
  if (createTokenPassSet(platform, passes).failed() || passes->run(program, options).failed()) {
    throw KernelFault("the token passes refuse the program");
  }
}

UnitDispatch unitDispatchOf(const UnitFacts& facts, const ShaderValue& driverConstant,
                            const ShaderRegisters& constants) {
  constexpr u32 DRIVER_GROUPS = 1;
  Memory groups(DRIVER_GROUPS + PUSHED_CONSTANT_COUNT / 2);
  groups.setVector(0, 0, driverConstant);
  for (const auto& [index, value] : constants) groups.setVector(DRIVER_GROUPS, index, value);
  return {.grfRegisterCount = facts.grfRegisterCount,
          .dispatchGrfStart = facts.dispatchGrfStart,
          .urbReadOffset = facts.urbReadOffset,
          .urbReadLength = facts.urbReadLength,
          .constants = groups.copyRows(facts.constantGroupStart, facts.constantGroupCount)};
}

bool agrees(const ShaderValue& expected, ShaderValue actual, float tolerance) {
  actual.defined &= expected.defined;
  return expected == actual || (tolerance != 0 && isClose(expected, actual, tolerance));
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
