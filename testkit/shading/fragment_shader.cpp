/*
 * Compiles a fragment token program and runs the resulting kernel on a pixel unit, giving back the
 * shaded pixels. The constructor finishes the token passes, compiles, and leaves exactly one of
 * the two kernel pointers set; the other methods test the platform 8 pointer to know which facts
 * to read. For one dispatch width, shading finds the code, lays out the payload and pushed
 * constants, binds each thread's resources and then renumbers the colours by render target.
 */
#include "testkit/shading/fragment_shader.h"

#include "norl3d/mlib/set_bits.h"

namespace testkit {

using namespace norl3d;

namespace {

// These are row numbers in the memory that constantGroupsOf fills, and a row holds two constants
// of four channels.
enum ConstantGroup : u32 { Y_FLIP_GROUP, STATE_GROUP, FIRST_PAIR_GROUP };

// Vector indices run on past the end of a row, so program constant 5 lands in row 2 + 5 / 2 = 4,
// in its second half.
Memory constantGroupsOf(const FragmentScene& scene) {
  Memory groups(FIRST_PAIR_GROUP + PUSHED_CONSTANT_COUNT / 2);
  groups.set(Y_FLIP_GROUP, 0, scene.windowRows.firstRowY);
  groups.set(Y_FLIP_GROUP, 1, scene.windowRows.rowStep);
  for (const u32 k : {0, 1}) groups.setVector(STATE_GROUP, k, scene.stateConstants[k]);
  for (const auto& [index, value] : scene.uniforms.constants) groups.setVector(FIRST_PAIR_GROUP, index, value);
  return groups;
}

}  // namespace

FragmentScene::FragmentScene() {
  for (u16 y = 0; y < 4; y += 2) {
    for (u16 x = 0; x < 8; x += 2) blocks.push_back({.x = x, .y = y});
  }
  for (PixelBlock& block : blocks) {
    // Pixels go left to right, then down: pixel 3 of the block at (4, 2) gets the coordinates (5,
    // 3).
    for (u32 k = 0; k < PixelBlock::SIZE; ++k) {
      block.pixels[k].perspective = block.pixels[k].linear = {float(block.x + k % 2), float(block.y + k / 2)};
    }
  }
  // Even a scene without inputs needs the position at the start of its entry.
  setInputPlanes({});
}

void FragmentScene::setInputPlanes(std::span<const AttributePlane> planes) {
  const ShaderValue zero = ShaderValue::all(0.0f);
  // The assignment drops the planes of an earlier call, so calls replace each other and the
  // position stays first.
  primitive.entry = {{zero, zero, ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f)}};
  primitive.entry.insert(primitive.entry.end(), planes.begin(), planes.end());
}

FragmentShader::FragmentShader(const KernelTarget& target, FragmentTokenProgram& program, const PsKernelKey& key,
                               const PixelCompileSettings& settings)
    : program_(&program), key_(key) {
  // The passes must come before the compile, which reads the program they leave behind.
  finishProgram(target.platform, program);
  const Status status = target.platform == PlatformId::P8 ? createPsKernelP8(target, &program, key, settings, kernelP8_)
                                                          : createPsKernel(target, &program, key, settings, kernel_);
  if (status.failed()) throw KernelFault("the compile fails with status " + std::to_string(status.bits()));
}

const KernelProgram& FragmentShader::anyKernel() const {
  if (kernelP8_) return *kernelP8_;
  return *kernel_;
}

const KernelFacts& FragmentShader::facts() const {
  if (kernelP8_) return kernelP8_->facts();
  return kernel_->facts();
}

// Any width but 8 and 16 is taken for 32. The facts come back even for a width that was not built,
// so take widths from widths().
const PixelWidthFacts& FragmentShader::factsOf(u32 width) const {
  const PixelFacts& facts = pixelFacts();
  return width == 8 ? facts.simd8 : width == 16 ? facts.simd16 : facts.simd32;
}

std::vector<u32> FragmentShader::widths() const {
  std::vector<u32> built{8, 16, 32};
  std::erase_if(built, [&](u32 width) { return !factsOf(width).enabled; });
  return built;
}

// When several widths were built and the kernel has a register count of its own, the buffer starts
// with a prologue, which is followed to the code of the width. Otherwise, as when only width 8 was
// built, the recorded offset of that width is used.
std::span<const u8> FragmentShader::codeOf(u32 width) const {
  const std::span<const u8> bytes = anyKernel().getKernelBuffer().bytes();
  const bool hasPrologue = facts().grfRegisterCount != 0 && widths().size() > 1;
  return bytes.subspan(hasPrologue ? followDispatchPrologue(bytes, width) : factsOf(width).codeOffset);
}

// Here the kernel's constants are one unbroken range of groups, copied as it stands. The register
// count depends on the width, while the start register and the URB range are shared by all widths.
PixelDispatch FragmentShader::dispatchOf(u32 width, const FragmentScene& scene) const {
  if (kernelP8_) return dispatchOfP8(width, scene);
  const Memory groups = constantGroupsOf(scene);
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

// The planes of the position, with which the scene's entry starts, are not delivered.
PixelDispatch FragmentShader::dispatchOfP8(u32 width, const FragmentScene& scene) const {
  constexpr u32 ATTRIBUTE_ROWS = 2;
  const KernelFactsP8& facts = kernelP8_->facts();
  const Memory groups = constantGroupsOf(scene);
  Memory pushed(facts.pushRegisterCount + facts.constantPairCount);
  u32 row = 0;
  // Pushed rows are packed without gaps, so the order of the calls decides where the kernel finds
  // each group. With both flags set and a pair mask of 0b1001, rows 0 to 3 hold the state, the y
  // flip, pair 0 and pair 3.
  const auto push = [&](u32 group) { copyRows(pushed, row++, groups, group, 1); };
  if (facts.pushRegisterFlags & KernelFactsP8::PUSH_STATE_CONSTANTS) push(STATE_GROUP);
  if (facts.pushRegisterFlags & KernelFactsP8::PUSH_Y_FLIP) push(Y_FLIP_GROUP);
  for (const u32 pair : SetBits(facts.constantPairMask)) push(FIRST_PAIR_GROUP + pair);

  // The position counts as a used input but is skipped by the read offset. Three used inputs with
  // the position among them leave two attributes, so four rows are read from row 2 on.
  const u32 attributes = program_->getInputSet().getUsedCount() - program_->hasPositionInput();
  PixelDispatch dispatch{{.grfRegisterCount = factsOf(width).grfCount,
                          .dispatchGrfStart = factsOf(width).grfStart,
                          .urbReadOffset = ATTRIBUTE_ROWS,
                          .urbReadLength = attributes * ATTRIBUTE_ROWS,
                          .constants = pushed},
                         width,
                         pixelFacts().usesSourceDepth};
  dispatch.barycentricModes = kernelP8_->pixelFacts().barycentricModes;
  dispatch.sourceW = kernelP8_->pixelFacts().usesSourceW;
  return dispatch;
}

void FragmentShader::bind(Executor& thread, const FragmentScene& scene) const {
  bindUniforms(thread, *program_, facts(), scene.uniforms);
  // Requests through the index of render target 0 carry RASTERIZER where those of the program's
  // textures carry a resource number.
  thread.textures[facts().bindings.renderTargetIndex(0)] = {TextureRequest::RASTERIZER, ResourceDimension::TEXTURE_2D};
  thread.keepsPixel = scene.keepsPixel;
}

std::vector<ShadedPixel> FragmentShader::shade(u32 width, const FragmentScene& scene) const {
  const PixelUnit unit(platform(), codeOf(width), dispatchOf(width, scene));
  std::vector<ShadedPixel> pixels =
      unit.run(scene.primitive, scene.blocks, [&](Executor& thread) { bind(thread, scene); });
  for (ShadedPixel& pixel : pixels) {
    // The unit keys colours by binding table index. If render target 0 has index 4, a write to
    // index 5 becomes colour 1. A new map is filled because the keys of the old one cannot change
    // during the loop.
    ShaderRegisters byTarget;
    for (const auto& [index, color] : pixel.colors) {
      if (index >= facts().bindingTableEntryCount) throw KernelFault("a write beyond the binding table");
      byTarget[index - facts().bindings.renderTargetIndex(0)] = color;
    }
    pixel.colors = std::move(byTarget);
  }
  return pixels;
}

}  // namespace testkit
