#include <map>

#include "testkit/gl_layer/gl_drawing.h"
#include "tests/opengl/glsl/glsl_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using enum GlslTypeCode;
using Lines = std::vector<std::string>;

const std::string OUT_OF_MEMORY = "Out of memory while linking the fragment shader";

// The info log's line for each result of the code generator.
const std::map<GlslResult, std::string> CODE_GENERATION_LINES{
    {GLSL_REFUSED, "The fragment shader uses what the code generator does not take"},
    {GLSL_MISSING, "Out of memory, or an operand was missing, while generating the fragment shader"},
    {GLSL_NO_SPACE, "The fragment shader needs more registers, samplers or outputs than a program has"},
    {GLSL_TOO_MANY_UNIFORMS, "The fragment shader has more uniforms than a program can hold"},
};

TEST(GlslProgram, AShaderThatCannotBeGeneratedGivesNone) {
  using S = GlslShader&;
  const std::pair<GlslResult, GlslResult (*)(S)> cases[] = {
      {GLSL_MISSING, [](S s) { return s.statement(COPY, {1.0f}); }},
      {GLSL_MISSING,
       [](S s) {
         return s.statement(ADD, {1.0f, 1.0f});
       }},
      {GLSL_MISSING, [](S s) { return s.statement(SIN, {1.0f}); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), GlslOperand(FIRST_UNIFORM_ID, vec(4))); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.uniform(vec(4)), 1.0f); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), POW, {1.0f}); }},
      {GLSL_REFUSED,
       [](S s) {
         return s.assign(s.output(), SIN, {1, 2, 3, 4, 5});
       }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), Construct{92}, {1.0f}); }},
      {GLSL_REFUSED,
       [](S s) {
         return s.assign(s.output(), Construct{98}, {s.uniform(vec(1, SAMPLER_1D)), 1.0f});
       }},
      {GLSL_REFUSED,
       [](S s) {
         return s.assign(s.output(), TEXTURE_1D_BIAS, {s.uniform(vec(1, SAMPLER_1D)), 1.0f});
       }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.local(mat(2)), NOT, {s.local(mat(2))}); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.local(arrayOf(vec(4), 2)).element(s.local(ivec(1))), 1.0f); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), s.varying(arrayOf(vec(4), 2), 4).element(2)); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), s.varying(arrayOf(vec(2), 3), 4).element(3)); }},
      {GLSL_NO_SPACE, [](S s) { return s.assign(s.local(arrayOf(vec(4), 32768, true)).element(0), 1.0f); }},
      {GLSL_NO_SPACE, [](S s) { return s.uniform(arrayOf(vec(1, SAMPLER_2D), 17)), s.bind(); }},
      {GLSL_NO_SPACE, [](S s) { return s.uniform(arrayOf(vec(4), 4097)), s.bind(); }},
      {GLSL_NO_SPACE, [](S s) { return s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), 8)), s.bind(); }},
      {GLSL_MISSING, [](S s) { return s.varying(vec(4), 128), s.bind(); }},
      {GLSL_MISSING, [](S s) { return s.varying(vec(4), 4, 22), s.bind(); }},
      {GLSL_MISSING, [](S s) { return s.varying(bvec(1), 4, INTERPOLATE_FRONT_FACING), s.bind(); }},
      {GLSL_REFUSED, [](S s) { return s.varying(vec(2), 4), s.varying(vec(2), 6, INTERPOLATE_COLOR), s.bind(); }},
      {GLSL_REFUSED, [](S s) { return s.assign(s.output(), Construct{5}, {1.0f}); }},
      {GLSL_REFUSED,
       [](S s) {
         return s.assign(s.output(), MATRIX_COMP_MULT, {1.0f, 1.0f});
       }},
  };
  GlslRig rig;
  for (u32 number = 0; const auto& [result, write] : cases) {
    SCOPED_TRACE(testing::Message() << "case " << number++);
    GlslShader s(rig);
    EXPECT_EQ(write(s), result);
    EXPECT_EQ(s.finish() != nullptr, result == GLSL_OK);
    // The link says why, in its result and in a line for the log.
    EXPECT_EQ(s.linkResult, result);
    EXPECT_EQ(s.linkLog, Lines{CODE_GENERATION_LINES.at(result)});
  }
}

// Memory that runs out after a construct has failed by itself hides nothing: the link answers what the construct did,
// wherever it runs out. The construct resolves its second source, a local that it declares, after the first has failed.
TEST(GlslProgram, ALackOfMemoryAfterTheShadersOwnFaultLeavesThatFault) {
  GlslRig rig;
  bool refusedAfterTheFault = false;
  for (u64 allowed = 0;; ++allowed) {
    SCOPED_TRACE(testing::Message() << "with " << allowed << " allocations");
    GlslShader s(rig);
    const GlslOperand out = s.output();
    const std::vector<GlslOperand> sources{GlslOperand(FIRST_UNIFORM_ID + 5, vec(4)), s.local(vec(4))};
    AllocationWatch watch;
    watch.failAfter(allowed);
    const GlslResult answered = s.assign(out, ADD, sources);
    watch.stopFailing();
    ASSERT_TRUE(answered == GLSL_REFUSED || (answered == GLSL_MISSING && watch.hasFailed())) << answered;
    EXPECT_EQ(s.finish(), nullptr);
    EXPECT_EQ(s.linkResult, answered);
    EXPECT_EQ(s.linkLog, Lines{answered == GLSL_REFUSED ? CODE_GENERATION_LINES.at(GLSL_REFUSED) : OUT_OF_MEMORY});
    refusedAfterTheFault |= watch.hasFailed() && answered == GLSL_REFUSED;
    if (!watch.hasFailed()) break;
  }
  EXPECT_TRUE(refusedAfterTheFault);
}

// A session whose token program could not be made is fit only to be destroyed: a bind again is refused, and every other
// call answers the lack of memory.
TEST(GlslProgram, ASessionWithoutItsTokenProgramRefusesAnotherBind) {
  struct Log final : InfoLog {
    void append(const LayerString& message) override { lines.emplace_back(message.view()); }
    Lines lines;
  };
  GlslRig rig;
  ShaderCodeGenFactory& factory = *rig.gl().shaderCodeGenFactory;
  u32 failedBinds = 0;
  for (u64 allowed = 0;; ++allowed) {
    SCOPED_TRACE(testing::Message() << "with " << allowed << " allocations");
    GlslShader s(rig);
    const GlslOperand out = s.output(), one(1.0f);
    ShaderCodeGenSession* session = factory.createSession(s.symbols, 0, 0);
    ASSERT_NE(session, nullptr);
    GlslResult bound = GLSL_OK;
    {
      AllocationWatch watch;
      watch.failAfter(allowed);
      bound = session->bindForContext(rig.context());
    }
    if (bound == GLSL_OK) {
      factory.destroySession(session);
      break;
    }
    ++failedBinds;
    EXPECT_EQ(bound, GLSL_MISSING);
    for (u32 again = 0; again < 2; ++again) EXPECT_EQ(session->bindForContext(rig.context()), GLSL_REFUSED);
    EXPECT_EQ(session->emitUnaryConstruct(COPY, &out.record, one.record), GLSL_MISSING);
    EXPECT_EQ(session->finish(rig.context()), nullptr);
    Log log;
    EXPECT_EQ(session->explainFinish(log), GLSL_MISSING);
    EXPECT_EQ(log.lines, Lines{OUT_OF_MEMORY});
    EXPECT_EQ(rig.shaders.namedObjects().size(), 0u);
    factory.destroySession(session);
  }
  EXPECT_NE(failedBinds, 0u);
}

// Wherever memory runs out, from the session to the kernel, the link answers that, and blames neither the program nor
// the chip.
TEST(GlslProgram, RunningOutOfMemoryLeavesNothingBehind) {
  const Lines outOfMemory{OUT_OF_MEMORY};
  GlslRig rig;
  const u32 handles = ProgramRig::liveHandles(rig);
  u32 failures = 0;
  for (u64 allowed = 0;; ++allowed) {
    SCOPED_TRACE(testing::Message() << "with " << allowed << " allocations");
    GlslShader s(rig);
    const auto sampler = s.uniform(vec(1, SAMPLER_RECT)), offsets = s.uniform(arrayOf(vec(4), 40)), out = s.output();
    const std::vector arguments{sampler, offsets.element(39)};
    AllocationWatch watch;
    watch.failAfter(allowed);
    const GlslResult result = s.assign(out, TEXTURE_RECT, arguments);
    const bool finished = s.finish();
    watch.stopFailing();
    ASSERT_TRUE(finished ? result == GLSL_OK : watch.hasFailed());
    EXPECT_EQ(ProgramRig::liveHandles(rig), handles + finished);
    EXPECT_EQ(rig.shaders.namedObjects().size(), finished);
    EXPECT_TRUE(result == GLSL_OK || result == GLSL_MISSING) << result;
    if (!finished) {
      EXPECT_EQ(s.linkResult, GLSL_MISSING);
      EXPECT_EQ(s.linkLog, outOfMemory);
    }
    failures += !finished;
    rig.shaders.releaseObjects();
    if (!watch.hasFailed()) break;
  }
  EXPECT_NE(failures, 0u);
}

// Flow that does not close is written as the layer asks, and the rendering context refuses its shader: the link tells
// that apart from a lack of memory.
TEST(GlslProgram, AShaderThatTheChipRefusesIsRefusedByTheLink) {
  GlslRig rig;
  for (const Construct unclosed : {IF_GREATER, ELSE, END_IF, LOOP, END_LOOP}) {
    SCOPED_TRACE(testing::Message() << "construct " << static_cast<u32>(unclosed));
    GlslShader s(rig);
    const auto out = s.output();
    if (unclosed == IF_GREATER) {
      EXPECT_EQ(s.statement(unclosed, {1.0f, 0.0f}), GLSL_OK);
    } else {
      EXPECT_EQ(s.statement(unclosed), GLSL_OK);
    }
    s.assign(out, 1.0f);
    EXPECT_EQ(s.finish(), nullptr);
    EXPECT_EQ(s.linkResult, GLSL_REFUSED);
    EXPECT_EQ(s.linkLog, Lines{"The chip cannot run the fragment shader"});
  }
}

TEST(GlslProgram, UniformsKeepToTheirOwnRowsInEveryLayout) {
  GlslRig rig;
  GlslShader s(rig), other(rig);
  const auto declare = [](GlslShader& in) {
    return std::array{in.uniform(arrayOf(mat(2), 2)), in.uniform(arrayOf(bvec(2), 2)),
                      in.uniform(arrayOf(vec(1, SAMPLER_2D), 2))};
  };
  const auto [matrices, flags, samplers] = declare(s);
  declare(other);
  const auto extra = other.uniform(ivec(1));
  ProgramObject &program = rig.use(s), &copy = *other.finish();
  using Words = std::vector<u32>;
  const auto get = [](ProgramObject& from, const GlslOperand& uniform, bool padded, bool transposed, u32 words) {
    Words out(words);
    from.getUniform(uniform.record.symbolId, padded, 0, transposed, 2, out.data());
    return out;
  };

  EXPECT_EQ(s.set<u32>(flags, {1, 2, 0, 1, 1, 1}, 3), GLSL_REFUSED);
  EXPECT_EQ(s.set<u32>(matrices, {1, 2, 3, 4, 9, 9, 9, 9}, 2, 1), GLSL_OK);
  EXPECT_EQ(s.set<u32>(samplers, {7}, 1, 1), GLSL_OK);
  EXPECT_TRUE(rig.shaders.record.samplerUnitsChanged);
  EXPECT_EQ(s.set<u32>(samplers, {16}), GLSL_REFUSED);
  EXPECT_EQ(s.set<u32>(extra, {1}), GLSL_OK);
  other.set<u32>(extra, {5});
  copy.copyUniformsFrom(&rig.context(), program);

  EXPECT_EQ(get(copy, extra, false, false, 1), Words{5});
  for (ProgramObject* object : {&program, &copy}) {
    EXPECT_EQ(get(*object, flags, true, false, 8), (Words{1, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(get(*object, samplers, false, false, 2), (Words{0, 7}));
    EXPECT_EQ(get(*object, matrices, false, true, 8), (Words{0, 0, 0, 0, 1, 3, 2, 4}));
    EXPECT_EQ(get(*object, matrices, true, false, 14), (Words{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}));
  }
}

// As in OpenGL, a boolean is true for every word but zero, component by component.
TEST(GlslProgram, BooleanUniformsAreTrueForEveryWordButZero) {
  const std::vector<i32> given[] = {{-1}, {2, 0}, {0, -1, 7}, {1, 2, 0, -1}};
  GlslRig rig;
  GlslShader s(rig);
  const auto out = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), 4));
  std::vector<GlslOperand> flags;
  for (u32 size = 1; size <= 4; ++size) flags.push_back(s.uniform(bvec(size)));
  for (i32 n = 0; n < 4; ++n) s.assign(out.element(n), BOOL_TO_FLOAT, {flags[n]});
  ProgramObject& program = rig.use(s);
  for (u32 n = 0; n < 4; ++n) EXPECT_EQ(s.set<i32>(flags[n], given[n]), GLSL_OK);
  ShaderOutputs drawn = rig.shade();
  for (u32 n = 0; n < 4; ++n) {
    std::vector<u32> expected, read(n + 1);
    Vec4 color{};
    for (u32 k = 0; k <= n; ++k) expected.push_back(given[n][k] != 0), color[k] = given[n][k] != 0 ? 1.0f : 0.0f;
    EXPECT_TRUE(isNear(drawn.outputs[n], color, static_cast<norl3d::ChannelMask>((1u << (n + 1)) - 1)))
        << "components " << n + 1;
    program.getUniform(flags[n].record.symbolId, false, 0, false, 1, read.data());
    EXPECT_EQ(read, expected) << "components " << n + 1;
  }
}

TEST(GlslProgram, ABufferThatCannotBeMadeIsMadeByTheNextDraw) {
  const std::pair<const char*, void (*)(KernelDriver&, bool)> failures[] = {
      {"no memory", [](KernelDriver& kernel, bool fails) { kernel.memory.limit = fails ? 0 : ~u64{0}; }},
      {"no mapping", [](KernelDriver& kernel, bool fails) { kernel.fail(EscapeCode::LOCK_MEMORY, fails ? ~0u : 0); }},
      {"no unmapping",
       [](KernelDriver& kernel, bool fails) { kernel.fail(EscapeCode::UNLOCK_MEMORY, fails ? ~0u : 0); }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    GlslRig rig;
    GlslShader s(rig);
    const auto values = s.uniform(arrayOf(vec(4), 33)), row = s.uniform(vec(4));
    s.assign(s.output(), ADD, {row, values.element(32)});
    rig.use(s);
    s.set(values, {5.0f, 6.0f, 7.0f, 8.0f}, 1, 32);
    fail(rig.kernel, true);
    EXPECT_FALSE(rig.shaders.prepareForDraw());
    fail(rig.kernel, false);
    EXPECT_TRUE(isNear(rig.color(), {5, 6, 7, 8}));
    s.set(values, {1.0f, 2.0f, 3.0f, 4.0f}, 1, 32);
    EXPECT_TRUE(isNear(rig.color(), {1, 2, 3, 4}));

    // A register row that changes after a failed send is sent along with the buffer.
    s.set(values, {2.0f, 2.0f, 2.0f, 2.0f}, 1, 32);
    fail(rig.kernel, true);
    EXPECT_FALSE(rig.shaders.prepareForDraw());
    fail(rig.kernel, false);
    s.set(row, {1.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(isNear(rig.color(), {3, 2, 2, 2}));
  }
}

// Two contexts share a program and hold its uniforms. The one that sets a value sends that row alone, and so does the
// other at its next draw; a context that makes the program current again sends nothing, and one whose registers
// another program has had since sends them all.
TEST(GlslProgram, EachContextSendsOnlyTheRowsThatItLacks) {
  const std::vector<Vec4> VALUES{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}}, CHANGED_ONLY{POISON, {0, 5, 0, 5}, POISON};
  const std::vector<Vec4> CHANGED{VALUES[0], CHANGED_ONLY[1], VALUES[2]};
  for (const norl3d::PlatformId family : FAMILIES) {
    SCOPED_TRACE(testing::Message() << "family " << valueOf(family));
    GlslRig rig({}, family);
    GlLayer other(rig.process, &rig);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
    GlslShader s(rig);
    const auto values = s.uniform(arrayOf(vec(4), 3)), out = s.output(), sum = s.local(vec(4));
    s.assign(sum, ADD, {values.element(0), values.element(1)});
    s.assign(out, ADD, {sum, values.element(2)});
    ProgramObject& program = rig.use(s);
    other.part<GlShaders>().use(&program);
    s.set(values, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.0f}, 3);
    const auto rowsIn = [&](GlLayer& layer) {
      EXPECT_TRUE(layer.part<GlShaders>().prepareForDraw());
      std::vector<Vec4> rows;
      for (u32 row = 0; row < VALUES.size(); ++row)
        rows.push_back(constantIn(layer, norl3d::ShaderStage::FRAGMENT, row));
      return rows;
    };
    const auto poison = [&](GlLayer& layer) {
      for (u32 row = 0; row < VALUES.size(); ++row) poisonConstant(layer, norl3d::ShaderStage::FRAGMENT, row);
    };
    EXPECT_EQ(rowsIn(rig), VALUES);
    EXPECT_EQ(rowsIn(other), VALUES);
    poison(rig);
    poison(other);

    s.set(values, {0.0f, 5.0f, 0.0f, 5.0f}, 1, 1);
    EXPECT_EQ(rowsIn(rig), CHANGED_ONLY);
    EXPECT_EQ(rowsIn(other), CHANGED_ONLY);
    EXPECT_EQ(rowsIn(rig), CHANGED_ONLY);
    // Made current again, it finds its values still in the registers.
    rig.shaders.use(&program);
    EXPECT_EQ(rowsIn(rig), CHANGED_ONLY);

    // Back to the program after another, without the layer asking for every row.
    GlslShader t(rig);
    const auto one = t.uniform(vec(4)), copy = t.output();
    t.assign(copy, one);
    rig.use(t);
    t.set(one, {4.0f, 4.0f, 4.0f, 4.0f});
    EXPECT_TRUE(rig.shaders.prepareForDraw());
    rig.shaders.use(&program);
    EXPECT_EQ(rowsIn(rig), CHANGED);
  }
}

// Every pushed constant can hold a uniform row, the last one too.
TEST(GlslProgram, RegisterUniformsMayFillEveryPushedConstant) {
  GlslRig rig;
  GlslShader s(rig);
  const auto values = s.uniform(arrayOf(vec(4), norl3d::PUSHED_CONSTANT_COUNT));
  s.assign(s.output(), values.element(31));
  rig.use(s);
  s.set(values, {1.0f, 2.0f, 3.0f, 4.0f}, 1, 31);
  EXPECT_TRUE(isNear(rig.color(), {1, 2, 3, 4}));
  EXPECT_EQ(rig.shader(FRAGMENT).getConstantBufferSet().getUsedCount(), 0u);
}

// The symbol of an outer array dimension needs none.
TEST(GlslProgram, AUniformHasAllItsLocationsOrNone) {
  GlslRig rig;
  for (const bool hasAll : {false, true}) {
    GlslShader s(rig);
    TypeDesc inner = arrayOf(vec(4), 2);
    inner.outerArrayId = s.uniform(arrayOf(vec(4), 2)).record.symbolId;
    s.symbols.uniforms.first[0].locations.release();
    const auto grid = s.uniform(inner), second = GlslOperand(grid.record.symbolId + 1, inner);
    ASSERT_TRUE(!hasAll || s.symbols.uniforms.first[1].locations.append(second.record.symbolId));
    s.assign(s.output(), grid.element(1).within(GlslOperand(inner.outerArrayId, inner).element(1)));
    ProgramObject* program = s.finish();
    ASSERT_EQ(program != nullptr, hasAll);
    if (!program) continue;
    rig.shaders.use(program);
    s.set(second, {1.0f, 2.0f, 3.0f, 4.0f}, 1, 1);
    EXPECT_TRUE(isNear(rig.color(), {1, 2, 3, 4}));
  }
}

TEST(GlslProgram, RectangleSizesAreAddedToTheSymbolsOnce) {
  GlslRig rig;
  GlslShader s(rig);
  s.uniform(arrayOf(vec(1, SAMPLER_RECT), 2));
  ShaderCodeGenSession* earlier = rig.gl().shaderCodeGenFactory->createSession(s.symbols, 0, 0);
  EXPECT_EQ(earlier->bindForContext(rig.context()), GLSL_OK);
  rig.gl().shaderCodeGenFactory->destroySession(earlier);
  EXPECT_EQ(s.bind(), GLSL_OK);
  ASSERT_EQ(s.symbols.uniforms.items().size(), 3u);
  EXPECT_EQ(s.symbols.uniforms.first[2].name.view(), "gl_Vexel_TexRect_Size_Unit1");
  EXPECT_EQ(*s.symbols.uniforms.first[2].locations.first, 0x20039u);
}

TEST(GlslProgram, ValidationNamesTheFirstTextureThatCannotBeUsed) {
  GlslRig rig;
  GlslShader s(rig);
  const auto samplers = s.uniform(arrayOf(vec(1, SAMPLER_2D), 2));
  ProgramObject& program = rig.use(s);
  s.set<u32>(samplers, {0, 4}, 2);
  GlTexture& color = rig.textures.create({}, Bytes(64));
  GlTexture& depth = rig.textures.create({.internalFormat = GL_DEPTH_COMPONENT16}, Bytes(32));
  rig.textures.bind(0, &color);
  rig.textures.bind(4, &depth);
  EXPECT_EQ(rig.shaders.validate(program), Lines{});

  depth.depthTextureMode = 0;
  EXPECT_EQ(rig.shaders.validate(program), Lines{"Unsupported depth texture mode"});
  EXPECT_FALSE(rig.shaders.prepareForDraw());
  EXPECT_EQ(rig.gl().firstError, GL_INVALID_OPERATION);
  color.neededLevels = 0;
  EXPECT_EQ(rig.shaders.validate(program), Lines{"Incomplete texture"});

  // Without images, but handed over as it is, the texture needs a level that there is no memory for.
  rig.textures.replacesMissingTextures = false;
  rig.textures.bind(0, &rig.textures.create({.width = 256, .height = 256}));
  rig.kernel.memory.limit = 0;
  EXPECT_EQ(rig.shaders.validate(program), Lines{"Unable to page in texture"});
}

// A preparation that fails leaves the draws to the layer, whether or not the unit is enabled for the texture
// environment beneath the program, and the next one that succeeds gives them back to the chip.
TEST(GlslProgram, AFailedPreparationLeavesTheDrawsToTheLayerUntilOneSucceeds) {
  for (const bool unitEnabled : {true, false}) {
    SCOPED_TRACE(unitEnabled ? "unit enabled" : "unit not enabled");
    GlslRig rig;
    GlslShader s(rig);
    const auto sampler = s.uniform(vec(1, SAMPLER_2D));
    s.assign(s.output(), TEXTURE_2D, {sampler, s.texCoord().swizzle("xy")});
    rig.use(s);
    GlTexture& texture = rig.textures.create({}, Bytes(64));
    rig.textures.bind(0, &texture);
    if (!unitEnabled) rig.gl().enabledUnits = 0;
    rig.validate();
    const auto draw = [&] { return rig.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, std::vector<GlVertex>(3)); };
    ASSERT_EQ(draw(), DrawResult::DRAWN);

    // Incomplete for as long as the layer does not look.
    const u32 levels = std::exchange(texture.neededLevels, 0);
    rig.shaders.markTexturesStale();
    EXPECT_FALSE(rig.shaders.prepareForDraw());
    EXPECT_EQ(rig.gl().firstError, GL_INVALID_OPERATION);
    EXPECT_NE(rig.context().closedGates() & GATE_FRAGMENT_STAGE, 0u);
    texture.neededLevels = levels;
    EXPECT_EQ(draw(), DrawResult::DRAWN);
    EXPECT_EQ(rig.context().closedGates(), 0u);
    EXPECT_EQ(rig.softwareDraws, 0u);
  }
}

// Whichever allocation fails in the first preparation of a context that shares the program, the draws after it are the
// chip's again: the next preparation makes what the failed one could not, and opens the gate.
TEST(GlslProgram, WhicheverAllocationAPreparationLacksTheNextDrawIsTheChips) {
  for (u64 index = 0; !testing::Test::HasFailure(); ++index) {
    GlslRig rig;
    GlslShader s(rig);
    const auto sampler = s.uniform(vec(1, SAMPLER_2D));
    s.assign(s.output(), TEXTURE_2D, {sampler, s.texCoord().swizzle("xy")});
    ProgramObject& program = rig.use(s);
    GlLayer other(rig.process, &rig);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
    other.part<GlTextures>().bind(0, &other.part<GlTextures>().create({}, Bytes(64)));
    other.part<GlShaders>().use(&program);
    bool prepared = false, failed = false;
    {
      AllocationWatch watch;
      watch.failAfter(index);
      prepared = other.part<GlShaders>().prepareForDraw();
      failed = watch.hasFailed();
    }
    if (!failed) break;
    EXPECT_EQ((other.context().closedGates() & GATE_FRAGMENT_STAGE) != 0, !prepared) << "allocation " << index;
    EXPECT_EQ(other.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, std::vector<GlVertex>(3)), DrawResult::DRAWN);
    EXPECT_EQ(other.context().closedGates(), 0u) << "allocation " << index;
    EXPECT_EQ(other.softwareDraws, 0u) << "allocation " << index;
  }
}

// On family 8 an ARB fragment program under more draw buffers than it has colour outputs leaves the draws to the layer.
// A GLSL program made current has them back at its selection, before it prepares a draw, and loses them again to the
// ARB program when it goes.
TEST(GlslProgram, TakesTheDrawsBackFromAnArbProgramThatLeftThemToTheLayer) {
  GlslRig rig({}, norl3d::PlatformId::P8);
  const auto leftToLayer = [&] { return (rig.context().closedGates() & GATE_FRAGMENT_STAGE) != 0; };
  const GlLayer::DrawBuffer three[] = {{FRONT_BUFFER}, {BACK_BUFFER, false}, {BACK_BUFFER}};
  rig.programs.use(FRAGMENT, "MOV result.color, fragment.color;");
  EXPECT_FALSE(leftToLayer());
  rig.drawBuffers(three);
  rig.validate();
  EXPECT_TRUE(leftToLayer());
  GlslShader s(rig);
  s.assign(s.output(), s.color());
  rig.use(s);
  EXPECT_FALSE(leftToLayer());
  rig.shaders.use(nullptr);
  EXPECT_TRUE(leftToLayer());
}

}  // namespace
}  // namespace testkit
