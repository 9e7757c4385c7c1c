#pragma once

#include <bit>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "opengl/hw4/dev/abi/glsl_objects.h"
#include "testkit/gl_layer/arb_assembler.h"
#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

constexpr dev::TypeDesc vec(u32 size, dev::GlslTypeCode base = dev::GlslTypeCode::FLOAT) { return {base, size, 1, 1}; }
constexpr dev::TypeDesc ivec(u32 size) { return vec(size, dev::GlslTypeCode::INT); }
constexpr dev::TypeDesc bvec(u32 size) { return vec(size, dev::GlslTypeCode::BOOL); }
constexpr dev::TypeDesc mat(u32 order) { return {dev::GlslTypeCode::FLOAT, order, order, 1}; }
constexpr dev::TypeDesc arrayOf(dev::TypeDesc type, u32 length, bool indexedAtRunTime = false) {
  return {type.baseType, type.components, type.columns, length, 0, indexedAtRunTime};
}

// An operand, with the indices that it points to.
class GlslOperand {
 public:
  GlslOperand(float value) : GlslOperand(dev::GlslTypeCode::FLOAT, {std::bit_cast<u32>(value)}, 1) {}
  GlslOperand(i32 value) : GlslOperand(dev::GlslTypeCode::INT, {static_cast<u32>(value)}, 1) {}
  GlslOperand(const Vec4& v) : GlslOperand(dev::GlslTypeCode::FLOAT, std::bit_cast<std::array<u32, 4>>(v), 4) {}
  GlslOperand(dev::GlslTypeCode type, const std::array<u32, 4>& words, u32 size);
  // A whole variable. A scalar is replicated.
  GlslOperand(u32 symbolId, const dev::TypeDesc& type);

  // The last letter fills the remaining channels.
  GlslOperand swizzle(std::string_view letters) const;
  GlslOperand mask(std::string_view letters) const;
  GlslOperand element(const GlslOperand& index) const { return linked(&dev::CodeGenOperand::arrayIndex, index); }
  // GLSL's subscript of a vector or a matrix, and of a matrix's column.
  GlslOperand operator[](const GlslOperand& index) const;
  // This element, in the element of the next dimension that `outer` names.
  GlslOperand within(const GlslOperand& outer) const { return linked(&dev::CodeGenOperand::outerIndex, outer); }

  dev::CodeGenOperand record{};

 private:
  GlslOperand linked(const dev::CodeGenOperand* dev::CodeGenOperand::*link, const GlslOperand& to) const;

  bool isMatrix_ = false;
  std::vector<std::shared_ptr<GlslOperand>> links_;
};

// The layer's GLSL programs. They belong to the share group, and go with its last context.
class GlslShader;

class GlShaders final : public LayerPart {
 public:
  explicit GlShaders(GlLayer& layer);
  void releaseObjects() override;

  // Keeps the program, and the samplers that its symbols declare.
  void adopt(dev::ProgramObject* program, const dev::ShaderSymbolTable& symbols, GlslShader* source);
  // The shader may no longer be linked again.
  void forget(const GlslShader* source);
  // The fixed-function vertex stage feeds it. Null goes back to the other kinds of program.
  void use(dev::ProgramObject* program);
  // As glDeleteProgram: the program goes at once, or, while this context uses it, once another takes its place.
  void destroy(dev::ProgramObject* program);
  // How the program in use samples each unit: its samplers' targets on the units that they have now. Null without a
  // program.
  const std::array<dev::ProgramTextureUnit, dev::TEXTURE_IMAGE_UNITS>* textureUnits();
  // What the layer does before each draw. True without a program.
  bool prepareForDraw();
  void markTexturesStale();
  // Empty when the program is valid.
  std::vector<std::string> validate(dev::ProgramObject& program);

  dev::GlslProgramRecord record{};
  // The layer's records of the programs.
  const std::list<dev::NamedObjectRecord>& namedObjects() const { return group_->namedObjects; }

 private:
  static inline thread_local GlShaders* creating_ = nullptr;  // the deleting callback gets no context, only the thread

  // A sampler uniform, with the number of its elements.
  struct Sampler {
    u32 location;
    dev::TextureTarget target;
    u32 count;
  };
  // gl_FragColor goes to as many render targets as there were draw buffers when the program was linked, so a
  // program drawn under another count is linked again from its shader, once for each count.
  struct Program {
    dev::ProgramObject* object;
    std::vector<Sampler> samplers;
    GlslShader* source = nullptr;
    std::map<u32, dev::ProgramObject*> relinked;
    bool readsSecondaryColor = false;
  };
  dev::ProgramObject* forDrawBuffers(dev::ProgramObject& program);
  void release(dev::ProgramObject* program);
  struct Group {
    std::vector<Program> programs;
    std::list<dev::NamedObjectRecord> namedObjects;
  };

  GlLayer& layer_;
  std::shared_ptr<Group> group_;  // the share group's
  std::array<dev::ProgramTextureUnit, dev::TEXTURE_IMAGE_UNITS> textureUnits_{};
  dev::ProgramObject* deletedInUse_ = nullptr;
};

// A fragment shader as the layer's front end hands it over. Uniforms, varyings and outputs come before any construct.
class GlslShader {
 public:
  // The input registers in which the fixed-function vertex stage leaves its results.
  static constexpr u32 COLOR_INPUT = 2, SECONDARY_COLOR_INPUT = 3, TEX_COORD_INPUT = 5;

  explicit GlslShader(GlLayer& layer);
  GlslShader(const GlslShader&) = delete;
  ~GlslShader();

  // Its location is its symbol's id.
  GlslOperand uniform(const dev::TypeDesc& type);
  // The elements follow one another from this packed location on.
  GlslOperand varying(const dev::TypeDesc& type, u32 location, u32 interpolationIndex = dev::INTERPOLATE_GENERIC);
  GlslOperand color() { return varying(vec(4), 4 * COLOR_INPUT, dev::INTERPOLATE_COLOR); }
  GlslOperand secondaryColor() { return varying(vec(4), 4 * SECONDARY_COLOR_INPUT, dev::INTERPOLATE_SECONDARY_COLOR); }
  GlslOperand texCoord() { return varying(vec(4), 4 * TEX_COORD_INPUT, dev::INTERPOLATE_TEX_COORD); }
  GlslOperand output(dev::OutputKind kind = dev::OutputKind::FRAG_COLOR, const dev::TypeDesc& type = vec(4));
  GlslOperand local(const dev::TypeDesc& type);

  // Each answers the library's result. The first opens code generation.
  dev::GlslResult bind();
  dev::GlslResult assign(const GlslOperand& to, dev::Construct construct, const std::vector<GlslOperand>& sources);
  dev::GlslResult assign(const GlslOperand& to, const GlslOperand& from) {
    return assign(to, dev::Construct::COPY, {from});
  }
  dev::GlslResult statement(dev::Construct construct, const std::vector<GlslOperand>& sources = {});
  // Null when the library refuses the shader, which then fills in why; or when no session could be made, which the
  // layer reports as a lack of memory.
  dev::ProgramObject* finish();
  dev::GlslResult linkResult = dev::GLSL_OK;
  std::vector<std::string> linkLog;
  // The same shader linked for the current context's draw buffers; null when the library refuses it.
  dev::ProgramObject* relink();

  // Of the finished program: packed, and matrices by columns.
  template <typename Word = float>
  dev::GlslResult set(const GlslOperand& uniform, const std::vector<Word>& words, u32 count = 1, u32 first = 0) {
    return program_->setUniform(&layer_.context(), uniform.record.symbolId, false, first, false, count,
                                reinterpret_cast<const u32*>(words.data()));
  }

  dev::ShaderSymbolTable symbols{};

 private:
  dev::GlslResult emit(dev::Construct construct, const GlslOperand* to, const std::vector<GlslOperand>& sources);
  static dev::GlslResult emitInto(dev::ShaderCodeGenSession& session, dev::Construct construct,
                                  const dev::CodeGenOperand* to, const std::vector<GlslOperand>& sources);

  // What was emitted, so that the shader can be linked again. The operands keep the indices that they point to.
  struct Step {
    dev::Construct construct;
    std::optional<GlslOperand> to;
    std::vector<GlslOperand> sources;
  };
  std::vector<Step> steps_;

  GlLayer& layer_;
  dev::ShaderCodeGenSession* session_ = nullptr;
  std::optional<dev::GlslResult> bound_;
  dev::ProgramObject* program_ = nullptr;
};

}  // namespace testkit
