#pragma once

#include <map>
#include <optional>

#include "testkit/gl_layer/arb_assembler.h"
#include "testkit/gl_layer/fixed_vertex_stage.h"
#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

// The layer's ARB programs, and its half of the fixed-function ones. Programs belong to the share group, and go with
// its last context. The fixed-function vertex stage transforms by `matrix`, lights or passes on the colours, takes the
// fog coordinate from its source, and generates texture coordinates and multiplies them by the texture matrices as
// `fixedFunction` and the context say.
class GlPrograms final : public LayerPart {
 public:
  using Kind = dev::ArbProgramKind;
  using Record = dev::ArbProgramRecord;

  explicit GlPrograms(GlLayer& layer);
  void releaseObjects() override;

  // Makes a program from its text, loads it and binds it. Throws when the library refuses it.
  Record& use(Kind kind, std::string_view text);
  void useFixedFunction(Kind kind);

  // Each also sends the value when the stage's current program reads it; a bound vertex program's local as
  // setVertexLocal() does.
  void setLocal(Record& program, u32 index, const Vec4& value);
  void setEnvironment(Kind kind, u32 index, const Vec4& value);
  // glProgramLocalParameter4fvARB on the bound vertex program, as the layer sends it: through the library's entry
  // alone, once for each of the program's parameters that reads the local, by the parameter's number, whoever
  // transforms the vertices now. Only a program's load and bind hand the library all of its locals.
  void setVertexLocal(u32 index, const Vec4& value);
  // The layer takes the transformation of the vertices on itself between two draws, or gives it back to the chip, whose
  // path it then prepares for the next draw.
  void transformVerticesInLayer(bool inLayer);

  // By rows, from object space to clip space.
  Matrix matrix = IDENTITY_MATRIX;
  FixedVertexState fixedFunction;
  void setTextureMatrix(u32 unit, const Matrix& matrix);
  // glTexGen and glEnable for some of a unit's coordinates, a mask of s, t, r and q; no mode disables them.
  void generateTexCoords(u32 unit, u32 coordinates, std::optional<TexGenMode> mode);
  // glLight for all of a light's state, and glEnable for the light.
  void setLight(u32 index, const Light& light, bool on = true);
  // glLightModel's colour control, for the lighting and the fragment stage that adds the secondary colour.
  void setSeparateSpecular(bool on);
  // Whether neither a GLSL program nor an ARB program of the application stands in for the fixed-function stage.
  bool runsFixedFunctionVertices() const;

  // What the layer does before a draw: the locals that a context of the share group set while a program did not run
  // here reach it before it next draws here; and where the chip transforms the vertices, the vertex program and its
  // parameters are brought up to date.
  void validate(bool chipTransformsVertices) {
    if (awaitingLocals_->programs != 0) [[unlikely]]
      return validateAwaitingLocals(chipTransformsVertices);
    if (chipTransformsVertices) validateVertexProgram(Locals::KEPT);
  }

  // ---- The single steps of use(). Those with a result answer the library's code.

  // Null when the library cannot make the device object.
  Record* create(Kind kind);
  void define(Record& program, std::string_view text);
  void define(Record& program, const AssembledProgram& assembled);
  u32 load(Record& program);
  // Makes it the stage's current program. A fragment program binds its textures now, so it needs this after they
  // change.
  u32 bind(Record& program);
  void destroy(Record& program);

  // ---- For tests of the fixed-function programs.

  std::size_t count() const { return programs_->size(); }
  u32 createdCount = 0;
  u32 builtTextCount = 0;
  dev::FixedFunctionVertexKey lastKey{};
  bool refusesPrograms = false;
  bool refusesTexts = false;
  std::array<dev::LightRecord, dev::MAX_LIGHTS> lights{};

 private:
  struct Program {
    Kind kind;
    bool isFixedFunction = false;              // made for the library, which deletes it
    dev::ArbFragmentProgramRecord fragment{};  // only the one of its kind is used
    dev::ArbVertexProgramRecord vertex{};
    std::vector<ParameterBinding> bindings;
    std::map<u32, Vec4> locals;
    // Locals set while another context of the share group had the program bound, which its parameters lack.
    bool awaitsLocals = false;

    Record& record() { return kind == Kind::VERTEX ? vertex.common : fragment.common; }
  };
  using Programs = std::map<Record*, std::unique_ptr<Program>>;

  // Two callbacks get no context: they come for the one that is selecting its vertex program on the calling thread.
  static inline thread_local GlPrograms* selecting_ = nullptr;

  void installCallbacks();
  Record* createForLibrary(Kind kind);
  bool buildText(const dev::FixedFunctionVertexKey& key, u32 lightCount, std::string& text);
  Vec4 lightValue(u32 index) const;
  Program* current(Kind kind);
  Vec4 valueOf(const Program& program, const ParameterBinding& binding) const;
  // Whether the parameters that read a vertex program's locals are worked out too, or kept as the entry left them.
  enum class Locals { KEPT, EVALUATED };
  // True when some value differs from what the record held.
  bool evaluate(Program& program, Locals locals);
  void update(Kind kind, Locals locals = Locals::KEPT);
  void validateVertexProgram(Locals locals);
  // Rare: the same where a program of the share group awaits its locals.
  [[gnu::cold]] void validateAwaitingLocals(bool chipTransformsVertices);

  GlLayer& layer_;
  std::shared_ptr<Programs> programs_;  // the share group's
  // How many of the share group's programs await their locals, so that a draw in a group with none asks nothing more.
  struct AwaitingLocals {
    u32 programs = 0;
  };
  std::shared_ptr<AwaitingLocals> awaitingLocals_;
  std::map<std::pair<Kind, u32>, Vec4> environment_;
  bool hasOwnVertexProgram_ = false;

  // What the context points at while it has no program.
  dev::ArbVertexProgramRecord noVertexProgram_{};
  dev::ArbFragmentProgramRecord noFragmentProgram_{};
};

}  // namespace testkit
