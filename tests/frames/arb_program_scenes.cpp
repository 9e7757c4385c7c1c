#include <algorithm>
#include <cmath>

#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;
using enum PrimitiveMode;

// Up to eight parameters are pushed with the thread, and any more are read from a buffer.
// On family 8 a fragment program has at most 32, literals included.
constexpr u32 FEW = 3, MANY = 31;

// A program that adds up its local parameters, each of which has a share that shows.
class SumOfLocals {
 public:
  SumOfLocals(Stage& stage, ArbProgramKind kind, u32 count)
      : stage_(stage), values_(count), program_(stage.programs().use(kind, textOf(kind, count))) {
    for (u32 index = 0; index < count; ++index) {
      set(index, perChannel([&](u32 c) { return ((index + c) % 4 + 1) * (index % 8 < 4 ? 0.04f : -0.035f); }));
    }
  }

  void set(u32 index, const Vec4& value) { stage_.programs().setLocal(program_, index, values_[index] = value); }
  void bind() { stage_.programs().bind(program_); }
  GlPrograms::Record& record() { return program_; }
  const Vec4& value(u32 index) const { return values_[index]; }

  Vec4 applyTo(const Vec4& color) const {
    Vec4 sum = color * Vec4{0.5f, 0.5f, 0.5f, 0.5f};
    for (const Vec4& value : values_) sum = sum + value;
    return sum;
  }

 private:
  static std::string textOf(ArbProgramKind kind, u32 count) {
    std::string text = kind == VERTEX ? "OPTION ARB_position_invariant; TEMP t; MUL t, vertex.color, 0.5;"
                                      : "TEMP t; MUL t, fragment.color, 0.5;";
    for (u32 index = 0; index < count; ++index) text += "ADD t, t, program.local[" + std::to_string(index) + "];";
    return text + "MOV result.color, t;";
  }

  Stage& stage_;
  std::vector<Vec4> values_;
  GlPrograms::Record& program_;
};

// The second and third draw each follow a change, and the fourth goes back to a program that another has displaced.
template <u32 COUNT>
void fragmentParameters(Stage& stage) {
  const auto draw = [&](const SumOfLocals& program, u32 cell) {
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return program.applyTo(f.color); });
  };
  SumOfLocals program(stage, FRAGMENT, COUNT);
  draw(program, 0);
  program.set(COUNT - 1, {0.3f, 0.1f, 0.2f, 0.1f});
  draw(program, 1);
  draw(SumOfLocals(stage, FRAGMENT, FEW + MANY - COUNT), 2);
  program.bind();
  draw(program, 3);
}

// A program that reads no constants sends none, and so leaves the values of the one before it standing: going back to
// that one, ARB or GLSL, draws with them, and with a value that changed while the other was bound.
void fragmentProgramWithoutConstants(Stage& stage) {
  using enum Construct;
  const auto draw = [&](u32 cell, const auto& formula) {
    useCell(stage, cell, 3, 3);
    stage.draw(TRIANGLES, slantedTriangle(), formula);
  };
  SumOfLocals program(stage, FRAGMENT, FEW);
  const auto summed = [&](const GlVertex& f) { return program.applyTo(f.color); };
  const auto plain = [](const GlVertex& f) { return f.color; };
  GlPrograms::Record& withoutConstants = stage.programs().use(FRAGMENT, "MOV result.color, fragment.color;");
  draw(0, plain);
  program.bind();
  draw(1, summed);
  stage.programs().bind(withoutConstants);
  draw(2, plain);
  program.bind();
  draw(3, summed);
  stage.programs().bind(withoutConstants);
  program.set(0, {0.2f, 0.3f, 0.1f, 0.2f});
  draw(4, plain);
  program.bind();
  draw(5, summed);

  GlslShader s(stage.layer());
  const auto scale = s.uniform(vec(4));
  s.assign(s.output(), MULTIPLY, {s.color(), scale});
  ProgramObject* glsl = s.finish();
  ASSERT_NE(glsl, nullptr);
  constexpr Vec4 SCALE{0.5f, 0.25f, 0.75f, 1};
  stage.layer().part<GlShaders>().use(glsl);
  s.set(scale, {SCALE[0], SCALE[1], SCALE[2], SCALE[3]});
  const auto scaled = [&](const GlVertex& f) { return f.color * SCALE; };
  draw(6, scaled);
  stage.layer().part<GlShaders>().use(nullptr);
  stage.programs().bind(withoutConstants);
  draw(7, plain);
  stage.layer().part<GlShaders>().use(glsl);
  draw(8, scaled);
}

template <u32 COUNT>
void vertexParameters(Stage& stage) {
  const auto draw = [&](const SumOfLocals& program, u32 cell) {
    stage.vertexStage = [&](GlVertex& vertex) {
      stage.transform(vertex);
      vertex.color = program.applyTo(vertex.color);
    };
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLES, slantedTriangle());
  };
  SumOfLocals program(stage, VERTEX, COUNT);
  draw(program, 0);
  program.set(COUNT - 1, {0.3f, 0.1f, 0.2f, 0.1f});
  draw(program, 1);
  draw(SumOfLocals(stage, VERTEX, FEW + MANY - COUNT), 2);
  program.bind();
  draw(program, 3);
}

// The vertex program picks a parameter by an attribute and writes sets that the fragment program partly ignores.
void programPair(Stage& stage) {
  constexpr Vec4 PALETTE[] = {AMBER, WHITE, GREEN}, TINT{0.9f, 0.8f, 1, 0.7f};
  const StageTexture texture = stage.addTexture(4, 4);
  stage.bindTexture(1, &texture.object);
  GlPrograms& programs = stage.programs();
  GlPrograms::Record& vertexProgram = programs.use(VERTEX, R"(
      PARAM palette[3] = {program.local[0..2]};
      ADDRESS a;
      MUL result.position, vertex.position, {-1, 1, 1, 1};
      ARL a.x, vertex.normal.x;
      MOV result.color.secondary, palette[a.x];
      MOV result.color, vertex.color;
      MOV result.texcoord[0], vertex.color;
      MOV result.texcoord[5], vertex.texcoord[0].yxzw;)");
  for (u32 index = 0; index < std::size(PALETTE); ++index) programs.setLocal(vertexProgram, index, PALETTE[index]);
  programs.use(FRAGMENT, R"(
      TEMP t;
      TEX t, fragment.texcoord[5], texture[1], 2D;
      MUL t, t, program.env[4];
      MUL result.color.xyz, t, fragment.color.secondary;
      MOV result.color.w, t;)");
  programs.setEnvironment(FRAGMENT, 4, TINT);

  std::vector<GlVertex> vertices = slantedTriangle();
  for (u32 index = 0; index < vertices.size(); ++index) vertices[index].normal[0] = 2.5f - index;
  stage.vertexStage = [&](GlVertex& vertex) {
    vertex.position[0] *= -1;
    vertex.secondaryColor = PALETTE[static_cast<u32>(vertex.normal[0])];
    vertex.secondaryColor[3] = 1;
    vertex.texCoords[5] = {vertex.texCoords[0][1], vertex.texCoords[0][0]};
  };
  const auto shading = [&](const GlVertex& f) { return texture.at(f.texCoords[5]) * TINT * f.secondaryColor; };
  stage.draw(TRIANGLES, vertices, shading, TEXTURED | 1u << ATTRIBUTE_NORMAL);
}

// Each vertex picks its colour from an array through the address register, with an offset that counts down from it,
// or with an address below the array and an offset that counts up. The array is the first parameter, so a negative
// offset reaches below every parameter.
void relativeParameterOffsets(Stage& stage) {
  constexpr Vec4 PALETTE[] = {AMBER, WHITE, GREEN};
  const char* const READS[] = {"MOV result.color, palette[a.x - 2];", "MOV result.color, palette[a.x-2];",
                               "ARL a.x, vertex.normal.y; MOV result.color, palette[a.x + 3];",
                               "ARL a.x, vertex.normal.z; MOV result.color, palette[a.x - 64];"};
  std::vector<GlVertex> vertices = slantedTriangle();
  for (u32 index = 0; index < vertices.size(); ++index) {
    const float chosen = static_cast<float>(index) + 0.5f;  // each address rounds down to it
    vertices[index].normal = {chosen + 2, chosen - 3, chosen + 64};
  }
  stage.vertexStage = [&](GlVertex& vertex) {
    stage.transform(vertex);
    vertex.color = PALETTE[static_cast<u32>(vertex.normal[0]) - 2];
  };
  for (u32 cell = 0; const char* read : READS) {
    const std::string text =
        "OPTION ARB_position_invariant; PARAM palette[3] = {program.local[0..2]}; ADDRESS a;"
        "ARL a.x, vertex.normal.x;";
    GlPrograms::Record& program = stage.programs().use(VERTEX, text + read);
    for (u32 index = 0; index < std::size(PALETTE); ++index) stage.programs().setLocal(program, index, PALETTE[index]);
    useCell(stage, cell++, 2, 2);
    stage.draw(TRIANGLES, vertices, primaryColor, GlDrawing::POSITION_AND_COLOR | 1u << ATTRIBUTE_NORMAL);
  }
}

// The generic attributes that alias no conventional one are read beside some that do: on the left from the
// application's arrays, each of as many components as it chose, and on the right from the layer's stores of the
// values given one vertex at a time. Each input has a weight of its own, and a swizzle where a swap of its components
// would otherwise not show.
void genericAttributes(Stage& stage) {
  stage.programs().use(VERTEX, R"(
      OPTION ARB_position_invariant;
      TEMP t;
      MUL t, vertex.attrib[1], 0.25;
      MAD t, vertex.attrib[6].wzyx, 0.2, t;
      MAD t, vertex.attrib[7], 0.15, t;
      MAD t, vertex.color, 0.1, t;
      MAD t, vertex.normal.zxyz, 0.1, t;
      MAD t, vertex.texcoord[0], 0.1, t;
      MAD result.color, vertex.texcoord[5].yxwz, 0.1, t;)");
  const auto weigh = [](const Vec4& v, float weight, std::array<u32, 4> from = {0, 1, 2, 3}) {
    return perChannel([&](u32 c) { return v[from[c]] * weight; });
  };
  stage.vertexStage = [&stage, weigh](GlVertex& v) {
    stage.transform(v);
    v.color = weigh(v.generic[1], 0.25f) + weigh(v.generic[6], 0.2f, {3, 2, 1, 0}) + weigh(v.generic[7], 0.15f) +
              weigh(v.color, 0.1f) + weigh(v.normal, 0.1f, {2, 0, 1, 2}) + weigh(v.texCoords[0], 0.1f) +
              weigh(v.texCoords[5], 0.1f, {1, 0, 3, 2});
  };

  const auto field = [](GlVertex& v, u32 attribute) -> Vec4& {
    if (attribute == ATTRIBUTE_COLOR) return v.color;
    if (attribute == ATTRIBUTE_NORMAL) return v.normal;
    return attribute < GENERIC_ATTRIBUTES ? v.generic[attribute] : v.texCoords[attribute - ATTRIBUTE_TEX_COORD0];
  };
  const std::pair<u32, u32> ARRAYS[] = {{1, 3},
                                        {6, 4},
                                        {7, 2},
                                        {ATTRIBUTE_COLOR, 4},
                                        {ATTRIBUTE_NORMAL, 3},
                                        {ATTRIBUTE_TEX_COORD0, 4},
                                        {ATTRIBUTE_TEX_COORD0 + 5, 2}};
  std::vector<GlVertex> given = slantedTriangle();
  std::vector<GlVertex> fetched = given;
  for (u32 i = 0; i < given.size(); ++i) {
    for (const auto& [attribute, components] : ARRAYS) {
      // What lies beyond the components given must not be read.
      const auto value = [&](u32 c, float beyond) {
        return c < components ? static_cast<float>((5 * attribute + 3 * i + 7 * c) % 11) / 10 : beyond;
      };
      field(given[i], attribute) = perChannel([&](u32 c) { return value(c, 0.55f); });
      field(fetched[i], attribute) = perChannel([&](u32 c) { return value(c, c == 3 ? 1.0f : 0.0f); });
    }
  }

  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  useCell(stage, 0, 2, 1);
  u32 attributes = 1u << ATTRIBUTE_POSITION;
  drawing.setArray(ATTRIBUTE_POSITION, &given[0].position, 4, sizeof(GlVertex));
  for (const auto& [attribute, components] : ARRAYS) {
    drawing.setArray(attribute, &field(given[0], attribute), static_cast<i32>(components), sizeof(GlVertex));
    attributes |= 1u << attribute;
  }
  EXPECT_EQ(drawing.drawArrays(TRIANGLES, 0, static_cast<u32>(given.size())), DrawResult::DRAWN);
  stage.expect(TRIANGLES, fetched);

  useCell(stage, 1, 2, 1);
  stage.draw(TRIANGLES, given, primaryColor, attributes);
}

// A program that reads every attribute that the layer has, the edge flag too, needs 17 of the chip's vertex inputs.
void everyAttribute(Stage& stage) {
  constexpr u32 READ = 15;  // the attributes after the position, each with a weight of its number / 120
  std::string text = "OPTION ARB_position_invariant; TEMP t; MOV t, 0;";
  for (u32 number = 1; number <= READ; ++number) {
    text += "MAD t, vertex.attrib[" + std::to_string(number) + "], " + std::to_string(number / 120.0) + ", t;";
  }
  stage.programs().use(VERTEX, text + "MOV result.color, t;");
  stage.vertexStage = [&stage](GlVertex& v) {
    stage.transform(v);
    const Vec4 read[READ + 1] = {
        v.position,     v.generic[1],   v.normal,       v.color,        v.secondaryColor, {v.fogCoordinate, 0, 0, 1},
        v.generic[6],   v.generic[7],   v.texCoords[0], v.texCoords[1], v.texCoords[2],   v.texCoords[3],
        v.texCoords[4], v.texCoords[5], v.texCoords[6], v.texCoords[7]};
    v.color = {};
    for (u32 number = 1; number <= READ; ++number) {
      v.color = v.color + perChannel([&](u32 c) { return read[number][c] * static_cast<float>(number / 120.0); });
    }
  };

  std::vector<GlVertex> vertices = slantedTriangle();
  for (u32 i = 0; i < vertices.size(); ++i) {
    GlVertex& v = vertices[i];
    u32 seed = 3 * i;
    const auto next = [&] { return static_cast<float>(seed++ * 7 % 13) / 12; };
    const auto vector = [&] { return Vec4{next(), next(), next(), next()}; };
    v.generic[1] = vector(), v.normal = {next(), next(), next(), 1}, v.color = vector(), v.secondaryColor = vector();
    v.fogCoordinate = next(), v.generic[6] = vector(), v.generic[7] = vector();
    std::ranges::generate(v.texCoords, vector);
    v.edgeFlag = i != 1;
  }
  u32 attributes = attributeBits({ATTRIBUTE_POSITION, 1, 6, 7, ATTRIBUTE_NORMAL, ATTRIBUTE_COLOR,
                                  ATTRIBUTE_SECONDARY_COLOR, ATTRIBUTE_FOG, ATTRIBUTE_EDGE_FLAG});
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) attributes |= 1u << (ATTRIBUTE_TEX_COORD0 + unit);
  stage.draw(TRIANGLES, vertices, primaryColor, attributes);
}

// A program finds the centre of its pixel, counted from the lower left corner of the window. The fraction shows
// half a pixel at once, and the scaled position a wrong row or column.
void fragmentPosition(Stage& stage) {
  stage.gl().depthNear = 0.25;
  stage.programs().use(FRAGMENT, "MUL result.color, fragment.position, {0.02, 0.03, 1, 1};");
  useCell(stage, 0, 2, 1);
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) { return f.position * Vec4{0.02f, 0.03f, 1, 1}; });
  stage.programs().use(FRAGMENT, "FRC result.color.xy, fragment.position; MOV result.color.zw, fragment.position;");
  useCell(stage, 1, 2, 1);
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) {
    return Vec4{f.position[0] - std::floor(f.position[0]), f.position[1] - std::floor(f.position[1]), f.position[2],
                f.position[3]};
  });
}

// A point takes the size that its vertex program writes, held to the range of the point parameters: below it, in it
// and above it. The state's size, which the program's takes the place of, is the one that the frame expects.
void programPointSizes(Stage& stage) {
  constexpr float LEAST = 2, MOST = 6;
  GlContext& gl = stage.gl();
  gl.pointSizeMin = LEAST;
  gl.pointSizeMax = MOST;
  GlPrograms::Record& program =
      stage.programs().use(VERTEX,
                           "MOV result.position, vertex.position; MOV result.color, vertex.color;"
                           "MOV result.pointsize, program.local[0].x;");
  const struct {
    float size;
    GlVertex vertex;
  } POINTS_DRAWN[] = {{1, vertexAt(-0.6f, -0.5f, 0, 1, RED)},
                      {4, vertexAt(0.1f, 0.3f, 0, 1, AMBER)},
                      {9, vertexAt(0.55f, -0.3f, 0, 1, GREEN)}};
  for (const auto& [size, vertex] : POINTS_DRAWN) {
    stage.programs().setLocal(program, 0, {size, 0, 0, 0});
    gl.aliasedPointSize = static_cast<i32>(std::clamp(size, LEAST, MOST));
    gl.pointSize = 1;
    stage.layer().validate(GROUP_POINT);
    stage.draw(POINTS, {vertex});
  }
}

void fogOption(Stage& stage) {
  GlContext& gl = stage.gl();
  std::ranges::copy(AMBER, gl.fogColor);
  gl.fogDensity = 0.4f;
  stage.programs().use(VERTEX,
                       "MOV result.position, vertex.position; MOV result.color, vertex.color;"
                       "MOV result.fogcoord.x, vertex.position.w;");
  GlPrograms::Record& program =
      stage.programs().use(FRAGMENT, "OPTION ARB_fog_exp; MUL result.color, fragment.color, program.local[0];");
  stage.programs().setLocal(program, 0, AMBER);
  stage.layer().validate();
  stage.draw(TRIANGLES, slantedTriangle(),
             [&](const GlVertex& f) { return fogged(gl, f.color * AMBER, std::exp(-gl.fogDensity / f.position[3])); });
}

// Only x of the fog coordinate reaches the fragment program, which reads (f, 0, 0, 1) whatever else the vertex program
// wrote. Each vertex program writes all four channels. In the top row the last two clip planes ride behind the fog
// coordinate.
void fogCoordinateChannels(Stage& stage) {
  constexpr u32 PLANES_BEHIND_FOG = 0b110000;
  std::ranges::copy(Vec4{1, -1, 0, 0.7f}, stage.gl().userClipPlanes[4].plane);
  std::ranges::copy(Vec4{-1, -1, 0, 0.4f}, stage.gl().userClipPlanes[5].plane);
  constexpr Vec4 WEIGHTS{0.2f, 0.3f, 0.1f, 0.4f};
  const auto dot = [&](const Vec4& v, u32 count) {
    float sum = count == 3 ? WEIGHTS[3] : 0;
    for (u32 c = 0; c < count; ++c) sum += v[c] * WEIGHTS[c];
    return sum;
  };
  const struct {
    const char* write;
    std::function<float(const GlVertex&)> fog;
  } WRITES[] = {
      {"MOV result.fogcoord, {0.5, 0.25, 0.75, 0.125};", [](const GlVertex&) { return 0.5f; }},
      {"DP4 result.fogcoord, vertex.color, c;", [&](const GlVertex& f) { return dot(f.color, 4); }},
      {"DPH result.fogcoord, vertex.color, c;", [&](const GlVertex& f) { return dot(f.color, 3); }},
  };
  const struct {
    const char* read;
    std::function<Vec4(float)> color;
  } READS[] = {
      {"MOV result.color, fragment.fogcoord;",
       [](float f) {
         return Vec4{f, 0, 0, 1};
       }},
      {"SUB result.color, fragment.fogcoord.wzyx, fragment.fogcoord.y;",
       [](float f) {
         return Vec4{1, 0, 0, f};
       }},
  };
  for (u32 cell = 0; const u32 planes : {0u, PLANES_BEHIND_FOG}) {
    stage.gl().enabledClipPlanes = planes;
    for (const auto& [write, fog] : WRITES) {
      const std::string text = "OPTION ARB_position_invariant; PARAM c = {0.2, 0.3, 0.1, 0.4};";
      stage.programs().use(VERTEX, text + "MOV result.color, vertex.color;" + write);
      for (const auto& [read, color] : std::span(READS).first(planes ? 1 : 2)) {
        stage.programs().use(FRAGMENT, read);
        useCell(stage, cell++, 3, 3);
        stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return color(fog(f)); });
      }
    }
  }
}

// These decide together what a thread's payload brings, and so where its constants and planes lie. All tests pass.
void depthAndStencilPayloads(Stage& stage) {
  constexpr u32 KILLS = 1, WRITES_DEPTH = 2, TESTS_DEPTH = 4, TESTS_STENCIL = 8, TESTS_ALPHA = 16, CASES = 32;
  stage.gl().depthFunction = CompareIndex::ALWAYS;
  for (u32 state = 0; state < CASES; ++state) {
    std::string text = "TEMP t; MUL result.color, fragment.color, program.env[0];";
    if (state & KILLS) text += "SUB t, fragment.color.x, 0.3; KIL t;";
    if (state & WRITES_DEPTH) text += "MOV result.depth.z, fragment.color.y;";
    stage.programs().use(FRAGMENT, text);
    stage.programs().setEnvironment(FRAGMENT, 0, AMBER);
    stage.layer().enable(GL_DEPTH_TEST, state & TESTS_DEPTH);
    stage.layer().enable(GL_STENCIL_TEST, state & TESTS_STENCIL);
    stage.layer().enable(GL_ALPHA_TEST, state & TESTS_ALPHA);
    useCell(stage, state, 8, 4);
    stage.fragmentDepth = state & WRITES_DEPTH ? [](const GlVertex& f) { return f.color[1]; } : DepthShading{};
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) {
      return (state & KILLS) && f.color[0] < 0.3f ? std::nullopt : std::optional(f.color * AMBER);
    });
  }
}

// OpenGL leaves the position undefined where a vertex program writes none. The vertex kernels then put every vertex at
// the centre of the viewport, and so does the vertex stage here, for the layer. Points show there, and lines and
// triangles come to nothing. Each case has a viewport of its own. A colour that no program writes is undefined too:
// its pixels are blended away, but they must still be computed from what the chip gives.
void programsWithoutAPosition(Stage& stage) {
  const struct {
    const char* text;
    bool writesColor;
  } VERTEX_PROGRAMS[] = {
      {"", false},
      {"ADDRESS a; ARL a.x, vertex.position.x;", false},
      {"MOV result.color, vertex.color;", true},
  };
  constexpr Vec4 TINT{0.5f, 0.25f, 1, 0.75f};
  const struct {
    const char* text;  // none for the fixed-function stage
    bool readsColor;
  } FRAGMENT_PROGRAMS[] = {
      {"MOV result.color, program.env[0];", false},
      {"MUL result.color, fragment.color, program.env[0];", true},
      {nullptr, true},
  };
  const PrimitiveMode MODES[] = {POINTS, LINES, TRIANGLES, LINE_LOOP, QUADS, POLYGON, TRIANGLE_STRIP};
  constexpr i32 SIDE = 3;  // an odd size puts the centre on a pixel's
  constexpr i32 COLUMNS = Stage::WIDTH / SIDE;

  std::vector<GlVertex> vertices = slantedTriangle();
  vertices.push_back(vertexAt(0.5f, 0.7f, 0, 1, AMBER));  // for a quad
  for (i32 cell = 0; const auto& [vertexText, writesColor] : VERTEX_PROGRAMS) {
    stage.programs().use(VERTEX, vertexText);
    stage.vertexStage = [](GlVertex& vertex) { vertex.position = {0, 0, 0, 1}; };
    for (const auto& [fragmentText, readsColor] : FRAGMENT_PROGRAMS) {
      if (fragmentText) {
        stage.programs().use(FRAGMENT, fragmentText);
        stage.programs().setEnvironment(FRAGMENT, 0, TINT);
      } else {
        stage.programs().useFixedFunction(FRAGMENT);
      }
      const bool isUndefined = readsColor && !writesColor;
      stage.gl().blendSource = stage.gl().blendAlphaSource = BlendFactorIndex::ZERO;
      stage.gl().blendDest = stage.gl().blendAlphaDest = BlendFactorIndex::ONE;
      stage.layer().enable(GL_BLEND, isUndefined);
      stage.layer().validate();
      const auto shading = [&](const GlVertex& f) {
        return fragmentText ? readsColor ? f.color * TINT : TINT : f.color;
      };
      for (const PrimitiveMode mode : MODES) {
        stage.gl().viewport = {cell % COLUMNS * SIDE, cell / COLUMNS * SIDE, SIDE, SIDE};
        ++cell;
        stage.draw(mode, vertices, shading);
      }
    }
  }
}

// Vertex programs loaded while the vertices had edge flags, and while they had none, each drawn both ways: filled, and
// outlined with one edge left out of the second triangle. The programs read an attribute whose element lies behind
// the edge flag's.
void vertexProgramsAndEdgeFlags(Stage& stage) {
  constexpr u32 TINTED = GlDrawing::POSITION_AND_COLOR | 1u << 7;
  constexpr u32 WITH_EDGE_FLAGS = TINTED | 1u << ATTRIBUTE_EDGE_FLAG;
  constexpr Vec4 TINT{0.5f, 0.75f, 1, 0.25f};
  std::vector<GlVertex> pair;
  for (const float shift : {0.0f, 1.0f}) {
    for (const GlVertex& vertex : {vertexAt(-0.9f, -0.8f, -0.5f, 1, RED), vertexAt(-0.1f, -0.6f, 0.2f, 4, GREEN),
                                   vertexAt(-0.6f, 0.9f, 0.8f, 2, BLUE)}) {
      pair.push_back(vertex);
      pair.back().position[0] += shift * vertex.position[3];
      pair.back().generic[7] = TINT;
    }
  }
  pair[4].edgeFlag = false;
  const auto drawIn = [&](u32 cell, PolygonMode mode, u32 attributes) {
    stage.gl().frontPolygonMode = stage.gl().backPolygonMode = mode;
    stage.layer().validate(GROUP_POLYGON);
    useCell(stage, cell, 3, 2);
    std::vector<GlVertex> vertices = pair;
    // Without an array of them every edge flag is the current one, which is set.
    if (!(attributes >> ATTRIBUTE_EDGE_FLAG & 1)) vertices[4].edgeFlag = true;
    stage.draw(TRIANGLES, vertices, primaryColor, attributes);
  };
  drawIn(0, PolygonMode::FILL, WITH_EDGE_FLAGS);
  drawIn(1, PolygonMode::POINT, TINTED);

  const auto load = [&] {
    stage.programs().use(VERTEX, "OPTION ARB_position_invariant; MUL result.color, vertex.color, vertex.attrib[7];");
    stage.vertexStage = [&](GlVertex& vertex) {
      stage.transform(vertex);
      vertex.color = vertex.color * TINT;
    };
  };
  drawIn(2, PolygonMode::LINE, WITH_EDGE_FLAGS);
  load();
  drawIn(3, PolygonMode::POINT, TINTED);
  load();
  drawIn(4, PolygonMode::LINE, WITH_EDGE_FLAGS);
  drawIn(5, PolygonMode::POINT, WITH_EDGE_FLAGS);
}

// A position-invariant program loaded before the user clip planes change: each draw is cut by the planes of its own
// time, the two that ride behind the fog coordinate too. The texture environment's program, which is made for the
// planes in force, discards by the distances that the vertex program writes. The sets of planes are more than the
// program keeps translations for: the first two come back after theirs have given their places up, and the last
// finds its own kept.
void vertexProgramAndLaterClipPlanes(Stage& stage) {
  std::ranges::copy(Vec4{1, -0.9f, 0, 0.23f}, stage.gl().userClipPlanes[0].plane);
  std::ranges::copy(Vec4{1, -1.1f, 0, 0.71f}, stage.gl().userClipPlanes[4].plane);
  std::ranges::copy(Vec4{-1, -0.95f, 0, 0.43f}, stage.gl().userClipPlanes[5].plane);
  stage.programs().use(VERTEX, "OPTION ARB_position_invariant; MOV result.color, vertex.color;");
  for (u32 cell = 0;
       const u32 planes : {0b000000, 0b000001, 0b110000, 0b110001, 0b010000, 0b100001, 0b000000, 0b000001, 0b100001}) {
    stage.gl().enabledClipPlanes = planes;
    stage.layer().validate();
    useCell(stage, cell++, 5, 2);
    stage.draw(TRIANGLES, slantedTriangle());
  }
}

// A GLSL program shades the pixels while an ARB fragment program stays enabled beneath it: its parameters change, and
// another one is loaded and bound, and none of that reaches the GLSL program's uniforms or its samplers. When the GLSL
// program goes, the ARB program draws with its own parameters and textures, which the GLSL draws had displaced.
template <u32 COUNT>
void fragmentProgramsBesideGlsl(Stage& stage) {
  using enum Construct;
  const StageTexture own = stage.addTexture(4, 4), sampled = stage.addTexture(2, 8);
  stage.bindTexture(0, &own.object);
  stage.bindTexture(3, &sampled.object);
  SumOfLocals beneath(stage, FRAGMENT, COUNT);

  GlslShader s(stage.layer());
  const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
  const auto scale = s.uniform(vec(4)), offset = s.uniform(vec(4)), palette = s.uniform(arrayOf(vec(4), 2, true));
  const auto choice = s.uniform(ivec(1));
  const auto color = s.color(), coordinate = s.texCoord(), out = s.output(), t = s.local(vec(4));
  s.assign(t, TEXTURE_2D, {sampler, coordinate});
  s.assign(t, MULTIPLY, {t, scale});
  s.assign(t, ADD, {t, offset});
  s.assign(t, ADD, {t, palette.element(choice)});
  s.assign(out, MIX, {t, color, 0.25f});
  ProgramObject* glsl = s.finish();
  ASSERT_NE(glsl, nullptr);
  constexpr Vec4 SCALE{0.5f, 0.25f, 0.75f, 0.5f}, OFFSET{0.1f, 0.2f, 0, 0.3f}, CHOSEN{0.05f, 0.1f, 0.15f, 0};
  stage.layer().part<GlShaders>().use(glsl);
  s.set<u32>(sampler, {3});
  s.set(scale, {SCALE[0], SCALE[1], SCALE[2], SCALE[3]});
  s.set(offset, {OFFSET[0], OFFSET[1], OFFSET[2], OFFSET[3]});
  s.set(palette, {0.3f, 0.3f, 0.3f, 0.3f, CHOSEN[0], CHOSEN[1], CHOSEN[2], CHOSEN[3]}, 2);
  s.set<i32>(choice, {1});

  const auto drawGlsl = [&](u32 cell) {
    useCell(stage, cell, 3, 3);
    stage.draw(
        TRIANGLES, slantedTriangle(),
        [&](const GlVertex& f) {
          const Vec4 shaded = sampled.at(f.texCoords[0]) * SCALE + OFFSET + CHOSEN;
          return perChannel([&](u32 c) { return 0.75f * shaded[c] + 0.25f * f.color[c]; });
        },
        TEXTURED);
  };
  drawGlsl(0);
  beneath.set(COUNT - 1, {0.3f, 0.1f, 0.2f, 0.1f});
  stage.programs().setEnvironment(FRAGMENT, 1, {0.9f, 0.9f, 0.9f, 0.9f});
  drawGlsl(1);
  // Binding it samples unit 0 for the ARB program, which is not where the GLSL program's sampler reads.
  GlPrograms::Record& textured = stage.programs().use(FRAGMENT, R"(
      TEMP t;
      TEX t, fragment.texcoord[0], texture[0], 2D;
      MAD result.color, t, program.env[1], program.local[0];)");
  stage.programs().setLocal(textured, 0, {0.05f, 0, 0.1f, 0});
  drawGlsl(2);

  stage.layer().part<GlShaders>().use(nullptr);
  useCell(stage, 3, 3, 3);
  stage.draw(
      TRIANGLES, slantedTriangle(),
      [&](const GlVertex& f) {
        return own.at(f.texCoords[0]) * Vec4{0.9f, 0.9f, 0.9f, 0.9f} + Vec4{0.05f, 0, 0.1f, 0};
      },
      TEXTURED);
  stage.layer().part<GlShaders>().use(glsl);
  drawGlsl(4);
  stage.layer().part<GlShaders>().use(nullptr);
  beneath.bind();
  useCell(stage, 5, 3, 3);
  stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return beneath.applyTo(f.color); });

  // The texture environment's program has its constant colour in the constants too.
  constexpr Vec4 WEIGHT{0.2f, 0.9f, 0.5f, 0.3f};
  TextureEnvironment& environment = stage.gl().textureEnvironments[0];
  environment.mode = TexEnvMode::COMBINE;
  environment.rgbFunction = environment.alphaFunction = CombineFunction::INTERPOLATE;
  environment.rgbOperands[2] = CombineOperand::COLOR;
  std::ranges::copy(WEIGHT, environment.color);
  stage.bindTexture(3, nullptr);  // for the environment: the GLSL program's sampler still reads the texture there
  stage.programs().useFixedFunction(FRAGMENT);
  const auto drawTexEnv = [&](u32 cell) {
    useCell(stage, cell, 3, 3);
    stage.draw(
        TRIANGLES, slantedTriangle(),
        [&](const GlVertex& f) {
          const Vec4 texel = own.at(projected(f.texCoords[0]));
          return perChannel([&](u32 c) { return std::lerp(f.color[c], texel[c], WEIGHT[c]); });
        },
        TEXTURED);
  };
  drawTexEnv(6);
  stage.layer().part<GlShaders>().use(glsl);
  drawGlsl(7);
  stage.layer().part<GlShaders>().use(nullptr);
  drawTexEnv(8);
}

// A text that the library cannot translate leaves the program's record without a shader, and a good text loaded into
// the same record later takes the reason for the layer's path away with it.
void programLoadedAgainAfterAFailure(Stage& stage) {
  GlPrograms& programs = stage.programs();
  GlPrograms::Record& program = *programs.create(VERTEX);
  programs.define(program, "ADDRESS a, b; ARL a.x, 1.x; ARL b.x, 1.x;");
  EXPECT_NE(programs.load(program), 0u);
  programs.define(program, "MOV result.position, vertex.position; MOV result.color, vertex.color.zyxw;");
  EXPECT_EQ(programs.load(program), 0u);
  programs.bind(program);
  stage.vertexStage = [](GlVertex& vertex) {
    vertex.color = {vertex.color[2], vertex.color[1], vertex.color[0], vertex.color[3]};
  };
  stage.draw(TRIANGLES, slantedTriangle());
}

// The text that a program is loaded anew with in another context: its one parameter takes the place of the first local
// of the old text.
template <ArbProgramKind KIND>
std::string oneParameterText() {
  return KIND == VERTEX ? "OPTION ARB_position_invariant; MUL result.color, vertex.color, program.local[1];"
                        : "MUL result.color, fragment.color, program.local[1];";
}

// Draws the slanted triangle into a cell, with the colours that the program's effect gives it in its own stage.
template <ArbProgramKind KIND>
void drawWithEffect(Stage& stage, u32 cell, u32 columns, u32 rows, const std::function<Vec4(const Vec4&)>& effect) {
  useCell(stage, cell, columns, rows);
  if (KIND == FRAGMENT)
    return stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return effect(f.color); });
  stage.vertexStage = [&, effect](GlVertex& vertex) {
    stage.transform(vertex);
    vertex.color = effect(vertex.color);
  };
  stage.draw(TRIANGLES, slantedTriangle());
}

// Two contexts share a program, each current as if on a thread of its own. Whichever loads it anew, with the same text
// or another, or sends its parameters into a buffer of its own, the other draws what the program has become, without
// binding it again.
template <ArbProgramKind KIND, u32 COUNT>
void programLoadedAnewInAnotherContext(Stage& stage) {
  const std::string NEW_TEXT = oneParameterText<KIND>();
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  SumOfLocals program(stage, KIND, COUNT);
  std::function<Vec4(const Vec4&)> effect = [&](const Vec4& color) { return program.applyTo(color); };
  const auto drawIn = [&](GlLayer& context, u32 cell) {
    stage.switchTo(context, false);
    drawWithEffect<KIND>(stage, cell, 3, 3, effect);
  };
  const auto loadIn = [&](GlLayer& context, std::optional<std::string> text = {}) {
    stage.switchTo(context, false);
    GlPrograms& programs = stage.programs();
    if (text) programs.define(program.record(), *text);
    ASSERT_EQ(programs.load(program.record()), 0u);
    ASSERT_EQ(programs.bind(program.record()), 0u);
  };

  drawIn(first, 0);
  stage.switchTo(second, false);
  program.bind();
  drawIn(second, 1);
  drawIn(first, 2);
  drawIn(second, 3);
  loadIn(second);
  drawIn(second, 4);
  drawIn(first, 5);
  loadIn(second, NEW_TEXT);
  effect = [&](const Vec4& color) { return color * program.value(1); };
  if constexpr (KIND == VERTEX) {
    // A plane in the first context alone asks for a translation of its own there, and then for one without it in the
    // second context.
    std::ranges::copy(Vec4{1, 0, 0, 0}, first.gl().userClipPlanes[0].plane);
    first.gl().enabledClipPlanes = 1;
    first.validate();
  }
  drawIn(first, 6);
  drawIn(second, 7);
  drawIn(first, 8);
}

// Two contexts share a program and have both drawn it, each current as if on a thread of its own. A value that one
// sets, and a text that one loads without binding the program again, reach the other's next draw.
template <ArbProgramKind KIND, u32 COUNT>
void programChangedInAnotherContext(Stage& stage) {
  const std::string NEW_TEXT = oneParameterText<KIND>();
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  SumOfLocals program(stage, KIND, COUNT);
  std::function<Vec4(const Vec4&)> effect = [&](const Vec4& color) { return program.applyTo(color); };
  const auto drawIn = [&](GlLayer& context, u32 cell) {
    stage.switchTo(context, false);
    drawWithEffect<KIND>(stage, cell, 3, 2, effect);
  };

  drawIn(first, 0);
  stage.switchTo(second, false);
  program.bind();
  drawIn(second, 1);
  stage.switchTo(first, false);
  program.set(0, {0.2f, 0.1f, 0.3f, 0.05f});
  drawIn(first, 2);
  second.validate();
  drawIn(second, 3);

  // The new text's one parameter is a value that its record has from the start, which the layer need not mark.
  stage.switchTo(second, false);
  program.set(1, {0, 0, 0, 0});
  stage.programs().define(program.record(), NEW_TEXT);
  ASSERT_EQ(stage.programs().load(program.record()), 0u);
  effect = [&](const Vec4& color) { return color * program.value(1); };
  drawIn(first, 4);
  stage.switchTo(second, false);
  program.bind();
  drawIn(second, 5);
}

// The context that made a program goes before the other of its share group, which still draws with it: the program is
// the share group's until its last context goes.
template <ArbProgramKind KIND>
void programAfterItsContextGoes(Stage& stage) {
  const std::vector<GlLayer*> group = stage.addShareGroup(2);
  stage.switchTo(*group[0]);
  SumOfLocals program(stage, KIND, FEW);
  const auto drawWith = [&](u32 cell) {
    program.bind();
    drawWithEffect<KIND>(stage, cell, 2, 1, [&](const Vec4& color) { return program.applyTo(color); });
  };
  drawWith(0);
  stage.switchTo(*group[1]);
  stage.destroyContext(*group[0]);
  drawWith(1);
}

// A program deleted while it is current leaves its stage to the fixed function at once, for the next draw, outlined or
// filled, and a program of the other stage goes on drawing. The vertex stage's tint is in the colours that reach the
// pixels.
void currentProgramsDeleted(Stage& stage) {
  constexpr Vec4 TINT{0.5f, 0.9f, 0.25f, 1};
  GlPrograms& programs = stage.programs();
  const auto draw = [&](u32 cell, const Shading& shading) {
    useCell(stage, cell, 4, 2);
    stage.draw(TRIANGLES, slantedTriangle(), shading);
  };
  const auto swapped = [](const GlVertex& f) { return Vec4{f.color[2], f.color[1], f.color[0], f.color[3]}; };
  const auto useFragmentProgram = [&]() -> GlPrograms::Record& {
    return programs.use(FRAGMENT, "MOV result.color, fragment.color.zyxw;");
  };
  const auto useVertexProgram = [&]() -> GlPrograms::Record& {
    GlPrograms::Record& program =
        programs.use(VERTEX, "OPTION ARB_position_invariant; MUL result.color, vertex.color, program.local[0];");
    programs.setLocal(program, 0, TINT);
    stage.vertexStage = [&](GlVertex& vertex) {
      stage.transform(vertex);
      vertex.color = vertex.color * TINT;
    };
    return program;
  };

  for (u32 cell = 0; const PolygonMode mode : {PolygonMode::LINE, PolygonMode::FILL}) {
    stage.gl().frontPolygonMode = stage.gl().backPolygonMode = mode;
    stage.layer().validate(GROUP_POLYGON);
    GlPrograms::Record& fragment = useFragmentProgram();
    draw(cell++, swapped);
    programs.destroy(fragment);
    draw(cell++, primaryColor);
  }
  if (stage.path == VertexPath::LAYER) return;

  GlPrograms::Record& vertex = useVertexProgram();
  GlPrograms::Record& fragment = useFragmentProgram();
  draw(4, swapped);
  programs.destroy(vertex);
  stage.vertexStage = [&](GlVertex& v) { stage.transform(v); };
  draw(5, swapped);
  useVertexProgram();
  programs.destroy(fragment);
  draw(6, primaryColor);
}

}  // namespace

std::vector<Scene> arbProgramScenes() {
  return {
      {"FewFragmentParameters", fragmentParameters<FEW>},
      {"ManyFragmentParameters", fragmentParameters<MANY>},
      {"FragmentProgramWithoutConstants", fragmentProgramWithoutConstants},
      {"FewVertexParameters", vertexParameters<FEW>, {VertexPath::CHIP}},
      {"ManyVertexParameters", vertexParameters<MANY>, {VertexPath::CHIP}},
      {"ProgramPair", programPair, {VertexPath::CHIP}},
      {"RelativeParameterOffsets", relativeParameterOffsets, {VertexPath::CHIP}},
      {"GenericAttributes", genericAttributes},
      {"EveryAttribute", everyAttribute},
      {"FragmentPosition", fragmentPosition},
      {"ProgramPointSizes", programPointSizes, {VertexPath::CHIP}},
      {"FogOption", fogOption, {VertexPath::CHIP}},
      {"FogCoordinateChannels", fogCoordinateChannels, {VertexPath::CHIP}},
      {"DepthAndStencilPayloads", depthAndStencilPayloads, {VertexPath::CHIP}},
      {"ProgramsWithoutAPosition", programsWithoutAPosition},
      {"VertexProgramsAndEdgeFlags", vertexProgramsAndEdgeFlags},
      {"VertexProgramAndLaterClipPlanes", vertexProgramAndLaterClipPlanes, {VertexPath::CHIP}},
      {"ProgramLoadedAgainAfterAFailure", programLoadedAgainAfterAFailure, {VertexPath::CHIP}},
      {"FewFragmentParametersBesideGlsl", fragmentProgramsBesideGlsl<FEW>},
      {"ManyFragmentParametersBesideGlsl", fragmentProgramsBesideGlsl<MANY>},
      {"FragmentProgramLoadedAnewInAnotherContext", programLoadedAnewInAnotherContext<FRAGMENT, FEW>},
      {"ManyFragmentParametersLoadedAnewInAnotherContext", programLoadedAnewInAnotherContext<FRAGMENT, MANY>},
      {"VertexProgramLoadedAnewInAnotherContext", programLoadedAnewInAnotherContext<VERTEX, FEW>, {VertexPath::CHIP}},
      {"ManyVertexParametersLoadedAnewInAnotherContext",
       programLoadedAnewInAnotherContext<VERTEX, MANY>,
       {VertexPath::CHIP}},
      {"FragmentProgramChangedInAnotherContext", programChangedInAnotherContext<FRAGMENT, FEW>},
      {"ManyFragmentParametersChangedInAnotherContext", programChangedInAnotherContext<FRAGMENT, MANY>},
      {"VertexProgramChangedInAnotherContext", programChangedInAnotherContext<VERTEX, FEW>, {VertexPath::CHIP}},
      {"ManyVertexParametersChangedInAnotherContext", programChangedInAnotherContext<VERTEX, MANY>, {VertexPath::CHIP}},
      {"FragmentProgramAfterItsContextGoes", programAfterItsContextGoes<FRAGMENT>},
      {"VertexProgramAfterItsContextGoes", programAfterItsContextGoes<VERTEX>, {VertexPath::CHIP}},
      {"CurrentProgramsDeleted", currentProgramsDeleted},
  };
}

}  // namespace testkit
