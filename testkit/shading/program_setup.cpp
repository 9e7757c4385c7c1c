/*
 * Holds the steps that shader stages share around a compiled kernel. Token passes are run before
 * the compile; afterwards the kernel's facts decide which constants are pushed and at which
 * indices textures and constant buffers are bound. Both forms of unitDispatchOf reduce their facts
 * to a mask of constant groups and leave the packing to one helper.
 */
#include "testkit/shading/program_setup.h"

#include "norl3d/mlib/set_bits.h"

namespace testkit {

using namespace norl3d;

namespace {

constexpr u32 DRIVER_GROUPS = 1;

// Bit g of the mask selects group g, and the selected groups are packed in ascending order.
// Constant 5 lies in group 1 + 5 / 2 = 3, so with a mask of 0b1001 the driver's group is pushed as
// row 0 and group 3 as row 1.
UnitDispatch dispatchWithGroups(const KernelFacts& facts, u32 groupMask, const ShaderValue& driverConstant,
                                const ShaderRegisters& constants) {
  Memory groups(DRIVER_GROUPS + PUSHED_CONSTANT_COUNT / 2), pushed(std::popcount(groupMask));
  groups.setVector(0, 0, driverConstant);
  for (const auto& [index, value] : constants) groups.setVector(DRIVER_GROUPS, index, value);
  for (u32 row = 0; const u32 group : SetBits(groupMask)) copyRows(pushed, row++, groups, group, 1);
  return {.grfRegisterCount = facts.grfRegisterCount,
          .dispatchGrfStart = facts.dispatchGrfStart,
          .urbReadOffset = facts.urbReadOffset,
          .urbReadLength = facts.urbReadLength,
          .constants = std::move(pushed)};
}

}  // namespace

void finishProgram(PlatformId platform, TokenProgram& program, const TokenPassOptions& options) {
  // Platform 8's own passes take no options.
  if (platform == PlatformId::P8 && !options.inlineFunctions) {
    // Without inlining, platform 8 borrows the passes of platform 7, with both lowerings of
    // switches turned off. The nested call names platform 7, so it cannot come back here.
    TokenPassOptions keepingSwitches = options;
    keepingSwitches.lowerSingleLabelSwitches = keepingSwitches.lowerSwitches = false;
    return finishProgram(PlatformId::P7, program, keepingSwitches);
  }
  RefPtr<TokenPassSet> passes;
  // The passes are touched only if their creation succeeded.
  if (createTokenPassSet(platform, passes).failed() || passes->run(program, options).failed()) {
    throw KernelFault("the token passes refuse the program");
  }
}

UnitDispatch unitDispatchOf(const UnitFacts& facts, const ShaderValue& driverConstant,
                            const ShaderRegisters& constants) {
  return dispatchWithGroups(facts, facts.getConstantGroupMask(), driverConstant, constants);
}

UnitDispatch unitDispatchOf(const KernelFactsP8& facts, const ShaderValue& driverConstant,
                            const ShaderRegisters& constants) {
  const bool pushesOwn = (facts.pushRegisterFlags & KernelFactsP8::PUSH_STREAM_OUTPUT) != 0;
  // The shift makes room for the driver's group at bit 0: a pair mask of 0b101 becomes 0b1010, or
  // 0b1011 if the kernel pushes the driver's constant.
  return dispatchWithGroups(facts, facts.constantPairMask << DRIVER_GROUPS | pushesOwn, driverConstant, constants);
}

bool agrees(const ShaderValue& expected, ShaderValue actual, float tolerance) {
  // The value is a copy, so channels that the interpreter leaves undefined can be dropped from it
  // before comparing.
  actual.defined &= expected.defined;
  return expected == actual || (tolerance != 0 && isClose(expected, actual, tolerance));
}

void bindUniforms(Executor& thread, const TokenProgram& program, const KernelFacts& facts,
                  const ShaderInputs& uniforms) {
  thread.scratchLimit = facts.scratchSize;
  thread.texture = uniforms.texture;
  for (const u32 resource : program.getResourceSet()) {
    ResourceDimension dimension = program.getResourceSet().getType(resource);
    if (uniforms.bindsOneDimensionalAsRows && dimension == ResourceDimension::TEXTURE_1D) {
      dimension = ResourceDimension::TEXTURE_2D;
    }
    thread.textures[facts.bindings.bindingIndex(resource)] = {resource, dimension};
  }
  for (const auto& [buffer, elements] : uniforms.constantBuffers) {
    Memory& surface = thread.surfaces[facts.bindings.constantBufferIndex(buffer)];
    for (const auto& [element, value] : elements) {
      // The surface has to reach the end of the element before it is written: element 5 needs room
      // for six vectors.
      surface.growTo((element + 1) * isa::VECTOR_BYTES);
      surface.setVector(0, element, value);
    }
  }
}

}  // namespace testkit
