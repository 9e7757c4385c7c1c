#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/allocations.h"
#include "tests/frames/scenes.h"

// A draw that finds no kernel memory may fail or leave its work to the layer. Once the memory is back, the next draw
// takes the chip again, with no change of state to ask it to, and draws what a new context draws.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// How a draw gives its vertices: in the layer's stores, which it loads for the draw, or in the application's arrays.
// The last has the arrays give points and flat quads beyond the window in turn, two of each, in one call: the check of
// each primitive draws what waits before it on the other path, the points on the chip's and the quads on the layer's.
enum class Way { STORES, ARRAYS, PATHS_IN_TURN };

// One attribute of every vertex in an application's buffer array of four floats each.
template <typename Field>
void setBufferArray(GlDrawing& drawing, std::span<const GlVertex> vertices, u32 attribute, Field field) {
  std::vector<float> values;
  for (const GlVertex& v : vertices) {
    const Vec4& value = std::invoke(field, v);
    values.insert(values.end(), value.begin(), value.end());
  }
  drawing.setBufferArray(attribute, values, 4);
}

void setBufferArrays(GlDrawing& drawing, std::span<const GlVertex> vertices) {
  setBufferArray(drawing, vertices, ATTRIBUTE_POSITION, &GlVertex::position);
  setBufferArray(drawing, vertices, ATTRIBUTE_COLOR, &GlVertex::color);
}

struct Rig {
  Stage stage;
  u32 attributes = GlDrawing::POSITION_AND_COLOR;
  std::optional<StageTexture> texture;
  std::optional<StageTexture> second;  // on unit 1, read where the current coordinates (0, 0, 0, 1) point
  Shading shading = [this](const GlVertex& f) -> std::optional<Vec4> {
    const Vec4 color = texture ? f.color * texture->at(projected(f.texCoords[0])) : f.color;
    return second ? color * second->at(projected(f.texCoords[1])) : color;
  };
  GlPrograms::Record* program = nullptr;
  // The triangle, and four vertices beyond the window.
  const std::vector<GlVertex> vertices = [] {
    std::vector<GlVertex> made = slantedTriangle();
    for (const auto& [x, y] : {std::pair(3.0f, -0.5f), {4.0f, -0.5f}, {4.0f, 0.5f}, {3.0f, 0.5f}})
      made.push_back(vertexAt(x, y, 0, 1, WHITE));
    return made;
  }();
  static constexpr u32 TRIANGLE = 3;
  std::optional<GlslShader> glsl;

  GraphicsMemory& memory() { return stage.kernel().memory; }

  // A texture on unit 0 that modulates the colour, as texture[0] does under the programs below.
  void addTexture(u32 size = 4) {
    texture.emplace(stage.addTexture(size, size));
    stage.bindTexture(0, &texture->object);
    attributes = TEXTURED;
  }

  void addSecondTexture(u32 size) {
    second.emplace(stage.addTexture(size, size));
    stage.bindTexture(1, &second->object);
  }

  void drawIntoBothBuffers() {
    const GlLayer::DrawBuffer both[] = {{BACK_BUFFER}, {FRONT_BUFFER}};
    stage.layer().drawBuffers(both);
    stage.layer().validate();
  }

  // Enables a clip plane that cuts the triangle's lower right corner off.
  void cutCorner() {
    std::ranges::copy(Vec4{-1, 1, 0, 0.6f}, stage.gl().userClipPlanes[1].plane);
    stage.gl().enabledClipPlanes = 0b10;
    stage.layer().enable(GlCapability(GL_CLIP_PLANE0 + 1), true);
    stage.layer().validate();
  }

  // Enables a clip plane that every vertex is inside of.
  void cutNothing() {
    std::ranges::copy(Vec4{0, 0, 0, 1}, stage.gl().userClipPlanes[0].plane);
    stage.gl().enabledClipPlanes = 1;
    stage.layer().enable(GL_CLIP_PLANE0, true);
  }

  // As the programs' lookups do, which take the coordinates as they come.
  void readsUnprojected() {
    shading = [this](const GlVertex& f) -> std::optional<Vec4> { return f.color * texture->at(f.texCoords[0]); };
  }

  DrawResult draw(Way way) {
    GlDrawing& drawing = stage.layer().part<GlDrawing>();
    {
      const OutsideLibrary outside;
      drawing.vertexStage = stage.vertexStage;
      if (way == Way::ARRAYS) setArrays(drawing);
    }
    if (way == Way::STORES) return drawing.draw(TRIANGLES, std::span(vertices).first(TRIANGLE), attributes);
    if (way == Way::ARRAYS) return drawing.drawArrays(TRIANGLES, 0, TRIANGLE);
    for (const PrimitiveMode mode : {POINTS, QUADS, POINTS}) drawing.queue(mode, TRIANGLE, 4);
    return drawing.drawArrays(QUADS, TRIANGLE, 4);
  }

  void setArrays(GlDrawing& drawing) {
    setBufferArrays(drawing, vertices);
    if (texture) {
      setBufferArray(drawing, vertices, ATTRIBUTE_TEX_COORD0,
                     [](const GlVertex& v) -> const Vec4& { return v.texCoords[0]; });
    } else {
      drawing.setArray(ATTRIBUTE_TEX_COORD0, nullptr, 0, 0);
    }
  }

  // The same triangle drawn again covers every pixel that the draw under the shortage may have written.
  void drawExpected(Way way) {
    EXPECT_EQ(draw(way), DrawResult::DRAWN);
    std::vector<GlVertex> given(vertices.begin(), vertices.begin() + TRIANGLE);
    for (GlVertex& vertex : given) {
      for (u32 unit = texture ? 1 : 0; unit < FIXED_TEXTURE_UNITS; ++unit) vertex.texCoords[unit] = {0, 0, 0, 1};
    }
    stage.expect(TRIANGLES, given, shading);
  }
};

void nothing(Rig&) {}

enum class Lacking { KERNEL_MEMORY, PROCESS_MEMORY };

struct Shortage {
  const char* name;
  std::vector<VertexPath> paths;
  void (*prepare)(Rig&);  // with memory to spare, before a first draw, if the case has one
  bool drawsFirst;        // so that what the draw under the shortage lacks is only what `meet` asks for
  void (*meet)(Rig&);     // under the shortage, before its draw
  Way before, after;      // the draw under the shortage, and the one once the memory is back
  Lacking lacking = Lacking::KERNEL_MEMORY;
  void (*afterwards)(Rig&) = nothing;  // once the memory is back, before the next draw
  bool onFamily8 = true;               // which reaches the case
};

constexpr const char* FRAGMENT_PROGRAM =
    "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MUL result.color, t, "
    "fragment.color;";

// A texture that the fragment program reads, unprojected as its lookup takes the coordinates.
void useFragmentProgram(Rig& rig) {
  rig.addTexture();
  rig.readsUnprojected();
  rig.program = &rig.stage.programs().use(ArbProgramKind::FRAGMENT, FRAGMENT_PROGRAM);
}

const Shortage SHORTAGES[] = {
    // The stores' memory is asked for as the layer loads them, and as it checks a primitive given by arrays.
    {"attribute stores, then loaded", {VertexPath::CHIP}, nothing, false, nothing, Way::STORES, Way::STORES},
    {"attribute stores, then arrays", {VertexPath::CHIP}, nothing, false, nothing, Way::STORES, Way::ARRAYS},
    // Planes enabled while the layer transforms the vertices take the layer's route, and the chip's once it has them.
    {"attribute stores, then clip planes",
     {VertexPath::CHIP},
     nothing,
     false,
     nothing,
     Way::STORES,
     Way::ARRAYS,
     Lacking::KERNEL_MEMORY,
     [](Rig& rig) { rig.cutCorner(); }},
    // The stores are first asked for as the chip's path replays what waits, and the chip leaves flat quads to the
    // layer.
    {"attribute stores, for replays as the path changes",
     {VertexPath::CHIP},
     nothing,
     false,
     [](Rig& rig) {
       rig.stage.gl().smoothShading = 0;
       rig.stage.layer().validate(GROUP_SHADING);
     },
     Way::PATHS_IN_TURN,
     Way::ARRAYS,
     Lacking::KERNEL_MEMORY,
     [](Rig& rig) {
       rig.stage.gl().smoothShading = 1;
       rig.stage.layer().validate(GROUP_SHADING);
     }},
    {"a texture of the units",
     {std::begin(PATHS), std::end(PATHS)},
     [](Rig& rig) { rig.addTexture(); },
     true,
     [](Rig& rig) {
       rig.addTexture(64);
       rig.stage.layer().validate();
     },
     Way::ARRAYS,
     Way::ARRAYS},
    {"a texture of the units, then loaded",
     {std::begin(PATHS), std::end(PATHS)},
     [](Rig& rig) { rig.addTexture(); },
     true,
     [](Rig& rig) {
       rig.addTexture(64);
       rig.stage.layer().validate();
     },
     Way::STORES,
     Way::STORES},
    // A program for the new state of the texture environment.
    {"the texture environment's program",
     {std::begin(PATHS), std::end(PATHS)},
     [](Rig& rig) { rig.addTexture(); },
     true,
     [](Rig& rig) {
       rig.stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
       rig.shading = [&rig](const GlVertex& f) -> std::optional<Vec4> {
         return rig.texture->at(projected(f.texCoords[0]));
       };
       rig.stage.layer().validate();
     },
     Way::ARRAYS,
     Way::ARRAYS,
     Lacking::PROCESS_MEMORY},
    // A fragment program binds its textures as it is bound.
    {"a texture of an ARB fragment program",
     {std::begin(PATHS), std::end(PATHS)},
     useFragmentProgram,
     true,
     [](Rig& rig) {
       rig.addTexture(64);
       rig.stage.programs().bind(*rig.program);
     },
     Way::ARRAYS,
     Way::ARRAYS},
    // Finding memory for the second unit's texture takes the first one's, which must be asked for again. The first
    // validation finds the first texture still used by the draw before, and waits for it; the second takes its memory,
    // and leaves the layer nothing to validate again at the draw.
    {"a texture of the units, evicted by a later unit's",
     {std::begin(PATHS), std::end(PATHS)},
     [](Rig& rig) { rig.addTexture(64); },
     true,
     [](Rig& rig) {
       rig.addSecondTexture(4);
       rig.stage.layer().validate();
       rig.stage.layer().validate();
     },
     Way::ARRAYS,
     Way::ARRAYS},
    // A translation of the fragment program for another count of draw buffers, with no plane whose route could change.
    {"a translation of an ARB fragment program for two draw buffers",
     {std::begin(PATHS), std::end(PATHS)},
     useFragmentProgram,
     true,
     [](Rig& rig) { rig.drawIntoBothBuffers(); },
     Way::ARRAYS,
     Way::ARRAYS,
     Lacking::PROCESS_MEMORY},
    // A translation for other clip planes, made at the draw.
    {"a translation of an ARB vertex program",
     {VertexPath::CHIP},
     [](Rig& rig) {
       rig.stage.programs().use(ArbProgramKind::VERTEX,
                                "OPTION ARB_position_invariant; MOV result.color, vertex.color;");
     },
     true,
     [](Rig& rig) { rig.cutNothing(); },
     Way::ARRAYS,
     Way::ARRAYS,
     Lacking::PROCESS_MEMORY},
    // The same for vertices that bring edge flags, which the clip kernel reads from the program's outputs (not on
    // family 8, whose vertex fetcher hands them to the clipper), with no plane whose route could change: the tokens are
    // the first of the translation to lack memory.
    {"a translation of an ARB vertex program for edge flags",
     {VertexPath::CHIP},
     [](Rig& rig) {
       rig.stage.programs().use(ArbProgramKind::VERTEX,
                                "OPTION ARB_position_invariant; MOV result.color, vertex.color;");
     },
     true,
     [](Rig& rig) { rig.attributes |= 1u << ATTRIBUTE_EDGE_FLAG; },
     Way::STORES,
     Way::STORES,
     Lacking::PROCESS_MEMORY,
     nothing,
     false},
    // A translation of the fragment program for the clip planes that it discards by.
    {"a translation of an ARB fragment program",
     {std::begin(PATHS), std::end(PATHS)},
     useFragmentProgram,
     true,
     [](Rig& rig) {
       rig.cutNothing();
       rig.stage.layer().validate();
     },
     Way::ARRAYS,
     Way::ARRAYS,
     Lacking::PROCESS_MEMORY},
    // gl_FragColor = texture2D(sampler, gl_TexCoord[0].xy) * gl_Color
    {"a texture of a GLSL program",
     {std::begin(PATHS), std::end(PATHS)},
     [](Rig& rig) {
       rig.addTexture();
       rig.readsUnprojected();
       std::optional<GlslShader>& s = rig.glsl;
       s.emplace(rig.stage.layer());
       const auto sampler = s->uniform(vec(1, GlslTypeCode::SAMPLER_2D));
       const auto color = s->color(), coordinate = s->texCoord(), out = s->output(), texel = s->local(vec(4));
       s->assign(texel, Construct::TEXTURE_2D, {sampler, coordinate.swizzle("xy")});
       s->assign(out, Construct::MULTIPLY, {texel, color});
       ProgramObject* program = s->finish();
       ASSERT_NE(program, nullptr);
       rig.stage.layer().part<GlShaders>().use(program);
     },
     true,
     [](Rig& rig) {
       rig.addTexture(64);
       rig.stage.layer().validate();
     },
     Way::ARRAYS,
     Way::ARRAYS},
};

TEST(MemoryShortage, KeepsNoContextOffTheChipOnceTheMemoryIsBack) {
  for (const Shortage& shortage : SHORTAGES) {
    for (const Family& family : FAMILIES) {
      if (family.id == norl3d::PlatformId::P8 && !shortage.onFamily8) continue;
      for (const bool withErrata : {false, true}) {
        for (const VertexPath path : shortage.paths) {
          SCOPED_TRACE(testing::Message()
                       << shortage.name << ", family " << valueOf(family.id) << (withErrata ? " with errata" : "")
                       << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
          Rig rig{Stage({family.id, path, withErrata ? family.errata : std::vector<norl3d::Feature>{}})};
          shortage.prepare(rig);
          if (shortage.drawsFirst) rig.drawExpected(shortage.after);
          rig.stage.activity();

          GraphicsMemory& memory = rig.memory();
          const u64 refusals = memory.refusals();
          const u32 shadedBefore = rig.stage.activity().shadedVertices;
          std::optional<AllocationWatch> watch;
          if (shortage.lacking == Lacking::PROCESS_MEMORY) {
            watch.emplace().failAllAfter(0);
          } else {
            memory.limit = memory.usedBytes();
          }
          shortage.meet(rig);
          const u32 softwareDraws = rig.stage.layer().softwareDraws;
          const DrawResult result = rig.draw(shortage.before);
          const bool lacked = watch ? watch->hasFailed() : memory.refusals() > refusals;
          watch.reset();
          EXPECT_TRUE(lacked);
          const bool chipShaded = rig.stage.activity().shadedVertices != shadedBefore;
          EXPECT_TRUE(result == DrawResult::FAILED || rig.stage.layer().softwareDraws != softwareDraws ||
                      (path == VertexPath::CHIP && !chipShaded))
              << "the draw under the shortage went to the chip whole";

          memory.limit = ~u64{0};
          shortage.afterwards(rig);
          const ChipActivity before = rig.stage.activity();
          const u32 softwareBefore = rig.stage.layer().softwareDraws;
          rig.drawExpected(shortage.after);
          const ChipActivity& after = rig.stage.activity();
          EXPECT_EQ(rig.stage.layer().softwareDraws, softwareBefore);
          EXPECT_EQ(after.shadedVertices > before.shadedVertices, path == VertexPath::CHIP);
          EXPECT_GT(after.pixels, before.pixels);
          if (const std::string differences = rig.stage.differences(); !differences.empty())
            ADD_FAILURE() << differences;
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// How the fragment stage is given its constants, which take a buffer where the family has one: twelve of an ARB
// program, forty of a GLSL one.
enum class Constants { LOCALS, ENVIRONMENT, LOAD, GLSL_UNIFORM };

// gl_FragColor = gl_Color * tints[39], more than the constant registers hold
struct TintedShader {
  explicit TintedShader(GlLayer& layer) : shader(layer) {
    const OutsideLibrary outside;
    tints.emplace(shader.uniform(arrayOf(vec(4), 40)));
    const GlslOperand out = shader.output();
    const std::vector factors{shader.color(), tints->element(39)};
    const InsideLibrary inside;
    shader.assign(out, Construct::MULTIPLY, factors);
    program = shader.finish();
  }

  GlslShader shader;
  std::optional<GlslOperand> tints;
  ProgramObject* program = nullptr;
};

// Gives the stage's program the tint, as the route does; the first call makes the program.
struct Tinting {
  Rig& rig;
  Constants constants;
  GlPrograms::Record* program = nullptr;
  std::optional<TintedShader> glsl;
  Vec4 last{};

  // What the program answers for the new value, where it answers.
  u32 tint(const Vec4& value) {
    GlPrograms& programs = rig.stage.programs();
    last = value;
    rig.shading = [value](const GlVertex& f) -> std::optional<Vec4> { return f.color * value; };
    if (constants == Constants::GLSL_UNIFORM) {
      if (!glsl) {
        glsl.emplace(rig.stage.layer());
        rig.stage.layer().part<GlShaders>().use(glsl->program);
      }
      return glsl->program->setUniform(&rig.stage.layer().context(), glsl->tints->record.symbolId, false, 39, false, 1,
                                       reinterpret_cast<const u32*>(value.data()));
    }
    if (!program) {
      program = &programs.use(ArbProgramKind::FRAGMENT, constants == Constants::ENVIRONMENT
                                                            ? "PARAM p[12] = {program.env[0..11]}; "
                                                              "MAD result.color, fragment.color, p[0], p[11];"
                                                            : "PARAM p[12] = {program.local[0..11]}; "
                                                              "MAD result.color, fragment.color, p[0], p[11];");
    }
    if (constants == Constants::ENVIRONMENT) {
      programs.setEnvironment(ArbProgramKind::FRAGMENT, 0, value);
      return ARB_OK;
    }
    if (constants == Constants::LOCALS) {
      programs.setLocal(*program, 0, value);
      return ARB_OK;
    }
    // The layer binds the program again after it loads it, as the application's glBindProgramARB would.
    programs.setLocal(*program, 0, value);
    const u32 loaded = programs.load(*program);
    return loaded == ARB_OK ? programs.bind(*program) : loaded;
  }

  void release() {
    rig.stage.layer().part<GlShaders>().use(nullptr);
    rig.stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
  }
};

// A fragment stage's constants that find no memory leave its draws to the layer, or fail them, until the memory is
// back. The next draw then asks for it again, with no change of state to ask it to, and draws the program's colour:
// none is ever answered drawn in a colour that the program does not give.
TEST(MemoryShortage, SendsTheFragmentStagesConstantsOnceTheMemoryIsBack) {
  constexpr Vec4 FIRST{0.8f, 0.2f, 0.6f, 1}, SECOND{0.4f, 0.6f, 0.4f, 1};
  for (const Constants constants :
       {Constants::LOCALS, Constants::ENVIRONMENT, Constants::LOAD, Constants::GLSL_UNIFORM}) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        for (const bool drawsUnderShortage : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "constants by route " << static_cast<int>(constants) << ", family " << valueOf(family.id)
                       << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer")
                       << (drawsUnderShortage ? ", a draw under the shortage" : ""));
          Rig rig{Stage({family.id, path})};
          Tinting tinting{rig, constants};
          ASSERT_EQ(tinting.tint(FIRST), 0u);
          rig.drawExpected(Way::ARRAYS);
          rig.stage.activity();
          rig.stage.gl().firstError = GL_NO_ERROR;

          // Each new value takes a page of its own while the batches that read the last ones wait for the chip, until
          // none is left: the set finds no page, or the draw after it finds none.
          GraphicsMemory& memory = rig.memory();
          const u64 refusals = memory.refusals();
          memory.limit = memory.usedBytes();
          const auto refused = [&] { return memory.refusals() != refusals; };
          u32 answer = ARB_OK;
          bool refusedAtSet = false;
          for (u32 step = 0; step < 64 && !refused(); ++step) {
            answer = tinting.tint(step % 2 == 0 ? SECOND : FIRST);
            refusedAtSet = refused();
            if (refusedAtSet && !drawsUnderShortage) break;
            const u32 softwareDraws = rig.stage.layer().softwareDraws;
            const DrawResult result = rig.draw(Way::ARRAYS);
            if (refused()) {
              EXPECT_TRUE(result == DrawResult::FAILED || rig.stage.layer().softwareDraws != softwareDraws)
                  << "the draw under the shortage went to the chip whole";
            }
          }
          if (!refused()) {
            // The family keeps the twelve in registers.
            EXPECT_EQ(family.id, norl3d::PlatformId::P8);
            tinting.release();
            continue;
          }
          // A load answers for itself; a value set has no answer but the error.
          if (constants == Constants::LOAD) {
            EXPECT_EQ(answer, u32{ARB_NO_RESOURCES});
          }
          if (constants == Constants::LOCALS || constants == Constants::ENVIRONMENT) {
            ASSERT_TRUE(refusedAtSet);
            EXPECT_EQ(rig.stage.gl().firstError, GL_OUT_OF_MEMORY);
          }

          memory.limit = ~u64{0};
          rig.stage.gl().firstError = GL_NO_ERROR;
          // A load that failed left no program to draw.
          if (constants == Constants::LOAD) {
            ASSERT_EQ(tinting.tint(tinting.last), u32{ARB_OK});
          }
          const u32 softwareBefore = rig.stage.layer().softwareDraws;
          rig.drawExpected(Way::ARRAYS);
          EXPECT_EQ(rig.stage.layer().softwareDraws, softwareBefore);
          EXPECT_EQ(rig.stage.gl().firstError, GL_NO_ERROR);
          if (const std::string differences = rig.stage.differences(); !differences.empty())
            ADD_FAILURE() << differences;
          tinting.release();
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// Points and flat quads in one call from the application's buffer arrays, the points drawn by the chip ahead of each
// quad as its check turns the path: with one allocation of the process failing in a new context's first draw, a draw
// that answers that it drew has drawn every primitive. The first allocations of the draw, swept here, make its stores
// and its vertex stream. Where the stores find no kernel memory at the first point's check, the point waits for the
// layer's path; the memory is back as the layer transforms it, drawn ahead of the quad's check, which then finds the
// stores: the first allocations make the state of flat points on the layer's path.
TEST(MemoryShortage, AnswersDrawnOnlyForWhatWasDrawnWhenOneAllocationFails) {
  const std::vector<GlVertex> points = {vertexAt(-0.8f, -0.7f, 0, 1, RED), vertexAt(0.6f, 0.5f, 0, 1, GREEN)};
  const std::vector<GlVertex> quad = {vertexAt(-0.5f, -0.5f, 0, 1, BLUE), vertexAt(0.3f, -0.5f, 0, 1, AMBER),
                                      vertexAt(0.3f, 0.2f, 0, 1, WHITE), vertexAt(-0.5f, 0.2f, 0, 1, BLUE)};
  std::vector<GlVertex> vertices = points;
  vertices.insert(vertices.end(), quad.begin(), quad.end());
  for (const bool storesLackMemory : {false, true}) {
    u32 failed = 0;
    for (u64 k = 0; k < 96; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " of the draw fails"
                                      << (storesLackMemory ? ", the stores first lacking kernel memory" : ""));
      Stage stage({norl3d::PlatformId::P4, VertexPath::CHIP});
      stage.gl().smoothShading = 0;
      stage.layer().validate(GROUP_SHADING);
      GlDrawing& drawing = stage.layer().part<GlDrawing>();
      GraphicsMemory& memory = stage.kernel().memory;
      {
        const OutsideLibrary outside;
        drawing.vertexStage = [&](GlVertex& vertex) {
          memory.limit = ~u64{0};
          stage.vertexStage(vertex);
        };
        setBufferArrays(drawing, vertices);
      }
      const u64 refusals = memory.refusals();
      if (storesLackMemory) memory.limit = memory.usedBytes();
      AllocationWatch watch;
      watch.failAfter(k);
      drawing.queue(POINTS, 0, 1);
      drawing.queue(QUADS, 2, 4);
      drawing.queue(POINTS, 1, 1);
      const DrawResult result = drawing.drawArrays(QUADS, 2, 4);
      ASSERT_TRUE(watch.hasFailed());
      watch.stopFailing();
      ASSERT_EQ(memory.refusals() > refusals, storesLackMemory);
      if (result == DrawResult::FAILED) {
        ++failed;
        continue;
      }
      stage.expect(POINTS, {points[0]});
      stage.expect(QUADS, quad);
      stage.expect(POINTS, {points[1]});
      if (const std::string differences = stage.differences(); !differences.empty()) {
        ADD_FAILURE() << "answered drawn: " << differences;
        return;
      }
    }
    EXPECT_GT(failed, 0u);
  }
}

// Refuses every batch buffer while `refuses` says so, as a kernel driver that has none to give does, and counts the
// asks.
class BatchBufferRefusal {
 public:
  BatchBufferRefusal(KernelDriver& kernel, std::function<bool()> refuses) : kernel_(kernel) {
    kernel.onEscape = [this, refuses](i32 code, std::span<const u8> request,
                                      std::span<u8> reply) -> std::optional<i32> {
      if (code != ESCAPE_DRIVER_CALL ||
          reinterpret_cast<const EscapeHeader*>(request.data())->code != EscapeCode::ALLOCATE_BATCH_BUFFER)
        return std::nullopt;
      ++asks;
      if (!refuses()) return std::nullopt;
      std::ranges::fill(reply, u8{0});
      return 1;
    };
  }
  ~BatchBufferRefusal() { kernel_.onEscape = nullptr; }

  u32 asks = 0;

 private:
  KernelDriver& kernel_;
};

// A context asks again for a batch buffer that the kernel driver refuses, asleep between asks, and draws once it has
// one. A refusal that outlasts the wait fails that draw, and each draw after it asks once, until the driver gives a
// buffer again: then the context draws on the chip under the state that it had, with no change of state to ask it to,
// and waits out a later refusal as it did the first.
TEST(MemoryShortage, AsksAsleepForARefusedBatchBufferAndFailsADrawThatOutlastsTheWait) {
  constexpr u64 REFUSAL_MILLISECONDS = 3000;
  constexpr u64 WAIT_MILLISECONDS = 301 * 200;
  const std::vector<GlVertex> first = slantedTriangle();
  const std::vector<GlVertex> second = {vertexAt(-0.9f, -0.9f, 0.5f, 1, RED), vertexAt(0.8f, -0.7f, 0.5f, 1, BLUE),
                                        vertexAt(-0.6f, 0.9f, 0.5f, 1, AMBER)};
  for (const auto family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      for (const bool outlastsTheWait : {false, true}) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family)
                                        << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer")
                                        << (outlastsTheWait ? ", a refusal that outlasts the wait" : ""));
        Stage stage({family, path});
        // What is drawn is submitted, so that the next draw needs a buffer of its own.
        stage.draw(TRIANGLES, first);
        stage.layer().flush();
        const u64 sleptBefore = stage.kernel().sleptMilliseconds();
        const auto slept = [&] { return stage.kernel().sleptMilliseconds() - sleptBefore; };
        bool buffersBack = false;
        std::optional<u64> refusesAgainFrom;
        BatchBufferRefusal refusal(stage.kernel(), [&] {
          if (refusesAgainFrom) return slept() < *refusesAgainFrom + REFUSAL_MILLISECONDS;
          return outlastsTheWait ? !buffersBack : slept() < REFUSAL_MILLISECONDS;
        });
        if (outlastsTheWait) {
          GlDrawing& drawing = stage.layer().part<GlDrawing>();
          drawing.vertexStage = stage.vertexStage;
          EXPECT_EQ(drawing.draw(TRIANGLES, second, GlDrawing::POSITION_AND_COLOR), DrawResult::FAILED);
          EXPECT_EQ(slept(), WAIT_MILLISECONDS);
          const u32 asksOfTheWait = refusal.asks;
          EXPECT_EQ(drawing.draw(TRIANGLES, second, GlDrawing::POSITION_AND_COLOR), DrawResult::FAILED);
          EXPECT_LT(refusal.asks - asksOfTheWait, 5u);
          EXPECT_EQ(slept(), WAIT_MILLISECONDS);
          buffersBack = true;
        }
        const u32 softwareDraws = stage.layer().softwareDraws;
        const u32 asksBefore = refusal.asks;
        stage.draw(TRIANGLES, second);
        EXPECT_EQ(stage.layer().softwareDraws, softwareDraws);
        if (outlastsTheWait) {
          EXPECT_EQ(refusal.asks - asksBefore, 1u);
          // The chip's path answers for the runs that it lost; the layer's hears the draw's answer.
          const u32 error = std::exchange(stage.gl().firstError, GL_NO_ERROR);
          EXPECT_EQ(error, path == VertexPath::CHIP ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
          stage.layer().flush();
          refusesAgainFrom = slept();
          stage.draw(TRIANGLES, {vertexAt(0.9f, 0.9f, 0.5f, 1, GREEN), vertexAt(-0.8f, 0.7f, 0.5f, 1, WHITE),
                                 vertexAt(0.6f, -0.9f, 0.5f, 1, RED)});
          EXPECT_EQ(slept(), *refusesAgainFrom + REFUSAL_MILLISECONDS);
          EXPECT_EQ(stage.layer().softwareDraws, softwareDraws);
          EXPECT_EQ(stage.gl().firstError, GL_NO_ERROR);
        } else {
          EXPECT_EQ(slept(), REFUSAL_MILLISECONDS);
          EXPECT_LT(refusal.asks, 30u);
        }
        if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
