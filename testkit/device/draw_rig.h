/*
 * Sets up vertex input, viewport and render target once, so that a test adds only the state and
 * shaders it is about. The shader makers return handles without binding them, and the stages fit
 * together through shared slot numbers. A test varies a shader by passing a body, which appends
 * its tokens while the program is being built. Draws can also be checked against the heaps: a
 * snapshot is queued as each verified draw is made, and compared in the same order as the draws
 * run.
 */
#pragma once

#include <deque>
#include <functional>

#include "norl3d/device/resource_view.h"
#include "norl3d/state/manager/state_caches.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/token_builder.h"
#include "testkit/device/test_device.h"

namespace norl3d {

inline constexpr PlatformId UNIT_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7};

// A device that is ready to draw triangles whose vertices have a position, a colour and a texture coordinate, in slots
// 0, 1 and 2. Programs keep each attribute in its slot.
class DrawRig : public testkit::TestDevice {
 public:
  using Body = std::function<void(TokenProgram&, TokenBuilder&)>;
  using FragmentBody = std::function<void(FragmentTokenProgram&, TokenBuilder&)>;
  // The index is the slot, for vertex elements and shader registers alike. The pixel shader and
  // its bodies write slots 1 and 2 as plain numbers, so a change of order here must be made there
  // too.
  static constexpr DeclarationKind ATTRIBUTES[] = {DeclarationKind::POSITION, DeclarationKind::COLOR,
                                                   DeclarationKind::TEXCOORD};

  explicit DrawRig(PlatformId platform, const FeatureWords& features = {}, DeviceMode mode = DeviceMode::ADDRESSED)
      : TestDevice(platform, features, mode) {
    RenderContext& c = context();
    RefPtr<Resource> vertices;
    EXPECT_OK(createBufferResource(ResourceKind::BUFFER, 0x40000000, 0x1000, vertices));
    c.setVertexStream(0, vertices.get());
    c.setVertexStreamStride(0, 64);
    for (u32 slot = 0; slot < std::size(ATTRIBUTES); ++slot) setElement(slot, ATTRIBUTES[slot]);
    c.setPrimitiveTopology(Topology::TRIANGLE_LIST);
    c.setShadeMode(InterpolationMode::PERSPECTIVE);
    c.setTexCoordShadeMode(InterpolationMode::PERSPECTIVE);
    // The same size as the render target below, so the viewport covers it exactly.
    c.setViewport(0, {0, 0, 64, 32, {0.0f, 1.0f}});
    c.bindRenderTarget(texture(64, 32), 0);
  }

  // These casts check nothing, so they hold only on a platform whose context and state manager are
  // of the P3467 classes.
  RenderContextP3467& unitContext() const { return static_cast<RenderContextP3467&>(context()); }
  StateObjectManagerP3467& manager() const { return static_cast<StateObjectManagerP3467&>(*context().stateManager()); }
  StateCaches& caches() const { return manager().caches(); }

  // Each attribute is four floats, 16 bytes, so the three start at 0, 16 and 32 within the stride
  // of 64.
  void setElement(u32 slot, DeclarationKind kind, bool enabled = true) const {
    context().setVertexElement(slot, {kind, 0, SurfaceFormat::RGBA32_FLOAT, 0, slot * 16, enabled});
  }

  // The address follows from the size, so that it is the same in every rig.
  Handle texture(u32 width, u32 height, SurfaceFormat format = SurfaceFormat::BGRA8_UNORM, u32 slices = 1) const {
    // The pitch allows 16 bytes a texel, enough for RGBA32_FLOAT, whatever the format. There must
    // be at least one slice, since slices - 1 would wrap at 0.
    RefPtr<Resource> resource;
    RefPtr<ResourceView> view;
    EXPECT_OK(createSurfaceResource(ResourceKind::TEXTURE, addressOfTexture(width),
                                    {.pitch = width * 16, .width = width, .height = height, .depth = slices},
                                    resource));
    EXPECT_OK(createSurfaceView(ResourceKind::TEXTURE, format,
                                {.width = width, .height = height, .lastSlice = slices - 1}, resource.get(), view));
    return context().createView(view.get());
  }
  // Width 64 gives 0x50400000, which is also where the rig's own render target lies. Textures of
  // equal width share their memory, so a test that needs them apart gives them different widths.
  // Neighbouring widths are 0x10000 bytes apart, and a slice of 64 by 32 takes 1024 * 32 = 0x8000
  // of them.
  static constexpr u32 addressOfTexture(u32 width) { return 0x50000000 + width * 0x10000; }

  Handle sampler(const SamplerParams& params) const {
    RefPtr<SamplerDesc> description;
    EXPECT_OK(createSamplerDesc(params, description));
    return context().createSampler(description.get());
  }

  // Passes the three attributes on, and then runs `more`.
  Handle vertexShader(const Body& more = {}) const {
    RefPtr<VertexTokenProgram> program;
    EXPECT_OK(createVertexTokenProgram(PROFILE_STANDARD, program));
    TokenBuilder b(*program);
    declareAttributes(*program);
    for (u32 slot = 0; slot < std::size(ATTRIBUTES); ++slot)
      b.emit(TokenOpcode::MOVE, tok::output(slot), tok::input(slot));
    // The outputs are already written here, so a body can replace one by writing it again.
    if (more) more(*program, b);
    EXPECT_OK(b.end());
    Handle shader = NO_HANDLE;
    (void)context().createVertexShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }

  // Passes triangles on, and runs `more` before each vertex is emitted.
  Handle geometryShader(const Body& more = {}) const {
    RefPtr<GeometryTokenProgram> program;
    EXPECT_OK(createGeometryTokenProgram(PROFILE_STANDARD, program));
    program->setInputPrimitive(InputPrimitive::TRIANGLE);
    program->setOutputTopology(Topology::TRIANGLE_STRIP);
    // One strip of three vertices is one triangle, which the three emits below use up.
    program->setMaxOutputVertices(3);
    TokenBuilder b(*program);
    declareAttributes(*program);
    for (u32 vertex = 0; vertex < 3; ++vertex) {
      for (u32 slot = 0; slot < std::size(ATTRIBUTES); ++slot)
        b.emit(TokenOpcode::MOVE, tok::output(slot), tok::input(slot).ofVertex(vertex));
      // Called three times while the program is built, so the body's tokens and declarations are
      // repeated for each vertex.
      if (more) more(*program, b);
      b.emit(TokenOpcode::EMIT_VERTEX);
    }
    EXPECT_OK(b.end());
    Handle shader = NO_HANDLE;
    (void)context().createGeometryShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }

  // Puts the colour into temporary 0, runs `more`, and writes the temporary out.
  Handle pixelShader(const FragmentBody& more = {}) const {
    RefPtr<FragmentTokenProgram> program;
    EXPECT_OK(createFragmentTokenProgram(PROFILE_STANDARD, program));
    program->declareInput(1, DeclarationKind::COLOR, 0, MASK_XYZW, InterpolationMode::SHADE_MODE);
    program->declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);
    // Temporary 0 carries the colour, and 1 is room for a body's own values, such as the sample in
    // timesTextures.
    program->markTempsUsed(2);
    TokenBuilder b(*program);
    b.emit(TokenOpcode::MOVE, tok::temp(0), tok::input(1));
    if (more) more(*program, b);
    // A body has to leave its result in temporary 0, because this move comes last and overwrites
    // whatever it put into output 0.
    b.emit(TokenOpcode::MOVE, tok::output(0), tok::temp(0));
    EXPECT_OK(b.end());
    Handle shader = NO_HANDLE;
    (void)context().createPixelShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }

  // Bodies for pixel shaders: each multiplies the colour by something.
  static FragmentBody scaledBy(float factor) {
    return [=](auto&, TokenBuilder& b) { b.emit(TokenOpcode::MUL, tok::temp(0), tok::temp(0), tok::imm(factor)); };
  }
  static FragmentBody timesConstant(u32 index) {
    return [=](auto& program, TokenBuilder& b) {
      program.markPushedConstantUsed(index);
      b.emit(TokenOpcode::MUL, tok::temp(0), tok::temp(0), tok::constant(index));
    };
  }
  // A unit number names both the texture and the sampler, so a test binds the two at the same
  // index. Units 0 and 1 give colour * texture 0 * texture 1; a unit listed twice is multiplied in
  // twice. The list is captured by value, as the body runs after this function has returned.
  static FragmentBody timesTextures(std::vector<u32> units) {
    return [=](FragmentTokenProgram& program, TokenBuilder& b) {
      program.declareInput(2, DeclarationKind::TEXCOORD, 0, MASK_XY, InterpolationMode::SHADE_MODE);
      for (u32 unit : units) {
        program.markSamplerUsed(unit);
        program.declareResource(unit, ResourceDimension::TEXTURE_2D);
        b.emit(TokenOpcode::SAMPLE, tok::temp(1), tok::input(2), tok::resource(unit), tok::sampler(unit));
        b.emit(TokenOpcode::MUL, tok::temp(0), tok::temp(0), tok::temp(1));
      }
    };
  }

  // From now on, each draw must find at its execution what its pointers reached when it was made.
  void verifyDrawsWhenTheyRun() {
    // Takes the oldest promise without asking whether there is one, so once this is set, draws
    // have to be made through verifiedDraw.
    host.onDraw = [this](const testkit::Packet&) {
      EXPECT_EQ(testkit::HeapReader(host.chip, host.reader()).snapshot(), promised_.front());
      promised_.pop_front();
    };
  }
  Status verifiedDraw() {
    // A refused draw never runs and so must leave no promise, or later draws would be compared
    // with the wrong one. The snapshot follows draw() so that it includes what draw() itself
    // wrote.
    RETURN_IF_FAILED(draw());
    promised_.push_back(heaps().snapshot());
    return STATUS_OK;
  }
  // Draws still pending run here, while promised_ exists for the hook to use. The base class's
  // destructor would be too late, since this class's members are gone by then.
  ~DrawRig() {
    EXPECT_OK(flush());
    host.finish();
  }

 private:
  // Input and output slots are the same, so a geometry shader can be put between the vertex and
  // pixel shaders or left out without changing either.
  static void declareAttributes(TokenProgram& program) {
    for (u32 slot = 0; slot < std::size(ATTRIBUTES); ++slot) {
      program.declareInputComponents(slot, ATTRIBUTES[slot], MASK_XYZW);
      program.declareOutput(slot, ATTRIBUTES[slot], 0, MASK_XYZW);
    }
  }

  std::deque<testkit::HeapReader::Snapshot> promised_;
};

// Keeps the exact bits, so 1.0 gives 0x3F800000, and 0.0 and -0.0 give different words.
inline testkit::Words bitsOf(std::initializer_list<float> values) {
  testkit::Words words;
  for (float value : values) words.push_back(std::bit_cast<u32>(value));
  return words;
}

}  // namespace norl3d
