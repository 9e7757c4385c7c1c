#pragma once

#include "norl3d/mlib/hash_list.h"
#include "opengl/hw4/dev/abi/glsl_objects.h"
#include "opengl/hw4/dev/glsl/variable_table.h"
#include "opengl/hw4/dev/programs/constants_owner.h"
#include "opengl/hw4/dev/programs/program_translations.h"

namespace dev {

// Each way in which a link fails.
enum class LinkFault : u8 {
  OUT_OF_MEMORY,
  // The code generator's, which its result tells apart.
  CONSTRUCT_NOT_TAKEN,
  OPERAND_MISSING,
  PROGRAM_FULL,
  TOO_MANY_UNIFORMS,
  // The chip's.
  SHADER_NOT_MADE,
  SCRATCH_SPACE,
  PIXEL_INPUTS,
  KERNEL_NOT_BUILT,
};

// Why a program could not be made.
struct LinkFailure {
  // The result and the line of the table of faults.
  static LinkFailure of(LinkFault fault);
  // For a result of the code generator other than GLSL_OK.
  static LinkFailure ofCodeGeneration(GlslResult result);

  GlslResult result = GLSL_OK;
  const char* message = nullptr;  // for the info log
};

// Setting a uniform only notes the value; prepareForDraw sends what has changed, and allocates nothing unless that is a
// uniform in the constant buffer.
class GlslProgram final : public Destroyable<GlslProgram, ProgramObject> {
 public:
  // Null on failure, which leaves nothing behind and says why. A program whose kernel the chip could never run is
  // refused here, so that no draw fails for what the program alone decides.
  // A program that follows the row order has its tokens written for a target whose lowest row comes first.
  static ProgramObject* create(DevContext& context, norl3d::FragmentTokenProgram& program, bool followsRowOrder,
                               std::span<const UniformLocationRecord> uniforms, LinkFailure& failure);
  ~GlslProgram() { texturesBound_.removeAll(); }

  void releaseForContext(DevContext* context) override;
  void copyUniformsFrom(DevContext* context, ProgramObject& other) override;
  bool prepareForDraw(DevContext& context) override;
  GlslResult setUniform(DevContext* context, u32 location, u32 padded, u32 arrayIndex, u8 transpose, u32 count,
                        const u32* values) override;
  GlslResult getUniform(u32 location, u32 padded, u32 arrayIndex, u8 transpose, u32 count, u32* out) override;
  bool validate(DevContext& context, InfoLog& log) override;

 private:
  using Row = std::array<u32, norl3d::CHANNEL_COUNT>;

  // The innermost array that one location names.
  struct LocationEntry {
    TypeDesc type;
    bool inBuffer;
    u32 firstRow;
    std::optional<u32> firstSampler;
  };

  // Its place among them is the sampler's number in the shader.
  struct SamplerBinding {
    TextureTarget target = TextureTarget::ONE_D;
    u32 unit = 0;
  };

  // Some array elements of one location, and how the caller's words hold them.
  struct Access {
    u32 location, arrayIndex, count;
    bool padded, transposed;
  };

  // Made for the targets of one row order, whose derivatives of rows its tokens take the right way round. The tokens
  // as written serve every target where the program takes no such derivative.
  using Translation = ProgramTranslation<norl3d::RowOrder, norl3d::FragmentTokenProgram>;

  explicit GlslProgram(DevContext& context) : Destroyable(context) {}

  bool addUniform(const UniformLocationRecord& uniform);
  bool allocateBufferRows(u32 count);
  template <typename Visit>
  GlslResult forEachWord(const Access& access, Visit visit);
  Row& rowAt(const LocationEntry& entry, u32 row);
  void markChanged(const LocationEntry& entry, u32 row);
  bool setSamplerUnit(DevContext* context, u32 samplerNumber, u32 unit);

  std::span<const SamplerBinding> samplers() const { return {samplers_.data(), samplerCount_}; }
  GlError bindTextures(DevContext& context);
  Translation& translationFor(const DevContext& context);
  norl3d::Status shaderFor(DevContext& context, norl3d::Handle& out);
  // NO_HANDLE when it cannot be made, for whatever reason.
  [[gnu::cold]] norl3d::Handle makeShader(DevContext& context);
  LinkFailure checkShader(DevContext& context);
  void storeRectangleSize(u32 samplerNumber, const TextureObject& texture);
  bool uploadUniforms(DevContext& context);

  // The tokens as the code generator wrote them, and those for a target whose top row comes first where the two differ.
  Translation asWritten_{.state = norl3d::RowOrder::LOWEST_FIRST};
  Translation mirrored_{.state = norl3d::RowOrder::TOP_FIRST};
  ContextValueChain texturesBound_{ContextValueChain::Kind::PLAIN};  // of the contexts whose bindings are current
  norl3d::HashList<u32, LocationEntry> locations_;

  std::array<Row, norl3d::PUSHED_CONSTANT_COUNT> registerRows_{};
  u32 registerUniformCount_ = 0;

  std::unique_ptr<Row[]> bufferRows_;
  ConstantsOwner constants_{norl3d::ShaderStage::FRAGMENT};  // the rows that each context lacks, and the buffer

  std::array<SamplerBinding, norl3d::TokenProgram::SAMPLER_CAPACITY> samplers_;
  u32 samplerCount_ = 0;
};

}  // namespace dev
