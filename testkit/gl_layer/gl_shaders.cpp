/*
 * Builds GLSL fragment programs from operands and constructs, and keeps them for the contexts of a
 * share group. A GlslShader declares symbols, passes each step to a code generation session and
 * also records it; finish() links the session and hands the program to GlShaders, whose shared
 * group owns it from then on. use() makes a program current, and prepareForDraw() readies it
 * before a draw. When the context's draw buffer count differs from the one a program was linked
 * for, the draw runs a copy that relink() makes by replaying the recorded steps, so a shader must
 * outlive its program's first draw with each new count.
 */
#include "testkit/gl_layer/gl_shaders.h"

#include <ranges>

namespace testkit {

using namespace dev;

namespace {

constexpr std::string_view CHANNELS = "xyzw";

// Returns the new item's position, which most declarations add to their kind's first ID. Removing
// or reordering items would therefore break the IDs already handed out.
template <typename Item>
u32 append(LayerVector<Item>& table, const Item& item) {
  const OutsideLibrary outside;
  if (!table.append(item)) throw std::bad_alloc();
  return static_cast<u32>(table.items().size() - 1);
}

}  // namespace

// ---- Operands.

GlslOperand::GlslOperand(GlslTypeCode type, const std::array<u32, 4>& words, u32 size) {
  record.literalType = type;
  record.componentCount = size;
  for (u32 c = 0; c < 4; ++c) {
    record.literal[c] = words[c];
    record.swizzle[c] = c;
    // A size of 3 gives the mask true, true, true, false, while the swizzle stays 0, 1, 2, 3.
    record.writeMask[c] = c < size;
  }
}

GlslOperand::GlslOperand(u32 symbolId, const TypeDesc& type) : GlslOperand(GlslTypeCode::NONE, {}, type.components) {
  record.symbolId = symbolId;
  isMatrix_ = type.columns > 1;
  // A scalar selects its one component in all four places: 0, 0, 0, 0 instead of 0, 1, 2, 3.
  if (type.components == 1) *this = swizzle("x");
}

// Short strings repeat their last letter: "xy" gives the selectors 0, 1, 1, 1 and a component
// count of 2. At least one letter is required, each out of xyzw. The letters replace an earlier
// swizzle and are not applied on top of it.
GlslOperand GlslOperand::swizzle(std::string_view letters) const {
  const OutsideLibrary outside;
  GlslOperand result = *this;
  result.record.componentCount = static_cast<u32>(letters.size());
  for (std::size_t c = 0; c < 4; ++c) {
    result.record.swizzle[c] = static_cast<u32>(CHANNELS.find(letters[std::min(c, letters.size() - 1)]));
  }
  return result;
}

// Only membership counts, so "xz" and "zx" give the same mask. Swizzle and component count stay as
// they were.
GlslOperand GlslOperand::mask(std::string_view letters) const {
  const OutsideLibrary outside;
  GlslOperand result = *this;
  for (u32 c = 0; c < 4; ++c) result.record.writeMask[c] = letters.find(CHANNELS[c]) != letters.npos;
  return result;
}

// The first index of a matrix goes into componentIndex and leaves the component count alone; a
// second one goes into columnIndex and narrows the result to one component. On anything else a
// single index already gives one component.
GlslOperand GlslOperand::operator[](const GlslOperand& index) const {
  const bool ofColumn = isMatrix_ && record.componentIndex;
  GlslOperand result = linked(ofColumn ? &CodeGenOperand::columnIndex : &CodeGenOperand::componentIndex, index);
  if (ofColumn || !isMatrix_) result.record.componentCount = 1;
  return result;
}

GlslOperand GlslOperand::linked(const CodeGenOperand* CodeGenOperand::*link, const GlslOperand& to) const {
  const OutsideLibrary outside;
  GlslOperand result = *this;
  // The record holds a bare pointer to the index operand, and the shared pointer in links_ keeps
  // its target alive and in place when operands are copied. A record copied by itself is valid
  // only while an operand with those links lives.
  result.record.*link = &result.links_.emplace_back(std::make_shared<GlslOperand>(to))->record;
  return result;
}

// ---- Programs.

GlShaders::GlShaders(GlLayer& layer) : layer_(layer), group_(layer.shareGroupRecords<Group>()) {
  // Remembers the part that creates the object, because the deleting callback gets no context to
  // find the group by. The object lives in a list, so its address holds while others come and go.
  layer.gl().createNamedObject = [](GlNamedObject&, DevContext& context, u64, u64) {
    const OutsideLibrary outside;
    creating_ = &GlLayer::of(context).part<GlShaders>();
    return &creating_->group_->namedObjects.emplace_back();
  };
  layer.gl().deleteNamedObject = [](NamedObjectRecord* gone) {
    creating_->group_->namedObjects.remove_if([&](const NamedObjectRecord& named) { return &named == gone; });
  };
  // What the fixed-function vertex stage hands a shader, in the inputs where GlslShader reads it. The secondary
  // colour comes only to a program that reads it (use).
  AttributeEntry* entries = record.attributes.entries;
  entries[0] = {VaryingKind::POSITION, 0, 4};
  entries[GlslShader::COLOR_INPUT] = {VaryingKind::COLOR, 0, 4};
  entries[GlslShader::TEX_COORD_INPUT] = {VaryingKind::TEX_COORD0, 0, 4};
  record.attributes.lastEntry = GlslShader::TEX_COORD_INPUT;
}

void GlShaders::releaseObjects() {
  creating_ = this;
  GlContext& gl = layer_.gl();
  gl.glslProgram->current = nullptr;
  // Looks for a second context in the share group; without one this is the last, and the programs
  // go with it.
  const bool isLast = !gl.nextInShareGroup(layer_.context(), gl.nextInShareGroup(layer_.context(), nullptr));
  if (!isLast) return;
  // The loop releases a program whose deletion is pending too, so the pointer is dropped first.
  // Each release erases its entry, which moves the next one to the front.
  deletedInUse_ = nullptr;
  while (!group_->programs.empty()) release(group_->programs.front().object);
}

// Null is ignored, so finish() can pass on a failed link as it is. What later calls need from the
// symbols is copied here, since the shader may be gone by then.
void GlShaders::adopt(ProgramObject* program, const ShaderSymbolTable& symbols, GlslShader* source) {
  if (!program) return;
  const OutsideLibrary outside;
  Program& adopted = group_->programs.emplace_back(Program{.object = program, .source = source});
  for (const VaryingSymbol& varying : symbols.varyings.items()) {
    // Locations count single components, four to an input: location 9 belongs to input 2.
    for (const u32 location : varying.locations.items())
      adopted.readsSecondaryColor |= location / 4 == GlslShader::SECONDARY_COLOR_INPUT;
  }
  for (const UniformSymbol& uniform : symbols.uniforms.items()) {
    const TypeDesc& type = uniform.desc.type;
    const std::optional<TextureTarget> target = samplerTarget(type.baseType);
    // Samplers without a location are left out, as there is nothing to read their unit from.
    if (target && !uniform.locations.items().empty())
      adopted.samplers.push_back({uniform.locations.items().front(), *target, type.arrayLength});
  }
}

// Null puts the context back to no GLSL program.
void GlShaders::use(ProgramObject* program) {
  record.fragmentStage = program;
  const auto adopted = std::ranges::find(group_->programs, program, &Program::object);
  const bool readsSecondaryColor = adopted != group_->programs.end() && adopted->readsSecondaryColor;
  // The entry is written on each call, so that a program that does not read the colour is not left
  // with the previous one's input.
  record.attributes.entries[GlslShader::SECONDARY_COLOR_INPUT] =
      readsSecondaryColor ? AttributeEntry{VaryingKind::SECONDARY_COLOR, 0, 4} : AttributeEntry{};
  layer_.gl().glslProgram->current = program ? &record : nullptr;
  layer_.gl().glslProgram->fixedLayoutInstalled = true;  // whatever is installed, it is not this program's
  layer_.markProgramUnitsStale();
  layer_.validate();
  // A program destroyed while in use is released here, once another or none has taken its place.
  // Using the same one again leaves its deletion pending.
  if (deletedInUse_ && deletedInUse_ != program) release(std::exchange(deletedInUse_, nullptr));
}

void GlShaders::destroy(ProgramObject* program) {
  if (program && program == record.fragmentStage) {
    deletedInUse_ = program;
  } else {
    release(program);
  }
}

// The program and the copies linked from it, in this context and then everywhere.
void GlShaders::release(ProgramObject* program) {
  // A program that was not adopted, null included, is left alone.
  const auto adopted = std::ranges::find(group_->programs, program, &Program::object);
  if (adopted == group_->programs.end()) return;
  // Destroying the objects can call back into deleteNamedObject, which finds the group through
  // this.
  creating_ = this;
  for (ProgramObject* object : adopted->relinked | std::views::values) {
    object->releaseForContext(&layer_.context());
    object->destroy(DESTROY_AND_FREE);
  }
  program->releaseForContext(&layer_.context());
  program->destroy(DESTROY_AND_FREE);
  // Comes last, because the loop above walks the copies held in this entry.
  group_->programs.erase(adopted);
}

// Null means that no GLSL program is in use; a table without used units means that the program
// samples nothing or was not adopted. The table is rebuilt on each call from the current uniform
// values, and the next call overwrites it.
const std::array<ProgramTextureUnit, TEXTURE_IMAGE_UNITS>* GlShaders::textureUnits() {
  if (!record.fragmentStage) return nullptr;
  textureUnits_ = {};
  const auto adopted = std::ranges::find(group_->programs, record.fragmentStage, &Program::object);
  if (adopted == group_->programs.end()) return &textureUnits_;
  for (const auto& [location, target, count] : adopted->samplers) {
    std::array<u32, TEXTURE_IMAGE_UNITS> units{};
    // The cap keeps the read within the local array. A sampler array of 3 with the values 0, 2, 2
    // marks units 0 and 2.
    const u32 elements = std::min<u32>(count, TEXTURE_IMAGE_UNITS);
    adopted->object->getUniform(location, false, 0, false, elements, units.data());
    for (const u32 unit : std::span(units).first(elements)) {
      if (unit < TEXTURE_IMAGE_UNITS) textureUnits_[unit] = {.target = target, .used = true};
    }
  }
  return &textureUnits_;
}

void GlShaders::markTexturesStale() {
  // The flag goes on the application's program; forDrawBuffers() carries it over to a linked copy.
  if (record.fragmentStage) record.fragmentStage->stateWords[0] |= GlNamedObject::TEXTURE_BINDINGS_STALE;
}

// The program outlives its shader and keeps the copies it has, but a draw with a new draw buffer
// count then fails, as nothing can link it again.
void GlShaders::forget(const GlslShader* source) {
  for (Program& program : group_->programs) {
    if (program.source == source) program.source = nullptr;
  }
}

// True without a GLSL program. False when no program fits the draw buffer count or the library
// cannot prepare it.
bool GlShaders::prepareForDraw() {
  if (!record.fragmentStage) return true;
  ProgramObject* program = forDrawBuffers(*static_cast<ProgramObject*>(record.fragmentStage));
  return program && program->prepareForDraw(layer_.context());
}

// The program in use stays the one that the application linked: its uniforms are set there, and they go to the
// linked copy before each draw.
ProgramObject* GlShaders::forDrawBuffers(ProgramObject& program) {
  const u32 count = layer_.gl().drawBufferCount;
  if (program.drawBufferCount == count) return &program;
  const auto adopted = std::ranges::find(group_->programs, &program, &Program::object);
  if (adopted == group_->programs.end()) return nullptr;
  // Copies are kept by count: a program linked for 1 buffer is linked again at its first draw to
  // 2, and later draws to 2 find that copy. A failed link is not kept, so the next draw tries
  // again.
  auto copy = adopted->relinked.find(count);
  if (copy == adopted->relinked.end()) {
    ProgramObject* relinked = adopted->source ? adopted->source->relink() : nullptr;
    if (!relinked) return nullptr;
    const OutsideLibrary outside;
    copy = adopted->relinked.emplace(count, relinked).first;
  }
  ProgramObject& linked = *copy->second;
  linked.copyUniformsFrom(&layer_.context(), program);
  // The copy has state words of its own and would otherwise miss that the texture bindings
  // changed.
  linked.stateWords[0] |= program.stateWords[0] & GlNamedObject::TEXTURE_BINDINGS_STALE;
  return &linked;
}

namespace {

struct LinesLog final : InfoLog {
  void append(const LayerString& message) override { lines.emplace_back(message.view()); }
  std::vector<std::string> lines;
};

}  // namespace

std::vector<std::string> GlShaders::validate(ProgramObject& program) {
  LinesLog log;
  if (program.validate(layer_.context(), log) != log.lines.empty())
    log.lines.emplace_back("the result contradicts the log");
  return log.lines;
}

// ---- Shaders.

GlslShader::GlslShader(GlLayer& layer) : layer_(layer) { symbols.nextTemporaryId = FIRST_TEMPORARY_ID; }

GlslShader::~GlslShader() {
  // Comes first, so that no program in the group still points to this shader for relinking.
  layer_.part<GlShaders>().forget(this);
  // The session was made from these symbols, so it goes before their tables do. The nested names
  // and locations follow, while the items that lead to them still exist.
  layer_.gl().shaderCodeGenFactory->destroySession(session_);
  for (UniformSymbol& uniform : symbols.uniforms.items()) {
    uniform.name.release();
    uniform.locations.release();
  }
  for (VaryingSymbol& varying : symbols.varyings.items()) varying.locations.release();
  symbols.uniforms.release();
  symbols.varyings.release();
  symbols.outputs.release();
  symbols.temporaries.release();
}

GlslOperand GlslShader::uniform(const TypeDesc& type) {
  const u32 id = FIRST_UNIFORM_ID + append(symbols.uniforms, {.desc = {.type = type, .kind = SymbolIdKind::UNIFORM}});
  // A uniform has one location, equal to its ID, even when it is an array.
  append(symbols.uniforms.items().back().locations, id);
  return {id, type};
}

GlslOperand GlslShader::varying(const TypeDesc& type, u32 location, u32 interpolationIndex) {
  VaryingSymbol symbol{.desc = {.type = type, .kind = SymbolIdKind::VARYING}, .interpolationIndex = interpolationIndex};
  // Scalars and two-component vectors are packed, everything else starts a new input. A float
  // array of 3 at location 4 takes 4, 5, 6; a matrix of three columns at 8 takes 8, 12, 16.
  const u32 step = type.components <= 2 && type.columns == 1 ? type.components : 4;
  for (u32 n = 0; n < type.arrayLength * type.columns; ++n) append(symbol.locations, location + n * step);
  return {FIRST_VARYING_ID + append(symbols.varyings, symbol), type};
}

GlslOperand GlslShader::output(OutputKind kind, const TypeDesc& type) {
  const OutputSymbol symbol{.desc = {.type = type, .kind = SymbolIdKind::OUTPUT}, .outputKind = kind};
  return {FIRST_OUTPUT_ID + append(symbols.outputs, symbol), type};
}

GlslOperand GlslShader::local(const TypeDesc& type) {
  append(symbols.temporaries, {.type = type, .kind = SymbolIdKind::TEMPORARY});
  // The ID comes from the running counter in the symbols, not from the position in the table as
  // for the other kinds.
  return {symbols.nextTemporaryId++, type};
}

// The session is made on the first call and the result is kept, so a failure comes back from each
// later step without another attempt.
GlslResult GlslShader::bind() {
  if (bound_) return *bound_;
  session_ = layer_.gl().shaderCodeGenFactory->createSession(symbols, 0, 0);
  return *(bound_ = session_ ? session_->bindForContext(layer_.context()) : GLSL_MISSING);
}

GlslResult GlslShader::assign(const GlslOperand& to, Construct construct, const std::vector<GlslOperand>& sources) {
  return emit(construct, &to, sources);
}

GlslResult GlslShader::statement(Construct construct, const std::vector<GlslOperand>& sources) {
  return emit(construct, nullptr, sources);
}

GlslResult GlslShader::emit(Construct construct, const GlslOperand* to, const std::vector<GlslOperand>& sources) {
  if (const GlslResult fault = bind()) return fault;
  {
    const OutsideLibrary outside;  // what the layer keeps to link the program again
    // Recorded before the library answers, so a refused step is kept too and makes a later relink
    // fail as well. The copied operands keep their index operands alive.
    steps_.push_back({construct, to ? std::optional(*to) : std::nullopt, sources});
  }
  return emitInto(*session_, construct, to ? &to->record : nullptr, sources);
}

// The construct's place in the enumeration picks the session's entry and with it the number of
// operands read, so a new construct has to go into the matching range. At most 8 sources fit.
GlslResult GlslShader::emitInto(ShaderCodeGenSession& session, Construct construct, const CodeGenOperand* to,
                                const std::vector<GlslOperand>& sources) {
  using enum Construct;
  CodeGenOperand s[8];
  for (std::size_t n = 0; n < sources.size(); ++n) s[n] = sources[n].record;
  const CodeGenOperandList list{0, s, s + sources.size(), std::end(s)};
  if (construct < ADD) return session.emitUnaryConstruct(construct, to, s[0]);
  if (construct < MULTIPLY_ADD) return session.emitBinaryConstruct(construct, to, s[0], s[1]);
  if (construct < BREAK) return session.emitTernaryConstruct(construct, to, s[0], s[1], s[2]);
  if (construct < ABS || construct == DISCARD) return session.emitSimpleOp(construct);
  if (construct < TEXTURE_1D) return session.emitBuiltinCall(construct, to, list);
  return session.emitTextureLookup(construct, to, list);
}

ProgramObject* GlslShader::finish() {
  // Makes the session for a shader without any steps too.
  bind();
  GlShaders& shaders = layer_.part<GlShaders>();
  program_ = session_ ? session_->finish(layer_.context()) : nullptr;
  linkLog.clear();
  linkResult = GLSL_OK;
  if (!program_ && session_) {
    LinesLog log;
    // Only the session knows why it refused to link, so it is asked while it still exists.
    linkResult = session_->explainFinish(log);
    linkLog = log.lines;
  } else if (!program_) {
    // No session could be made: the link fails for lack of memory, and the layer says so itself.
    const OutsideLibrary outside;
    linkResult = GLSL_MISSING;
    linkLog = {"Out of memory while linking the fragment shader"};
  }
  shaders.adopt(program_, symbols, this);
  return program_;
}

ProgramObject* GlslShader::relink() {
  ShaderCodeGenFactory& factory = *layer_.gl().shaderCodeGenFactory;
  ShaderCodeGenSession* session = factory.createSession(symbols, 0, 0);
  if (!session) return nullptr;
  bool emitted = session->bindForContext(layer_.context()) == GLSL_OK;
  for (const Step& step : steps_) {
    // After the first failure the remaining steps are skipped and nothing is linked.
    emitted =
        emitted && emitInto(*session, step.construct, step.to ? &step.to->record : nullptr, step.sources) == GLSL_OK;
  }
  ProgramObject* program = emitted ? session->finish(layer_.context()) : nullptr;
  // The session goes in either case; the program does not depend on it and passes to the caller.
  factory.destroySession(session);
  return program;
}

}  // namespace testkit
