/*
 * Builds small pixel programs and scenes, runs each program through the token interpreter and
 * through compiled kernels, and compares the two pixel by pixel. A scene's inputs are planes over
 * x and y: interpret evaluates them at each pixel and runs whole quads, and shadesAs holds what
 * each kernel width shades against that list. Index k means the same pixel in the scene's blocks,
 * in the expected outputs and in the shaded pixels, so these orders must stay in step.
 */
#include "tests/kernels/pixel/pixel_fixture.h"

#include "testkit/tokens/random_program.h"

namespace norl3d {

using namespace testkit;

RefPtr<FragmentTokenProgram> writePixelProgram(const Code& code, u32 colors) {
  const RefPtr<FragmentTokenProgram> program = writeProgram(code);
  for (const u32 index : {0, 1}) {
    program->declareInput(index, DeclarationKind::TEXCOORD, index, MASK_XYZW, InterpolationMode::LINEAR);
  }
  for (const u32 index : {0, 1, 2, 3}) program->markPushedConstantUsed(index);
  program->markConstantBufferUsed(0);
  for (u32 index = 0; index < colors; ++index) program->declareOutput(index, DeclarationKind::COLOR, index, MASK_XYZW);
  return program;
}

FragmentScene makeCoarseScene(const TokenProgram& program, u64 seed) {
  constexpr i32 LIMIT = 16;  // in eighths, as is all below
  constexpr i32 LAST_X = 7, LAST_Y = 3;
  Random random(seed);
  std::vector<AttributePlane> planes(program.getInputSet().getUsedCount());
  for (AttributePlane& plane : planes) {
    plane.cx.defined = plane.cy.defined = plane.c0.defined = MASK_XYZW;
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      const i32 cx = random.between(-3, 3);
      const i32 cy = random.between(-3, 3);
      // A plane has its extremes at the corners of the 8 by 4 pixels, so c0 gives up what cx and
      // cy can add. With cx = 3 and cy = -3 it lies from -16 + 9 = -7 to 16 - 21 = -5; the values
      // then stay between -7 - 9 = -16 at (0, 3) and -5 + 21 = 16 at (7, 0).
      const i32 c0 = random.between(-LIMIT - std::min(cx, 0) * LAST_X - std::min(cy, 0) * LAST_Y,
                                    LIMIT - std::max(cx, 0) * LAST_X - std::max(cy, 0) * LAST_Y);
      plane.cx.bits[c] = std::bit_cast<u32>(static_cast<float>(cx) / 8);
      plane.cy.bits[c] = std::bit_cast<u32>(static_cast<float>(cy) / 8);
      plane.c0.bits[c] = std::bit_cast<u32>(static_cast<float>(c0) / 8);
    }
  }
  FragmentScene scene;
  scene.setInputPlanes(planes);
  scene.uniforms = makeRandomInputs(program, seed, seed);
  return scene;
}

PixelPlace placeOf(const FragmentScene& scene, u32 pixel) {
  // A block's pixels go from left to right and then down, so pixel 6 is the third of block 1, at x
  // + 0 and y + 1.
  const PixelBlock& block = scene.blocks[pixel / PixelBlock::SIZE];
  return {block.x + pixel % 2, block.y + pixel / 2 % 2};
}

const PixelSample& sampleOf(const FragmentScene& scene, u32 pixel) {
  return scene.blocks[pixel / PixelBlock::SIZE].pixels[pixel % PixelBlock::SIZE];
}

std::vector<ShaderOutputs> interpret(const TokenInterpreter& interpreter, const TokenProgram& program,
                                     const FragmentScene& scene) {
  std::vector<ShaderOutputs> outputs;
  for (u32 first = 0; first < scene.blocks.size() * PixelBlock::SIZE; first += PixelBlock::SIZE) {
    std::array<ShaderInputs, PixelBlock::SIZE> quad;
    for (u32 k = 0; k < quad.size(); ++k) {
      const auto [x, y] = placeOf(scene, first + k);
      quad[k] = scene.uniforms;
      // The planes of the inputs start at entry 1 and are packed in the order of the input set:
      // used inputs 0 and 3 would be read from entries 1 and 2.
      u32 attribute = 1;
      for (const u32 input : program.getInputSet()) {
        const AttributePlane& plane = scene.primitive.entry[attribute++];
        const auto at = [&, x = float(x), y = float(y)](u32 c) {
          return plane.c0.f(c) + plane.cx.f(c) * x + plane.cy.f(c) * y;
        };
        quad[k].inputs[input] = ShaderValue::of(at(0), at(1), at(2), at(3));
      }
    }
    for (ShaderOutputs& pixel : interpreter.runQuad(quad)) outputs.push_back(std::move(pixel));
  }
  return outputs;
}

namespace {

bool agrees(const ShaderOutputs& expected, const ShadedPixel& actual, float tolerance) {
  // Expected outputs are compared for a discarded pixel too, so an expectation that is not to
  // check colours must leave them empty. Targets that are written but not expected are ignored,
  // and so are channels that the expected colour leaves undefined.
  return actual.alive != expected.discarded && std::ranges::all_of(expected.outputs, [&](const auto& output) {
           const auto& [target, color] = output;
           if (!actual.colors.contains(target)) return false;
           ShaderValue written = actual.colors.at(target);
           written.defined &= color.defined;
           return tolerance == 0 ? written == color : isClose(color, written, tolerance);
         });
}

}  // namespace

testing::AssertionResult shadesAs(const FragmentShader& shader, const FragmentScene& scene,
                                  const std::vector<ShaderOutputs>& expected, float tolerance) {
  for (const u32 width : shader.widths()) {
    const auto failure = [&] {
      return testing::AssertionFailure() << "platform " << u32(shader.platform()) << ", " << width << " wide: ";
    };
    try {
      const std::vector<ShadedPixel> pixels = shader.shade(width, scene);
      // The shaded pixels set the length of the loop, so expected must have an entry for each of
      // them.
      for (u32 k = 0; k < pixels.size(); ++k) {
        if (agrees(expected[k], pixels[k], tolerance)) continue;
        return failure() << "pixel " << k << " is\n"
                         << ShaderOutputs{pixels[k].colors, !pixels[k].alive} << "\nand not\n"
                         << expected[k];
      }
    } catch (const KernelFault& fault) {
      return failure() << fault.what();
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult runsAsInterpreted(const KernelTarget& target, FragmentTokenProgram& program,
                                           const FragmentScene& scene, float tolerance) {
  // Interprets first, because the shader below is compiled from the same mutable program.
  const TokenInterpreter interpreter(program);
  const std::vector<ShaderOutputs> expected = interpret(interpreter, program, scene);
  // Starts as a failure because building the shader can throw before shadesAs is entered; the
  // fault's text is then added to it.
  testing::AssertionResult result = testing::AssertionFailure();
  try {
    result = shadesAs({target, program, COLOR_KEY}, scene, expected, tolerance);
  } catch (const KernelFault& fault) {
    result << fault.what();
  }
  if (!result) result << "\n" << listTokens(interpreter.instructions());
  return result;
}

Status statusOfCompile(const KernelTarget& target, FragmentTokenProgram& program, const PsKernelKey& key) {
  // The program is finished in place, so the caller's object is changed even when the compile is
  // refused.
  finishProgram(target.platform, program);
  RefPtr<PsKernel> kernel;
  RefPtr<PsKernelP8> kernelP8;
  if (target.platform == PlatformId::P8) return createPsKernelP8(target, &program, key, kernelP8);
  return createPsKernel(target, &program, key, kernel);
}

}  // namespace norl3d
