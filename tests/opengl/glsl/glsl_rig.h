#pragma once

#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {

// A context that can interpret a GLSL program as the library has prepared it for a draw.
class GlslRig : public ProgramRig {
 public:
  using ProgramRig::ProgramRig;

  GlShaders& shaders = part<GlShaders>();
  GlTextures& textures = part<GlTextures>();

  dev::ProgramObject& use(GlslShader& shader) {
    dev::ProgramObject* program = shader.finish();
    if (!program) throw std::runtime_error("the shader was refused");
    shaders.use(program);
    return *program;
  }

  ShaderOutputs shade(const Registers& inputs = {}, const Sampler& sampler = syntheticTexture) {
    EXPECT_TRUE(shaders.prepareForDraw());
    return run(FRAGMENT, inputs, sampler);
  }
  ShaderValue color(const Registers& inputs = {}) { return shade(inputs).outputs[0]; }
};

}  // namespace testkit
