/*
 * Checks which state ends up in the keys that vertex, clip and pixel kernels are built and cached
 * under. Each test sets up a rig, lets validation run and then calls a key builder directly,
 * comparing either the whole key or the fields in question. A field too many would build the same
 * kernel twice, and one too few would let a draw use a kernel made for other state. The last tests
 * turn to the key made for a program before a draw, which should equal that of a plain draw.
 */
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/p8/kernel_states_p8.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

using enum DeclarationKind;
using Mode = InterpolationMode;

// Keys read what validation has worked out before it gets to the kernels, whatever becomes of those.
template <typename Key, typename Builder>
Key keyOf(DrawRig& rig, Builder build, Status expected = STATUS_OK) {
  (void)rig.context().validateAndEmit();
  Key key;
  // The key is returned even where the builder is expected to fail, so that a test can look at
  // what was filled in before the refusal.
  EXPECT_EQ(build(rig.unitContext(), key), expected);
  return key;
}

PsKernelKey pixelKeyOf(DrawRig& rig, Status expected = STATUS_OK) {
  return keyOf<PsKernelKey>(rig, buildPsKernelKey, expected);
}

// The body captures by value, because it runs after this function has returned. Its arguments are
// in another order than those of declareInput: the semantic comes last here, as few callers need
// it.
DrawRig::FragmentBody withInput(u32 slot, DeclarationKind kind, Mode mode, u32 mask = MASK_XYZW, u32 semantic = 0) {
  return [=](FragmentTokenProgram& program, TokenBuilder&) { program.declareInput(slot, kind, semantic, mask, mode); };
}

TEST(VertexKey, DescribesTheElementsOnlyWithoutAProgram) {
  DrawRig rig(PlatformId::P4, {Feature::NEGATIVE_W_ZERO_POSITION});
  rig.setElement(17, POINT_SIZE);
  rig.context().setPrimitiveTopology(Topology::POINT_LIST);
  // Fields not named here keep their defaults and are compared too. The point size element is 17
  // although four elements are counted, so the key holds the slot given to setElement and not a
  // position among the four.
  EXPECT_EQ(keyOf<VertexKey>(rig, buildVsKernelKey), (VertexKey{.writesPointSize = true,
                                                                .zeroesNegativeW = true,
                                                                .writesVertexHeader = true,
                                                                .elementCount = 4,
                                                                .positionElement = 0,
                                                                .pointSizeElement = 17}));

  const Handle program = rig.vertexShader();
  rig.context().bindVertexShader(program);
  rig.context().bindGeometryShader(rig.geometryShader());
  // With a program bound, the elements, the point size and the feature of the platform no longer
  // show in the key, and with a geometry shader behind it neither does the vertex header.
  EXPECT_EQ(keyOf<VertexKey>(rig, buildVsKernelKey), (VertexKey{.programId = program}));
}

TEST(ClipKernelKey, InterpolatesWhatThePixelProgramReadsAsItReadsIt) {
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  context.bindVertexShader(rig.vertexShader());
  // The program reads slot 7 as texture coordinate 3, linear. The tests below change how that slot
  // is tied to an output of the vertex program.
  context.bindPixelShader(rig.pixelShader(withInput(7, TEXCOORD, Mode::LINEAR, MASK_XY, 3)));
  context.setShadeMode(Mode::FLAT);
  auto modes = [&] {
    const auto key = keyOf<ClipKernelKey>(rig, buildClipKernelKey);
    std::vector<std::pair<bool, Mode>> result;
    for (u32 i = 0; i < key.attributeCount; ++i)
      result.emplace_back(key.attributes[i].interpolated, key.attributes[i].mode);
    return result;
  };
  // The lists differ in the third attribute alone. While nothing leads slot 7 to it, it is not
  // interpolated; once it is read, it takes the LINEAR mode of the pixel program's input. The
  // second is FLAT because of the shade mode set above.
  const std::vector<std::pair<bool, Mode>> unread{{true, Mode::PERSPECTIVE}, {true, Mode::FLAT}, {false, Mode::FLAT}};
  const std::vector<std::pair<bool, Mode>> read{unread[0], unread[1], {true, Mode::LINEAR}};
  EXPECT_EQ(modes(), unread);

  context.setStateFlagE(true);
  // Coordinate 3 now takes set 0, which ties the program's input to the third attribute.
  context.setTextureUnitCoordSet(3, 0);
  EXPECT_EQ(modes(), read);

  // The explicit map wins; of two entries that name the slot, the one whose input is used counts.
  context.setVertexStateFlag(true);
  EXPECT_EQ(modes(), unread);
  // Slot 7 is led to index 2, the third attribute, so the list is that of a read input again.
  context.setVertexAttributeMapping(7, 2);
  EXPECT_EQ(modes(), read);
}

TEST(PsKernelKey, FindsTheFogInput) {
  // Without a fog mode the key holds DEPTH whatever the source: the first case sets W, so draws
  // that differ in an unused source share a kernel. In the third case the source is DEPTH, and the
  // fog coordinate that the vertex program writes is passed over in favour of the payload's depth.
  // In the last one the coordinate is asked for but a factor is written, so the first field is
  // false.
  const struct {
    FogMode mode;
    FogSource source;
    DeclarationKind vertexOutput;
    FogKey fog;
    bool needsDepth;
  } CASES[] = {
      {FogMode::NONE, FogSource::W, FOG_FACTOR, {true, FogMode::NONE, FogSource::DEPTH, 0, 1}, false},
      {FogMode::NONE, FogSource::DEPTH, GENERIC, {true, FogMode::NONE, FogSource::DEPTH, 0, 3}, false},
      {FogMode::LINEAR, FogSource::DEPTH, FOG_COORDINATE, {true, FogMode::LINEAR, FogSource::DEPTH}, true},
      {FogMode::LINEAR,
       FogSource::FOG_COORDINATE,
       FOG_COORDINATE,
       {true, FogMode::LINEAR, FogSource::FOG_COORDINATE, 0, 1},
       false},
      {FogMode::LINEAR,
       FogSource::FOG_COORDINATE,
       FOG_FACTOR,
       {false, FogMode::LINEAR, FogSource::FOG_COORDINATE},
       false},
  };
  for (const auto& test : CASES) {
    // The index of the case, which works because the loop variable refers to the element itself
    // and is not a copy.
    SCOPED_TRACE(&test - CASES);
    DrawRig rig(PlatformId::P4);
    RenderContext& context = rig.context();
    context.bindVertexShader(rig.vertexShader([&](TokenProgram& program, TokenBuilder& b) {
      program.declareOutput(3, test.vertexOutput, 0, MASK_Y);
      b.emit(TokenOpcode::MOVE, tok::output(3).masked(MASK_Y), tok::input(0));
    }));
    context.bindPixelShader(rig.pixelShader());
    context.setFogEnable(true);
    context.setFogMode(test.mode);
    context.setFogSource(test.source);
    const PsKernelKey key = pixelKeyOf(rig);
    EXPECT_EQ(key.fog, test.fog);
    EXPECT_EQ(key.sourceDepthInPayload, test.needsDepth);
    // The fog input needs an interpolation mode exactly when the kernel reads it; a mode set
    // without need would make keys differ for nothing.
    EXPECT_EQ(key.shadeModes.fog, test.fog.readsInput() ? Mode::PERSPECTIVE : Mode::NONE);
  }
}

TEST(PsKernelKey, FollowsOnlyTheStateThatTheKernelDependsOn) {
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  context.bindPixelShader(rig.pixelShader());
  // The colour held to [0, 1] as the unit takes it in, so that the unit tests its alpha in bytes.
  context.setPreBlendClampEnable(true);
  const PsKernelKey plain = pixelKeyOf(rig);

  // None of these may change the key yet: no lines are drawn, the unit does the alpha test, no
  // input reads the texture coordinate mode, and blending takes no second colour. The settings
  // stay in force and begin to count one by one below.
  context.setLineWidth(2.0f);
  context.setLineAntialiasEnable(true);
  context.setAlphaTestEnable(true);
  context.setAlphaFunction(CompareFunction::LESS);
  context.setTexCoordShadeMode(Mode::FLAT);
  context.setBlendEnable(0, true);
  EXPECT_EQ(pixelKeyOf(rig), plain);

  context.setPrimitiveTopology(Topology::LINE_STRIP);
  EXPECT_TRUE(pixelKeyOf(rig).passesAntialias);

  // A second source colour moves the alpha test into the kernel. The coverage of the line still
  // arrives in the payload, but the kernel no longer passes it on.
  context.setBlendDestFactor(BlendFactor::SOURCE1_ALPHA);
  const PsKernelKey dual = pixelKeyOf(rig);
  EXPECT_TRUE(dual.testsAlphaInKernel() && dual.antialiasInPayload && !dual.passesAntialias);
  EXPECT_EQ(dual.alphaTestFunction, CompareFunction::LESS);

  // With the alpha test in the kernel, a pixel can be dropped after it has started, so depth has
  // to travel through the kernel. Stencil was never enabled and stays out.
  context.setDepthWriteEnable(true);
  context.setDepthTestEnable(true);
  const PsKernelKey late = pixelKeyOf(rig);
  EXPECT_TRUE(late.writesSourceDepth && late.sourceDepthInPayload && late.passesDestinationDepth &&
              !late.passesStencil);
}

// A smooth line's coverage comes in the payload of lines and of outlined polygons, never of points or rectangles.
TEST(PsKernelKey, WaitsForLineCoverageOnlyWhereLinesAreDrawn) {
  struct Case {
    Topology topology;
    FillMode front, back;
    bool hasCoverage;
  };
  using enum FillMode;
  const Case cases[] = {
      {Topology::LINE_STRIP, SOLID, SOLID, true},      {Topology::TRIANGLE_LIST, LINES, LINES, true},
      {Topology::POLYGON, LINES, LINES, true},         {Topology::TRIANGLE_LIST, SOLID, SOLID, false},
      {Topology::POINT_LIST, LINES, LINES, false},     {Topology::POINT_LIST_BACK_FACING, LINES, LINES, false},
      {Topology::RECTANGLE_LIST, LINES, LINES, false}, {Topology::TRIANGLE_LIST, POINTS, POINTS, false},
  };
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  context.bindPixelShader(rig.pixelShader());
  context.setLineWidth(1.0f);
  context.setLineAntialiasEnable(true);
  // The rig is shared, so each case sets the topology and both fill modes; a mode left over from
  // the case before would otherwise decide the result.
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.topology));
    context.setPrimitiveTopology(test.topology);
    context.setFrontFillMode(test.front);
    context.setBackFillMode(test.back);
    const PsKernelKey key = pixelKeyOf(rig);
    EXPECT_EQ(key.antialiasInPayload, test.hasCoverage);
    // Without a second source colour, coverage that comes in is also passed on, so the two fields
    // agree here, unlike in the test above.
    EXPECT_EQ(key.passesAntialias, test.hasCoverage);
  }
}

TEST(PsKernelKey, AsksForTheBarycentricPlanesOfItsInputs) {
  // A row without a status expects success. Platform 4 asks for no planes even for a linear input,
  // while platform 6 asks for the linear ones although both inputs are flat. A perspective colour
  // beside a linear coordinate needs both sets. The last row is refused, yet its setup is filled
  // in by then and still compared.
  const struct {
    PlatformId platform;
    Mode color;
    Mode coordinate;
    BarycentricSetup setup;
    Status status;
  } CASES[] = {
      {PlatformId::P4, Mode::NONE, Mode::LINEAR, BarycentricSetup::NONE},
      {PlatformId::P6, Mode::FLAT, Mode::FLAT, BarycentricSetup::LINEAR},
      {PlatformId::P6, Mode::FLAT, Mode::PERSPECTIVE_CENTROID, BarycentricSetup::PERSPECTIVE},
      {PlatformId::P7, Mode::PERSPECTIVE, Mode::LINEAR, BarycentricSetup::BOTH},
      {PlatformId::P7, Mode::NONE, Mode::LINEAR, BarycentricSetup::LINEAR, STATUS_INVALID},
  };
  for (const auto& test : CASES) {
    DrawRig rig(test.platform);
    rig.context().setShadeMode(test.color);
    rig.context().bindPixelShader(rig.pixelShader(withInput(2, TEXCOORD, test.coordinate)));
    EXPECT_EQ(pixelKeyOf(rig, test.status).barycentricSetup, test.setup) << &test - CASES;
  }
}

TEST(PsKernelKey, RefusesMoreInputsThanSetupHasSlots) {
  DrawRig rig(PlatformId::P7);
  rig.context().bindPixelShader(rig.pixelShader([](FragmentTokenProgram& program, TokenBuilder&) {
    // The body declares its 32 inputs and reads none, so the declarations alone are enough for the
    // draw to be refused.
    for (u32 slot = 0; slot < 32; ++slot) program.declareInput(slot, GENERIC, 0, MASK_XYZW, Mode::LINEAR);
  }));
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
}

// A link keeps its program's kernel under the least draw's key, which is the key of a draw under the context's shade
// modes that asks nothing more of the kernel.
TEST(PsKernelKey, OfTheLeastDrawIsThatOfADrawThatAsksNoMore) {
  for (const PlatformId platform : UNIT_PLATFORMS) {
    for (const Mode shading : {Mode::FLAT, Mode::PERSPECTIVE, Mode::LINEAR}) {
      SCOPED_TRACE(testing::Message() << "platform " << valueOf(platform) << ", mode " << valueOf(shading));
      DrawRig rig(platform);
      rig.context().setShadeMode(shading);
      // Always another mode than the colour's, so that a key which took the wrong one of the two
      // for the coordinate would not match.
      rig.context().setTexCoordShadeMode(shading == Mode::FLAT ? Mode::PERSPECTIVE : Mode::FLAT);
      const Handle shader = rig.pixelShader(withInput(2, TEXCOORD, Mode::SHADE_MODE));
      rig.context().bindPixelShader(shader);
      PsKernelKey least;
      // Starts out as an excess, so that the check for NONE passes only if the builder has written
      // it.
      ProgramExcess excess = ProgramExcess::SCRATCH_SPACE;
      EXPECT_OK(buildLeastPixelKey(rig.unitContext(), shader, *rig.context().findPixelShader(shader), least, excess));
      EXPECT_EQ(excess, ProgramExcess::NONE);
      // The least key was built before any draw; this one comes from a real validation under the
      // same shade modes.
      EXPECT_EQ(least, pixelKeyOf(rig));
    }
  }
}

// Fog and samplers are the draws' to key: a program that takes every pixel input that setup routes links under fog that
// would take one more, with a sampler bound that needs code around its messages.
TEST(PsKernelKey, OfTheLeastDrawHasNoFogNorSamplers) {
  for (const PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8}) {
    SCOPED_TRACE(testing::Message() << "platform " << valueOf(platform));
    DrawRig rig(platform);
    RenderContext& c = rig.context();
    // Platform 8 routes all but the position; the others keep a slot for it whether or not it is read.
    const u32 inputs = platform == PlatformId::P8 ? c.limits().p8.attributeEntries : MAX_KEY_PIXEL_INPUTS - 1;
    // The fog coordinate would take one more input and the chroma key sampler needs extra code, so
    // a key that looked at either would fail to link or differ from the defaults checked at the
    // end.
    c.setFogEnable(true);
    c.setFogMode(FogMode::LINEAR);
    c.setFogSource(FogSource::FOG_COORDINATE);
    c.bindSampler(rig.sampler({.chromaKeyEnable = true}), ShaderStage::FRAGMENT, 0);
    c.bindShaderView(rig.texture(16, 16), ShaderStage::FRAGMENT, 0);
    // The colour and a texture's coordinates in slots 1 and 2, the fog coordinate and as many more around them.
    const Handle shader = rig.pixelShader([&](FragmentTokenProgram& program, TokenBuilder& b) {
      DrawRig::timesTextures({0})(program, b);
      program.declareInput(0, FOG_COORDINATE, 0, MASK_X, Mode::LINEAR);
      // Slots 0 to 2 are taken above, so this brings the total to exactly the number of inputs
      // that fit.
      for (u32 slot = 3; slot < inputs; ++slot) program.declareInput(slot, GENERIC, 0, MASK_XYZW, Mode::LINEAR);
    });
    ASSERT_NE(shader, NO_HANDLE);
    ProgramExcess excess = ProgramExcess::SCRATCH_SPACE;
    EXPECT_OK(c.buildLeastPixelKernel(shader, excess));
    EXPECT_EQ(excess, ProgramExcess::NONE);

    PsKernelKey least;
    const FragmentTokenProgram& program = *c.findPixelShader(shader);
    // Platform 8 has a builder of its own that takes the context and fills the PixelStateKeyP8
    // part; the checks below read the same key object in both cases.
    if (platform == PlatformId::P8) {
      ASSERT_OK(buildLeastPixelKey(c, shader, program, static_cast<PixelStateKeyP8&>(least), excess));
    } else {
      ASSERT_OK(buildLeastPixelKey(rig.unitContext(), shader, program, least, excess));
    }
    EXPECT_EQ(least.fog, FogKey{});
    EXPECT_EQ(least.samplers, SamplerKey{});
  }
}

// Where the cache has no room for the kernel that a link builds, the first draw builds it again: the link's build has
// succeeded all the same.
TEST(PsKernelKey, OfTheLeastDrawHasItsKernelBuiltWhereTheCacheCannotKeepIt) {
  for (const PlatformId platform : UNIT_PLATFORMS) {
    SCOPED_TRACE(testing::Message() << "platform " << valueOf(platform));
    DrawRig rig(platform);
    const Handle shader = rig.pixelShader();
    PsKernelKey key;
    ProgramExcess excess;
    ASSERT_OK(buildLeastPixelKey(rig.unitContext(), shader, *rig.context().findPixelShader(shader), key, excess));
    RefPtr<PsKernel> kernel;
    ASSERT_OK(compileKernel(rig.context(), key, kernel));
    auto& cache = rig.caches().psKernels;
    // One compiled kernel serves for filling the cache, since the entries differ just in their
    // program id. The ids start above the shader's own, so the key that the link looks for is not
    // among them and the kernel has to be built.
    for (u32 other = shader + 1; !cache.isFull(); ++other) {
      u32 id = 0;
      key.programId = other;
      ASSERT_OK(cache.keep(rig.manager(), key, id, kernel));
    }
    // The cache is full at this point, and the build must report success although the kernel
    // cannot be kept.
    EXPECT_OK(rig.context().buildLeastPixelKernel(shader, excess));
    EXPECT_EQ(excess, ProgramExcess::NONE);
  }
}

}  // namespace
}  // namespace norl3d
