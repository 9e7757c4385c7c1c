// State that changes a little between draws. What the other scenes cannot show is a change that a cached kernel, record
// or constant has missed.

#include <cmath>

#include "testkit/gl_layer/gl_state_calls.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// Draws twelve cells into one frame and makes a few random state changes before each, so that a
// draw inherits what earlier cells left behind. A change writes the state through the layer or
// straight into gl_, and the layer is told which groups to validate where gl_ was written
// directly. shade() works out the expected colour from gl_ and from two mirrors, bound_ and tint_,
// which have to change together with what the stage is given.
class RandomScene {
 public:
  RandomScene(Stage& stage, u64 seed) : stage_(stage), gl_(stage.gl()), random_(seed) {
    // bound_ points at elements of this vector, so it must not grow after the constructor.
    for (u32 size : {2, 4}) textures_.push_back(stage.addTexture(size, 4));
    program_ =
        &stage.programs().use(ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color.zyxw, program.local[0];");
    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    // fogFactorAt() knows the linear formula alone.
    gl_.fogMode = static_cast<u32>(FogModeIndex::LINEAR);
    // With ALWAYS, switching the depth test on rejects no fragment.
    gl_.depthFunction = CompareIndex::ALWAYS;
    gl_.alphaFunction = CompareIndex::GREATER;
    stage.vertexStage = [this](GlVertex& vertex) {
      stage_.transform(vertex);
      vertex.fogFactor = fogFactorAt(vertex.fogCoordinate);
    };
    stage.layer().validate();
  }

  // A cell takes one draw, so that none hides another.
  void draw() {
    constexpr u32 COLUMNS = 4, ROWS = 3;
    for (u32 cell = 0; cell < COLUMNS * ROWS; ++cell) {
      for (i32 changes = random_.between(0, 3); changes > 0; --changes) change();
      useCell(stage_, cell, COLUMNS, ROWS);
      const PrimitiveMode mode = random_.pick({TRIANGLES, TRIANGLE_STRIP, TRIANGLE_FAN, POLYGON, QUADS});
      // The layer's stand-in cuts by the user's planes only, and it takes the flat quads.
      const bool chipTransforms = stage_.path == VertexPath::CHIP && (mode != QUADS || gl_.smoothShading);
      // The first two coefficients fall between -0.5 and 0.5, the others between 0 and 1: 0.2,
      // 0.9, 0.6, 0.7 becomes -0.3, 0.4, 0.6, 0.7.
      for (UserClipPlane& plane : gl_.userClipPlanes)
        std::ranges::copy(randomColor() + Vec4{-0.5f, -0.5f}, plane.plane);
      stage_.draw(
          mode, makeVertices(mode, chipTransforms ? 1.5f : 1), [&](const GlVertex& f) { return shade(f); },
          TEXTURED | attributeBits({ATTRIBUTE_TEX_COORD0 + 1, ATTRIBUTE_FOG}));
    }
  }

 private:
  static constexpr u32 UNITS = 2;

  Vec4 randomColor() {
    return perChannel([&](u32) { return random_.real(0, 1); });
  }
  bool usesProgram() const { return gl_.programEnables & ENABLE_FRAGMENT_PROGRAM; }
  float fogFactorAt(float coordinate) const { return (gl_.fogEnd - coordinate) * gl_.fogScale; }

  // The capability and the bit must name the same switch, as the new setting is the opposite of
  // what the bit reads.
  void toggle(GlCapability capability, u32 bit, u32 groups) {
    stage_.layer().enable(capability, !gl_.isEnabled(bit));
    stage_.layer().validate(groups);
  }

  void change() {
    GlLayer& layer = stage_.layer();
    // The pick depends on the order of this list, so adding or moving an entry changes what a
    // given seed draws.
    const std::function<void()> CHANGES[] = {
        [&] { toggle(GL_FOG, ENABLE_FOG, GROUP_FOG); },
        [&] { toggle(GL_CULL_FACE, ENABLE_CULL_FACE, GROUP_POLYGON); },
        [&] { toggle(GL_DEPTH_TEST, ENABLE_DEPTH_TEST, GROUP_DEPTH); },
        [&] { toggle(GL_STENCIL_TEST, ENABLE_STENCIL_TEST, GROUP_STENCIL); },
        [&] { changeBlending(); },
        [&] {
          // Set before the toggle, whose validation then covers both. A reference of 0.2 is byte
          // 51, so shade() drops an alpha of 0.201 too, which also rounds to 51.
          gl_.alphaReference = 0.2f * random_.between(0, 2);
          toggle(GL_ALPHA_TEST, ENABLE_ALPHA_TEST, GROUP_COLOR_BUFFER);
        },
        [&] {
          gl_.smoothShading ^= 1;
          layer.validate(GROUP_SHADING);
        },
        [&] {
          std::ranges::copy(randomColor(), gl_.fogColor);
          // Fog coordinates stay within 0 and 1 and the end is at least 1, so the factor needs no
          // clamp. With an end of 2, the scale is 0.5 and coordinate 0.5 gives 0.75.
          gl_.fogEnd = random_.real(1, 2);
          gl_.fogScale = 1 / gl_.fogEnd;
          layer.validate(GROUP_FOG);
        },
        [&] { changeTextureUnit(random_.below(UNITS)); },
        [&] { changeProgram(); },
        [&] { changeUserPlanes(); },
        [&] { clearPixel(); },
        [&] { layer.flush(); },
    };
    random_.pick(CHANGES)();
  }

  void changeBlending() {
    using enum BlendFactorIndex;
    const BlendFactorIndex source = random_.pick({ONE, SOURCE_ALPHA, DEST_COLOR, ONE_MINUS_DEST_ALPHA});
    const BlendFactorIndex dest = random_.pick({ZERO, ONE_MINUS_SOURCE_ALPHA, SOURCE_COLOR, ONE});
    // Alpha takes the colour's source factor or ZERO, so that separate alpha factors occur as
    // well.
    blendFunction(stage_.layer(), source, dest, random_.pick({source, ZERO}), dest);
    blendEquation(stage_.layer(), random_.pick({BlendEquationIndex::ADD, BlendEquationIndex::REVERSE_SUBTRACT,
                                                BlendEquationIndex::MAX}));
    stage_.layer().enable(GL_BLEND, !gl_.isEnabled(ENABLE_BLEND));
  }

  void changeTextureUnit(u32 unit) {
    TextureEnvironment& environment = gl_.textureEnvironments[unit];
    environment.mode = random_.pick({TexEnvMode::MODULATE, TexEnvMode::BLEND});
    std::ranges::copy(randomColor(), environment.color);
    // Null leaves the unit without a texture, and fixedFunction() then skips it.
    bound_[unit] = random_.pick<const StageTexture*>({nullptr, &textures_[0], &textures_[1]});
    stage_.bindTexture(unit, bound_[unit] ? &bound_[unit]->object : nullptr);
  }

  void changeProgram() {
    if (usesProgram() && random_.oneIn(2)) {
      stage_.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    } else {
      stage_.programs().bind(*program_);
      // Rebinding the same program with a new constant is a case of its own. tint_ is what shade()
      // multiplies by.
      stage_.programs().setLocal(*program_, 0, tint_ = randomColor());
    }
  }

  void changeUserPlanes() {
    gl_.enabledClipPlanes = random_.oneIn(2) ? 1u << random_.below(6) : 0;
    // A program is translated for the planes that are on.
    stage_.programs().load(*program_);
    stage_.layer().validate(0);
    // Binding while fixed function is in use would switch the program on.
    if (usesProgram()) stage_.programs().bind(*program_);
  }

  // A clear draws with a state of its own.
  void clearPixel() {
    // The rectangle stays behind, so the scissor test has to be off again before the next cell is
    // drawn.
    gl_.scissor = {0, 0, 1, 1};
    stage_.layer().enable(GL_SCISSOR_TEST);
    stage_.clear(randomColor());
    stage_.layer().disable(GL_SCISSOR_TEST);
  }

  // Four corners, either way round. A quad is cut from its first corner, here as in the frame that is expected.
  std::vector<GlVertex> makeVertices(PrimitiveMode mode, float depthReach) {
    std::vector<GlVertex> vertices;
    // A side of -1 mirrors x and so reverses the winding, which decides what face culling drops.
    const float side = random_.pick({-1.0f, 1.0f, 1.0f});
    for (const auto& [x, y] : {std::pair(-side, -1.0f), {side, -1.0f}, {side, 1.0f}, {-side, 1.0f}}) {
      GlVertex& vertex =
          vertices.emplace_back(vertexAt(x * random_.real(0.6f, 1), y * random_.real(0.6f, 1),
                                         random_.real(-depthReach, depthReach), random_.real(1, 2), randomColor()));
      // q stays 1: a division would put some pixel right on a texel's corner, which the frame cannot call.
      const auto coordinates = [&] { return randomColor() * Vec4{1, 1, 1, 0} + Vec4{0, 0, 0, 1}; };
      vertex.texCoords = {coordinates(), coordinates()};
      vertex.fogCoordinate = random_.real(0, 1);
    }
    // A strip joins corners 0, 1, 2 and 1, 2, 3, so the last two trade places to cover the
    // quadrilateral instead of crossing over.
    if (mode == TRIANGLE_STRIP) std::swap(vertices[2], vertices[3]);
    return vertices;
  }

  std::optional<Vec4> shade(const GlVertex& f) const {
    // A fragment program replaces the texture environments and the fog, so neither enters this
    // branch.
    const Vec4 color = usesProgram() ? Vec4{f.color[2], f.color[1], f.color[0], f.color[3]} * tint_ : fixedFunction(f);
    // The chip compares bytes.
    if (gl_.isEnabled(ENABLE_ALPHA_TEST) && std::round(color[3] * 255) <= std::round(gl_.alphaReference * 255))
      return {};
    return color;
  }

  Vec4 fixedFunction(const GlVertex& f) const {
    Vec4 color = f.color;
    for (u32 unit = 0; unit < UNITS; ++unit) {
      if (!bound_[unit]) continue;
      const TextureEnvironment& environment = gl_.textureEnvironments[unit];
      const Vec4 texel = bound_[unit]->at(projected(f.texCoords[unit]));
      color = perChannel([&](u32 c) {
        // BLEND mixes colour channels only; alpha is multiplied in both modes. Colour 0.8,
        // environment 0.2 and texel 0.25 give 0.65 when blended, 0.2 when modulated.
        const bool blends = environment.mode == TexEnvMode::BLEND && c != 3;
        return blends ? std::lerp(color[c], environment.color[c], texel[c]) : color[c] * texel[c];
      });
    }
    return gl_.isEnabled(ENABLE_FOG) ? fogged(gl_, color, fogFactorAt(f.fogCoordinate)) : color;
  }

  Stage& stage_;
  GlContext& gl_;
  Random random_;
  std::vector<StageTexture> textures_;
  std::array<const StageTexture*, UNITS> bound_{};
  GlPrograms::Record* program_;
  // Read only while the program is in use, and changeProgram() sets it whenever it switches the
  // program on.
  Vec4 tint_{};
};

}  // namespace

void drawRandomScene(Stage& stage, u64 seed) { RandomScene(stage, seed).draw(); }

}  // namespace testkit
