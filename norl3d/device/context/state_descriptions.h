/*
 * Plain value descriptions of blend, depth-stencil and rasterizer state, each usable straight from
 * its defaults, and a reference-counted object that freezes one of them. Code that binds such an
 * object can hold on to it and read the description at any time, because nothing can alter it
 * after construction.
 */
#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/device/context/api_values.h"

// Groups of state that can be bound as one object. Every platform keeps their handles; platform 8 reads them.
namespace norl3d {

struct BlendDescription {
  struct Target {
    bool alphaTestEnable = false;
    CompareFunction alphaFunction = CompareFunction::ALWAYS;
    bool blendEnable = false;
    bool separateAlphaEnable = false;
    // With blending on, the defaults add source and destination at full weight, whereas
    // ApiState::Blend starts with a destination factor of ZERO.
    BlendFunction colorFunction = BlendFunction::ADD;
    BlendFactor sourceFactor = BlendFactor::ONE;
    BlendFactor destFactor = BlendFactor::ONE;
    BlendFunction alphaBlendFunction = BlendFunction::ADD;
    BlendFactor alphaSourceFactor = BlendFactor::ONE;
    BlendFactor alphaDestFactor = BlendFactor::ONE;
    ColorClampRange clampRange = ColorClampRange::UNSIGNED_NORMALIZED;
    bool ditherEnable = false;
    u32 ditherOffsetX = 0;
    u32 ditherOffsetY = 0;
    bool logicOpEnable = false;
    LogicOp logicOp = LogicOp::CLEAR;
    ColorWriteMask writeMask;
  };

  // Alpha test, dithering and logic op are held for each target here, while ApiState has a single
  // alpha test for all of them.
  std::array<Target, MAX_RENDER_TARGETS> targets{};
  bool alphaToCoverageEnable = false;
  bool alphaToOneEnable = false;
  bool preBlendClampEnable = false;
  bool postBlendClampEnable = false;
};

struct DepthStencilDescription {
  struct Face {
    CompareFunction function = CompareFunction::ALWAYS;
    StencilOp failOp = StencilOp::KEEP;
    StencilOp depthFailOp = StencilOp::KEEP;
    StencilOp depthPassOp = StencilOp::KEEP;
    // Zero masks make the stencil test compare 0 with 0 and let no stencil bit change, so both
    // need values before the test has an effect.
    u32 testMask = 0;
    u32 writeMask = 0;
  };

  Face front;
  Face back;
  bool stencilTestEnable = false;
  bool stencilWriteEnable = false;
  bool twoSidedStencilEnable = false;
  bool depthTestEnable = false;
  bool depthWriteEnable = false;
  CompareFunction depthFunction = CompareFunction::ALWAYS;
};

struct RasterizerDescription {
  FillMode frontFillMode = FillMode::SOLID;
  FillMode backFillMode = FillMode::SOLID;
  CullMode cullMode = CullMode::NONE;
  Winding frontFaceWinding = Winding::COUNTER_CLOCKWISE;
  float depthBiasConstant = 0.0f;
  float depthBiasClamp = 0.0f;
  float depthBiasScale = 0.0f;
  bool viewportZClipEnable = false;
  bool scissorEnable = false;
  bool multisampleEnable = false;
  bool samplePatternEnable = false;  // counts only with multisampling
  bool lineAntialiasEnable = false;
};

template <typename Description>
struct DescribedState : RefObject {
  explicit DescribedState(const Description& initial = {}) : description(initial) {}
  // Being const, it also rules out assignment to the whole object: a different state takes a new
  // object.
  const Description description;
};

using BlendStateObject = DescribedState<BlendDescription>;
using DepthStencilStateObject = DescribedState<DepthStencilDescription>;
using RasterizerStateObject = DescribedState<RasterizerDescription>;

}  // namespace norl3d
