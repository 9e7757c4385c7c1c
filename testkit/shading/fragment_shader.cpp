#include "testkit/shading/fragment_shader.h"

namespace testkit {

using namespace norl3d;

FragmentScene::FragmentScene() {
  for (u16 y = 0; y < 4; y += 2) {
    for (u16 x = 0; x < 8; x += 2) blocks.push_back({.x = x, .y = y});
  }
  setInputPlanes({});
}

void FragmentScene::setInputPlanes(std::span<const AttributePlane> planes) {
  const ShaderValue zero = ShaderValue::all(0.0f);
  primitive.entry = {{zero, zero, ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f)}};
  primitive.entry.insert(primitive.entry.end(), planes.begin(), planes.end());
}

FragmentShader::FragmentShader(const KernelTarget& target, FragmentTokenProgram& program, const PsKernelKey& key,
                               const PixelCompileSettings& settings)
    : program_(&program), key_(key) {
  finishProgram(target.platform, program);
  const Status status = createPsKernel(target, &program, key, settings, kernel_);
  if (status.failed()) throw KernelFault("the compile fails with status " + std::to_string(status.bits()));
}

const PixelWidthFacts& FragmentShader::factsOf(u32 width) const {
  const PixelFacts& facts = kernel_->pixelFacts();
  return width == 8 ? facts.simd8 : width == 16 ? facts.simd16 : facts.simd32;
}

std::vector<u32> FragmentShader::widths() const {
  std::vector<u32> built{8, 16, 32};
  std::erase_if(built, [&](u32 width) { return !factsOf(width).enabled; });
  return built;
}

std::span<const u8> FragmentShader::codeOf(u32 width) const {
  const std::span<const u8> bytes = kernel_->getKernelBuffer().bytes();
  const bool hasPrologue = kernel_->facts().grfRegisterCount != 0 && widths().size() > 1;
  return bytes.subspan(hasPrologue ? followDispatchPrologue(bytes, width) : factsOf(width).codeOffset);
}

PixelDispatch FragmentShader::dispatchOf(u32 width, const FragmentScene& scene) const {
  constexpr u32 DRIVER_GROUPS = 2;
  Memory groups(DRIVER_GROUPS + PUSHED_CONSTANT_COUNT / 2);
  groups.set(0, 0, scene.windowHeight);
  for (const u32 k : {0, 1}) groups.setVector(1, k, scene.stateConstants[k]);
  for (const auto& [index, value] : scene.uniforms.constants) groups.setVector(DRIVER_GROUPS, index, value);

  const UnitFacts& facts = kernel_->facts();
  return {{.grfRegisterCount = factsOf(width).grfCount,
           .dispatchGrfStart = facts.dispatchGrfStart,
           .urbReadOffset = facts.urbReadOffset,
           .urbReadLength = facts.urbReadLength,
           .constants = groups.copyRows(facts.constantGroupStart, facts.constantGroupCount)},
          width,
          kernel_->pixelFacts().usesSourceDepth || key_.sourceDepthInPayload,
          key_.passesStencil,
          key_.antialiasInPayload,
          key_.passesDestinationDepth};
}

void FragmentShader::bind(Executor& thread, const FragmentScene& scene) const {
  bindUniforms(thread, *program_, kernel_->facts(), scene.uniforms);
  thread.keepsPixel = scene.keepsPixel;
}

std::vector<ShadedPixel> FragmentShader::shade(u32 width, const FragmentScene& scene) const {
  const PixelUnit unit(kernel_->target().platform, codeOf(width), dispatchOf(width, scene));
  std::vector<ShadedPixel> pixels =
      unit.run(scene.primitive, scene.blocks, [&](Executor& thread) { bind(thread, scene); });
  for (ShadedPixel& pixel : pixels) {
    ShaderRegisters byTarget;
    for (const auto& [index, color] : pixel.colors) {
      if (index >= kernel_->facts().bindingTableEntryCount) throw KernelFault("a write beyond the binding table");
      byTarget[index - kernel_->facts().bindings.renderTargetIndex(0)] = color;
    }
    pixel.colors = std::move(byTarget);
  }
  return pixels;
}

}  // namespace testkit
