// What the library draws through a geometry kernel: stream output, for which the kernel is its own, and a geometry
// program of an application's. The layer binds neither, so these scenes bind them through the render context.

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/query_manager.h"
#include "norl3d/device/resource.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"
#include "norl3d/tokens/token_builder.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/draw/sync_submit.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using norl3d::PlatformId;
using norl3d::Topology;

// A buffer of the chip's memory that the library streams into, filled with a pattern that no vertex has.
class StreamOutputBuffer {
 public:
  static constexpr u32 BYTES = 1024;

  explicit StreamOutputBuffer(Stage& stage)
      : stage_(stage), memory_(stage.kernel().memory.allocate(Allocation::Kind::BUFFER, BYTES)) {
    std::ranges::fill(memory_->bytes, 0xEE);
    norl3d::RefPtr<norl3d::Resource> buffer;
    EXPECT_TRUE(
        norl3d::createBufferResource(norl3d::ResourceKind::STREAM_OUTPUT_BUFFER, memory_->address, BYTES, buffer).ok());
    EXPECT_TRUE(norl3d::createObject<norl3d::ResourceView>(view_, norl3d::ResourceKind::STREAM_OUTPUT_BUFFER,
                                                           norl3d::SurfaceFormat::R32_FLOAT, norl3d::SurfaceRange{},
                                                           norl3d::BufferRange{.elementCount = BYTES / 4}, buffer.get())
                    .ok());
  }
  ~StreamOutputBuffer() { stage_.kernel().memory.free(*memory_); }

  norl3d::ResourceView* view() const { return view_.get(); }
  Vec4 vectorAt(u32 index) const {
    Vec4 vector;
    std::memcpy(vector.data(), memory_->bytes.data() + index * sizeof vector, sizeof vector);
    return vector;
  }

 private:
  Stage& stage_;
  Allocation* memory_;
  norl3d::RefPtr<norl3d::ResourceView> view_;
};

// A strip whose triangles all face the front. The library gives each of them to its geometry kernel on its own, and the
// geometry unit hands every second one over with its winding restored, as vertices 0, 2 and 1 of the triangle: that
// is the order in which it is streamed out, and what the culling and the flat colours must not see.
void streamStripOut(Stage& stage, bool isSmooth, bool culls) {
  using enum dev::PrimitiveMode;
  const std::vector strip{vertexAt(-0.9f, 0.8f, 0, 1, RED),  vertexAt(-0.6f, -0.8f, 0, 1, GREEN),
                          vertexAt(-0.2f, 0.9f, 0, 1, BLUE), vertexAt(0.2f, -0.7f, 0, 1, AMBER),
                          vertexAt(0.5f, 0.8f, 0, 1, WHITE), vertexAt(0.9f, -0.9f, 0, 1, GREEN)};
  const u32 triangles = static_cast<u32>(strip.size()) - 2;
  stage.gl().smoothShading = isSmooth;
  if (culls) stage.layer().enable(dev::GL_CULL_FACE);
  std::ranges::fill(stage.gl().colorMask, 0);
  stage.layer().validate();
  stage.draw(TRIANGLE_STRIP, strip);

  // The position and the colour of each vertex, one vertex after another.
  const StreamOutputBuffer buffer(stage);
  norl3d::RenderContext& context = stage.layer().context().renderContext();
  const norl3d::OutputUsageSet& outputs = context.boundVertexShader()->getOutputSet();
  std::optional<u32> color;
  for (const u32 output : outputs) {
    if (outputs[output].channelsOf(norl3d::DeclarationKind::COLOR) == norl3d::MASK_XYZW) color = output;
  }
  ASSERT_TRUE(color);
  norl3d::RefPtr<norl3d::StreamOutputDeclaration> declaration;
  ASSERT_TRUE(norl3d::StreamOutputDeclaration::create(2, 2 * sizeof(Vec4), declaration).ok());
  ASSERT_TRUE(declaration->setEntry(0, 0, 0, norl3d::MASK_XYZW).ok());
  ASSERT_TRUE(declaration->setEntry(1, 0, *color, norl3d::MASK_XYZW).ok());
  ASSERT_TRUE(context.bindStreamOutputDeclaration(context.createStreamOutputDeclaration(declaration.get())));
  ASSERT_TRUE(context.bindStreamOutputTarget(context.createView(buffer.view()), 0));
  context.setStreamOutputOffset(0, 0);
  std::ranges::fill(stage.gl().colorMask, 1);
  stage.layer().validate(dev::GROUP_COLOR_BUFFER);
  ASSERT_TRUE(dev::devSubmitPrimitive(stage.layer().context(), Topology::TRIANGLE_STRIP, 0, triangles + 2));
  stage.expect(TRIANGLE_STRIP, strip);
  EXPECT_EQ(stage.activity().geometryObjects, triangles);

  // Each vertex is streamed with its own colour, whatever colour the triangle is filled with.
  for (u32 triangle = 0, streamed = 0; triangle < triangles; ++triangle) {
    const bool isSecond = triangle % 2 != 0;
    for (const u32 corner : {0u, isSecond ? 2u : 1u, isSecond ? 1u : 2u}) {
      GlVertex vertex = strip[triangle + corner];
      stage.transform(vertex);
      EXPECT_EQ(buffer.vectorAt(streamed++), vertex.position) << "corner " << corner << " of triangle " << triangle;
      EXPECT_EQ(buffer.vectorAt(streamed++), vertex.color) << "corner " << corner << " of triangle " << triangle;
    }
  }
  EXPECT_EQ(buffer.vectorAt(2 * 3 * triangles), buffer.vectorAt(StreamOutputBuffer::BYTES / sizeof(Vec4) - 1));
}

// What is streamed out are the outputs of a vertex program, which the layer's own vertices do not have, so the chip
// transforms them.
TEST(StreamOutput, TakesEachTriangleOfAStripThroughTheGeometryKernelWithTheStripsWinding) {
  for (const auto& [family, errata] : FAMILIES) {
    if (family == PlatformId::P8) continue;  // its render context has no stream output
    for (const auto& [isSmooth, culls] : {std::pair{true, false}, {true, true}, {false, false}, {false, true}}) {
      SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family) << (isSmooth ? ", smooth" : ", flat")
                                      << (culls ? ", culling back faces" : ""));
      Stage stage({family, VertexPath::CHIP});
      streamStripOut(stage, isSmooth, culls);
      EXPECT_NE(stage.activity().pixels, 0u);
      if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
    }
  }
}

// The geometry kernels of these families keep the statistics of stream output in a buffer of the context, which a draw
// through any state shadow counts into: here one made after the context, in which the layer then sets its state.
TEST(StreamOutput, IsCountedThroughAStateShadowOfItsOwn) {
  for (const PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6}) {
    SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family));
    Stage stage({family, VertexPath::CHIP});
    norl3d::RenderContext& context = stage.layer().context().renderContext();
    ASSERT_TRUE(context.selectStateShadow(context.createStateShadow()));
    norl3d::QueryManager& queries = stage.layer().context().device().getQueryManager();
    const u32 query = queries.createQuery(norl3d::QueryKind::STREAM_OUTPUT_STATISTICS);
    dev::devMarkWorkPending(stage.layer().context());
    const bool begins = queries.beginQuery(query).ok();
    EXPECT_TRUE(begins);
    streamStripOut(stage, true, false);
    dev::devMarkWorkPending(stage.layer().context());
    EXPECT_TRUE(begins && queries.endQuery(query).ok());
    EXPECT_NE(stage.activity().pixels, 0u);

    norl3d::QueryResult result;
    if (begins && queries.getQueryResult(query, norl3d::QueryWait::WAIT, result).ok()) {
      EXPECT_EQ(std::pair(result.values[0], result.values[1]), std::pair(u64{4}, u64{4})) << "written and needed";
    } else {
      ADD_FAILURE() << "no result";
    }
    queries.destroyQuery(query);
    if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
  }
}

// A geometry program that hands on each triangle as it came, with every output of the vertex program.
norl3d::RefPtr<norl3d::GeometryTokenProgram> copyingProgram(const norl3d::VertexTokenProgram& vertex,
                                                            PlatformId family) {
  using namespace norl3d;
  RefPtr<GeometryTokenProgram> program;
  EXPECT_TRUE(createGeometryTokenProgram(PROFILE_STANDARD, program).ok());
  program->setInputPrimitive(InputPrimitive::TRIANGLE);
  program->setOutputTopology(Topology::TRIANGLE_STRIP);
  program->setMaxOutputVertices(3);
  const OutputUsageSet& outputs = vertex.getOutputSet();
  for (const u32 index : outputs) {
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      const ChannelMask channel = outputs[index].mask & channelBit(c);
      program->declareInputComponents(index, outputs[index].kinds[c], channel);
      program->declareOutput(index, outputs[index].kinds[c], index, channel);
    }
  }
  TokenBuilder b(*program);
  for (u32 corner = 0; corner < 3; ++corner) {
    for (const u32 index : outputs) {
      b.emit(TokenOpcode::MOVE, tok::output(index).masked(outputs[index].mask), tok::input(index).ofVertex(corner));
    }
    b.emit(TokenOpcode::EMIT_VERTEX);
  }
  b.emit(TokenOpcode::END_PRIMITIVE);
  EXPECT_TRUE(b.end().ok());
  RefPtr<TokenPassSet> passes;
  EXPECT_TRUE(createTokenPassSet(family, passes).ok());
  EXPECT_TRUE(passes->run(*program).ok());
  return program;
}

// The geometry kernel reads each vertex as the vertex kernel wrote it, and writes the header of its own vertices from
// the positions that the program gives them.
TEST(GeometryProgram, TakesItsInputsFromTheVertexKernelsOutputs) {
  using enum dev::PrimitiveMode;
  for (const auto& [family, errata] : FAMILIES) {
    if (family == PlatformId::P8) continue;  // its render context has no geometry stage
    SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family));
    Stage stage({family, VertexPath::CHIP});
    const std::vector strip{vertexAt(-0.9f, 0.8f, 0.2f, 1, RED), vertexAt(-0.6f, -0.8f, -0.4f, 2, GREEN),
                            vertexAt(0.2f, 0.9f, 0.6f, 1, BLUE), vertexAt(0.7f, -0.7f, 0, 1.5f, AMBER)};
    std::ranges::fill(stage.gl().colorMask, 0);
    stage.layer().validate();
    stage.draw(TRIANGLE_STRIP, strip);

    norl3d::RenderContext& context = stage.layer().context().renderContext();
    const norl3d::RefPtr<norl3d::GeometryTokenProgram> program = copyingProgram(*context.boundVertexShader(), family);
    norl3d::Handle handle = norl3d::NO_HANDLE;
    ASSERT_TRUE(context.createGeometryShader(program.get(), handle).ok());
    ASSERT_TRUE(context.bindGeometryShader(handle));
    std::ranges::fill(stage.gl().colorMask, 1);
    stage.layer().validate(dev::GROUP_COLOR_BUFFER);
    ASSERT_TRUE(dev::devSubmitPrimitive(stage.layer().context(), Topology::TRIANGLE_STRIP, 0, 4));
    stage.expect(TRIANGLE_STRIP, strip);
    EXPECT_EQ(stage.activity().geometryObjects, 2u);
    EXPECT_NE(stage.activity().pixels, 0u);
    if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
  }
}

}  // namespace
}  // namespace testkit
