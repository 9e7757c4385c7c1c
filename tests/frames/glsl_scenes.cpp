#include <cmath>

#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using enum PrimitiveMode;

void use(Stage& stage, ProgramObject* program) {
  ASSERT_NE(program, nullptr);
  stage.layer().part<GlShaders>().use(program);
}

// gl_FragColor = mixer * gl_Color + palette[choice], from the registers and from the buffer. The second draw follows a
// change of each, and the last comes after the fixed-function program has had the registers.
void uniforms(Stage& stage) {
  GlslShader s(stage.layer());
  const auto mixer = s.uniform(mat(4)), palette = s.uniform(arrayOf(vec(4), 3, true)), choice = s.uniform(ivec(1));
  const auto color = s.color(), out = s.output(), mixed = s.local(vec(4));
  s.assign(mixed, MULTIPLY, {mixer, color});
  s.assign(out, ADD, {mixed, palette.element(choice)});
  ProgramObject* program = s.finish();
  use(stage, program);

  const auto draw = [&](u32 cell, const Vec4& added) {
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) {
      return Vec4{0.5f * f.color[2], 0.6f * f.color[0], 0.4f * f.color[1], 0.5f * f.color[3]} + added;
    });
  };
  s.set(mixer, {0, 0.6f, 0, 0, 0, 0, 0.4f, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f});
  s.set(palette, {0.4f, 0, 0, 0, 0, 0.3f, 0, 0.2f, 0, 0, 0.5f, 0.1f}, 3);
  s.set<i32>(choice, {1});
  draw(0, {0, 0.3f, 0, 0.2f});
  s.set<i32>(choice, {2});
  s.set(palette, {0.2f, 0.1f, 0.5f, 0.4f}, 1, 2);
  draw(1, {0.2f, 0.1f, 0.5f, 0.4f});
  stage.layer().part<GlShaders>().use(nullptr);
  useCell(stage, 2, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle());
  use(stage, program);
  draw(3, {0.2f, 0.1f, 0.5f, 0.4f});
}

// The sampler reads another unit than its own number, and then a third.
void texture(Stage& stage) {
  const StageTexture first = stage.addTexture(4, 4), second = stage.addTexture(2, 8);
  GlslShader s(stage.layer());
  const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
  const auto color = s.color(), coordinate = s.texCoord(), out = s.output(), texel = s.local(vec(4));
  s.assign(texel, TEXTURE_2D, {sampler, coordinate.swizzle("yx")});
  s.assign(out, MIX, {texel, color, 0.25f});
  stage.bindTexture(3, &first.object);
  stage.bindTexture(5, &second.object);
  use(stage, s.finish());

  for (u32 cell = 0; const StageTexture* read : {&first, &second}) {
    s.set<u32>(sampler, {3 + 2 * cell});
    useCell(stage, cell++, 2, 1);
    const auto shading = [&](const GlVertex& f) {
      const Vec4 value = read->at({f.texCoords[0][1], f.texCoords[0][0]});
      return perChannel([&](u32 c) { return 0.75f * value[c] + 0.25f * f.color[c]; });
    };
    stage.draw(TRIANGLES, slantedTriangle(), shading, TEXTURED);
  }
}

// for (i = 0; i < 3; ++i) sum[i] = gl_Color[i] > 0.3 ? gl_Color[i] * 0.5 : 0.9
void loopWithBranch(Stage& stage) {
  GlslShader s(stage.layer());
  const auto color = s.color(), out = s.output(), sum = s.local(vec(4)), i = s.local(ivec(1));
  s.assign(sum, WHITE);
  s.assign(i, 0);
  s.statement(LOOP);
  s.statement(IF_GREATER_EQUAL, {i, 3});
  s.statement(BREAK);
  s.statement(END_IF);
  s.statement(IF_GREATER, {color[i], 0.3f});
  s.assign(sum[i], MULTIPLY, {color[i], 0.5f});
  s.statement(ELSE);
  s.assign(sum[i], 0.9f);
  s.statement(END_IF);
  s.assign(i, ADD, {i, 1});
  s.statement(END_LOOP);
  s.assign(out, sum);
  use(stage, s.finish());
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) {
    return perChannel([&](u32 c) { return c == 3 ? 1 : f.color[c] > 0.3f ? f.color[c] * 0.5f : 0.9f; });
  });
}

void discard(Stage& stage) {
  GlslShader s(stage.layer());
  const auto color = s.color(), out = s.output();
  s.statement(DISCARD_IF_LESS, {color.swizzle("x"), 0.2f});
  s.statement(IF_GREATER, {color.swizzle("z"), 0.3f});
  s.statement(DISCARD);
  s.statement(END_IF);
  s.assign(out, color);
  use(stage, s.finish());
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) {
    return f.color[0] < 0.2f || f.color[2] > 0.3f ? std::nullopt : std::optional(f.color);
  });
}

// gl_FragColor = vec4(fract(gl_FragCoord.xy), gl_FragCoord.zw): the centre of the pixel, counted from the bottom.
void fragmentCoordinate(Stage& stage) {
  GlslShader s(stage.layer());
  const auto position = s.varying(vec(4), 0, INTERPOLATE_POSITION), out = s.output();
  s.assign(out, position);
  s.assign(out.mask("xy"), FRACT, {position.swizzle("xy")});
  use(stage, s.finish());
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) {
    return Vec4{f.position[0] - std::floor(f.position[0]), f.position[1] - std::floor(f.position[1]), f.position[2],
                f.position[3]};
  });
}

// Integers, booleans and built-in functions, and a local array, a matrix and a sampler that each pixel chooses itself.
void runTimeIndices(Stage& stage) {
  const StageTexture textures[] = {stage.addTexture(1, 1), stage.addTexture(1, 1)};
  GlslShader s(stage.layer());
  const auto samplers = s.uniform(arrayOf(vec(1, GlslTypeCode::SAMPLER_2D), 2));
  const auto matrices = s.uniform(arrayOf(mat(2), 2, true)), color = s.color(), out = s.output();
  const auto values = s.local(arrayOf(vec(4), 2, true)), t = s.local(vec(4));
  const auto above = s.local(bvec(2)), any = s.local(bvec(1)), i = s.local(ivec(1));
  s.assign(above, GREATER, {color, 0.6f});
  s.assign(any, ANY, {above});
  s.assign(i, BOOL_TO_INT, {any});
  s.assign(i, MULTIPLY, {i, 7});
  s.assign(i, DIVIDE, {i, 4});
  s.assign(values.element(0), SMOOTHSTEP, {0.0f, 1.0f, color});
  s.assign(values.element(1), ATAN2, {color, 1.0f});
  s.assign(t, TEXTURE_2D, {samplers.element(i), color});
  s.assign(t.mask("xy"), matrices.element(i)[i]);
  s.assign(values.element(i), MULTIPLY, {values.element(i), t});
  s.assign(out, values.element(i));
  for (u32 unit = 0; unit < 2; ++unit) stage.bindTexture(unit, &textures[unit].object);
  use(stage, s.finish());
  s.set<u32>(samplers, {1, 0}, 2);
  s.set(matrices, {0.9f, 0.5f, 0, 0, 0, 0, 0.6f, 0.8f}, 2);

  stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) {
    const bool second = f.color[0] > 0.6f || f.color[1] > 0.6f;
    const Vec4 texel = textures[!second].texels[0];
    const Vec4 value = perChannel([&](u32 c) {
      const float x = f.color[c];
      return second ? std::atan(x) : x * x * (3 - 2 * x);
    });
    return value * Vec4{second ? 0.6f : 0.9f, second ? 0.8f : 0.5f, texel[2], texel[3]};
  });
}

// gl_FragColor = gl_Color * weight + palette[1], with a program for each context. A new constant buffer in one context
// leaves the other's to its draws.
void twoContexts(Stage& stage) {
  struct Program {
    GlslShader& shader;
    GlslOperand palette, weight;
    ProgramObject* object;
    Vec4 added{};
    float scale = 0;

    void set(const Vec4& to, float by) {
      added = to, scale = by;
      shader.set(palette, {0, 0, 0, 0, to[0], to[1], to[2], to[3]}, 2);
      shader.set(weight, {by});
    }
  };
  const auto build = [](GlslShader& s) {
    const auto palette = s.uniform(arrayOf(vec(4), 2, true)), weight = s.uniform(vec(1));
    const auto color = s.color(), out = s.output(), mixed = s.local(vec(4)), choice = s.local(ivec(1));
    s.assign(choice, 1);
    s.assign(mixed, MULTIPLY, {color, weight});
    s.assign(out, ADD, {mixed, palette.element(choice)});
    return Program{s, palette, weight, s.finish()};
  };
  const auto draw = [&](GlLayer& context, const Program& program, u32 cell) {
    stage.switchTo(context);
    use(stage, program.object);
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) {
      return perChannel([&](u32 c) { return f.color[c] * program.scale + program.added[c]; });
    });
  };
  GlLayer& first = stage.layer();
  GlslShader one(first);
  Program inFirst = build(one);
  GlLayer& second = stage.addContext();
  stage.switchTo(second);
  GlslShader other(second);
  Program inSecond = build(other);
  inFirst.set({0.1f, 0.2f, 0.3f, 0.4f}, 0.5f);
  inSecond.set({0.4f, 0.1f, 0, 0.2f}, 0.25f);
  draw(first, inFirst, 0);
  draw(second, inSecond, 1);
  inFirst.set({0.3f, 0, 0.2f, 0.1f}, 0.75f);
  draw(first, inFirst, 2);
  draw(second, inSecond, 3);
}

// gl_FragColor = texture2D(sampler, gl_TexCoord[0].xy) * tint[1] + offset, from the buffer and from the registers, with
// one program that two contexts share, each current as if on a thread of its own. Each context draws with the textures
// of its own units, also after the other has bound its own since this one's units changed, and with the uniforms that
// either has set last, also before the one that set them has drawn.
void programOfTwoContexts(Stage& stage) {
  constexpr u32 UNIT = 2;
  const StageTexture textures[] = {stage.addTexture(4, 4), stage.addTexture(2, 8), stage.addTexture(8, 2)};
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  GlslShader s(first);
  const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D)), tint = s.uniform(arrayOf(vec(4), 2, true));
  const auto offset = s.uniform(vec(4));
  const auto coordinate = s.texCoord(), out = s.output(), texel = s.local(vec(4)), choice = s.local(ivec(1));
  s.assign(choice, 1);
  s.assign(texel, TEXTURE_2D, {sampler, coordinate});
  s.assign(texel, MULTIPLY, {texel, tint.element(choice)});
  s.assign(out, ADD, {texel, offset});
  ProgramObject* program = s.finish();
  ASSERT_NE(program, nullptr);
  Vec4 tinted{0.9f, 0.5f, 0.7f, 1}, added{0.05f, 0.1f, 0, 0.15f};
  const auto setTint = [&](const Vec4& toTint) {
    tinted = toTint;
    s.set(tint, {0, 0, 0, 0, toTint[0], toTint[1], toTint[2], toTint[3]}, 2);
  };
  const auto setUniforms = [&](const Vec4& toTint, const Vec4& toAdd) {
    setTint(toTint);
    added = toAdd;
    s.set(offset, {toAdd[0], toAdd[1], toAdd[2], toAdd[3]});
  };
  s.set<u32>(sampler, {UNIT});
  setUniforms(tinted, added);

  const StageTexture* bound[2] = {};
  const auto bindIn = [&](GlLayer& context, const StageTexture& texture) {
    stage.switchTo(context, false);
    stage.bindTexture(UNIT, &texture.object);
    bound[&context == &second] = &texture;
  };
  const auto drawIn = [&](GlLayer& context, u32 cell) {
    stage.switchTo(context, false);
    useCell(stage, cell, 3, 3);
    const StageTexture& texture = *bound[&context == &second];
    stage.draw(
        TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return texture.at(f.texCoords[0]) * tinted + added; },
        TEXTURED);
  };
  for (GlLayer* context : {&first, &second}) {
    bindIn(*context, textures[context == &second]);
    use(stage, program);
    drawIn(*context, context == &second);
  }
  bindIn(first, textures[2]);
  first.validate();
  drawIn(second, 2);
  drawIn(first, 3);
  stage.switchTo(second, false);
  setUniforms({0.3f, 1, 0.6f, 0.8f}, {0.2f, 0, 0.1f, 0.05f});
  drawIn(second, 4);
  drawIn(first, 5);
  // The tint alone, which is in the buffer that the first context has bound.
  stage.switchTo(second, false);
  setTint({0.6f, 0.2f, 1, 0.4f});
  drawIn(first, 6);
  drawIn(second, 7);
}

// gl_FragColor = gl_Color * tint. The context that made the program goes before the other of its share group, which
// still draws with it: the program is the share group's until its last context goes.
void programAfterItsContextGoes(Stage& stage) {
  const std::vector<GlLayer*> group = stage.addShareGroup(2);
  GlLayer& maker = *group[0];
  stage.switchTo(maker);
  constexpr Vec4 TINT{0.5f, 0.9f, 0.25f, 0.75f};
  ProgramObject* program = nullptr;
  {
    GlslShader s(maker);
    const auto tint = s.uniform(vec(4)), color = s.color(), out = s.output();
    s.assign(out, MULTIPLY, {color, tint});
    program = s.finish();
    ASSERT_NE(program, nullptr);
    s.set(tint, {TINT[0], TINT[1], TINT[2], TINT[3]});
  }
  const auto drawWith = [&](u32 cell) {
    use(stage, program);
    useCell(stage, cell, 2, 1);
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return f.color * TINT; });
  };
  drawWith(0);
  stage.switchTo(*group[1]);
  stage.destroyContext(maker);
  drawWith(1);
}

// A program deleted while it is in use draws on, its uniforms as they were, until another program or none takes its
// place; then it goes. One that is not in use goes at once, and the one in use draws on.
void deletedPrograms(Stage& stage) {
  GlShaders& shaders = stage.layer().part<GlShaders>();
  GlslShader first(stage.layer()), second(stage.layer()), third(stage.layer());
  const auto scaling = [](GlslShader& s) {
    const GlslOperand scale = s.uniform(vec(4));
    s.assign(s.output(), MULTIPLY, {s.color(), scale});
    return scale;
  };
  const GlslOperand firstScale = scaling(first), secondScale = scaling(second), thirdScale = scaling(third);
  ProgramObject* programs[] = {first.finish(), second.finish(), third.finish()};
  constexpr Vec4 FIRST{0.5f, 0.25f, 0.75f, 1}, SECOND{1, 0.5f, 0.25f, 0.5f};
  const auto draw = [&](u32 cell, const Shading& shading) {
    useCell(stage, cell, 3, 2);
    stage.draw(TRIANGLES, slantedTriangle(), shading);
  };
  const auto scaledBy = [](const Vec4& scale) { return [scale](const GlVertex& f) { return f.color * scale; }; };

  use(stage, programs[0]);
  first.set(firstScale, {FIRST[0], FIRST[1], FIRST[2], FIRST[3]});
  second.set(secondScale, {SECOND[0], SECOND[1], SECOND[2], SECOND[3]});
  third.set(thirdScale, {0, 0, 0, 1});
  shaders.destroy(programs[2]);
  draw(0, scaledBy(FIRST));
  shaders.destroy(programs[0]);
  draw(1, scaledBy(FIRST));
  use(stage, programs[1]);
  draw(2, scaledBy(SECOND));
  shaders.destroy(programs[1]);
  draw(3, scaledBy(SECOND));
  shaders.use(nullptr);
  draw(4, primaryColor);
}

// Fragment shaders that read back what they have written to gl_FragColor, each in a cell of its own. A channel that
// no write reaches is undefined, so the colour mask keeps it out of the frame.
void outputsReadBack(Stage& stage) {
  using Op = const GlslOperand&;
  const struct {
    void (*write)(GlslShader& s, Op color, Op out);
    Vec4 (*expected)(const Vec4& c);
    std::array<u8, 4> colorMask = {1, 1, 1, 1};
  } CASES[] = {
      // gl_FragColor.xy = gl_FragColor.yx
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out, color);
         s.assign(out.mask("xy"), out.swizzle("yx"));
       },
       [](const Vec4& c) {
         return Vec4{c[1], c[0], c[2], c[3]};
       }},
      // gl_FragColor *= 0.5
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out, color);
         s.assign(out, MULTIPLY, {out, 0.5f});
       },
       [](const Vec4& c) {
         return c * Vec4{0.5f, 0.5f, 0.5f, 0.5f};
       }},
      // gl_FragColor.z += 0.25, and w from the new z
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out, MULTIPLY, {color, 0.5f});
         s.assign(out.mask("z"), ADD, {out.swizzle("z"), 0.25f});
         s.assign(out.mask("w"), out.swizzle("z"));
       },
       [](const Vec4& c) {
         return Vec4{c[0] / 2, c[1] / 2, c[2] / 2 + 0.25f, c[2] / 2 + 0.25f};
       }},
      // square(gl_FragColor) of an inlined function whose parameter is inout
      {[](GlslShader& s, Op color, Op out) {
         const auto parameter = s.local(vec(4));
         s.assign(out, color);
         s.assign(parameter, out);
         s.assign(parameter, MULTIPLY, {parameter, parameter});
         s.assign(out, parameter);
       },
       [](const Vec4& c) { return c * c; }},
      // for (i = 0; i < 3; ++i) for (j = 0; j < 2; ++j) gl_FragColor += gl_Color * 0.125
      {[](GlslShader& s, Op color, Op out) {
         const auto i = s.local(ivec(1)), j = s.local(ivec(1));
         s.assign(out, Vec4{});
         s.assign(i, 0);
         s.statement(LOOP);
         s.statement(IF_GREATER_EQUAL, {i, 3});
         s.statement(BREAK);
         s.statement(END_IF);
         s.assign(j, 0);
         s.statement(LOOP);
         s.statement(IF_GREATER_EQUAL, {j, 2});
         s.statement(BREAK);
         s.statement(END_IF);
         s.assign(out, MULTIPLY_ADD, {color, 0.125f, out});
         s.assign(j, ADD, {j, 1});
         s.statement(END_LOOP);
         s.assign(i, ADD, {i, 1});
         s.statement(END_LOOP);
       },
       [](const Vec4& c) {
         return c * Vec4{0.75f, 0.75f, 0.75f, 0.75f};
       }},
      // if (gl_FragColor.x > 0.5) gl_FragColor.y = gl_FragColor.x * 0.5; else gl_FragColor.w = gl_FragColor.y
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out, color);
         s.statement(IF_GREATER, {out.swizzle("x"), 0.5f});
         s.assign(out.mask("y"), MULTIPLY, {out.swizzle("x"), 0.5f});
         s.statement(ELSE);
         s.assign(out.mask("w"), out.swizzle("y"));
         s.statement(END_IF);
       },
       [](const Vec4& c) {
         return c[0] > 0.5f ? Vec4{c[0], c[0] / 2, c[2], c[3]} : Vec4{c[0], c[1], c[2], c[1]};
       }},
      // A return within a branch, after the shader has read the colour back.
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out, color);
         s.statement(IF_GREATER, {color.swizzle("y"), 0.4f});
         s.assign(out, MULTIPLY, {out, 0.5f});
         s.statement(RETURN);
         s.statement(END_IF);
         s.assign(out, out.swizzle("wzyx"));
       },
       [](const Vec4& c) {
         return c[1] > 0.4f ? c * Vec4{0.5f, 0.5f, 0.5f, 0.5f} : Vec4{c[3], c[2], c[1], c[0]};
       }},
      // x and y alone are written, the one from the other; z is read before anything wrote it.
      {[](GlslShader& s, Op color, Op out) {
         s.assign(out.mask("x"), color.swizzle("z"));
         s.assign(out.mask("y"), ADD, {out.swizzle("x"), 0.25f});
         s.assign(out.mask("w"), out.swizzle("z"));
       },
       [](const Vec4& c) {
         return Vec4{c[2], c[2] + 0.25f, 0, 0};
       },
       {1, 1, 0, 0}},
  };
  stage.clear(BLUE);
  for (u32 cell = 0; const auto& c : CASES) {
    GlslShader s(stage.layer());
    const auto color = s.color(), out = s.output();
    c.write(s, color, out);
    use(stage, s.finish());
    std::ranges::copy(c.colorMask, stage.gl().colorMask);
    stage.layer().validate();
    useCell(stage, cell++, 4, 2);
    stage.draw(TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return c.expected(f.color); });
  }
}

// gl_FragData's elements read each other back, also through an index that each pixel computes, and gl_FragColor read
// back goes to every draw buffer. Only one draw buffer of each draw names the window, so the frame shows that one's
// colour; the other is bound with its channels masked.
void outputsReadBackUnderTwoDrawBuffers(Stage& stage) {
  using dev::FRONT_BUFFER;
  const GlLayer::DrawBuffer firstShown[] = {{FRONT_BUFFER}, {FRONT_BUFFER, false}},
                            secondShown[] = {{FRONT_BUFFER, false}, {FRONT_BUFFER}};
  const auto drawShowing = [&](u32 cell, std::span<const GlLayer::DrawBuffer> slots, const Shading& shading) {
    stage.layer().drawBuffers(slots);
    stage.layer().validate();
    useCell(stage, cell, 4, 1);
    stage.draw(TRIANGLES, slantedTriangle(), shading);
  };

  // gl_FragData[0] = gl_Color; gl_FragData[1] = gl_FragData[0].wzyx; gl_FragData[0].x = gl_FragData[1].x * 0.5;
  // i = int(gl_Color.y > 0.5); gl_FragData[i] *= 0.5
  GlslShader s(stage.layer());
  const auto color = s.color(), data = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), 2, true));
  const auto above = s.local(bvec(1)), i = s.local(ivec(1));
  s.assign(data.element(0), color);
  s.assign(data.element(1), data.element(0).swizzle("wzyx"));
  s.assign(data.element(0).mask("x"), MULTIPLY, {data.element(1).swizzle("x"), 0.5f});
  s.assign(above, GREATER, {color.swizzle("y"), 0.5f});
  s.assign(i, BOOL_TO_INT, {above});
  s.assign(data.element(i), MULTIPLY, {data.element(i), 0.5f});
  use(stage, s.finish());
  const auto element = [](u32 n) {
    return [n](const GlVertex& f) {
      const Vec4& c = f.color;
      const Vec4 written = n == 0 ? Vec4{c[3] / 2, c[1], c[2], c[3]} : Vec4{c[3], c[2], c[1], c[0]};
      const float scale = (c[1] > 0.5f) == (n == 1) ? 0.5f : 1;
      return written * Vec4{scale, scale, scale, scale};
    };
  };
  drawShowing(0, firstShown, element(0));
  drawShowing(1, secondShown, element(1));

  // gl_FragColor = gl_Color; gl_FragColor.yz *= gl_FragColor.x
  GlslShader replicated(stage.layer());
  const auto out = replicated.output();
  replicated.assign(out, replicated.color());
  replicated.assign(out.mask("yz"), MULTIPLY, {out, out.swizzle("x")});
  use(stage, replicated.finish());
  const auto scaled = [](const GlVertex& f) {
    const Vec4& c = f.color;
    return Vec4{c[0], c[1] * c[0], c[2] * c[0], c[3]};
  };
  drawShowing(2, firstShown, scaled);
  drawShowing(3, secondShown, scaled);
}

// gl_FragDepth = gl_Color.x; gl_FragDepth = gl_FragDepth * 0.5 + 0.25; gl_FragColor.w = gl_FragDepth. Every depth
// passes the test and is kept.
void depthReadBack(Stage& stage) {
  stage.layer().enable(GL_DEPTH_TEST);
  stage.clear(BLUE);
  GlslShader s(stage.layer());
  const auto color = s.color(), out = s.output(), depth = s.output(OutputKind::FRAG_DEPTH, vec(1));
  s.assign(depth, color.swizzle("x"));
  s.assign(depth, MULTIPLY_ADD, {depth, 0.5f, 0.25f});
  s.assign(out, color);
  s.assign(out.mask("w"), depth);
  use(stage, s.finish());
  stage.fragmentDepth = [](const GlVertex& f) { return f.color[0] * 0.5f + 0.25f; };
  stage.draw(TRIANGLES, slantedTriangle(), [](const GlVertex& f) {
    return Vec4{f.color[0], f.color[1], f.color[2], f.color[0] * 0.5f + 0.25f};
  });
}

// Shaders that write no colour leave the colour buffer alone, but their fragments still meet the depth test and
// write their depths: gl_FragDepth = 0.25; if (gl_Color.x < 0.3) discard, with the depth of the triangle; and a shader
// that does nothing. A rectangle at half depth then shows where the depths are farther.
void shadersWithoutAColor(Stage& stage) {
  stage.layer().enable(GL_DEPTH_TEST);
  stage.clear(BLUE);
  GlslShader depthOnly(stage.layer());
  depthOnly.assign(depthOnly.output(OutputKind::FRAG_DEPTH, vec(1)), 0.25f);
  use(stage, depthOnly.finish());
  stage.programWritesColor = false;
  stage.fragmentDepth = [](const GlVertex&) { return 0.25f; };
  useCell(stage, 0, 3, 1);
  stage.draw(TRIANGLES, slantedTriangle());

  GlslShader discardOnly(stage.layer());
  discardOnly.statement(DISCARD_IF_LESS, {discardOnly.color().swizzle("x"), 0.3f});
  use(stage, discardOnly.finish());
  stage.fragmentDepth = {};
  useCell(stage, 1, 3, 1);
  stage.draw(TRIANGLES, slantedTriangle(),
             [](const GlVertex& f) { return f.color[0] < 0.3f ? std::nullopt : std::optional(f.color); });

  GlslShader nothing(stage.layer());
  use(stage, nothing.finish());
  useCell(stage, 2, 3, 1);
  stage.draw(TRIANGLES, slantedTriangle());

  stage.layer().part<GlShaders>().use(nullptr);
  stage.programWritesColor = true;
  useCell(stage, 0, 1, 1);
  stage.draw(TRIANGLES, {vertexAt(-1, -1, 0, 1, AMBER), vertexAt(1, -1, 0, 1, WHITE), vertexAt(1, 1, 0, 1, RED),
                         vertexAt(-1, -1, 0, 1, AMBER), vertexAt(1, 1, 0, 1, RED), vertexAt(-1, 1, 0, 1, GREEN)});
}

// The shade model applies to gl_Color and gl_SecondaryColor alone: under flat shading each triangle of a fan, and each
// segment of a strip, takes both from its last vertex, while a varying of the program's own stays interpolated. Each
// shader draws under both models, flat after smooth and smooth after flat, so that a kernel that one model's draw
// took under the other would show. The secondary colour's alpha is left out: OpenGL gives the vertices none of their
// own.
void colorsUnderTheShadeModel(Stage& stage) {
  const auto corner = [](float x, float y, float w, const Vec4& color, const Vec4& secondary, const Vec4& value) {
    GlVertex vertex = vertexAt(x, y, 0, w, color, value);
    vertex.secondaryColor = secondary;
    return vertex;
  };
  const std::vector fan{corner(-0.9f, -0.8f, 1, RED, {0.1f, 0.6f, 0.3f, 1}, {0.9f, 0.1f, 0.4f, 0.7f}),
                        corner(0.8f, -0.9f, 3, GREEN, {0.7f, 0.2f, 0.1f, 1}, {0.2f, 0.8f, 0.6f, 0.1f}),
                        corner(0.9f, 0.7f, 2, BLUE, {0.3f, 0.1f, 0.8f, 1}, {0.5f, 0.3f, 0.9f, 0.6f}),
                        corner(-0.7f, 0.9f, 1, AMBER, {0.9f, 0.5f, 0.6f, 1}, {0.1f, 0.6f, 0.2f, 0.9f})};
  const u32 attributes = TEXTURED | attributeBits({ATTRIBUTE_SECONDARY_COLOR});
  const auto draw = [&](u32 cell, bool smooth, const Shading& shading) {
    stage.gl().smoothShading = smooth;
    stage.layer().validate(GROUP_SHADING);
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLE_FAN, fan, shading, attributes);
  };

  // gl_FragColor = gl_Color * 0.5 + vec4(gl_SecondaryColor.xyz * 0.5, 0)
  GlslShader colors(stage.layer());
  const auto color = colors.color(), secondary = colors.secondaryColor(), sum = colors.output();
  const auto halved = colors.local(vec(4));
  colors.assign(halved, 0.0f);
  colors.assign(halved.mask("xyz"), MULTIPLY, {secondary.swizzle("xyz"), 0.5f});
  colors.assign(sum, MULTIPLY_ADD, {color, 0.5f, halved});
  use(stage, colors.finish());
  const Shading bothColors = [](const GlVertex& f) {
    const Vec4& s = f.secondaryColor;
    return (f.color + Vec4{s[0], s[1], s[2], 0}) * Vec4{0.5f, 0.5f, 0.5f, 0.5f};
  };
  draw(0, true, bothColors);
  draw(1, false, bothColors);

  // gl_FragColor = mix(gl_Color, value, 0.5), with a varying that the vertices bring in their first coordinate set
  GlslShader own(stage.layer());
  const auto ownColor = own.color(), value = own.varying(vec(4), 4 * GlslShader::TEX_COORD_INPUT);
  const auto mixed = own.output();
  own.assign(mixed, MIX, {ownColor, value, 0.5f});
  use(stage, own.finish());
  const Shading colorAndValue = [](const GlVertex& f) {
    return (f.color + f.texCoords[0]) * Vec4{0.5f, 0.5f, 0.5f, 0.5f};
  };
  draw(3, false, colorAndValue);
  draw(2, true, colorAndValue);

  // Each segment of a flat strip takes the colour of its second end.
  stage.gl().lineWidth = 3;
  stage.gl().aliasedLineWidth = 3;
  stage.layer().validate(GROUP_LINE);
  stage.gl().smoothShading = false;
  stage.layer().validate(GROUP_SHADING);
  useCell(stage, 0, 1, 1);
  stage.draw(LINE_STRIP, fan, colorAndValue, attributes);
}

}  // namespace

std::vector<Scene> glslScenes() {
  return {{"Uniforms", uniforms},
          {"Texture", texture},
          {"LoopWithBranch", loopWithBranch},
          {"Discard", discard},
          {"FragmentCoordinate", fragmentCoordinate},
          {"RunTimeIndices", runTimeIndices},
          {"TwoContexts", twoContexts},
          {"ProgramOfTwoContexts", programOfTwoContexts},
          {"ProgramAfterItsContextGoes", programAfterItsContextGoes},
          {"DeletedPrograms", deletedPrograms},
          {"OutputsReadBack", outputsReadBack},
          {"OutputsReadBackUnderTwoDrawBuffers", outputsReadBackUnderTwoDrawBuffers},
          {"DepthReadBack", depthReadBack},
          {"ShadersWithoutAColor", shadersWithoutAColor},
          {"ColorsUnderTheShadeModel", colorsUnderTheShadeModel}};
}

}  // namespace testkit
