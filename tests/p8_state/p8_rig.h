#pragma once

#include <deque>
#include <functional>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/state/p8/stage_binder_p8.h"
#include "norl3d/state/p8/state_object_manager_p8.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/token_builder.h"
#include "testkit/device/test_device.h"

namespace norl3d {

namespace op = testkit::op;
using testkit::Unit;
using testkit::Words;
using Snapshot = testkit::HeapReader::Snapshot;

inline Words floatWords(std::initializer_list<float> values) {
  Words words;
  for (float value : values) words.push_back(bitsOf(value));
  return words;
}

// An input or an output of a test program.
struct ProgramRegister {
  u32 index;
  DeclarationKind kind;
  u32 semantic = 0;
  InterpolationMode mode = InterpolationMode::SHADE_MODE;
};

// A platform-8 device that is ready to draw triangles whose vertices have a position, a colour and a texture
// coordinate, in slots 0, 1 and 2. No program is bound.
class P8Rig : public testkit::TestDevice {
 public:
  static constexpr u32 VERTICES = 0x40000000, SURFACE = 0x50000000;

  using Registers = std::vector<ProgramRegister>;
  using Body = std::function<void(TokenProgram&, TokenBuilder&)>;

  explicit P8Rig(const FeatureWords& features = {}, DeviceMode mode = DeviceMode::ADDRESSED)
      : TestDevice(PlatformId::P8, features, mode), c(static_cast<RenderContextP8&>(context())) {
    c.setVertexStream(0, buffer(VERTICES, 0x1000).get());
    c.setVertexStreamStride(0, 64);
    for (const ProgramRegister& attribute : attributes()) setElement(attribute.index, attribute.kind);
    c.setPrimitiveTopology(Topology::TRIANGLE_LIST);
    c.setShadeMode(InterpolationMode::PERSPECTIVE);
    c.setTexCoordShadeMode(InterpolationMode::PERSPECTIVE);
  }
  ~P8Rig() {
    EXPECT_OK(flush());
    host.finish();
  }

  static Registers attributes() {
    return {{0, DeclarationKind::POSITION}, {1, DeclarationKind::COLOR}, {2, DeclarationKind::TEXCOORD}};
  }

  void setElement(u32 slot, DeclarationKind kind, u32 usageIndex = 0) const {
    c.setVertexElement(slot, {kind, usageIndex, SurfaceFormat::RGBA32_FLOAT, 0, slot * 16, true});
  }

  static RefPtr<Resource> buffer(u32 address, u32 bytes) {
    RefPtr<Resource> resource;
    EXPECT_OK(createBufferResource(ResourceKind::BUFFER, address, bytes, resource));
    return resource;
  }

  Handle surface(SurfaceFormat format, const SurfaceLayout& layout = {.pitch = 256},
                 const SurfaceRange& range = {.width = 64, .height = 32}, ResourceKind kind = ResourceKind::TEXTURE,
                 u32 address = SURFACE) const {
    RefPtr<Resource> resource;
    RefPtr<ResourceView> view;
    EXPECT_OK(createSurfaceResource(kind, address, layout, resource));
    EXPECT_OK(createSurfaceView(kind, format, range, resource.get(), view));
    return c.createView(view.get());
  }

  Handle sampler(const SamplerParams& params, u32 variant = 0) const {
    RefPtr<SamplerDesc> description;
    EXPECT_OK(createSamplerDesc(params, description, variant));
    return c.createSampler(description.get());
  }

  // Copies each input to the output of its number, and then runs `more`.
  Handle vertexShader(const Registers& registers = attributes(), const Body& more = {}) const {
    RefPtr<VertexTokenProgram> program;
    EXPECT_OK(createVertexTokenProgram(PROFILE_EXTENDED, program));
    TokenBuilder b(*program);
    for (const ProgramRegister& r : registers) {
      program->declareInputComponents(r.index, r.kind, MASK_XYZW);
      program->declareOutput(r.index, r.kind, r.semantic, r.kind == DeclarationKind::POINT_SIZE ? MASK_X : MASK_XYZW);
      b.emit(TokenOpcode::MOVE, tok::output(r.index), tok::input(r.index));
    }
    if (more) more(*program, b);
    EXPECT_OK(b.end());
    Handle shader = NO_HANDLE;
    (void)c.createVertexShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }

  // Sums the inputs in temporary 0, runs `more`, and writes the temporary to the target.
  Handle pixelShader(const Registers& inputs = {{1, DeclarationKind::COLOR}}, const Body& more = {},
                     u32 target = 0) const {
    RefPtr<FragmentTokenProgram> program;
    EXPECT_OK(createFragmentTokenProgram(PROFILE_STANDARD, program));
    program->declareOutput(0, DeclarationKind::COLOR, target, MASK_XYZW);
    program->markTempsUsed(2);
    TokenBuilder b(*program);
    b.emit(TokenOpcode::MOVE, tok::temp(0), tok::imm(0.0f));
    for (const ProgramRegister& r : inputs) {
      program->declareInput(r.index, r.kind, r.semantic, MASK_XYZW, r.mode);
      b.emit(TokenOpcode::ADD, tok::temp(0), tok::temp(0), tok::input(r.index));
    }
    if (more) more(*program, b);
    b.emit(TokenOpcode::MOVE, tok::output(0), tok::temp(0));
    EXPECT_OK(b.end());
    Handle shader = NO_HANDLE;
    (void)c.createPixelShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }

  // What the context would send now; its size must be the one that it announces.
  testkit::Batch emit(bool all) const {
    c.pruneUnchangedState();
    std::vector<u8> bytes(all ? c.getFullStateSize() : c.getDirtyStateSize());
    u8* cursor = bytes.data();
    EXPECT_EQ(all ? c.emitAllState(cursor) : c.emitDirtyState(cursor), !bytes.empty());
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    return {PlatformId::P8, bytes};
  }

  // The packet that the chip has after another draw.
  const Words& drawn(u32 opcode, u32 index = 0) {
    EXPECT_OK(draw());
    return chip.get(opcode, index);
  }

  // From now on, each verified draw must find when it runs what its pointers reached when it was made.
  Status verifiedDraw() {
    host.onDraw = [this](const testkit::Packet&) {
      EXPECT_EQ(testkit::HeapReader(host.chip, host.reader()).snapshot(), promised_.front());
      promised_.pop_front();
    };
    RETURN_IF_FAILED(draw());
    promised_.push_back(heaps().snapshot());
    return STATUS_OK;
  }

  RenderContextP8& c;

 private:
  std::deque<Snapshot> promised_;
};

}  // namespace norl3d
