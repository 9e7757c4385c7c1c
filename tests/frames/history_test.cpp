// A context that has lived through a long history of state changes and draws must draw what a new context draws that
// is given only the state that the history ended with. What a history can break and a single scene cannot is a cache,
// a fallback or a translation that outlives the state it was made for. A history may take turns between two contexts on
// one window that share textures and ARB programs; each then draws what a new context draws beside another that shares
// new objects of the same descriptions with it. A history may turn the order of the window's rows, as a context does
// that goes on into an application's framebuffer, and an occlusion query may count the samples of the final scenes.
// Kernel memory may run short for a few steps, and come back before the final scenes: a draw that met the shortage may
// fail, but none after it may differ for it.

#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>

#include <gtest/gtest-spi.h>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::valueOf;

constexpr u32 UNITS = 4;    // the texture units that the histories use
constexpr u32 SEEDS = 300;  // in a usual run, each on one configuration

// ---- Faults that histories still find. A step shows traits; each fault below is shown by its traits together, and
// on its families every history leaves out one of them (which one, its seed decides), so that the test holds the
// library to what has been mended. A fault's row goes once it is mended. VX4_HISTORY_TAKE_IN takes faults in all the
// same: "all", or their names separated by commas.

enum Trait : u32 {
  OUTLINES = 1u << 0,  // polygons drawn as lines
  LINE_SMOOTHING = 1u << 1,
  FRAGMENT_PROGRAM = 1u << 2,        // a GLSL program or an ARB fragment program used, or a uniform of one set
  UNBINDS_TEXTURE = 1u << 3,         // a unit left without a texture
  SWITCHES_WITHOUT_FLUSH = 1u << 4,  // the other context made current while the batch of the first is open
  DELETES_TEXTURE = 1u << 5,         // a texture deleted, or defined anew
  ARB_PROGRAM_IN_FIRST = 1u << 6,    // an ARB program bound, or loaded for a parameter, in the first context
  ARB_PROGRAM_IN_SECOND = 1u << 7,   // the same in the second
  TWO_DRAW_BUFFERS = 1u << 8,
};

struct KnownFault {
  const char* name;
  u32 traits;
  std::vector<norl3d::PlatformId> families;  // or every one
  const char* what;
};

const std::vector<KnownFault> KNOWN_FAULTS = {};

bool takesIn(const KnownFault& fault, norl3d::PlatformId family) {
  if (!fault.families.empty() && std::ranges::find(fault.families, family) == fault.families.end()) return true;
  const char* list = std::getenv("VX4_HISTORY_TAKE_IN");
  if (!list) return false;
  std::istringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "all" || name == fault.name) return true;
  }
  return false;
}

// The traits that a history leaves out. They come from a stream of their own, so that taking a fault in changes
// nothing else in the history.
u32 leftOut(u64 seed, norl3d::PlatformId family) {
  Random random(seed ^ 0x5EEDFA17u);
  u32 traits = 0;
  for (const KnownFault& fault : KNOWN_FAULTS) {
    const u32 choice = random.below(static_cast<u32>(std::popcount(fault.traits)));
    if (takesIn(fault, family)) continue;
    u32 trait = fault.traits;
    for (u32 i = 0; i < choice; ++i) trait &= trait - 1;
    traits |= trait & -trait;
  }
  return traits;
}

// ---- What a history may make. Each context makes an object when it first needs it, from the same description, so that
// a new context makes only those that its final state names.

enum class TextureKind : u32 { SMALL, TALL, MIPMAPPED, DEPTH, EMPTY };
constexpr u32 TEXTURE_KINDS = 5;

struct TextureMaking {
  TextureOutline outline;
  bool hasImages;
};

const TextureMaking TEXTURES[TEXTURE_KINDS] = {
    {{.width = 4, .height = 4}, true},
    {{.width = 2, .height = 8}, true},
    {{.width = 4, .height = 4, .levelCount = 3}, true},
    {{.internalFormat = GL_DEPTH_COMPONENT24, .width = 4, .height = 4}, true},
    {{.width = 4, .height = 4}, false},  // no image: never complete
};

struct ArbMaking {
  ArbProgramKind kind;
  const char* text;
};

// The fragment programs come first.
constexpr ArbMaking ARB_PROGRAMS[] = {
    {ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color.zyxw, program.local[0];"},
    {ArbProgramKind::FRAGMENT,
     "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MAD result.color, t, program.env[1], fragment.color;"},
    {ArbProgramKind::FRAGMENT,
     "TEMP t; TXP t, fragment.texcoord[1], texture[2], 2D; LRP result.color, program.local[1], t, fragment.color;"},
    {ArbProgramKind::FRAGMENT,
     "OPTION ARB_fog_linear; TEMP t; TEX t, fragment.texcoord[0], texture[1], 2D; MUL result.color, t, "
     "fragment.color;"},
    {ArbProgramKind::VERTEX,
     "OPTION ARB_position_invariant; MAD result.color, vertex.color, program.local[0], program.env[0]; "
     "MOV result.texcoord[0], vertex.texcoord[0]; MOV result.texcoord[1], vertex.texcoord[1];"},
    {ArbProgramKind::VERTEX,
     "OPTION ARB_position_invariant; MOV result.color, vertex.color.zyxw; MOV result.texcoord[0], vertex.texcoord[1]; "
     "MOV result.texcoord[2], vertex.texcoord[0]; MOV result.fogcoord, vertex.fogcoord;"},
};
constexpr auto FRAGMENT_PROGRAMS =
    static_cast<u32>(std::ranges::count(ARB_PROGRAMS, ArbProgramKind::FRAGMENT, &ArbMaking::kind));
constexpr u32 VERTEX_PROGRAMS = std::size(ARB_PROGRAMS) - FRAGMENT_PROGRAMS;

// The GLSL programs: gl_FragColor = tint * gl_Color + texture2D(sampler, gl_TexCoord[0].xy), and tint * gl_Color.
constexpr u32 GLSL_PROGRAMS = 2;
constexpr u32 TINT = 0, SAMPLER = 1;

struct GlslProgram {
  std::unique_ptr<GlslShader> shader;
  ProgramObject* object = nullptr;
  std::vector<GlslOperand> uniforms;
};

// How the vertices are given: the coordinate count of each unit's array (none without one), and which of the other
// arrays there are.
struct VertexLayout {
  std::array<u32, UNITS> texCoords{4, 2, 0, 0};
  bool edgeFlags = false;
  bool secondaryColor = false;
  bool fogCoordinate = false;
};

// What a context has of its own besides its OpenGL state.
struct OwnedByContext {
  VertexLayout layout;
  std::vector<u8> edgeFlags;              // of the latest draw by arrays
  std::array<GlTexture*, UNITS> bound{};  // by the history, to each unit
  std::map<u32, GlslProgram> glsl;        // GLSL programs are the context's own
};

// A window with up to two contexts that share textures and ARB programs, and what they have made so far. The first
// context is current at the start; the second is made when the history first switches to it.
class Rig {
 public:
  static constexpr u32 CONTEXTS = 2;

  explicit Rig(const StageSetup& setup) : stage(setup) { contexts_[0] = &stage.layer(); }

  GlLayer& layer() { return stage.layer(); }
  GlContext& gl() { return stage.gl(); }
  u32 current() const { return current_; }
  OwnedByContext& own() { return own_[current_]; }

  // Refuses kernel memory beyond `margin` bytes more than are in use, until the limit is lifted.
  void limitMemory(u32 margin) { stage.kernel().memory.limit = stage.kernel().memory.usedBytes() + margin; }
  void liftMemoryLimit() { stage.kernel().memory.limit = NO_LIMIT; }
  // While memory is short, a draw or a bind may fail, as OpenGL lets it.
  bool memoryIsShort() { return stage.kernel().memory.limit != NO_LIMIT; }
  // Contexts and objects are made, and contexts made current, with memory to spare: an application would make again
  // what failed for lack of it, and a new context has them all.
  template <class Make>
  void withMemory(Make make) {
    const u64 limit = std::exchange(stage.kernel().memory.limit, NO_LIMIT);
    make();
    stage.kernel().memory.limit = limit;
  }

  // Makes the other context current, flushing the one that was, or not. The current one then catches up with what
  // the other has done to the objects that they share.
  void switchContext(bool flushes) {
    const u32 next = current_ ^ 1;
    withMemory([&] {
      if (!contexts_[next]) contexts_[next] = &stage.addContext();
      stage.switchTo(*contexts_[next], flushes);
    });
    current_ = next;
    catchUp();
  }

  GlTexture& texture(u32 kind) {
    GlTexture*& made = textures_[kind];
    if (made) return *made;
    const auto& [outline, hasImages] = TEXTURES[kind];
    withMemory([&] {
      made = &layer().part<GlTextures>().create(outline);
      loadImages(*made, kind);
    });
    return *made;
  }
  // Gives the unit of the current context the texture of that kind, or takes every texture from it.
  void bindTexture(u32 unit, std::optional<u32> kind) {
    GlTexture* texture = kind ? &this->texture(*kind) : nullptr;
    own().bound[unit] = texture;
    if (texture)
      stage.bindTexture(unit, texture);
    else
      layer().part<GlTextures>().unbind(unit);
  }
  // As deleting a texture and making one of the same name and description does, with the new one bound where the
  // old one was. Another context keeps the old one until it is next current, and binds the new one then; the old one
  // goes once no context holds it.
  void remakeTexture(u32 kind) {
    const auto made = textures_.find(kind);
    if (made == textures_.end()) return;
    retired_[made->second] = kind;
    textures_.erase(made);
    catchUp();
  }
  // Defines the texture anew with an image of another size and format, and then as it was, with its images.
  void reloadTexture(u32 kind) {
    const auto made = textures_.find(kind);
    if (made == textures_.end()) return;
    GlTextures& textures = layer().part<GlTextures>();
    GlTexture& texture = *made->second;
    textures.redefine(texture, {.internalFormat = GL_ALPHA8, .width = 4, .height = 2});
    textures.load(texture, Bytes(textures.byteCount(texture)));
    textures.redefine(texture, TEXTURES[kind].outline);
    loadImages(texture, kind);
  }

  // Loaded once, in whichever context first uses it: the library translates it again for the clip planes and draw
  // buffers of each context that draws it.
  GlPrograms::Record& arbProgram(u32 index) {
    GlPrograms::Record*& made = arbPrograms_[index];
    if (made) return *made;
    withMemory([&] {
      made = stage.programs().create(ARB_PROGRAMS[index].kind);
      if (!made) throw std::runtime_error("no program object");
      stage.programs().define(*made, ARB_PROGRAMS[index].text);
      EXPECT_EQ(stage.programs().load(*made), 0u) << ARB_PROGRAMS[index].text;
    });
    return *made;
  }
  // The program that the current context has bound for the kind goes, and is made anew when it is next used. One that
  // the other context has bound lives on there, as OpenGL keeps it, and is only unbound here; so is one that reads its
  // local parameters, which made anew would have none, where a new context is given the latest.
  void deleteBoundProgram(ArbProgramKind kind) {
    const auto boundIn = [&](GlLayer* context) -> const GlPrograms::Record* {
      if (!context) return nullptr;
      GlContext& gl = context->gl();
      return kind == ArbProgramKind::VERTEX ? &gl.vertexProgram->common : &gl.fragmentProgram->common;
    };
    const GlPrograms::Record* bound = boundIn(contexts_[current_]);
    const auto made = std::ranges::find(arbPrograms_, bound, [](const auto& entry) { return entry.second; });
    if (made == arbPrograms_.end() || boundIn(contexts_[current_ ^ 1]) == bound ||
        std::string_view(ARB_PROGRAMS[made->first].text).find("program.local") != std::string_view::npos)
      return stage.programs().useFixedFunction(kind);
    stage.programs().destroy(*made->second);
    arbPrograms_.erase(made);
  }

  GlslProgram& glsl(u32 index) {
    GlslProgram& made = own().glsl[index];
    if (made.object) return made;
    withMemory([&] { link(made, index); });
    return made;
  }

  Stage stage;

 private:
  static constexpr u64 NO_LIMIT = ~u64{0};

  void link(GlslProgram& made, u32 index) {
    made.shader = std::make_unique<GlslShader>(layer());
    GlslShader& s = *made.shader;
    made.uniforms.push_back(s.uniform(vec(4)));
    if (index == 0) made.uniforms.push_back(s.uniform(vec(1, GlslTypeCode::SAMPLER_2D)));
    const auto color = s.color(), coordinate = s.texCoord(), out = s.output(), mixed = s.local(vec(4)),
               texel = s.local(vec(4));
    s.assign(mixed, Construct::MULTIPLY, {made.uniforms[TINT], color});
    if (index == 0) {
      s.assign(texel, Construct::TEXTURE_2D, {made.uniforms[SAMPLER], coordinate.swizzle("xy")});
      s.assign(out, Construct::ADD, {mixed, texel});
    } else {
      s.assign(out, mixed);
    }
    made.object = s.finish();
    if (!made.object) throw std::runtime_error("the GLSL program was refused");
  }

  void loadImages(GlTexture& texture, u32 kind) {
    const auto& [outline, hasImages] = TEXTURES[kind];
    GlTextures& textures = layer().part<GlTextures>();
    Random random(kind + 1);
    for (u32 level = 0; hasImages && level < outline.levelCount; ++level) {
      Bytes bytes(textures.byteCount(texture, {level}));
      for (u8& byte : bytes) byte = static_cast<u8>(random.below(256));
      textures.load(texture, bytes, {level});
    }
  }

  // Binds the new textures in the current context where it holds deleted ones, and lets go of those that no context
  // holds any more.
  void catchUp() {
    for (u32 unit = 0; unit < UNITS; ++unit) {
      if (const auto old = retired_.find(own().bound[unit]); old != retired_.end()) bindTexture(unit, old->second);
    }
    std::erase_if(retired_, [&](const auto& old) {
      const bool held = std::ranges::any_of(
          own_, [&](const OwnedByContext& o) { return std::ranges::find(o.bound, old.first) != o.bound.end(); });
      if (!held) layer().part<GlTextures>().destroy(*old.first);
      return !held;
    });
  }

  std::array<GlLayer*, CONTEXTS> contexts_{};
  std::array<OwnedByContext, CONTEXTS> own_;
  u32 current_ = 0;
  std::map<u32, GlTexture*> textures_;
  std::map<GlTexture*, u32> retired_;  // deleted, with their kinds, but still held by a context
  std::map<u32, GlPrograms::Record*> arbPrograms_;
};

// ---- State changes. Each sets one aspect of the state to a value of its own: the history applies it and validates
// what it changed; the record keeps the latest of each aspect, which a new context applies all at once.

using Setter = std::function<void(Rig&)>;

// Whether a change leaves state that a new context must be given.
enum class Lasting : bool { NO, YES };

struct Change {
  std::string description;
  Setter apply;
  // Validated after it in the history; none where the layer's verb does what it needs, and a draw may follow at once.
  std::optional<u32> groups;
  u32 traits = 0;  // that it shows
  Lasting lasting = Lasting::YES;
  bool shared = false;  // it changes an object that the contexts share, not the state of the current one
};

// Where a change belongs in the record: the row of its kind, whose it is (a context's, or the shared objects'), and
// which of that kind's aspects it sets. The rows come first, so that a new context is given them in the table's order.
struct Aspect {
  u32 row, owner, aspect;
  auto operator<=>(const Aspect&) const = default;
};
constexpr u32 SHARED_OBJECTS = Rig::CONTEXTS;  // the owner of changes to shared objects

struct ChangeKind {
  const char* name;
  std::function<std::pair<u32, Change>(Random&, const StageSetup&)> make;  // the aspect within the row, and the change
  u32 weight = 1;  // how often a history picks the row, against the others
};

// A row by its weight.
u32 pickRow(Random& random, const std::vector<ChangeKind>& kinds) {
  u32 total = 0;
  for (const ChangeKind& kind : kinds) total += kind.weight;
  u32 chosen = random.below(total), row = 0;
  while (chosen >= kinds[row].weight) chosen -= kinds[row++].weight;
  return row;
}

std::string text(std::initializer_list<float> values) {
  std::ostringstream out;
  for (const char* separator = ""; float value : values) out << std::exchange(separator, " ") << value;
  return out.str();
}

Vec4 randomColor(Random& random) {
  return perChannel([&](u32) { return random.real(0, 1); });
}

std::string text(const Vec4& v) { return text({v[0], v[1], v[2], v[3]}); }

// Switches a capability and leaves a validation of `groups` to follow.
Change enabling(GlCapability capability, u32 bit, bool on, u32 groups, std::string name, u32 traits) {
  return {name + (on ? " on" : " off"),
          [=](Rig& rig) {
            if (rig.gl().isEnabled(bit) != on) rig.layer().enable(capability, on);
          },
          groups, traits};
}

std::vector<ChangeKind> changeKinds() {
  using enum BlendFactorIndex;
  using Pair = std::pair<u32, Change>;
  std::vector<ChangeKind> kinds = {
      {"switch",
       [](Random& r, const StageSetup&) {
         struct Switch {
           GlCapability capability;
           u32 bit, groups;
           const char* name;
           u32 traits = 0;
         };
         static const Switch SWITCHES[] = {
             {GL_BLEND, ENABLE_BLEND, GROUP_COLOR_BUFFER, "blending"},
             {GL_DEPTH_TEST, ENABLE_DEPTH_TEST, GROUP_DEPTH, "depth test"},
             {GL_STENCIL_TEST, ENABLE_STENCIL_TEST, GROUP_STENCIL, "stencil test"},
             {GL_SCISSOR_TEST, ENABLE_SCISSOR_TEST, GROUP_SCISSOR, "scissor test"},
             {GL_ALPHA_TEST, ENABLE_ALPHA_TEST, GROUP_COLOR_BUFFER, "alpha test"},
             {GL_FOG, ENABLE_FOG, GROUP_FOG, "fog"},
             {GL_POINT_SMOOTH, ENABLE_POINT_SMOOTH, GROUP_POINT, "point smoothing"},
             {GL_LINE_SMOOTH, ENABLE_LINE_SMOOTH, GROUP_LINE, "line smoothing", LINE_SMOOTHING},
             {GL_POLYGON_OFFSET_FILL, ENABLE_OFFSET_FILL, GROUP_POLYGON, "polygon offset"},
             {GL_CULL_FACE, ENABLE_CULL_FACE, GROUP_POLYGON, "culling"},
             {GL_COLOR_LOGIC_OP, ENABLE_COLOR_LOGIC_OP, GROUP_COLOR_BUFFER, "logic op"},
         };
         const u32 which = r.below(std::size(SWITCHES));
         const Switch& s = SWITCHES[which];
         return Pair{which, enabling(s.capability, s.bit, r.oneIn(2), s.groups, s.name, s.traits)};
       }},
      {"point sprites",
       [](Random& r, const StageSetup&) {
         const bool on = r.oneIn(2);
         const u32 origin = r.below(2);
         return Pair{0,
                     {"point sprites " + text({float(on), float(origin)}),
                      [=](Rig& rig) {
                        rig.gl().enables =
                            on ? rig.gl().enables | ENABLE_POINT_SPRITE : rig.gl().enables & ~ENABLE_POINT_SPRITE;
                        rig.gl().pointSpriteOrigin = origin;
                      },
                      GROUP_POINT}};
       }},
      {"line stipple",
       [](Random& r, const StageSetup&) {
         const bool on = r.oneIn(2);
         const u16 pattern = r.pick({u16{0x0F0F}, u16{0xAAAA}, u16{0xFF00}, static_cast<u16>(r.next())});
         return Pair{0,
                     {"line stipple " + text({float(on), float(pattern)}),
                      [=](Rig& rig) {
                        if (rig.gl().isEnabled(ENABLE_LINE_STIPPLE) != on) rig.layer().enable(GL_LINE_STIPPLE, on);
                        lineStipple(rig.layer(), pattern);
                      },
                      std::nullopt}};
       }},
      {"polygon stipple",
       [](Random& r, const StageSetup&) {
         const bool on = r.oneIn(2);
         const u32 seed = r.next();
         return Pair{0,
                     {"polygon stipple " + text({float(on)}) + " pattern " + std::to_string(seed),
                      [=](Rig& rig) {
                        Random pattern(seed);
                        for (u8& byte : rig.gl().polygonStipple) byte = static_cast<u8>(pattern.next());
                        if (rig.gl().isEnabled(ENABLE_POLYGON_STIPPLE) != on)
                          rig.layer().enable(GL_POLYGON_STIPPLE, on);
                      },
                      GROUP_POLYGON_STIPPLE | GROUP_POLYGON}};
       }},
      {"draw buffers",
       [](Random& r, const StageSetup& setup) {
         using Slots = std::vector<GlLayer::DrawBuffer>;
         const Slots slots = !setup.backBuffer
                                 ? Slots{{FRONT_BUFFER}}
                                 : r.pick({Slots{{BACK_BUFFER}}, Slots{{FRONT_BUFFER}},
                                           Slots{{BACK_BUFFER}, {FRONT_BUFFER}}, Slots{{FRONT_BUFFER}, {BACK_BUFFER}}});
         std::string name = "draw buffers";
         for (const GlLayer::DrawBuffer& slot : slots) name += slot.place == BACK_BUFFER ? " back" : " front";
         return Pair{0,
                     {name, [=](Rig& rig) { rig.layer().drawBuffers(slots); }, GROUP_COLOR_BUFFER,
                      slots.size() > 1 ? u32{TWO_DRAW_BUFFERS} : 0}};
       }},
      {"blend function",
       [](Random& r, const StageSetup&) {
         const BlendFactorIndex source = r.pick({ONE, SOURCE_ALPHA, DEST_COLOR, ONE_MINUS_DEST_ALPHA, CONSTANT_COLOR});
         const BlendFactorIndex dest = r.pick({ZERO, ONE_MINUS_SOURCE_ALPHA, SOURCE_COLOR, ONE, CONSTANT_ALPHA});
         const BlendFactorIndex alphaSource = r.pick({source, ZERO, ONE});
         const BlendEquationIndex equation =
             r.pick({BlendEquationIndex::ADD, BlendEquationIndex::SUBTRACT, BlendEquationIndex::REVERSE_SUBTRACT,
                     BlendEquationIndex::MIN, BlendEquationIndex::MAX});
         const BlendEquationIndex alphaEquation = r.pick({equation, BlendEquationIndex::ADD});
         const Vec4 color = randomColor(r);
         return Pair{
             0,
             {"blend " + text({float(source), float(dest), float(alphaSource), float(equation), float(alphaEquation)}) +
                  " colour " + text(color),
              [=](Rig& rig) {
                blendFunction(rig.layer(), source, dest, alphaSource, dest);
                blendEquation(rig.layer(), equation, alphaEquation);
                blendColor(rig.layer(), color);
              },
              std::nullopt}};
       }},
      {"logic op",
       [](Random& r, const StageSetup&) {
         const u32 op = r.below(16);
         return Pair{0,
                     {"logic op " + std::to_string(op), [=](Rig& rig) { rig.gl().logicOp = op; }, GROUP_COLOR_BUFFER}};
       }},
      {"alpha function",
       [](Random& r, const StageSetup&) {
         const auto function = CompareIndex(r.below(8));
         const float reference = 0.25f * r.between(0, 4);
         return Pair{0,
                     {"alpha function " + text({float(function), reference}),
                      [=](Rig& rig) {
                        rig.gl().alphaFunction = function;
                        rig.gl().alphaReference = reference;
                      },
                      GROUP_COLOR_BUFFER}};
       }},
      {"colour mask",
       [](Random& r, const StageSetup&) {
         std::array<bool, 4> mask;
         for (bool& channel : mask) channel = !r.oneIn(4);
         return Pair{0,
                     {"colour mask " + text({float(mask[0]), float(mask[1]), float(mask[2]), float(mask[3])}),
                      [=](Rig& rig) { colorMask(rig.layer(), mask); }, std::nullopt}};
       }},
      {"depth",
       [](Random& r, const StageSetup&) {
         const auto function = CompareIndex(r.below(8));
         const bool writes = !r.oneIn(3);
         return Pair{0,
                     {"depth function " + text({float(function), float(writes)}),
                      [=](Rig& rig) {
                        rig.gl().depthFunction = function;
                        rig.gl().depthMask = writes;
                      },
                      GROUP_DEPTH}};
       }},
      {"stencil",
       [](Random& r, const StageSetup&) {
         const auto op = [&] { return StencilOpIndex(r.below(8)); };
         const auto randomFace = [&] {
           StencilFace face{r.pick({0xFFu, 0x0Fu, 0u}), CompareIndex(r.below(8)), r.below(4), r.pick({0xFFu, 0x3u})};
           face.failOp = op(), face.depthFailOp = op(), face.passOp = op();
           return face;
         };
         const auto describe = [](const StencilFace& face) {
           return text({float(face.writeMask), float(face.function), float(face.reference), float(face.testMask),
                        float(face.failOp), float(face.depthFailOp), float(face.passOp)});
         };
         // Both faces by the plain calls, or each by the calls for one face.
         const StencilFace front = randomFace(), back = r.oneIn(2) ? front : randomFace();
         if (front == back) {
           return Pair{0,
                       {"stencil " + describe(front),
                        [=](Rig& rig) { rig.gl().stencil.front = rig.gl().stencil.back = front; }, GROUP_STENCIL}};
         }
         return Pair{0,
                     {"stencil front " + describe(front) + ", back " + describe(back),
                      [=](Rig& rig) {
                        for (const auto& [faces, face] : {std::pair(GL_FRONT, front), {GL_BACK, back}}) {
                          stencilFuncSeparate(rig.layer(), faces, face.function, face.reference, face.testMask);
                          stencilOpSeparate(rig.layer(), faces, face.failOp, face.depthFailOp, face.passOp);
                          stencilMaskSeparate(rig.layer(), faces, face.writeMask);
                        }
                      },
                      std::nullopt}};
       }},
      {"scissor box",
       [](Random& r, const StageSetup&) {
         const Box box = r.oneIn(6) ? Box{10, 10, 0, 0}
                                    : Box{r.between(0, 20), r.between(0, 14), r.between(1, Stage::WIDTH),
                                          r.between(1, Stage::HEIGHT)};
         return Pair{0,
                     {"scissor " + text({float(box.x), float(box.y), float(box.width), float(box.height)}),
                      [=](Rig& rig) { rig.gl().scissor = box; }, GROUP_SCISSOR}};
       }},
      {"fog",
       [](Random& r, const StageSetup&) {
         const auto mode = r.pick({FogModeIndex::LINEAR, FogModeIndex::EXP, FogModeIndex::EXP2});
         const Vec4 color = randomColor(r);
         const float end = r.real(1, 2), density = r.real(0.5f, 2);
         const bool byCoordinate = r.oneIn(2);
         return Pair{0,
                     {"fog " + text({float(mode), end, density, float(byCoordinate)}) + " colour " + text(color),
                      [=](Rig& rig) {
                        GlContext& gl = rig.gl();
                        gl.fogMode = static_cast<u32>(mode);
                        std::ranges::copy(color, gl.fogColor);
                        gl.fogEnd = end, gl.fogScale = 1 / end, gl.fogDensity = density;
                        fogCoordinateSource(rig.layer(), byCoordinate ? GL_FOG_COORDINATE : GL_FRAGMENT_DEPTH);
                      },
                      GROUP_FOG}};
       }},
      {"shading",
       [](Random& r, const StageSetup&) {
         const bool smooth = r.oneIn(2);
         return Pair{0,
                     {smooth ? "smooth shading" : "flat shading", [=](Rig& rig) { rig.gl().smoothShading = smooth; },
                      GROUP_SHADING}};
       }},
      {"polygon",
       [](Random& r, const StageSetup&) {
         const auto mode = [&] {
           return r.pick({PolygonMode::FILL, PolygonMode::FILL, PolygonMode::LINE, PolygonMode::POINT});
         };
         const PolygonMode front = mode(), back = mode();
         const auto cull = r.pick({CullFaceIndex::BACK, CullFaceIndex::FRONT, CullFaceIndex::FRONT_AND_BACK});
         const auto winding = r.pick({FrontFaceIndex::COUNTER_CLOCKWISE, FrontFaceIndex::CLOCKWISE});
         const float factor = r.real(-2, 2), units = r.real(-4, 4);
         return Pair{0,
                     {"polygon " + text({float(front), float(back), float(cull), float(winding), factor, units}),
                      [=](Rig& rig) {
                        GlContext& gl = rig.gl();
                        gl.frontPolygonMode = front, gl.backPolygonMode = back;
                        gl.cullFace = cull, gl.frontFace = winding;
                        polygonOffset(rig.layer(), factor, units);
                      },
                      GROUP_POLYGON, front == PolygonMode::LINE || back == PolygonMode::LINE ? u32{OUTLINES} : 0}};
       }},
      {"point and line size",
       [](Random& r, const StageSetup&) {
         const bool isLine = r.oneIn(2);
         const float size = r.pick({1.0f, 2.0f, 3.0f, 2.5f, 5.0f, 9.0f});
         return Pair{isLine,
                     {std::string(isLine ? "line width " : "point size ") + text({size}),
                      [=](Rig& rig) {
                        GlContext& gl = rig.gl();
                        (isLine ? gl.lineWidth : gl.pointSize) = size;
                        (isLine ? gl.aliasedLineWidth : gl.aliasedPointSize) = static_cast<i32>(std::lround(size));
                      },
                      isLine ? u32{GROUP_LINE} : u32{GROUP_POINT}}};
       }},
      // Textures and units come before the programs, so that a new context binds a program to the textures that it
      // ends with. They come up more often than the rest, so that two contexts often share one.
      {"texture parameters",
       [](Random& r, const StageSetup&) {
         using enum FilterIndex;
         const u32 kind = r.below(TEXTURE_KINDS);
         // A texture deleted and made anew has OpenGL's initial parameters, which are what the record then keeps; one
         // whose images are defined again as they were leaves nothing for a new context to do.
         if (r.oneIn(4)) {
           Change remade{"texture " + std::to_string(kind) + " deleted and made anew",
                         [=](Rig& rig) { rig.remakeTexture(kind); },
                         GROUP_ALL,
                         DELETES_TEXTURE,
                         Lasting::YES,
                         true};
           if (r.oneIn(2)) return Pair{kind, remade};
           return Pair{kind,
                       {"texture " + std::to_string(kind) + " defined anew and again as it was",
                        [=](Rig& rig) { rig.reloadTexture(kind); }, GROUP_ALL, DELETES_TEXTURE, Lasting::NO}};
         }
         const FilterIndex minFilter = r.pick({NEAREST, LINEAR, NEAREST_MIPMAP_NEAREST, LINEAR_MIPMAP_LINEAR});
         const FilterIndex magFilter = r.pick({NEAREST, LINEAR});
         const i32 base = r.pick({0, 0, 1, 3}), max = r.pick({1000, 0, 1});
         const WrapIndex wrap = r.pick({WrapIndex::REPEAT, WrapIndex::CLAMP_TO_EDGE, WrapIndex::MIRRORED_REPEAT});
         const u32 depthMode = r.pick({u32{GL_LUMINANCE}, u32{GL_INTENSITY}, u32{GL_ALPHA}});
         return Pair{kind,
                     {"texture " + text({float(kind), float(minFilter), float(magFilter), float(base), float(max),
                                         float(wrap), float(depthMode)}),
                      [=](Rig& rig) {
                        GlTexture& texture = rig.texture(kind);
                        texture.minFilter = minFilter, texture.magFilter = magFilter;
                        texture.baseLevel = base, texture.maxLevel = max;
                        std::ranges::fill(texture.wrap, wrap);
                        texture.depthTextureMode = depthMode;
                      },
                      GROUP_ALL, 0, Lasting::YES, true}};
       },
       2},
      {"texture unit",
       [](Random& r, const StageSetup&) {
         const u32 unit = r.below(UNITS);
         const std::optional<u32> kind = r.oneIn(4) ? std::nullopt : std::optional(r.below(TEXTURE_KINDS));
         const TexEnvMode mode =
             r.pick({TexEnvMode::REPLACE, TexEnvMode::MODULATE, TexEnvMode::DECAL, TexEnvMode::BLEND, TexEnvMode::ADD});
         const Vec4 color = randomColor(r);
         const bool replaces = r.oneIn(3);
         return Pair{unit,
                     {"unit " + text({float(unit), kind ? float(*kind) : -1.0f, float(mode), float(replaces)}) +
                          " colour " + text(color),
                      [=](Rig& rig) {
                        TextureEnvironment& environment = rig.gl().textureEnvironments[unit];
                        environment.mode = mode;
                        std::ranges::copy(color, environment.color);
                        environment.coordReplace = replaces;
                        // None takes the texture from the target as well: disabled, the unit would keep it for
                        // programs, which a new context given this state has not.
                        rig.bindTexture(unit, kind);
                      },
                      GROUP_ALL, kind ? 0 : u32{UNBINDS_TEXTURE}}};
       },
       3},
      {"vertex arrays",
       [](Random& r, const StageSetup&) {
         VertexLayout layout;
         for (u32& count : layout.texCoords) count = r.pick({0u, 1u, 2u, 3u, 4u, 4u});
         layout.edgeFlags = r.oneIn(2), layout.secondaryColor = r.oneIn(2), layout.fogCoordinate = r.oneIn(2);
         const auto& t = layout.texCoords;
         return Pair{0,
                     {"arrays " + text({float(t[0]), float(t[1]), float(t[2]), float(t[3]), float(layout.edgeFlags),
                                        float(layout.secondaryColor), float(layout.fogCoordinate)}),
                      [=](Rig& rig) { rig.own().layout = layout; }, 0}};
       }},
      {"texture coordinate generation",
       [](Random& r, const StageSetup&) {
         const u32 unit = r.below(UNITS);
         const std::optional<TexGenMode> mode =
             r.oneIn(3) ? std::nullopt
                        : std::optional(r.pick(
                              {GL_OBJECT_LINEAR, GL_EYE_LINEAR, GL_SPHERE_MAP, GL_NORMAL_MAP, GL_REFLECTION_MAP}));
         std::array<Vec4, 2> planes;
         for (Vec4& plane : planes) plane = randomColor(r) + Vec4{-0.5f, -0.5f, -0.5f, 0};
         return Pair{unit,
                     {"texture coordinates " + text({float(unit), mode ? float(*mode) : 0.0f}) + " planes " +
                          text(planes[0]) + ", " + text(planes[1]),
                      [=](Rig& rig) {
                        FixedVertexState::Planes& kept = rig.stage.programs().fixedFunction.texGenPlanes[unit];
                        std::ranges::copy(planes, kept.object.begin());
                        std::ranges::copy(planes, kept.eye.begin());
                        rig.stage.programs().generateTexCoords(unit, 0b11, mode);
                      },
                      GROUP_ALL}};
       }},
      {"clip planes",
       [](Random& r, const StageSetup&) {
         const bool any = r.oneIn(2);
         const u32 chosen = r.below(64) & r.below(64), planes = any ? chosen : 0;
         std::array<Vec4, 6> values;
         for (Vec4& plane : values) plane = randomColor(r) + Vec4{-0.5f, -0.5f, -0.5f, 0};
         return Pair{0,
                     {"clip planes " + std::to_string(planes) + " first " + text(values[0]),
                      [=](Rig& rig) {
                        for (u32 plane = 0; plane < values.size(); ++plane) {
                          std::ranges::copy(values[plane], rig.gl().userClipPlanes[plane].plane);
                          const bool on = planes >> plane & 1;
                          if ((rig.gl().enabledClipPlanes >> plane & 1) == on) continue;
                          rig.gl().enabledClipPlanes ^= 1u << plane;
                          rig.layer().enable(GlCapability(GL_CLIP_PLANE0 + plane), on);
                        }
                      },
                      0}};
       }},
      {"ARB parameter",
       [](Random& r, const StageSetup&) {
         const u32 program = r.below(std::size(ARB_PROGRAMS)), index = r.below(2);
         const bool local = r.oneIn(2);
         const Vec4 value = randomColor(r);
         const ArbProgramKind kind = ARB_PROGRAMS[program].kind;
         const u32 aspect = local ? 2 * program + index : 100 + 2 * valueOf(kind) + index;
         return Pair{aspect,
                     {(local ? "local " + text({float(program), float(index)})
                             : "environment " + text({float(valueOf(kind)), float(index)})) +
                          " = " + text(value),
                      [=](Rig& rig) {
                        if (local) {
                          // The bound vertex program's locals go by the call that names no program.
                          GlPrograms::Record& record = rig.arbProgram(program);
                          if (&rig.gl().vertexProgram->common == &record) {
                            rig.stage.programs().setVertexLocal(index, value);
                          } else {
                            rig.stage.programs().setLocal(record, index, value);
                          }
                        } else {
                          rig.stage.programs().setEnvironment(kind, index, value);
                        }
                      },
                      0, local ? u32{ARB_PROGRAM_IN_FIRST} : 0, Lasting::YES, local}};
       }},
      {"ARB program",
       [](Random& r, const StageSetup&) {
         const bool isVertex = r.oneIn(2);
         const u32 count = isVertex ? VERTEX_PROGRAMS : FRAGMENT_PROGRAMS, first = isVertex ? FRAGMENT_PROGRAMS : 0;
         const std::optional<u32> program = r.oneIn(3) ? std::nullopt : std::optional(first + r.below(count));
         // Deleting the bound program leaves the stage to the fixed function, as binding none does.
         const bool deletes = !program && r.oneIn(2);
         const auto kind = isVertex ? ArbProgramKind::VERTEX : ArbProgramKind::FRAGMENT;
         return Pair{isVertex,
                     {std::string(isVertex ? "vertex" : "fragment") + " program " +
                          (program   ? std::to_string(*program)
                           : deletes ? "bound deleted"
                                     : "none"),
                      [=](Rig& rig) {
                        if (program) {
                          const u32 fault = rig.stage.programs().bind(rig.arbProgram(*program));
                          EXPECT_TRUE(fault == 0 || rig.memoryIsShort()) << fault;
                        } else if (deletes) {
                          rig.deleteBoundProgram(kind);
                        } else {
                          rig.stage.programs().useFixedFunction(kind);
                        }
                      },
                      deletes ? std::nullopt : std::optional<u32>(0),
                      (program && !isVertex ? u32{FRAGMENT_PROGRAM} : 0) |
                          (program || deletes ? u32{ARB_PROGRAM_IN_FIRST} : 0)}};
       }},
      {"GLSL uniform",
       [](Random& r, const StageSetup&) {
         const u32 program = r.below(GLSL_PROGRAMS);
         const u32 uniform = program == 0 ? r.below(2) : TINT;
         const Vec4 value = randomColor(r);
         const u32 unit = r.below(UNITS);
         return Pair{2 * program + uniform,
                     {"uniform " + text({float(program), float(uniform)}) + " = " +
                          (uniform == SAMPLER ? std::to_string(unit) : text(value)),
                      [=](Rig& rig) {
                        GlslProgram& glsl = rig.glsl(program);
                        const GlslOperand& operand = glsl.uniforms[uniform];
                        const GlslResult result =
                            uniform == SAMPLER ? glsl.shader->set<u32>(operand, {unit})
                                               : glsl.shader->set(operand, {value[0], value[1], value[2], value[3]});
                        EXPECT_EQ(result, GLSL_OK);
                      },
                      0, FRAGMENT_PROGRAM}};
       }},
      {"GLSL program",
       [](Random& r, const StageSetup&) {
         const std::optional<u32> program = r.oneIn(2) ? std::nullopt : std::optional(r.below(GLSL_PROGRAMS));
         return Pair{0,
                     {"GLSL program " + (program ? std::to_string(*program) : "none"),
                      [=](Rig& rig) {
                        GlShaders& shaders = rig.layer().part<GlShaders>();
                        shaders.use(program ? rig.glsl(*program).object : nullptr);
                      },
                      0, program ? u32{FRAGMENT_PROGRAM} : 0}};
       }},
      {"lighting",
       [](Random& r, const StageSetup&) {
         const bool on = r.oneIn(2), twoSided = r.oneIn(2);
         const Vec4 back = randomColor(r);
         return Pair{0,
                     {"lighting " + text({float(on), float(twoSided)}) + " back material " + text(back),
                      [=](Rig& rig) {
                        GlContext& gl = rig.gl();
                        gl.enables = on ? gl.enables | ENABLE_LIGHTING : gl.enables & ~ENABLE_LIGHTING;
                        twoSidedLighting(gl) = twoSided;
                        Material& material = rig.stage.programs().fixedFunction.backMaterial;
                        material.ambient = material.diffuse = back;
                      },
                      GROUP_ALL}};
       }},
      // The window's buffers keep its top row first, an application's framebuffer its lowest. The buffers stay, so
      // what they hold turns over with their rows, in both contexts; nothing is validated after the switch.
      {"row order",
       [](Random& r, const StageSetup&) {
         const bool topFirst = r.oneIn(2);
         return Pair{0,
                     {topFirst ? "rows top first, as a window's" : "rows lowest first, as an application framebuffer's",
                      [=](Rig& rig) {
                        Framebuffer& framebuffer = *rig.gl().drawDrawable->framebuffer;
                        if ((framebuffer.yInverted != 0) == topFirst) return;
                        framebuffer.yInverted = topFirst;
                        rig.layer().procs().drawableChanged(rig.layer().context());
                      },
                      std::nullopt, 0, Lasting::YES, true}};
       }},
  };
  return kinds;
}

// ---- Drawing.

// What the chip model cannot draw: on family 8 it does not outline a polygon that the clipper cuts.
struct DrawingLimits {
  bool keepsInside = false;   // no vertex leaves the view volume
  bool drawsPolygons = true;  // or else their outlines as line loops
};

DrawingLimits limitsOf(Rig& rig, const StageSetup& setup) {
  const GlContext& gl = rig.gl();
  DrawingLimits limits;
  // The layer's stand-in clips nothing, so its vertices stay inside.
  if (setup.path == VertexPath::LAYER) limits.keepsInside = true;
  if (setup.family != norl3d::PlatformId::P8 || setup.path == VertexPath::LAYER) return limits;
  const auto outlined = [&](PolygonMode mode) { return gl.frontPolygonMode == mode || gl.backPolygonMode == mode; };
  if (outlined(PolygonMode::LINE) || outlined(PolygonMode::POINT)) {
    limits.keepsInside = true;
    if (gl.enabledClipPlanes != 0) limits.drawsPolygons = false;
  }
  return limits;
}

std::vector<GlVertex> randomVertices(Random& r, u32 count, const DrawingLimits& limits) {
  const float reach = limits.keepsInside ? 0.95f : 1.3f, depth = limits.keepsInside ? 0.95f : 1.4f;
  std::vector<GlVertex> vertices(count);
  for (GlVertex& v : vertices) {
    v = vertexAt(r.real(-reach, reach), r.real(-reach, reach), r.real(-depth, depth), r.real(1, 2), randomColor(r));
    for (Vec4& coordinates : v.texCoords)
      coordinates = {r.real(-0.5f, 1.5f), r.real(-0.5f, 1.5f), r.real(0, 1), r.real(1, 2)};
    v.secondaryColor = randomColor(r);
    v.fogCoordinate = r.real(0, 1);
    v.edgeFlag = !r.oneIn(3);
  }
  return vertices;
}

u32 vertexCount(Random& r, PrimitiveMode mode) {
  switch (mode) {
    case POINTS: return r.between(1, 4);
    case LINES: return 2 * r.between(1, 2);
    case TRIANGLES: return 3 * r.between(1, 2);
    case QUADS: return 4 * r.between(1, 2);
    case QUAD_STRIP: return 2 * r.between(2, 3);
    case LINE_LOOP:
    case LINE_STRIP: return r.between(2, 4);
    default: return r.between(3, 5);
  }
}

constexpr PrimitiveMode MODES[] = {POINTS,         LINES,        LINE_LOOP, LINE_STRIP, TRIANGLES,
                                   TRIANGLE_STRIP, TRIANGLE_FAN, QUADS,     QUAD_STRIP, POLYGON};

// One primitive or a run of them, as given to the layer. Its vertices come from its own seed, within the limits of the
// state that it is drawn with, so that both contexts are given alike.
struct Draw {
  enum class Way : u32 { ARRAYS, ELEMENTS, QUEUED, IMMEDIATE } way;
  std::vector<std::pair<PrimitiveMode, u32>> primitives;  // each with its vertex count
  u64 seed;
  // The first four vertices, when set, are a quad over the viewport.
  bool startsWithQuad = false;

  static Draw random(Random& r) {
    Draw draw{Way(r.below(4)), {}, r.next()};
    draw.addPrimitives(r, draw.way == Way::QUEUED ? 2 : 1);
    return draw;
  }

  void addPrimitives(Random& r, u32 count) {
    for (u32 i = 0; i < count; ++i) {
      const PrimitiveMode mode = r.pick(MODES);
      primitives.emplace_back(mode, vertexCount(r, mode));
    }
  }

  std::string describe() const {
    std::string text = "draw " + std::to_string(valueOf(way)) + ":";
    for (const auto& [mode, count] : primitives)
      text += " " + std::to_string(valueOf(mode)) + "x" + std::to_string(count);
    return text + (startsWithQuad ? " over the viewport" : "") + " seed " + std::to_string(seed);
  }

  void run(Rig& rig, const StageSetup& setup) const {
    const DrawingLimits limits = limitsOf(rig, setup);
    Random random(seed);
    u32 total = 0;
    for (const auto& [mode, count] : primitives) total += count;
    std::vector<GlVertex> vertices = randomVertices(random, total, limits);
    if (startsWithQuad) {
      for (u32 i = 0; const auto& [x, y] : {std::pair(-1.0f, -1.0f), {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        GlVertex& v = vertices.at(i++);
        const float w = v.position[3];
        v.position = {x * w, y * w, random.real(-0.9f, 0.9f) * w, w};
      }
    }
    const auto modeOf = [&](PrimitiveMode mode) {
      const bool isPolygon = mode >= TRIANGLES;
      return isPolygon && !limits.drawsPolygons ? LINE_LOOP : mode;
    };

    GlDrawing& drawing = rig.layer().part<GlDrawing>();
    drawing.vertexStage = rig.stage.vertexStage;
    if (way == Way::IMMEDIATE) {
      u32 attributes = GlDrawing::POSITION_AND_COLOR;
      for (u32 unit = 0; unit < UNITS; ++unit) {
        if (rig.own().layout.texCoords[unit]) attributes |= 1u << (ATTRIBUTE_TEX_COORD0 + unit);
      }
      if (rig.own().layout.edgeFlags) attributes |= 1u << ATTRIBUTE_EDGE_FLAG;
      if (rig.own().layout.secondaryColor) attributes |= 1u << ATTRIBUTE_SECONDARY_COLOR;
      if (rig.own().layout.fogCoordinate) attributes |= 1u << ATTRIBUTE_FOG;
      expectDrawn(rig, drawing.draw(modeOf(primitives[0].first), vertices, attributes));
      return;
    }
    if (way == Way::ELEMENTS) {
      // Stored backwards, so that a reader who skips the indices is found out.
      std::reverse(vertices.begin(), vertices.end());
      setArrays(rig, drawing, vertices);
      std::vector<u32> indices(vertices.size());
      std::iota(indices.rbegin(), indices.rend(), 0);
      expectDrawn(rig, drawing.drawElements(modeOf(primitives[0].first), indices));
      return;
    }
    setArrays(rig, drawing, vertices);
    u32 first = 0;
    for (u32 i = 0; i + 1 < primitives.size(); ++i) {
      drawing.queue(modeOf(primitives[i].first), first, primitives[i].second);
      first += primitives[i].second;
    }
    expectDrawn(rig, drawing.drawArrays(modeOf(primitives.back().first), first, primitives.back().second));
  }

  static void expectDrawn(Rig& rig, DrawResult result) {
    EXPECT_TRUE(result == DrawResult::DRAWN || rig.memoryIsShort());
  }

  static void setArrays(Rig& rig, GlDrawing& drawing, const std::vector<GlVertex>& vertices) {
    const auto array = [&](u32 attribute, u32 components, auto field, bool on = true) {
      if (!on || components == 0) return drawing.setArray(attribute, nullptr, 0, 0);
      std::vector<float> values;
      for (const GlVertex& v : vertices) {
        const auto& value = std::invoke(field, v);
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, float>) {
          values.push_back(value);
        } else {
          values.insert(values.end(), value.begin(), value.begin() + components);
        }
      }
      drawing.setBufferArray(attribute, values, static_cast<i32>(components));
    };
    array(ATTRIBUTE_POSITION, 4, &GlVertex::position);
    array(ATTRIBUTE_COLOR, 4, &GlVertex::color);
    array(ATTRIBUTE_SECONDARY_COLOR, 4, &GlVertex::secondaryColor, rig.own().layout.secondaryColor);
    array(ATTRIBUTE_FOG, 1, &GlVertex::fogCoordinate, rig.own().layout.fogCoordinate);
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      array(ATTRIBUTE_TEX_COORD0 + unit, unit < UNITS ? rig.own().layout.texCoords[unit] : 0,
            [unit](const GlVertex& v) -> const Vec4& { return v.texCoords[unit]; });
    }
    rig.own().edgeFlags.clear();
    for (const GlVertex& v : vertices) rig.own().edgeFlags.push_back(v.edgeFlag);
    drawing.setArray(ATTRIBUTE_EDGE_FLAG, rig.own().layout.edgeFlags ? rig.own().edgeFlags.data() : nullptr, 1, 1);
  }
};

// A quad over the viewport, then two more primitives in one call.
std::vector<Draw> finalScene(Random& r) {
  const PrimitiveMode quadMode = r.pick({QUADS, POLYGON, TRIANGLE_FAN});
  std::vector<Draw> scene{{Draw::Way::ARRAYS, {{quadMode, 4}}, r.next(), true}};
  Draw rest{Draw::Way::QUEUED, {}, r.next()};
  rest.addPrimitives(r, 2);
  scene.push_back(std::move(rest));
  return scene;
}

// ---- Histories.

// A change of state, a draw, or a switch to the other context.
struct Step {
  std::string description;
  std::optional<Draw> draw;
  std::optional<bool> switchFlushes;  // for a switch: whether the context that was current flushes first
  u32 row = 0, aspect = 0;
  bool shared = false;
  Lasting lasting = Lasting::NO;
  Setter apply;
  std::optional<u32> groups = 0;
  u32 traits = 0;
};

struct History {
  bool backBuffer = false;  // on a double-buffered window
  std::vector<Step> steps;
  // One for each context, which draw them in turn, the first first, once both have finished the history.
  std::array<std::vector<Draw>, Rig::CONTEXTS> scenes;
  bool counts = false;  // whether an occlusion query counts the samples of each final scene

  // The second context is made by the first switch to it.
  u32 contexts() const {
    return std::ranges::any_of(steps, [](const Step& s) { return s.switchFlushes.has_value(); }) ? 2 : 1;
  }
};

// Half the histories run short of memory for a few steps, from a stream of their own, so that the rest of a history is
// the same with or without it. A third of the shortages last until the final scenes, which are then the first draws
// with the memory back.
void addShortage(History& history, u64 seed) {
  Random random(seed ^ 0x5407A6Eu);
  if (history.steps.empty() || random.oneIn(2)) return;
  const u32 margin = random.between(4 * 1024, 16 * 1024);
  const std::ptrdiff_t steps = std::ssize(history.steps);
  const auto start = static_cast<std::ptrdiff_t>(random.below(static_cast<u32>(steps)));
  const std::ptrdiff_t end = random.oneIn(3) ? steps : std::min<std::ptrdiff_t>(start + random.between(2, 5), steps);
  const auto step = [](std::string description, Setter apply) {
    return Step{std::move(description), std::nullopt, std::nullopt, 0, 0, false, Lasting::NO,
                std::move(apply),       std::nullopt};
  };
  history.steps.insert(history.steps.begin() + end,
                       step("memory limit lifted", [](Rig& rig) { rig.liftMemoryLimit(); }));
  history.steps.insert(history.steps.begin() + start,
                       step("memory limited to " + std::to_string(margin) + " bytes more than in use",
                            [=](Rig& rig) { rig.limitMemory(margin); }));
}

// A third of the histories make one of their draws in select or feedback mode, from a stream of their own: the layer
// keeps what it hits, and the draws after it reach the chip again.
void addDrawWithoutRendering(History& history, u64 seed) {
  Random random(seed ^ 0x5E1EC7u);
  std::vector<std::ptrdiff_t> draws;
  for (std::ptrdiff_t i = 0; i < std::ssize(history.steps); ++i) {
    if (history.steps[i].draw) draws.push_back(i);
  }
  if (draws.empty() || !random.oneIn(3)) return;
  const std::ptrdiff_t draw = draws[random.below(static_cast<u32>(draws.size()))];
  const GlRenderMode mode = random.pick({GL_SELECT, GL_FEEDBACK});
  const auto step = [](std::string description, GlRenderMode mode) {
    return Step{std::move(description),
                std::nullopt,
                std::nullopt,
                0,
                0,
                false,
                Lasting::NO,
                [=](Rig& rig) { renderMode(rig.layer(), mode); },
                std::nullopt};
  };
  history.steps.insert(history.steps.begin() + draw + 1, step("render mode back to rendering", GL_RENDER));
  history.steps.insert(history.steps.begin() + draw,
                       step(mode == GL_SELECT ? "render mode selection" : "render mode feedback", mode));
}

History randomHistory(const StageSetup& setup, u64 seed) {
  static const std::vector<ChangeKind> KINDS = changeKinds();
  constexpr u32 STEPS = 28;
  Random random(seed);
  const u32 leavesOut = leftOut(seed, setup.family);
  History history;
  history.backBuffer = random.oneIn(2);
  StageSetup window = setup;
  window.backBuffer = history.backBuffer;
  const bool shares = !random.oneIn(3);
  u32 current = 0;
  for (u32 step = 0; step < STEPS; ++step) {
    if (shares && random.oneIn(6)) {
      const bool flushes = random.oneIn(2);
      if (!flushes && (leavesOut & SWITCHES_WITHOUT_FLUSH)) continue;
      current ^= 1;
      history.steps.push_back(
          {std::string("switch to the other context ") + (flushes ? "after a flush" : "without a flush"), std::nullopt,
           flushes});
      history.steps.back().traits = flushes ? 0 : u32{SWITCHES_WITHOUT_FLUSH};
      continue;
    }
    if (random.oneIn(3)) {
      const Draw draw = Draw::random(random);
      history.steps.push_back({draw.describe(), draw});
      continue;
    }
    const u32 row = pickRow(random, KINDS);
    auto [aspect, change] = KINDS[row].make(random, window);
    if (current == 1 && (change.traits & ARB_PROGRAM_IN_FIRST))
      change.traits = (change.traits & ~ARB_PROGRAM_IN_FIRST) | ARB_PROGRAM_IN_SECOND;
    if (change.traits & leavesOut) continue;
    history.steps.push_back({change.description, std::nullopt, std::nullopt, row, aspect, change.shared, change.lasting,
                             change.apply, change.groups, change.traits});
  }
  for (std::vector<Draw>& scene : history.scenes) scene = finalScene(random);
  history.counts = Random(seed ^ 0xC0C0u).oneIn(2);
  addDrawWithoutRendering(history, seed);
  addShortage(history, seed);
  return history;
}

// With the known faults whose every trait it has, which it may have been given on request.
std::string listing(const History& history) {
  std::string text = history.backBuffer ? "  on a double-buffered window\n" : "";
  u32 traits = 0;
  for (const Step& step : history.steps) {
    text += "  " + step.description + "\n";
    traits |= step.traits;
  }
  for (u32 context = 0; context < history.contexts(); ++context) {
    text += "then the final scene of context " + std::to_string(context) + (history.counts ? ", counted" : "") + ":\n";
    for (const Draw& draw : history.scenes[context]) text += "  " + draw.describe() + "\n";
  }
  for (const KnownFault& fault : KNOWN_FAULTS) {
    if ((fault.traits & ~traits) == 0) text += "it may show " + std::string(fault.name) + ": " + fault.what + "\n";
  }
  return text;
}

// The buffers by their places, the depth and stencil buffer last.
using Buffers = std::vector<std::vector<u32>>;

std::vector<u32> bufferPlaces(const Stage& stage) {
  if (stage.hasBackBuffer) return {FRONT_BUFFER, BACK_BUFFER, DEPTH_BUFFER};
  return {FRONT_BUFFER, DEPTH_BUFFER};
}

Buffers readBuffers(Rig& rig) {
  Buffers buffers;
  for (u32 place : bufferPlaces(rig.stage)) buffers.push_back(rig.layer().part<GlBuffers>().read(place));
  return buffers;
}

struct Outcome {
  std::optional<u64> samples;  // that passed within the scene, where a query counted them
  Buffers buffers;
  ChipActivity activity;
  u32 softwareDraws;
  std::vector<std::string> problems;
};

ChipActivity since(const ChipActivity& now, const ChipActivity& before) {
  return {now.draws - before.draws,
          now.shadedVertices - before.shadedVertices,
          now.geometryObjects - before.geometryObjects,
          now.clippedObjects - before.clippedObjects,
          now.triangles - before.triangles,
          now.pixels - before.pixels};
}

std::string describe(const ChipActivity& a) {
  return text({float(a.draws), float(a.shadedVertices), float(a.geometryObjects), float(a.clippedObjects),
               float(a.triangles), float(a.pixels)});
}

Outcome drawFinalScene(Rig& rig, const StageSetup& setup, const std::vector<Draw>& scene, bool counts) {
  const ChipActivity before = rig.stage.activity();
  const u32 softwareBefore = rig.layer().softwareDraws;
  const std::size_t problemsBefore = rig.stage.kernel().problems().size();
  std::optional<GlQuery> query;
  if (counts) {
    EXPECT_TRUE(query.emplace(rig.layer()).begin());
  }
  for (const Draw& draw : scene) draw.run(rig, setup);
  if (counts) {
    EXPECT_TRUE(query->end());
  }
  const std::optional<u64> samples = counts ? query->result() : std::nullopt;
  Outcome outcome{samples, readBuffers(rig), since(rig.stage.activity(), before),
                  rig.layer().softwareDraws - softwareBefore, rig.stage.kernel().problems()};
  outcome.problems.erase(outcome.problems.begin(), outcome.problems.begin() + problemsBefore);
  return outcome;
}

// The first difference of each kind, or nothing.
std::string compare(const Outcome& lived, const Outcome& fresh) {
  std::ostringstream out;
  const auto pixels = [&](const char* name, const std::vector<u32>& a, const std::vector<u32>& b) {
    u32 differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i] && differing++ == 0) first = i;
    }
    if (differing == 0) return;
    out << differing << " " << name << " words differ, the first at (" << first % Stage::WIDTH << ", "
        << first / Stage::WIDTH << "): " << std::hex << a[first] << " after the history, " << b[first] << " new"
        << std::dec << "\n";
  };
  for (std::size_t place = 0; place < lived.buffers.size(); ++place) {
    const bool isDepth = place + 1 == lived.buffers.size();
    pixels(isDepth                ? "depth and stencil"
           : place == BACK_BUFFER ? "back buffer colour"
                                  : "colour",
           lived.buffers[place], fresh.buffers[place]);
  }
  if (lived.samples != fresh.samples) {
    out << "the query counted " << lived.samples.value_or(0) << " samples after the history, "
        << fresh.samples.value_or(0) << " new\n";
  }
  if (describe(lived.activity) != describe(fresh.activity)) {
    out << "the chip did (draws, vertices, geometry, clipped, triangles, pixels) " << describe(lived.activity)
        << " after the history, " << describe(fresh.activity) << " new\n";
  }
  if (lived.softwareDraws != fresh.softwareDraws) {
    out << "the layer's rasteriser drew " << lived.softwareDraws << " times after the history, " << fresh.softwareDraws
        << " new\n";
  }
  for (const auto& [problems, who] : {std::pair(&lived.problems, "after the history"), {&fresh.problems, "new"}}) {
    for (const std::string& problem : *problems) out << "the chip model reports, " << who << ": " << problem << "\n";
  }
  return out.str();
}

void runStep(Rig& rig, const StageSetup& setup, const Step& step) {
  if (step.draw) return step.draw->run(rig, setup);
  if (step.switchFlushes) return rig.switchContext(*step.switchFlushes);
  step.apply(rig);
  if (step.groups) rig.layer().validate(*step.groups);
}

// Each context draws its final scene. What the buffers held before each scene, a new context starts that scene with.
std::vector<Outcome> liveThrough(const StageSetup& setup, const History& history, std::vector<Buffers>& left) {
  Rig lived(setup);
  for (const Step& step : history.steps) runStep(lived, setup, step);
  lived.liftMemoryLimit();
  // Every context finishes what the history gave it, so that a final scene is all that the chip does while it is drawn.
  lived.layer().finish();
  if (history.contexts() > 1) {
    lived.switchContext(true);
    lived.layer().finish();
  }
  const std::vector<std::string> problems = lived.stage.kernel().problems();
  std::vector<Outcome> outcomes;
  for (u32 context = 0; context < history.contexts(); ++context) {
    if (lived.current() != context) lived.switchContext(true);
    left.push_back(readBuffers(lived));
    outcomes.push_back(drawFinalScene(lived, setup, history.scenes[context], history.counts));
  }
  for (const std::string& problem : problems) outcomes[0].problems.push_back("during the history, " + problem);
  return outcomes;
}

// The latest change of each aspect, and the context that made it.
using FinalState = std::map<Aspect, std::pair<u32, const Setter*>>;

FinalState finalState(const History& history) {
  FinalState state;
  u32 current = 0;
  for (const Step& step : history.steps) {
    if (step.switchFlushes) current ^= 1;
    if (step.lasting == Lasting::NO) continue;
    state[{step.row, step.shared ? SHARED_OBJECTS : current, step.aspect}] = {current, &step.apply};
  }
  return state;
}

// A new pair of contexts that share objects made anew. Each is given the latest change of each aspect that it made,
// at once, in the order of the table, and then the buffers that its scene started with in the history. Only one stage
// lives at a time, since the library keeps one process.
std::vector<Outcome> startAtTheEnd(const StageSetup& setup, const History& history, const std::vector<Buffers>& left) {
  const FinalState state = finalState(history);
  Rig fresh(setup);
  for (u32 context = 0; context < history.contexts(); ++context) {
    if (context != 0) fresh.switchContext(true);
    for (const auto& [aspect, made] : state) {
      if (made.first == context) (*made.second)(fresh);
    }
    fresh.layer().validate();
  }
  std::vector<Outcome> outcomes;
  for (u32 context = 0; context < history.contexts(); ++context) {
    if (fresh.current() != context) fresh.switchContext(true);
    const std::vector<u32> places = bufferPlaces(fresh.stage);
    for (std::size_t i = 0; i < places.size(); ++i) fresh.layer().part<GlBuffers>().write(places[i], left[context][i]);
    outcomes.push_back(drawFinalScene(fresh, setup, history.scenes[context], history.counts));
  }
  return outcomes;
}

// Empty where both draw alike.
std::string differenceAfter(const StageSetup& common, const History& history) {
  StageSetup setup = common;
  setup.backBuffer = history.backBuffer;
  std::vector<Buffers> left;
  const std::vector<Outcome> lived = liveThrough(setup, history, left);
  const std::vector<Outcome> fresh = startAtTheEnd(setup, history, left);
  std::string difference;
  for (std::size_t context = 0; context < lived.size(); ++context) {
    const std::string found = compare(lived[context], fresh[context]);
    if (!found.empty() && lived.size() > 1)
      difference += "in the final scene of context " + std::to_string(context) + ":\n";
    difference += found;
  }
  return difference;
}

// Leaves out each step in turn while the difference stays, for a developer to start from.
History reduced(const StageSetup& setup, History history) {
  for (std::size_t i = history.steps.size(); i-- > 0;) {
    History shorter = history;
    shorter.steps.erase(shorter.steps.begin() + static_cast<std::ptrdiff_t>(i));
    const bool stillDiffers = [&] {
      testing::TestPartResultArray ignored;
      const testing::ScopedFakeTestPartResultReporter quiet(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
      return !differenceAfter(setup, shorter).empty();
    }();
    if (stillDiffers) history = std::move(shorter);
  }
  return history;
}

struct Configuration {
  const Family* family;
  bool withErrata;
  VertexPath path;

  StageSetup setup() const { return {family->id, path, withErrata ? family->errata : std::vector<norl3d::Feature>{}}; }
  std::string name() const {
    return "family " + std::to_string(valueOf(family->id)) + (withErrata ? " with errata" : "") + ", vertices by the " +
           (path == VertexPath::CHIP ? "chip" : "layer");
  }
};

std::vector<Configuration> configurations() {
  std::vector<Configuration> all;
  for (const Family& family : FAMILIES) {
    for (const bool withErrata : {false, true}) {
      for (const VertexPath path : {VertexPath::CHIP, VertexPath::LAYER}) all.push_back({&family, withErrata, path});
    }
  }
  return all;
}

// A seed from VX4_HISTORY_SEED, or where VX4_HISTORY_FIRST says the range starts.
std::optional<u64> seedFrom(const char* variable) {
  const char* seed = std::getenv(variable);
  return seed ? std::optional(std::strtoull(seed, nullptr, 10)) : std::nullopt;
}

class Histories : public testing::TestWithParam<u32> {};

// Each configuration takes every twentieth seed of the range. VX4_HISTORY_SEED runs one seed on every configuration
// instead, and VX4_HISTORY_REDUCE has a failing history reduced as well.
TEST_P(Histories, DrawWhatTheirFinalStateDrawsInANewContext) {
  const std::vector<Configuration> all = configurations();
  const u32 c = GetParam();
  const StageSetup setup = all[c].setup();
  const std::optional<u64> chosen = seedFrom("VX4_HISTORY_SEED");
  const bool reduces = std::getenv("VX4_HISTORY_REDUCE") != nullptr;
  const u64 first = chosen ? *chosen : seedFrom("VX4_HISTORY_FIRST").value_or(0);
  const u64 end = chosen ? first + 1 : first + seedCount(SEEDS);
  for (u64 seed = first; seed < end; ++seed) {
    if (!chosen && seed % all.size() != c) continue;
    const History history = randomHistory(setup, seed);
    const std::string difference = differenceAfter(setup, history);
    if (difference.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ", " << all[c].name() << ":\n"
                  << difference << "history:\n"
                  << listing(reduces ? reduced(setup, history) : history);
  }
}

// Histories that once found a fault outside the range that the suite runs: on every configuration whose vertices the
// chip transforms, a memory shortage that left the next batch a stale primitive list (3470), and one that turned the
// clip planes onto the other path's route with no change of state (7404); on every configuration, a local that one
// context set on a fragment program which only the other had bound, and which that one then drew without (4872).
TEST(Histories, ThatOnceFoundAFaultDrawWhatTheirFinalStateDraws) {
  struct Found {
    u64 seed;
    bool onBothPaths;
  };
  constexpr Found SEEDS_THAT_FOUND_FAULTS[] = {{3470, false}, {7404, false}, {4872, true}};
  for (const Configuration& configuration : configurations()) {
    const StageSetup setup = configuration.setup();
    for (const auto [seed, onBothPaths] : SEEDS_THAT_FOUND_FAULTS) {
      if (!onBothPaths && configuration.path != VertexPath::CHIP) continue;
      const std::string difference = differenceAfter(setup, randomHistory(setup, seed));
      EXPECT_EQ(difference, "") << "seed " << seed << ", " << configuration.name();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, Histories, testing::Range(0u, static_cast<u32>(std::size(FAMILIES) * 4)),
                         [](const testing::TestParamInfo<u32>& info) {
                           const Configuration c = configurations()[info.param];
                           return "P" + std::to_string(valueOf(c.family->id)) + (c.withErrata ? "Errata" : "") +
                                  (c.path == VertexPath::CHIP ? "Chip" : "Layer");
                         });

}  // namespace
}  // namespace testkit
