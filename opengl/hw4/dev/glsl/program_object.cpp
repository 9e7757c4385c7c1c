#include "opengl/hw4/dev/glsl/program_object.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/glsl/row_derivatives.h"
#include "opengl/hw4/dev/programs/program_entries.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {

using namespace norl3d;

namespace {

// Where the caller's words hold each component of each row of each array element. Unless transposed, a matrix comes
// column by column, and so across its rows.
struct WordLayout {
  WordLayout(const TypeDesc& type, bool padded, bool transposed) {
    const bool byRows = transposed || type.columns == 1;
    const u32 vectorStep = padded ? CHANNEL_COUNT : byRows ? type.components : type.columns;
    rowStep = byRows ? vectorStep : 1;
    componentStep = byRows ? 1 : vectorStep;
    elementStep = vectorStep * (byRows ? type.columns : type.components);
  }

  u32 at(u32 element, u32 row, u32 component) const {
    return element * elementStep + row * rowStep + component * componentStep;
  }

  u32 elementStep, rowStep, componentStep;
};

const TextureLevel* sampledBaseLevel(const TextureObject* texture) {
  return texture ? devSampledBaseLevel(*texture) : nullptr;
}

// What a sampler reads: the unit's texture of its target, or the unit's current one where that is incomplete. Null when
// neither has a level to sample.
TextureObject* sampledTexture(const TextureUnitBindings& bindings, TextureTarget target) {
  for (TextureObject* texture : {bindings.byTarget[valueOf(target)], bindings.current}) {
    if (sampledBaseLevel(texture)) return texture;
  }
  return nullptr;
}

// Null when the texture can be sampled.
const char* findTextureFault(DevContext& context, TextureObject* texture) {
  const TextureLevel* base = sampledBaseLevel(texture);
  if (!base) return "Incomplete texture";
  if (!devApplyDepthTextureMode(*texture, *base)) return "Unsupported depth texture mode";
  if (!devPageInTexture(context, *texture)) return "Unable to page in texture";
  return nullptr;
}

// The chip cannot run the program in the context's state as it stands. The closed gate is the fallback reason as well,
// for as long as it stays closed: until a preparation of the program binds its textures again and the chip can run it,
// or until another fragment stage is selected.
void closeHardwarePath(DevContext& context) { devSetFragmentStageOnChip(context, false); }

// ---- Life.

struct LinkFaultRow {
  LinkFault fault;
  GlslResult result;
  const char* line;
};

// The result that the layer gets for each fault, and the line of its info log.
constexpr LinkFaultRow LINK_FAULTS[] = {
    {LinkFault::OUT_OF_MEMORY, GLSL_MISSING, "Out of memory while linking the fragment shader"},
    {LinkFault::CONSTRUCT_NOT_TAKEN, GLSL_REFUSED, "The fragment shader uses what the code generator does not take"},
    {LinkFault::OPERAND_MISSING, GLSL_MISSING,
     "Out of memory, or an operand was missing, while generating the fragment shader"},
    {LinkFault::PROGRAM_FULL, GLSL_NO_SPACE,
     "The fragment shader needs more registers, samplers or outputs than a program has"},
    {LinkFault::TOO_MANY_UNIFORMS, GLSL_TOO_MANY_UNIFORMS,
     "The fragment shader has more uniforms than a program can hold"},
    {LinkFault::SHADER_NOT_MADE, GLSL_REFUSED, "The chip cannot run the fragment shader"},
    {LinkFault::SCRATCH_SPACE, GLSL_NO_SPACE,
     "The fragment shader's arrays need more scratch memory than the chip gives a thread"},
    {LinkFault::PIXEL_INPUTS, GLSL_NO_SPACE, "The fragment shader reads more varyings than the chip hands a pixel"},
    {LinkFault::KERNEL_NOT_BUILT, GLSL_REFUSED, "The chip's pixel kernels cannot hold the fragment shader"},
};
static_assert(std::ranges::all_of(LINK_FAULTS, [](const LinkFaultRow& row) {
  return &row - LINK_FAULTS == static_cast<std::ptrdiff_t>(row.fault);
}));

constexpr LinkFault CODE_GENERATION_FAULTS[] = {LinkFault::CONSTRUCT_NOT_TAKEN, LinkFault::OPERAND_MISSING,
                                                LinkFault::PROGRAM_FULL, LinkFault::TOO_MANY_UNIFORMS};

}  // namespace

LinkFailure LinkFailure::of(LinkFault fault) {
  const LinkFaultRow& row = LINK_FAULTS[static_cast<u32>(fault)];
  return {row.result, row.line};
}

// A result that the code generator has no row for is a construct that it does not take; the layer gets it as it is.
LinkFailure LinkFailure::ofCodeGeneration(GlslResult result) {
  const auto* fault =
      std::ranges::find(CODE_GENERATION_FAULTS, result, [](LinkFault candidate) { return of(candidate).result; });
  return {result, of(fault == std::end(CODE_GENERATION_FAULTS) ? LinkFault::CONSTRUCT_NOT_TAKEN : *fault).message};
}

ProgramObject* GlslProgram::create(DevContext& context, FragmentTokenProgram& program, bool followsRowOrder,
                                   std::span<const UniformLocationRecord> uniforms, LinkFailure& failure) {
  failure = LinkFailure::of(LinkFault::OUT_OF_MEMORY);
  std::unique_ptr<GlslProgram> object(new (std::nothrow) GlslProgram(context));
  if (!object) return nullptr;
  u32 bufferRowCount = 0;
  for (const UniformLocationRecord& uniform : uniforms) bufferRowCount += uniform.inBuffer ? uniform.totalRows : 0;

  if (object->layerRecord && object->allocateBufferRows(bufferRowCount) &&
      std::ranges::all_of(uniforms, [&](const auto& uniform) { return object->addUniform(uniform); })) {
    object->asWritten_.tokens = &program;
    const bool mirrored = !followsRowOrder || devMirrorRowDerivatives(program, object->mirrored_.tokens).ok();
    if (mirrored) failure = object->checkShader(context);
    if (failure.result == GLSL_OK) return object.release();
  }
  object->releaseForContext(&context);
  return nullptr;
}

// The context's shader, and its kernel built for the least that a draw asks of it, which the context keeps for the
// draws that ask no more. The copy for the other order of rows differs only in the sign of some derivatives, and so
// asks the chip for the same. A check that runs out of memory says nothing of the program.
LinkFailure GlslProgram::checkShader(DevContext& context) {
  Handle shader = NO_HANDLE;
  if (const Status made = shaderFor(context, shader); made.failed()) {
    return LinkFailure::of(made.has(STATUS_OUT_OF_MEMORY) ? LinkFault::OUT_OF_MEMORY : LinkFault::SHADER_NOT_MADE);
  }
  ProgramExcess excess = ProgramExcess::NONE;
  const Status built = context.renderContext().buildLeastPixelKernel(shader, excess);
  if (built.ok()) return {};
  if (!built.has(STATUS_INVALID)) return LinkFailure::of(LinkFault::OUT_OF_MEMORY);
  return LinkFailure::of(excess == ProgramExcess::SCRATCH_SPACE  ? LinkFault::SCRATCH_SPACE
                         : excess == ProgramExcess::PIXEL_INPUTS ? LinkFault::PIXEL_INPUTS
                                                                 : LinkFault::KERNEL_NOT_BUILT);
}

bool GlslProgram::allocateBufferRows(u32 count) {
  if (count == 0) return true;
  bufferRows_ = tryMakeArray<Row>(count);
  return bufferRows_ && constants_.buffer().resize(count);
}

// A uniform without any location has its storage, but cannot be set.
bool GlslProgram::addUniform(const UniformLocationRecord& uniform) {
  if (!uniform.inBuffer) registerUniformCount_ += uniform.totalRows;
  const std::optional<TextureTarget> target = samplerTarget(uniform.type.baseType);
  for (u32 row = 0; target && row < uniform.totalRows; ++row) samplers_[samplerCount_++].target = *target;
  if (uniform.locations.empty()) return true;
  if (uniform.type.components > CHANNEL_COUNT || uniform.type.columns > CHANNEL_COUNT) return false;

  for (u32 row = 0, index = 0; row < uniform.totalRows; row += uniform.rowsPerLocation(), ++index) {
    LocationEntry entry{uniform.type, uniform.inBuffer, uniform.firstRow + row};
    if (target) entry.firstSampler = uniform.firstSampler + row;
    if (index == uniform.locations.size() || !locations_.insert(uniform.locations[index], entry)) return false;
  }
  return true;
}

void GlslProgram::releaseForContext(DevContext* context) {
  if (!context) return;
  asWritten_.release(*context);
  mirrored_.release(*context);
  texturesBound_.removeAll();
  constants_.buffer().release(*context);
  releaseLayerRecord(*context);
}

// ---- Uniforms.

GlslProgram::Row& GlslProgram::rowAt(const LocationEntry& entry, u32 row) {
  return (entry.inBuffer ? bufferRows_.get() : registerRows_.data())[entry.firstRow + row];
}

// Every context that shares the program lacks the row now. A buffer that has changed is made anew at its next bind,
// which leaves every other context without it.
void GlslProgram::markChanged(const LocationEntry& entry, u32 row) {
  if (entry.inBuffer) {
    constants_.buffer().set(entry.firstRow + row, rowAt(entry, row).data());
  } else {
    constants_.changeRow(entry.firstRow + row);
  }
}

bool GlslProgram::setSamplerUnit(DevContext* context, u32 samplerNumber, u32 unit) {
  if (unit >= TEXTURE_IMAGE_UNITS) return false;
  GlslProgramRecord* current = context ? context->gl.glslProgram->current : nullptr;
  if (std::exchange(samplers_[samplerNumber].unit, unit) != unit && current) current->samplerUnitsChanged = true;
  stateWords[0] |= TEXTURE_BINDINGS_STALE;
  return true;
}

// Stops at the end of the location's array, which for matrices is no error, or when `visit` answers false.
template <typename Visit>
GlslResult GlslProgram::forEachWord(const Access& access, Visit visit) {
  const LocationEntry* entry = locations_.find(access.location);
  if (!entry || access.arrayIndex >= entry->type.arrayLength) return GLSL_OK;
  const TypeDesc& type = entry->type;
  const WordLayout layout(type, access.padded, access.transposed);
  const u32 present = std::min(access.count, type.arrayLength - access.arrayIndex);
  const u32 components = entry->firstSampler ? 1 : type.components;
  for (u32 row = 0; row < present * type.columns; ++row) {
    for (u32 component = 0; component < components; ++component) {
      const u32 word = layout.at(row / type.columns, row % type.columns, component);
      if (!visit(*entry, access.arrayIndex * type.columns + row, component, word)) return GLSL_REFUSED;
    }
  }
  return present == access.count || type.columns > 1 ? GLSL_OK : GLSL_REFUSED;
}

GlslResult GlslProgram::setUniform(DevContext* context, u32 location, u32 padded, u32 arrayIndex, u8 transpose,
                                   u32 count, const u32* values) {
  const auto store = [&](const LocationEntry& entry, u32 row, u32 component, u32 word) {
    const u32 value = values[word];
    if (entry.firstSampler) return setSamplerUnit(context, *entry.firstSampler + row, value);
    rowAt(entry, row)[component] = entry.type.baseType == GlslTypeCode::BOOL ? (value != 0 ? ~0u : 0) : value;
    if (component + 1 == entry.type.components) markChanged(entry, row);
    return true;
  };
  return forEachWord({location, arrayIndex, count, padded != 0, transpose != 0}, store);
}

GlslResult GlslProgram::getUniform(u32 location, u32 padded, u32 arrayIndex, u8 transpose, u32 count, u32* out) {
  const auto load = [&](const LocationEntry& entry, u32 row, u32 component, u32 word) {
    const u32 value = entry.firstSampler ? samplers_[*entry.firstSampler + row].unit : rowAt(entry, row)[component];
    out[word] = entry.type.baseType == GlslTypeCode::BOOL ? value == ~0u : value;
    return true;
  };
  return forEachWord({location, arrayIndex, count, padded != 0, transpose != 0}, load);
}

// What the other program lacks keeps its value.
void GlslProgram::copyUniformsFrom(DevContext* context, ProgramObject& other) {
  locations_.forEach([&](u32 location, const LocationEntry& entry) {
    const LocationEntry* theirs = static_cast<GlslProgram&>(other).locations_.find(location);
    for (u32 index = 0; theirs && index < std::min(entry.type.arrayLength, theirs->type.arrayLength); ++index) {
      u32 words[CHANNEL_COUNT * CHANNEL_COUNT] = {};
      other.getUniform(location, true, index, false, 1, words);
      setUniform(context, location, true, index, false, 1, words);
    }
  });
}

// ---- Drawing.

bool GlslProgram::prepareForDraw(DevContext& context) {
  if (context.gl.procs.fallbackRequired(context, FOR_PIXELS)) {
    context.gl.procs.raiseInvalidOperation(context);
    return false;
  }
  // The mark stands for every context that shares the program.
  if (stateWords[0] & TEXTURE_BINDINGS_STALE) texturesBound_.removeAll();
  if (!texturesBound_.find(context)) {
    const GlError fault = bindTextures(context);
    if (fault != GL_NO_ERROR || !texturesBound_.set(context, 1)) {
      closeHardwarePath(context);
      if (fault == GL_INVALID_OPERATION) {
        context.gl.procs.raiseInvalidOperation(context);
      } else {
        devRecordGlError(context, GL_OUT_OF_MEMORY);
      }
      return false;
    }
    stateWords[0] &= ~TEXTURE_BINDINGS_STALE;
    // A preparation that failed has closed the gate, and has left this one to start again here. Should the shader fail
    // after all, it closes the gate again.
    devSetFragmentStageOnChip(context, true);
  }
  // An ARB program may have sent its parameters since, even one that only stands beneath this one, or another context
  // may have set newer values of this one.
  const bool sends = registerUniformsAllDirty || !constants_.isHeldBy(context);
  if (sends && !uploadUniforms(context)) return false;
  // The draws after the first find the context's shader kept, and need not know why one could not be made.
  Handle shader = translationFor(context).shaders.find(context);
  if (shader == NO_HANDLE) shader = makeShader(context);
  if (shader != NO_HANDLE && context.renderContext().bindPixelShader(shader)) return true;
  closeHardwarePath(context);
  texturesBound_.remove(context);
  return false;
}

// The draw's target decides between the two where the program follows the row order.
GlslProgram::Translation& GlslProgram::translationFor(const DevContext& context) {
  return mirrored_.isMade() && rowOrderOf(context.framebuffer()) == mirrored_.state ? mirrored_ : asWritten_;
}

Status GlslProgram::shaderFor(DevContext& context, Handle& out) {
  return translationFor(context).shaderFor(context, out);
}

Handle GlslProgram::makeShader(DevContext& context) {
  Handle made = NO_HANDLE;
  (void)shaderFor(context, made);
  return made;
}

// An incomplete texture gives way to the one that the layer has made the unit's current. A texture that cannot be
// sampled as it stands is an invalid operation; any other failure is for lack of memory.
GlError GlslProgram::bindTextures(DevContext& context) {
  std::array<const TextureObject*, TokenProgram::SAMPLER_CAPACITY> bound;
  for (u32 number = 0; number < samplerCount_; ++number) {
    const auto [target, unit] = samplers_[number];
    TextureObject* texture = sampledTexture(context.gl.textureUnits[unit], target);
    if (!texture) return GL_INVALID_OPERATION;
    if (const GlError fault = devBindSampledTexture(context, *texture, number); fault != GL_NO_ERROR) return fault;
    if (target == TextureTarget::RECTANGLE) storeRectangleSize(number, *texture);
    bound[number] = texture;
  }
  // Finding memory for one texture may have evicted an earlier one.
  return std::ranges::all_of(std::span(bound).first(samplerCount_), &TextureObject::storage) ? GL_NO_ERROR
                                                                                             : GL_OUT_OF_MEMORY;
}

void GlslProgram::storeRectangleSize(u32 samplerNumber, const TextureObject& texture) {
  const auto reciprocal = [](u32 size) { return std::bit_cast<u32>(1.0f / static_cast<float>(size)); };
  const TextureLevel& base = *texture.findBaseLevel();
  const Row size{reciprocal(base.width), reciprocal(base.height)};
  setUniform(nullptr, RECT_SIZE_LOCATION_BASE + samplerNumber, false, 0, false, 1, size.data());
}

// The layer asks for every row with registerUniformsAllDirty.
bool GlslProgram::uploadUniforms(DevContext& context) {
  const u32 lacking = registerUniformsAllDirty ? ~0u : constants_.rowsLackedBy(context);
  // Uniforms may fill all 32 rows, a mask that lowBits cannot make.
  const u32 rows = registerUniformCount_ < PUSHED_CONSTANT_COUNT ? lowBits(registerUniformCount_) : ~0u;
  for (const u32 row : SetBits(lacking & rows)) {
    context.renderContext().setPixelShaderConstant(row, std::bit_cast<Float4>(registerRows_[row]));
  }
  if (constants_.buffer().count() != 0 && constants_.buffer().bind(context).failed()) {
    constants_.failedToSend(context);
    return false;
  }
  registerUniformsAllDirty = false;
  constants_.sentTo(context);
  return true;
}

bool GlslProgram::validate(DevContext& context, InfoLog& log) {
  for (const auto& [target, unit] : samplers()) {
    const char* fault = findTextureFault(context, context.gl.textureUnits[unit].byTarget[valueOf(target)]);
    if (!fault) continue;
    LayerString message = LayerString::of(fault);
    if (message.characters) log.append(message);
    message.release();
    return false;
  }
  return true;
}

}  // namespace dev
