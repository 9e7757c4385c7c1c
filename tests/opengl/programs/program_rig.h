#pragma once

#include <cstring>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/tokens/stage_programs.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/vertex_program.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/test_layer.h"
#include "testkit/tokens/token_interpreter.h"

namespace testkit {

constexpr auto VERTEX = dev::ArbProgramKind::VERTEX;
constexpr auto FRAGMENT = dev::ArbProgramKind::FRAGMENT;

// The token registers that both stages use for these values.
constexpr u32 POSITION = 0, COLOR = 2, SECONDARY_COLOR = 3, FOG = 4, TEX_COORD0 = 5;

using Registers = std::map<u32, Vec4>;
using Sampler = std::function<ShaderValue(const TextureRequest&)>;

inline ShaderValue shaderValue(const Vec4& v) { return ShaderValue::of(v[0], v[1], v[2], v[3]); }

inline testing::AssertionResult isNear(const ShaderValue& actual, const Vec4& expected,
                                       norl3d::ChannelMask channels = norl3d::MASK_XYZW) {
  ShaderValue wanted = shaderValue(expected);
  wanted.defined = channels;
  if (isClose(wanted, actual, 1e-4f)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << actual << " is not " << wanted;
}

constexpr norl3d::PlatformId FAMILIES[] = {norl3d::PlatformId::P3, norl3d::PlatformId::P4, norl3d::PlatformId::P6,
                                           norl3d::PlatformId::P7, norl3d::PlatformId::P8};

// What a test puts into the constants where a context holds a value already, to see whether the library sends it again.
constexpr Vec4 POISON{-7, 7, -7, 7};

inline Vec4 constantIn(GlLayer& layer, norl3d::ShaderStage stage, u32 index) {
  return layer.context().renderContext().currentShadow().api.constants[stage][index];
}

inline void poisonConstant(GlLayer& layer, norl3d::ShaderStage stage, u32 index) {
  norl3d::RenderContext& context = layer.context().renderContext();
  stage == norl3d::ShaderStage::VERTEX ? context.setVertexShaderConstant(index, POISON)
                                       : context.setPixelShaderConstant(index, POISON);
}

// A context whose chip transforms the vertices, and that can interpret whatever shader the library has bound.
class ProgramRig : public TestLayer {
 public:
  explicit ProgramRig(std::initializer_list<std::pair<dev::Setting, u32>> changes = {},
                      norl3d::PlatformId family = norl3d::PlatformId::P4)
      : TestLayer({.family = family, .prepare = [&](TestSystem& system) {
                     system.process.settings[dev::Setting::SOFTWARE_VERTICES] = 0;
                     for (const auto& [setting, value] : changes) system.process.settings[setting] = value;
                   }}) {}

  GlPrograms& programs = part<GlPrograms>();

  // Null when the stage has none.
  static norl3d::TokenProgram* boundShader(GlLayer& layer, dev::ArbProgramKind kind) {
    norl3d::RenderContext& context = layer.context().renderContext();
    if (kind == FRAGMENT) return context.boundPixelShader();
    return context.boundVertexShader();
  }
  norl3d::TokenProgram& shader(dev::ArbProgramKind kind) {
    norl3d::TokenProgram* bound = boundShader(*this, kind);
    if (!bound) throw std::runtime_error("no shader is bound");
    return *bound;
  }

  // The shader gets only what it has declared, and its constants from where the chip would.
  ShaderOutputs run(dev::ArbProgramKind kind, const Registers& inputs, const Sampler& sampler = syntheticTexture) {
    if (kind == VERTEX) procs().vertexProgramBindCurrent(context());
    norl3d::TokenProgram& program = shader(kind);
    const norl3d::StateShadow& shadow = context().renderContext().currentShadow();
    ShaderInputs given{.texture = sampler};
    for (const auto& [index, value] : inputs) {
      given.inputs[index] = shaderValue(value);
      given.inputs[index].defined = program.getInputSet().getComponentMask(index);
    }
    for (u32 index : program.getPushedConstantSet()) {
      given.constants[index] = shaderValue(shadow.api.constants[program.getStage()][index]);
    }
    for (u32 buffer : program.getConstantBufferSet()) {
      given.constantBuffers[buffer] = readConstants(shadow.constantBuffers[program.getStage()][buffer]);
    }
    return TokenInterpreter(program).run(given);
  }

  // The library's code for a program that it may refuse.
  u32 load(dev::ArbProgramKind kind, const AssembledProgram& assembled) {
    dev::ArbProgramRecord& program = *programs.create(kind);
    lastLoaded = &program;
    programs.define(program, assembled);
    return programs.load(program);
  }
  dev::ArbProgramRecord* lastLoaded = nullptr;

  // What keeps the chip's path shut after a load: the context's reasons, and those that a vertex program keeps as its
  // own, which count while it is current.
  u32 reasonsLeftBy(dev::ArbProgramRecord& program, dev::ArbProgramKind kind) {
    u32 reasons = context().dev.fallbackReasons;
    if (kind == VERTEX)
      reasons |= static_cast<dev::ArbVertexProgram&>(*dev::vertexRecord(program).object).fallbackReasons();
    return reasons;
  }

  // Of shaders and views.
  static u32 liveHandles(GlLayer& layer) {
    constexpr norl3d::Handle LIMIT = 2048;
    const norl3d::RenderContext& context = layer.context().renderContext();
    u32 count = 0;
    for (norl3d::Handle handle = 1; handle < LIMIT; ++handle) {
      count += !!context.findVertexShader(handle) + !!context.findPixelShader(handle) + !!context.findView(handle);
    }
    return count;
  }

 private:
  ShaderRegisters readConstants(norl3d::Handle handle) {
    ShaderRegisters constants;
    const norl3d::ResourceView* view = context().renderContext().findView(handle);
    for (u32 element = 0; view && element < view->buffer().elementCount; ++element) {
      Vec4 value;
      std::memcpy(&value, kernel.memoryAt(view->resource()->gpuAddress() + element * sizeof(value)).data(),
                  sizeof(value));
      constants[element] = shaderValue(value);
    }
    return constants;
  }
};

}  // namespace testkit
