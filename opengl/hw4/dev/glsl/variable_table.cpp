#include "opengl/hw4/dev/glsl/variable_table.h"

#include "norl3d/tokens/token_builder.h"
#include "opengl/hw4/dev/programs/fragment_translator.h"

namespace dev {

using namespace norl3d;
using enum DeclarationKind;

namespace {

constexpr u32 MAX_BUFFER_UNIFORM_ROWS = 4096;
constexpr u32 MAX_COLOR_OUTPUT_REGISTERS = FragmentTokenProgram::COLOR_TARGET_COUNT - 1;
constexpr u32 DEPTH_OUTPUT = FragmentTokenProgram::COLOR_TARGET_COUNT;

// By interpolation index.
constexpr DeclarationKind VARYING_DECLARATION_KINDS[] = {
    GENERIC,       GENERIC,       POSITION,      TEXCOORD,        FOG_COORDINATE,       COLOR,         GENERIC,
    CLIP_DISTANCE, CLIP_DISTANCE, CLIP_DISTANCE, CLIP_DISTANCE,   CLIP_DISTANCE,        CLIP_DISTANCE, CLIP_DISTANCE,
    POINT_SIZE,    COLOR,         BACK_COLOR,    SECONDARY_COLOR, BACK_SECONDARY_COLOR, FRONT_FACING,  TEXCOORD,
    GENERIC,
};

// A fragment shader reads neither the point size nor the back colours. Nor may it read the face: the chip is told
// OpenGL's front face only for culling, and otherwise keeps one winding as its front and has the stencil faces
// swapped to match, so the face that a pixel kernel would find is not always OpenGL's.
constexpr bool isInputKind(DeclarationKind kind) {
  return kind != POINT_SIZE && kind != BACK_COLOR && kind != BACK_SECONDARY_COLOR && kind != FRONT_FACING;
}

// OpenGL's shade model applies to the two colours alone; every other varying is interpolated whatever it says.
constexpr InterpolationMode interpolationOf(DeclarationKind kind) {
  return kind == COLOR || kind == SECONDARY_COLOR ? InterpolationMode::SHADE_MODE : InterpolationMode::PERSPECTIVE;
}

constexpr bool fits(u32 used, u32 wanted, u32 limit) { return u64{used} + wanted <= limit; }

// The layer does not let a varying run past the end of its register.
constexpr ChannelMask varyingChannels(u32 component, u32 components) {
  if (component == CHANNEL_W) return MASK_W;
  return fits(component, components, CHANNEL_COUNT) ? static_cast<ChannelMask>(firstChannels(components) << component)
                                                    : 0;
}

}  // namespace

GlslResult ShaderVariableTable::declareInterface(u32 colorCopies) {
  if (const GlslResult fault = declareUniforms()) return fault;
  for (u32 id = FIRST_VARYING_ID; const VaryingSymbol& varying : symbols_.varyings.items()) {
    if (const GlslResult fault = declareVarying(id++, varying)) return fault;
  }
  for (u32 id = FIRST_OUTPUT_ID; const OutputSymbol& output : symbols_.outputs.items()) {
    if (const GlslResult fault = declareOutput(id++, output, colorCopies)) return fault;
  }
  return GLSL_OK;
}

// ---- Temporaries.

GlslResult ShaderVariableTable::getVariable(u32 id, const VariableRecord*& record) {
  if (!records_.contains(id)) {
    const VariableDesc* desc = lookupSymbol(symbols_, id);
    if (!desc || desc->kind != SymbolIdKind::TEMPORARY) return GLSL_REFUSED;
    if (const GlslResult fault = declareLocal(id, desc->type, countRegisters(symbols_, *desc))) return fault;
  }
  record = &records_.at(id);
  return GLSL_OK;
}

GlslResult ShaderVariableTable::declareLocal(u32 id, const TypeDesc& type, RegisterExtent extent) {
  TokenOperand first;
  const GlslResult result =
      extent.indexed ? declareIndexableTemporary(extent.count, first) : declareTemporary(extent.count, first);
  if (result == GLSL_OK) records_[id] = {type, first, extent.count};
  return result;
}

GlslResult ShaderVariableTable::declareTemporary(u32 count, TokenOperand& first) {
  if (!fits(temporaryRegisters_, count, TokenProgram::TEMP_CAPACITY)) return GLSL_NO_SPACE;
  first = tok::temp(nextTemporaryRegister_);
  temporaryRegisters_ += count;
  for (; count != 0; --count) program_.markTempUsed(nextTemporaryRegister_++);
  return GLSL_OK;
}

GlslResult ShaderVariableTable::declareIndexableTemporary(u32 count, TokenOperand& first) {
  if (!fits(temporaryRegisters_, count, TokenProgram::TEMP_CAPACITY - 1)) return GLSL_NO_SPACE;
  if (indexableArrayCount_ == TokenProgram::TEMP_ARRAY_CAPACITY) return GLSL_NO_SPACE;
  first = tok::tempArray(indexableArrayCount_);
  temporaryRegisters_ += count;
  program_.declareTempArray(indexableArrayCount_++, count);
  return GLSL_OK;
}

// ---- Uniforms.

// Samplers come first, because they must have register rows, and because they may append uniforms.
GlslResult ShaderVariableTable::declareUniforms() {
  for (const bool wantsSamplers : {true, false}) {
    for (u32 index = 0; index < symbols_.uniforms.items().size(); ++index) {
      if (samplerTarget(symbols_.uniforms.first[index].desc.type.baseType).has_value() != wantsSamplers) continue;
      if (const GlslResult fault = declareUniform(index)) return fault;
    }
  }
  return GLSL_OK;
}

// Only the constant buffer can be indexed at run time.
GlslResult ShaderVariableTable::declareUniform(u32 index) {
  const UniformSymbol symbol = symbols_.uniforms.first[index];
  const TypeDesc& type = symbol.desc.type;
  const std::optional<TextureTarget> target = samplerTarget(type.baseType);
  const auto [rows, indexed] = countRegisters(symbols_, symbol.desc);
  const bool inBuffer = indexed || !fits(registerUniformRows_, rows, PUSHED_CONSTANT_COUNT);
  if (inBuffer && (target || !fits(bufferUniformRows_, rows, MAX_BUFFER_UNIFORM_ROWS))) return GLSL_NO_SPACE;
  if (rows == 0) return GLSL_OK;

  u32& usedRows = inBuffer ? bufferUniformRows_ : registerUniformRows_;
  const std::span locations = symbol.locations.items();
  uniforms_.push_back({type, inBuffer, usedRows, rows, nextSamplerNumber_, {locations.begin(), locations.end()}});
  const TokenOperand first = target     ? tok::sampler(nextSamplerNumber_)
                             : inBuffer ? tok::constantBuffer(0, usedRows)
                                        : tok::constant(usedRows);
  records_[FIRST_UNIFORM_ID + index] = {type, first, rows};
  if (inBuffer) program_.markConstantBufferUsed(0);
  for (u32 row = 0; !inBuffer && row < rows; ++row) program_.markPushedConstantUsed(usedRows + row);
  usedRows += rows;
  return target ? declareSamplers(rows, *target) : GLSL_OK;
}

GlslResult ShaderVariableTable::declareSamplers(u32 count, TextureTarget target) {
  if (!fits(nextSamplerNumber_, count, TokenProgram::SAMPLER_CAPACITY)) return GLSL_NO_SPACE;
  for (; count != 0; --count) {
    const u32 number = nextSamplerNumber_++;
    devDeclareTextureResource(program_, number, target);
    program_.markSamplerUsed(number);
    if (target != TextureTarget::RECTANGLE) continue;
    if (const GlslResult fault = devAddTexRectSizeUniforms(symbols_, number, rectSizeIds_[number])) return fault;
  }
  return GLSL_OK;
}

// ---- Varyings.

// Packed elements have no common stride, so a varying that is indexed at run time is first unpacked into an array.
GlslResult ShaderVariableTable::declareVarying(u32 id, const VaryingSymbol& varying) {
  const TypeDesc& type = varying.desc.type;
  const std::span locations = varying.locations.items();
  const auto count = static_cast<u32>(locations.size());
  if (count == 0) return GLSL_REFUSED;
  for (const u32 location : locations) {
    if (const GlslResult fault = addInputComponents(location, type.components, varying.interpolationIndex))
      return fault;
  }
  if (!varying.desc.isIndexedAtRunTime()) {
    records_[id] = {type, tok::input(locations[0] / CHANNEL_COUNT), count, locations[0] % CHANNEL_COUNT};
    return GLSL_OK;
  }

  if (const GlslResult fault = declareLocal(id, type, {count, true})) return fault;
  const TokenOperand array = records_.at(id).first.masked(firstChannels(type.components));
  for (u32 element = 0; const u32 location : locations) {
    entryMoves_.push_back({array.at(element++), tok::input(location / CHANNEL_COUNT).swizzled(rotation(location))});
  }
  return GLSL_OK;
}

// Varyings that share a register must be of one kind.
GlslResult ShaderVariableTable::addInputComponents(u32 location, u32 components, u32 interpolationIndex) {
  const u32 input = location / CHANNEL_COUNT;
  if (input >= inputKinds_.size() || interpolationIndex >= std::size(VARYING_DECLARATION_KINDS)) return GLSL_MISSING;
  const DeclarationKind kind = VARYING_DECLARATION_KINDS[interpolationIndex];
  if (inputKinds_[input].value_or(kind) != kind) return GLSL_REFUSED;
  if (!isInputKind(kind)) return GLSL_MISSING;
  inputKinds_[input] = kind;
  program_.declareInput(input, kind, 0, varyingChannels(location % CHANNEL_COUNT, components), interpolationOf(kind));
  return GLSL_OK;
}

// ---- Outputs.

// GLSL lets a shader read back what it has written to an output, and the chip's outputs can only be written. So each
// output is a temporary until the shader ends, where the exit moves copy it into its registers.
GlslResult ShaderVariableTable::declareOutput(u32 id, const OutputSymbol& output, u32 colorCopies) {
  if (output.outputKind == OutputKind::FRAG_COLOR)
    return declareColorOutput(id, output.desc, std::max(colorCopies, 1u));
  if (output.outputKind == OutputKind::FRAG_DATA) return declareColorOutput(id, output.desc, 1);
  if (depthOutputRegisters_++ != 0) return GLSL_NO_SPACE;
  if (const GlslResult fault = declareLocal(id, output.desc.type, {1, false})) return fault;
  program_.declareOutput(DEPTH_OUTPUT, DEPTH, 0, MASK_Z);
  exitMoves_.push_back({tok::output(DEPTH_OUTPUT).masked(MASK_Z), records_.at(id).first.x()});
  return GLSL_OK;
}

// gl_FragColor goes to every render target, gl_FragData's elements each to their own.
GlslResult ShaderVariableTable::declareColorOutput(u32 id, const VariableDesc& desc, u32 copies) {
  const auto [count, indexed] = countRegisters(symbols_, desc);
  if (indexed) copies = 1;
  if (count == 0) return GLSL_OK;
  if (colorOutputRegisters_ + u64{count} * copies > MAX_COLOR_OUTPUT_REGISTERS) return GLSL_NO_SPACE;
  if (const GlslResult fault = declareLocal(id, desc.type, {count, indexed})) return fault;
  const TokenOperand value = records_.at(id).first;
  for (u32 target = colorOutputRegisters_; target < colorOutputRegisters_ + count * copies; ++target) {
    program_.declareOutput(target, COLOR, target, MASK_XYZW);
    exitMoves_.push_back({tok::output(target), advanced(value, (target - colorOutputRegisters_) % count)});
  }
  colorOutputRegisters_ += count * copies;
  return GLSL_OK;
}

}  // namespace dev
