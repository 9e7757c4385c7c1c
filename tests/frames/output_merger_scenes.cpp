#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using enum ArbProgramKind;

constexpr u32 COLUMNS = 4, ROWS = 3;

// A rectangle at one depth, counter-clockwise, between two corners in the coordinates of a cell. Its colours go round
// from the first corner.
std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, float z, const std::array<Vec4, 4>& colors) {
  const GlVertex a = vertexAt(x0, y0, z, 1, colors[0]), b = vertexAt(x1, y0, z, 1, colors[1]),
                 c = vertexAt(x1, y1, z, 1, colors[2]), d = vertexAt(x0, y1, z, 1, colors[3]);
  return {a, b, c, a, c, d};
}

std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, float z, const Vec4& color) {
  return rectangle(x0, y0, x1, y1, z, {color, color, color, color});
}

std::vector<GlVertex> joined(std::initializer_list<std::vector<GlVertex>> parts) {
  std::vector<GlVertex> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void setDepth(Stage& stage, CompareIndex function, bool writes) {
  stage.gl().depthFunction = function;
  stage.gl().depthMask = writes;
  stage.layer().validate(GROUP_DEPTH);
}

// Three strips lie before, in and behind a rectangle at half depth, so that each function passes on its own ones. The
// depth buffer shows what a mask kept.
void depthFunctions(Stage& stage) {
  using enum CompareIndex;
  const struct {
    CompareIndex function;
    bool writes;
  } CASES[] = {{NEVER, true},   {LESS, true},      {EQUAL, true},         {LESS_EQUAL, true},
               {GREATER, true}, {NOT_EQUAL, true}, {GREATER_EQUAL, true}, {ALWAYS, true},
               {LESS, false},   {GREATER, false},  {ALWAYS, false},       {NOT_EQUAL, false}};
  stage.layer().enable(GL_DEPTH_TEST);
  stage.clear(BLUE);
  for (u32 cell = 0; const auto& [function, writes] : CASES) {
    useCell(stage, cell++, COLUMNS, ROWS);
    setDepth(stage, ALWAYS, true);
    stage.draw(TRIANGLES, rectangle(-0.9f, -0.9f, 0.9f, 0.9f, 0, AMBER));
    setDepth(stage, function, writes);
    stage.draw(TRIANGLES, joined({rectangle(-0.7f, -0.7f, -0.25f, 0.7f, -0.5f, RED),
                                  rectangle(-0.25f, -0.7f, 0.25f, 0.7f, 0, GREEN),
                                  rectangle(0.25f, -0.7f, 0.7f, 0.7f, 0.6f, WHITE)}));
  }
}

// Slanted triangles cross each other under a depth range, the wrong way round in the second cell, and a cleared depth
// stops one in the third.
void depthRanges(Stage& stage) {
  const struct { double near, far; } RANGES[] = {{0.2, 0.6}, {0.9, 0.1}, {0, 1}};
  stage.layer().enable(GL_DEPTH_TEST);
  stage.gl().clearDepth = 0.55;
  stage.clear(BLUE);
  for (u32 cell = 0; const auto& [near, far] : RANGES) {
    stage.gl().depthNear = near;
    stage.gl().depthFar = far;
    stage.layer().validate();
    useCell(stage, cell++, 3, 1);
    std::vector<GlVertex> crossing = slantedTriangle();
    stage.draw(TRIANGLES, crossing);
    for (GlVertex& vertex : crossing) vertex.position[2] = -vertex.position[2];
    std::swap(crossing[0].color, crossing[2].color);
    stage.draw(TRIANGLES, crossing);
  }
}

// A triangle drawn again where it lies passes a test of less only when its offset brings it nearer.
void polygonOffset(Stage& stage) {
  const struct { float factor, units; } OFFSETS[] = {{0, 0}, {0, -4}, {-1, 0}, {1, 4}, {-2, -2}, {0, 4}};
  stage.layer().enable(GL_DEPTH_TEST);
  stage.clear(BLUE);
  for (u32 cell = 0; const auto& [factor, units] : OFFSETS) {
    useCell(stage, cell++, 3, 2);
    std::vector<GlVertex> triangle = slantedTriangle();
    stage.layer().disable(GL_POLYGON_OFFSET_FILL);
    stage.draw(TRIANGLES, triangle);
    polygonOffset(stage.layer(), factor, units);
    stage.layer().enable(GL_POLYGON_OFFSET_FILL);
    for (GlVertex& vertex : triangle) vertex.color = AMBER;
    stage.draw(TRIANGLES, triangle);
  }
}

// The depth that a program writes meets a rectangle at half depth: the red ramp passes where it is below a half. An ARB
// program writes it on the left, and a GLSL one, as a plain scalar, on the right.
void programDepth(Stage& stage) {
  const std::vector ramp{vertexAt(-0.8f, -0.8f, 0.9f, 1, {0, 0, 1, 1}), vertexAt(0.8f, -0.7f, -0.9f, 2, {1, 1, 0, 1}),
                         vertexAt(-0.1f, 0.8f, 0, 1, {0.5f, 0, 0, 1})};
  stage.layer().enable(GL_DEPTH_TEST);
  stage.clear(BLUE);
  stage.draw(TRIANGLES, rectangle(-0.9f, -0.9f, 0.9f, 0.9f, 0, AMBER));
  stage.fragmentDepth = [](const GlVertex& f) { return f.color[0]; };
  useCell(stage, 0, 2, 1);
  stage.programs().use(FRAGMENT, "MOV result.color, fragment.color; MOV result.depth.z, fragment.color.x;");
  stage.layer().validate();
  stage.draw(TRIANGLES, ramp);

  stage.programs().useFixedFunction(FRAGMENT);
  GlslShader s(stage.layer());
  const auto color = s.color(), out = s.output(), depth = s.output(OutputKind::FRAG_DEPTH, vec(1));
  s.assign(out, color);
  s.assign(depth, color.swizzle("x"));
  ProgramObject* program = s.finish();
  ASSERT_NE(program, nullptr);
  stage.layer().part<GlShaders>().use(program);
  useCell(stage, 1, 2, 1);
  stage.draw(TRIANGLES, ramp);
}

// ---- Stencil.

using enum StencilOpIndex;

dev::StencilFace face(CompareIndex function, u32 reference, u32 testMask, u32 writeMask, StencilOpIndex fail,
                      StencilOpIndex depthFail, StencilOpIndex pass) {
  return {writeMask, function, reference, testMask, fail, depthFail, pass};
}

// Each cell starts with thirds of 0xFF, 0 and 0x5A in the stencil buffer, and a near rectangle over its lower half.
// Then a square of two triangles, one of each face, is drawn behind that rectangle under the case's stencil state; in
// the upper row clockwise triangles face the front. Last, a clear keeps to the stencil and depth write masks.
//
// Culled, each cell draws its square twice, with culling switched on for one draw and off for the other, in either
// order, so that the triangle left by the culled draw takes its own face's stencil from what was sent before the
// switch. The first two cells, whose faces agree, cull both faces; the others cull one face under each front face.
//
// The faces are set by the calls for one face, or else by the plain calls for the face that EXT_stencil_two_side
// chose, into its own record.
void drawStencilCells(Stage& stage, bool culls, bool byExtension = false) {
  using enum CompareIndex;
  using enum CullFaceIndex;
  using enum FrontFaceIndex;
  struct Culling {
    CullFaceIndex cullFace;
    FrontFaceIndex frontFace;
  };
  constexpr Culling CULLINGS[] = {
      {FRONT_AND_BACK, COUNTER_CLOCKWISE}, {FRONT_AND_BACK, CLOCKWISE}, {BACK, COUNTER_CLOCKWISE},
      {FRONT, COUNTER_CLOCKWISE},          {BACK, CLOCKWISE},           {FRONT, CLOCKWISE}};
  const struct {
    dev::StencilFace front, back;
  } CASES[] = {
      {face(ALWAYS, 0x33, 0xFF, 0xFF, KEEP, ZERO, REPLACE), face(ALWAYS, 0x33, 0xFF, 0xFF, KEEP, ZERO, REPLACE)},
      {face(LESS, 0x10, 0xFF, 0xFF, INCREMENT, DECREMENT, INVERT),
       face(LESS, 0x10, 0xFF, 0xFF, INCREMENT, DECREMENT, INVERT)},
      {face(EQUAL, 0x5A, 0xFF, 0x0F, INCREMENT_WRAP, DECREMENT_WRAP, INCREMENT),
       face(NOT_EQUAL, 0x5A, 0xFF, 0xF0, DECREMENT_WRAP, INCREMENT_WRAP, DECREMENT)},
      {face(GREATER, 0x40, 0xF0, 0xFF, REPLACE, INVERT, INCREMENT_WRAP),
       face(GREATER_EQUAL, 0x40, 0xF0, 0xFF, INVERT, REPLACE, DECREMENT_WRAP)},
      {face(LESS_EQUAL, 0x5A, 0x0F, 0xFF, ZERO, INCREMENT, KEEP), face(NEVER, 0, 0xFF, 0xFF, DECREMENT, KEEP, KEEP)},
      {face(NOT_EQUAL, 0x00, 0xFF, 0x3C, INVERT, INCREMENT_WRAP, REPLACE),
       face(ALWAYS, 0xC3, 0xFF, 0xFF, KEEP, DECREMENT_WRAP, INVERT)},
  };
  const auto useStencil = [&](const dev::StencilFace& front, const dev::StencilFace& back) {
    for (const auto& [faces, face] : {std::pair(GL_FRONT, front), {GL_BACK, back}}) {
      if (byExtension) {
        GlTwoSidedStencil& stencil = stage.layer().part<GlTwoSidedStencil>();
        stencil.activeFace(faces);
        stencil.function(face.function, face.reference, face.testMask);
        stencil.operations(face.failOp, face.depthFailOp, face.passOp);
        stencil.writeMask(face.writeMask);
        continue;
      }
      stencilFuncSeparate(stage.layer(), faces, face.function, face.reference, face.testMask);
      stencilOpSeparate(stage.layer(), faces, face.failOp, face.depthFailOp, face.passOp);
      stencilMaskSeparate(stage.layer(), faces, face.writeMask);
    }
  };
  if (byExtension) stage.layer().part<GlTwoSidedStencil>().enable(true);
  stage.layer().enable(GL_DEPTH_TEST);
  stage.gl().clearStencil = 0x5A;
  stage.clear(BLUE, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  for (u32 cell = 0; const auto& [front, back] : CASES) {
    stage.gl().frontFace = culls ? CULLINGS[cell].frontFace : cell < 3 ? COUNTER_CLOCKWISE : CLOCKWISE;
    stage.gl().cullFace = CULLINGS[cell].cullFace;
    stage.layer().validate(GROUP_POLYGON);
    const bool cullsFirst = cell % 2 == 1;
    useCell(stage, cell++, 3, 2);
    stage.layer().enable(GL_STENCIL_TEST);
    for (const auto& [x0, x1, value] : {std::tuple(-1.0f, -0.33f, 0xFFu), {-0.33f, 0.33f, 0u}}) {
      const dev::StencilFace setter = face(ALWAYS, value, 0xFF, 0xFF, KEEP, KEEP, REPLACE);
      useStencil(setter, setter);
      stage.draw(TRIANGLES, rectangle(x0, -1, x1, 1, 0.8f, BLUE));
    }
    stage.layer().disable(GL_STENCIL_TEST);
    stage.draw(TRIANGLES, rectangle(-1, -1, 1, 0, -0.5f, WHITE));

    stage.layer().enable(GL_STENCIL_TEST);
    useStencil(front, back);
    const GlVertex a = vertexAt(-0.9f, -0.9f, 0, 1, RED), b = vertexAt(0.9f, -0.9f, 0, 1, GREEN),
                   c = vertexAt(0.9f, 0.9f, 0, 1, AMBER), d = vertexAt(-0.9f, 0.9f, 0, 1, RED);
    if (!culls) {
      stage.draw(TRIANGLES, {a, b, c, a, d, c});
      continue;
    }
    for (const bool culled : {cullsFirst, !cullsFirst}) {
      if (culled) stage.layer().enable(GL_CULL_FACE);
      stage.draw(TRIANGLES, {a, b, c, a, d, c});
      if (culled) stage.layer().disable(GL_CULL_FACE);
    }
  }

  if (byExtension) {
    for (MaterialFace faces : {GL_FRONT, GL_BACK}) {
      stage.layer().part<GlTwoSidedStencil>().activeFace(faces);
      stage.layer().part<GlTwoSidedStencil>().writeMask(0x3C);
    }
  } else {
    stencilMaskSeparate(stage.layer(), GL_FRONT_AND_BACK, 0x3C);
  }
  stage.gl().depthMask = 0;
  stage.layer().validate(GROUP_DEPTH);
  stage.gl().clearStencil = 0xA5;
  stage.gl().clearDepth = 0;
  stage.gl().scissor = {5, 3, 30, 20};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(AMBER, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void stencilOperations(Stage& stage) { drawStencilCells(stage, false); }

void stencilOperationsCulled(Stage& stage) { drawStencilCells(stage, true); }

void stencilOperationsOfTheExtension(Stage& stage) { drawStencilCells(stage, true, true); }

// ---- Blending.

// Each cell blends a rectangle over another that fills the cell, so that every factor weighs nearly all of its pixels.
// Their corners keep away from 0, a half and 1, where a factor and one minus it, or two factors, would agree. The
// source's alpha falls from bottom to top and the destination's rises, so that each wins a minimum or a maximum in part
// of the cell. The last cell's destination is a clear that comes while blending is on, which it must not follow.
void blending(Stage& stage) {
  using enum BlendFactorIndex;
  using enum BlendEquationIndex;
  const struct {
    BlendFactorIndex source, dest;
    BlendEquationIndex equation;
    BlendFactorIndex alphaSource, alphaDest;
    BlendEquationIndex alphaEquation;
  } CASES[] = {
      {SOURCE_ALPHA, ONE_MINUS_SOURCE_ALPHA, ADD, SOURCE_ALPHA, ONE_MINUS_SOURCE_ALPHA, ADD},
      {ONE, ONE, ADD, ONE, ONE, ADD},
      {SOURCE_COLOR, ONE_MINUS_SOURCE_COLOR, SUBTRACT, ONE, ZERO, ADD},
      {DEST_COLOR, ZERO, ADD, DEST_ALPHA, ZERO, ADD},
      {ONE_MINUS_DEST_COLOR, ONE, REVERSE_SUBTRACT, ONE_MINUS_DEST_ALPHA, ONE, ADD},
      {DEST_ALPHA, ONE_MINUS_DEST_ALPHA, ADD, ZERO, ONE, REVERSE_SUBTRACT},
      {SOURCE_ALPHA_SATURATE, ONE, ADD, ONE, ONE_MINUS_SOURCE_ALPHA, ADD},
      {ONE, ONE, MIN, ONE, ONE, MAX},
      {SOURCE_ALPHA, ONE, MAX, ONE_MINUS_SOURCE_COLOR, DEST_COLOR, MIN},
      {ZERO, SOURCE_COLOR, ADD, ONE_MINUS_DEST_ALPHA, SOURCE_ALPHA, ADD},
      {ONE_MINUS_SOURCE_ALPHA, SOURCE_ALPHA, REVERSE_SUBTRACT, SOURCE_ALPHA_SATURATE, ZERO, ADD},
      {CONSTANT_COLOR, ONE_MINUS_CONSTANT_ALPHA, ADD, ONE_MINUS_CONSTANT_COLOR, CONSTANT_ALPHA, SUBTRACT},
  };
  const std::array<Vec4, 4> SOURCE{
      {{0.9f, 0.15f, 0.35f, 0.85f}, {0.25f, 0.8f, 0.6f, 0.7f}, {0.7f, 0.6f, 0.1f, 0.25f}, {0.15f, 0.35f, 0.85f, 0.3f}}};
  const std::array<Vec4, 4> DESTINATION{
      {{0.3f, 0.8f, 0.65f, 0.2f}, {0.6f, 0.3f, 0.75f, 0.3f}, {0.85f, 0.6f, 0.2f, 0.8f}, {0.2f, 0.65f, 0.4f, 0.7f}}};
  GlContext& gl = stage.gl();
  blendColor(stage.layer(), {0.2f, 0.65f, 0.9f, 0.3f});
  const u32 last = std::size(CASES) - 1;
  for (u32 cell = 0; const auto& blend : CASES) {
    useCell(stage, cell, COLUMNS, ROWS);
    if (cell++ != last) {
      stage.layer().disable(GL_BLEND);
      stage.draw(TRIANGLES, rectangle(-1, -1, 1, 1, 0, DESTINATION));
    } else {
      gl.scissor = {31, 20, 10, 9};  // the cell's pixels
      stage.layer().enable(GL_SCISSOR_TEST);
      stage.clear({0.45f, 0.85f, 0.3f, 0.2f}, GL_COLOR_BUFFER_BIT);
      stage.layer().disable(GL_SCISSOR_TEST);
    }
    blendFunction(stage.layer(), blend.source, blend.dest, blend.alphaSource, blend.alphaDest);
    blendEquation(stage.layer(), blend.equation, blend.alphaEquation);
    stage.layer().enable(GL_BLEND);
    stage.draw(TRIANGLES, rectangle(-0.95f, -0.95f, 0.95f, 0.95f, 0, SOURCE));
  }
}

// ---- Colour masks.

// Each of the sixteen masks over a rectangle under blending, which must leave the masked channels of the destination as
// they were. The last cell's clear keeps to the mask too.
void colorMasks(Stage& stage) {
  constexpr u32 MASKS = 16;
  const Vec4 destination{0.3f, 0.6f, 0.2f, 0.4f}, source{0.9f, 0.15f, 0.7f, 0.8f};
  blendFunction(stage.layer(), BlendFactorIndex::SOURCE_ALPHA, BlendFactorIndex::ONE_MINUS_SOURCE_ALPHA);
  for (u32 mask = 0; mask < MASKS; ++mask) {
    useCell(stage, mask, 4, 4);
    colorMask(stage.layer(), {true, true, true, true});
    stage.layer().disable(GL_BLEND);
    stage.draw(TRIANGLES, rectangle(-1, -1, 1, 1, 0, destination));
    colorMask(stage.layer(), {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0});
    stage.layer().enable(GL_BLEND, mask % 2 == 0);
    stage.draw(TRIANGLES, rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0, source));
  }
  stage.gl().scissor = {30, 21, 6, 5};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(AMBER, GL_COLOR_BUFFER_BIT);
}

// ---- Logic operations.

// A colour of whole steps of an 8-bit buffer.
Vec4 ofBytes(u32 red, u32 green, u32 blue, u32 alpha) {
  return {static_cast<float>(red) / 255, static_cast<float>(green) / 255, static_cast<float>(blue) / 255,
          static_cast<float>(alpha) / 255};
}

// Each cell takes one of the sixteen operations over a rectangle that a copy put down, while blending is on underneath.
// In every channel the source's and the destination's bits meet in all four pairs, so that what comes out spells the
// operation. Turning the operation off brings blending back across the middle; turning it on again takes blending away
// from the left strip, and so does switching blending off and on beneath it from the right one.
void logicOperations(Stage& stage) {
  constexpr u32 COPY = 3, XOR = 6, OPERATIONS = 16;
  const Vec4 destination = ofBytes(0xAA, 0x3C, 0x33, 0x5C), source = ofBytes(0xCC, 0x5A, 0xF0, 0x96);
  GlContext& gl = stage.gl();
  const auto useLogicOp = [&](u32 operation) {
    gl.logicOp = operation;
    stage.layer().procs().updateLogicOp(stage.layer().context());
  };
  gl.blendSource = gl.blendDest = gl.blendAlphaSource = gl.blendAlphaDest = BlendFactorIndex::ONE;
  stage.layer().enable(GL_BLEND);
  useLogicOp(COPY);
  stage.layer().enable(GL_COLOR_LOGIC_OP);
  for (u32 operation = 0; operation < OPERATIONS; ++operation) {
    useCell(stage, operation, 4, 4);
    useLogicOp(COPY);
    stage.draw(TRIANGLES, rectangle(-1, -1, 1, 1, 0, destination));
    useLogicOp(operation);
    stage.draw(TRIANGLES, rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0, source));
  }

  useCell(stage, 0, 1, 1);
  stage.layer().disable(GL_COLOR_LOGIC_OP);
  stage.draw(TRIANGLES, rectangle(-0.9f, -0.3f, 0.9f, 0.1f, 0, ofBytes(0x30, 0x21, 0x12, 0x40)));
  useLogicOp(XOR);
  stage.layer().enable(GL_COLOR_LOGIC_OP);
  const Vec4 strip = ofBytes(0x0F, 0xF0, 0x55, 0x81);
  stage.draw(TRIANGLES, rectangle(-0.7f, -0.8f, -0.3f, 0.8f, 0, strip));
  stage.layer().disable(GL_BLEND);
  stage.layer().enable(GL_BLEND);
  stage.draw(TRIANGLES, rectangle(0.2f, -0.8f, 0.6f, 0.8f, 0, strip));

  // A clear takes no logic operation, and the draws after it still do.
  gl.scissor = {28, 2, 10, 12};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(ofBytes(0x66, 0x99, 0xC3, 0x3C), GL_COLOR_BUFFER_BIT);
  stage.layer().disable(GL_SCISSOR_TEST);
  stage.draw(TRIANGLES, rectangle(0.5f, -0.7f, 0.8f, 0.2f, 0, strip));
}

}  // namespace

std::vector<Scene> outputMergerScenes() {
  return {
      {"DepthFunctions", depthFunctions},
      {"DepthRanges", depthRanges},
      {"PolygonOffset", polygonOffset},
      {"ProgramDepth", programDepth, {VertexPath::CHIP}},
      {"StencilOperations", stencilOperations},
      {"StencilOperationsCulled", stencilOperationsCulled},
      {"StencilOperationsOfTheExtension", stencilOperationsOfTheExtension},
      {"Blending", blending},
      {"ColorMasks", colorMasks},
      {"LogicOperations", logicOperations},
  };
}

}  // namespace testkit
