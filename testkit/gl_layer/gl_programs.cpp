/*
 * Keeps the ARB programs and the fixed-function state of a test's OpenGL context, and hands both
 * to the library. A program is created through the library's factory, defined from assembled text,
 * loaded and then bound. evaluate() turns each binding into a value in the program's record, and
 * update() passes the record on. Programs and the count of those that await their locals are
 * shared by the share group, while environment parameters, matrices and lights belong to one
 * context. The library calls back for programs of its own, whose text is written here from a key
 * of the fixed-function state.
 */
#include "testkit/gl_layer/gl_programs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "norl3d/mlib/allocator.h"

namespace testkit {

using namespace dev;

namespace {

void setInitialEnvironment(TextureEnvironment& environment) {
  using enum CombineSource;
  using enum CombineOperand;
  environment.mode = TexEnvMode::MODULATE;
  std::ranges::copy(std::array{TEXTURE, PREVIOUS, CONSTANT}, environment.rgbSources);
  // Has to follow the line above, as alpha starts with the same three sources as colour.
  std::ranges::copy(environment.rgbSources, environment.alphaSources);
  std::ranges::copy(std::array{COLOR, COLOR, ALPHA}, environment.rgbOperands);
}

// The library gives the records that it fills their blocks itself, so all come from its allocator.
template <typename Item>
void replaceBlock(Item*& block, const std::vector<Item>& items) {
  // The old block goes first, so the items must not lie in it. With no items the pointer becomes
  // null, which keeps a later release from freeing the old block twice.
  norl3d::freeTracked(block);
  block = items.empty() ? nullptr : static_cast<Item*>(norl3d::allocTracked(items.size() * sizeof(Item)));
  std::ranges::copy(items, block);
}

}  // namespace

GlPrograms::GlPrograms(GlLayer& layer)
    : layer_(layer),
      programs_(layer.shareGroupRecords<Programs>()),
      awaitingLocals_(layer.shareGroupRecords<AwaitingLocals>()) {
  GlContext& gl = layer.gl();
  // The placeholders are not in programs_, so current() finds nothing while they are bound, yet it
  // can follow the pointers without a test for null.
  gl.vertexProgram = &noVertexProgram_;
  gl.fragmentProgram = &noFragmentProgram_;
  gl.compositeMatrix = matrix.data();
  gl.lights = lights.data();
  gl.lightCount = MAX_LIGHTS;
  gl.fixedFunctionReady = true;
  std::ranges::for_each(gl.textureEnvironments, setInitialEnvironment);
  installCallbacks();
}

// The lambdas capture nothing. Those that are given a context find their part through it; the two
// that build and load text are given none and rely on selecting_, which must be set before the
// library is entered on a path that leads to them.
void GlPrograms::installCallbacks() {
  static constexpr auto of = [](DevContext& context) -> GlPrograms& { return GlLayer::of(context).part<GlPrograms>(); };
  GlContext& gl = layer_.gl();
  // Names are the process's, whichever thread asks, as the entry has no context to tell a share group by.
  gl.allocateName = [] {
    static std::atomic<u32> lastName = 0;
    // Counts before it answers, so the first name is 1 and 0 is not handed out at the start.
    return ++lastName;
  };
  gl.createProgram = [](DevContext& context, Kind kind, u32, u32) { return of(context).createForLibrary(kind); };
  gl.deleteProgram = [](DevContext& context, Record* program) { of(context).destroy(*program); };
  gl.vertexProgramChanged = [](DevContext& context) {
    of(context).evaluate(*of(context).current(Kind::VERTEX), Locals::EVALUATED);
  };
  gl.buildVertexProgramText = [](const FixedFunctionVertexKey& key, u32 lightCount, u32,
                                 FixedFunctionVertexGenerator& generator) {
    // The answer is inverted: buildText() is true on success, while this entry reports true for a
    // failure.
    return !selecting_->buildText(key, lightCount, generator.programText);
  };
  gl.loadProgramString = [](u32, u32 target, u32 length, const char* text, Record& program) {
    selecting_->define(program, {text, length});
    // True means failure here too. Only a vertex program is loaded; any other target is defined
    // and then reported as failed.
    return target != GL_VERTEX_PROGRAM_ARB || selecting_->load(program) != 0;
  };
}

void GlPrograms::releaseObjects() {
  GlContext& gl = layer_.gl();
  // The pointer is cleared before the program is destroyed, so the context does not keep the
  // address of a freed record.
  if (gl.uncachedVertexProgram) destroy(*std::exchange(gl.uncachedVertexProgram, nullptr));
  // The group has one context left when its first member has no successor. The programs belong to
  // the group, so an earlier context that goes must leave them for the others.
  const bool isLast = !gl.nextInShareGroup(layer_.context(), gl.nextInShareGroup(layer_.context(), nullptr));
  for (auto next = programs_->begin(); isLast && next != programs_->end();) {
    // The iterator steps on before destroy() erases the entry that it stood at. Programs made
    // through createForLibrary() are passed over.
    Program& program = *next++->second;
    if (!program.isFixedFunction) destroy(program.record());
  }
}

// ---- Records.

GlPrograms::Record* GlPrograms::create(Kind kind) {
  GlContext& gl = layer_.gl();
  const bool isVertex = kind == Kind::VERTEX;
  VertexProgramObject* vertex = isVertex && gl.vertexProgramFactory ? gl.vertexProgramFactory->create() : nullptr;
  FragmentProgramObject* fragment =
      !isVertex && gl.fragmentProgramFactory ? gl.fragmentProgramFactory->create() : nullptr;
  // Null when the library has offered no factory for the kind or the factory made nothing. Nothing
  // has been recorded by then, so there is nothing to undo.
  if (!vertex && !fragment) return nullptr;

  Record* record = nullptr;
  {
    // The guard covers the layer's own allocations only, and its block ends before the library's
    // init entry is called.
    const OutsideLibrary outside;
    auto program = std::make_unique<Program>(Program{kind});
    program->vertex.object = vertex;
    program->fragment.object = fragment;
    // The record lies inside the Program on the heap, so its address stays the same when the
    // pointer moves into the map. That address is the key by which the other methods find the
    // program again.
    record = &program->record();
    (*programs_)[record] = std::move(program);
  }
  ++createdCount;
  (isVertex ? gl.procs.vertexProgramInit : gl.procs.fragmentProgramInit)(layer_.context(), record);
  return record;
}

GlPrograms::Record* GlPrograms::createForLibrary(Kind kind) {
  // Set even when the program is refused, as the text callbacks that may follow have no other way
  // to this part.
  selecting_ = this;
  Record* record = refusesPrograms ? nullptr : create(kind);
  // The mark tells releaseObjects() to leave this program alone.
  if (record) programs_->at(record)->isFixedFunction = true;
  return record;
}

// A program deleted while it is current gives its stage back to the fixed function first, as binding none would, and
// the library is told so before the program goes.
void GlPrograms::destroy(Record& record) {
  GlContext& gl = layer_.gl();
  const Program& program = *programs_->at(&record);
  // Keeps the group's count equal to the number of programs with the flag set.
  if (program.awaitsLocals) --awaitingLocals_->programs;
  if (program.kind == Kind::VERTEX) {
    if (gl.vertexProgram == &program.vertex) useFixedFunction(Kind::VERTEX);
    gl.procs.vertexProgramRelease(layer_.context(), &record);
    gl.vertexProgramFactory->destroyObject(program.vertex.object);
  } else {
    if (gl.fragmentProgram == &program.fragment) {
      // useFixedFunction() leaves the fragment pointer where it is, so it is moved here first. The
      // disabling and the refresh then no longer meet the program that is going.
      gl.fragmentProgram = &noFragmentProgram_;
      useFixedFunction(Kind::FRAGMENT);
    }
    gl.procs.fragmentProgramRelease(layer_.context(), &record);
    gl.fragmentProgramFactory->destroyObject(program.fragment.object);
  }
  // The blocks must go before the erase below, which ends the record itself: `record` and
  // `program` both refer into the entry.
  norl3d::freeTracked(record.instructionStream);
  norl3d::freeTracked(record.parameters);
  programs_->erase(&record);
}

void GlPrograms::define(Record& record, std::string_view text) {
  const OutsideLibrary outside;
  define(record, assembleArbProgram(programs_->at(&record)->kind, text));
}

void GlPrograms::define(Record& record, const AssembledProgram& assembled) {
  const OutsideLibrary outside;
  Program& program = *programs_->at(&record);
  program.bindings = assembled.parameters;
  record.optionFlags = assembled.optionFlags;
  record.parameterCount = static_cast<u32>(assembled.parameters.size());
  // Two rectangle units share one extra parameter, rounded up: three units need (3 + 1) / 2 = 2,
  // and none need 0.
  record.extraParameterCount = (assembled.rectangleUnitCount + 1) / 2;
  replaceBlock(record.instructionStream, assembled.stream);
  // Sized by the total, so both counts above must be set first. The parameters are new, and values
  // evaluated for an earlier text are gone until load(), bind() or update() evaluates them again.
  replaceBlock(record.parameters, std::vector<ProgramParameter>(record.totalParameterCount()));

  program.vertex.requiresBufferConstants = assembled.readsRelative;
  std::ranges::copy(assembled.units, program.fragment.units);
  layer_.markProgramUnitsStale();
  const u32 fogOptions = assembled.optionFlags & Record::FOG_OPTIONS;
  program.fragment.hasFogOption = fogOptions != 0;
  // The mode is the number of the lowest option bit: a mask of 2 gives FogModeIndex(1). Without an
  // option the bit count would be 32, which names no mode, hence the test.
  program.fragment.fogOption = fogOptions ? FogModeIndex(std::countr_zero(fogOptions)) : FogModeIndex::NONE;
}

// ---- Loading and binding.

GlPrograms::Record& GlPrograms::use(Kind kind, std::string_view text) {
  Record* program = create(kind);
  if (program) define(*program, text);
  // The order matters: a null program must not be dereferenced, and a program is bound only once
  // it has loaded. Both calls answer 0 for success.
  if (!program || load(*program) != 0 || bind(*program) != 0) throw std::runtime_error("the program was refused");
  return *program;
}

u32 GlPrograms::load(Record& record) {
  Program& program = *programs_->at(&record);
  // The values are worked out before the library is entered, so the record that it loads already
  // holds them.
  evaluate(program, Locals::EVALUATED);
  const DevProcTable& procs = layer_.procs();
  return (program.kind == Kind::VERTEX ? procs.vertexProgramLoad : procs.fragmentProgramLoad)(layer_.context(),
                                                                                              &record);
}

u32 GlPrograms::bind(Record& record) {
  GlContext& gl = layer_.gl();
  Program& program = *programs_->at(&record);
  u32 result = 0;
  if (program.kind == Kind::VERTEX) {
    gl.vertexProgram = &program.vertex;
    hasOwnVertexProgram_ = true;
    result = gl.procs.vertexProgramBindCurrent(layer_.context());
  } else {
    gl.fragmentProgram = &program.fragment;
    if (!(gl.programEnables & ENABLE_FRAGMENT_PROGRAM)) layer_.enable(GL_FRAGMENT_PROGRAM_ARB);
    // The library binds the textures of the program's units here.
    layer_.markProgramUnitsStale();
    // Comes after the mark, without which the units would not be looked at again, and before the
    // bind, which would otherwise meet units that have no complete texture.
    layer_.replaceMissingTextures();
    result = gl.procs.fragmentProgramBind(layer_.context(), &record, true);
  }
  // Another program has had the constants.
  const u32 count = program.kind == Kind::VERTEX ? record.parameterCount : record.totalParameterCount();
  // evaluate() marks only values that differ from those in the record, so a program bound again
  // with the same values would send nothing. Marking all of them makes the update below send each
  // one. For a fragment program the extra parameters are marked as well.
  for (u32 index = 0; index < count; ++index) record.parameters[index].changed = true;
  // The program's locals as the layer holds them, whichever program was bound when they were set.
  update(program.kind, Locals::EVALUATED);
  // The update above has run even if the library refused the bind.
  return result;
}

void GlPrograms::useFixedFunction(Kind kind) {
  if (kind == Kind::VERTEX) {
    // No call to the library is needed here: with the flag cleared, the next
    // validateVertexProgram() takes the fixed-function path.
    hasOwnVertexProgram_ = false;
    layer_.gl().vertexProgram = &noVertexProgram_;
    return;
  }
  // gl.fragmentProgram keeps its program, so enabling the stage again brings the same one back.
  layer_.disable(GL_FRAGMENT_PROGRAM_ARB);
  layer_.procs().refreshFragmentProgram(layer_.context(), false);
}

// The programs bound here that await their locals take them.
void GlPrograms::validateAwaitingLocals(bool chipTransformsVertices) {
  // Answers the program only if it was waiting, and clears its flag and its place in the count
  // together, so that each wait is settled once.
  const auto takesLocals = [&](Kind kind) -> Program* {
    Program* program = current(kind);
    if (!program || !std::exchange(program->awaitsLocals, false)) return nullptr;
    --awaitingLocals_->programs;
    return program;
  };
  // A disabled fragment program keeps its flag and goes on waiting, since it does not run in this
  // draw.
  if (layer_.gl().programEnables & ENABLE_FRAGMENT_PROGRAM) {
    Program* program = takesLocals(Kind::FRAGMENT);
    // The library is called only when a value really differs, so locals set to what they already
    // were cost no upload.
    if (program && evaluate(*program, Locals::EVALUATED))
      layer_.procs().fragmentProgramUpdate(layer_.context(), &program->record());
  }
  // While the layer transforms the vertices, a waiting vertex program keeps its flag until the
  // chip takes over again.
  if (!chipTransformsVertices) return;
  const bool vertexTakes = hasOwnVertexProgram_ && takesLocals(Kind::VERTEX);
  validateVertexProgram(vertexTakes ? Locals::EVALUATED : Locals::KEPT);
}

void GlPrograms::validateVertexProgram(Locals locals) {
  if (hasOwnVertexProgram_) return update(Kind::VERTEX, locals);
  // validateFixedFunctionVertexProgram() may ask for a new text, and the callbacks that build and
  // load it find this part only through selecting_.
  selecting_ = this;
  layer_.procs().validateFixedFunctionVertexProgram(layer_.context());
}

bool GlPrograms::buildText(const FixedFunctionVertexKey& key, u32 lightCount, std::string& text) {
  const OutsideLibrary outside;
  // The key and the count are recorded before anything can fail, so they cover refused texts too.
  lastKey = key;
  ++builtTextCount;
  // The library computes clip distances only along with the position.
  if (std::ranges::any_of(key.clipPlanes, std::identity{})) {
    // With this option the program writes no position of its own, and the library supplies it.
    text = "!!ARBvp1.0\nOPTION ARB_position_invariant;\n";
  } else {
    text = R"(!!ARBvp1.0
      PARAM mvp[4] = {state.matrix.mvp};
      DP4 result.position.x, mvp[0], vertex.position;
      DP4 result.position.y, mvp[1], vertex.position;
      DP4 result.position.z, mvp[2], vertex.position;
      DP4 result.position.w, mvp[3], vertex.position;)";
  }
  // Every vertex has a fog coordinate, which fixed-function fog and a fragment program's fog option read alike, GL_FOG
  // on or off: the given one, or the distance from the eye, which OpenGL lets |z| in eye space stand for.
  if (key.fogCoordinateSource == GL_FRAGMENT_DEPTH) {
    text +=
        "PARAM depthRow = state.matrix.modelview.row[2]; TEMP depth;"
        "DP4 depth.x, depthRow, vertex.position; ABS result.fogcoord.x, depth.x;";
  } else {
    text += "MOV result.fogcoord.x, vertex.fogcoord.x;";
  }
  const std::optional<std::string> attributes = attributeProgramText(key, lightCount);
  text += attributes.value_or("") + "END";
  // refusesTexts is looked at last, so a text refused on request has still been written out in
  // full. A key that attributeProgramText() cannot serve fails in the same way.
  return attributes && !refusesTexts;
}

// ---- The fixed-function state.

void GlPrograms::setTextureMatrix(u32 unit, const Matrix& matrix) {
  // at() throws for a unit out of range before the mask below is touched.
  fixedFunction.textureMatrices.at(unit) = matrix;
  u32& units = textureMatrixUnits(layer_.gl());
  // The unit's bit is cleared and then set only for a matrix other than the identity. With units 0
  // and 1 set, a rotation for unit 2 turns 0b011 into 0b111, and the identity turns it back.
  units = (units & ~(1u << unit)) | u32{matrix != IDENTITY_MATRIX} << unit;
  update(Kind::VERTEX);
}

void GlPrograms::generateTexCoords(u32 unit, u32 coordinates, std::optional<TexGenMode> mode) {
  GlContext& gl = layer_.gl();
  for (u32 coordinate = 0; coordinate < TEX_GEN_COORDINATES; ++coordinate) {
    // `coordinates` is a mask: 0b0101 picks coordinates 0 and 2 and leaves the others as they
    // were.
    if (!(coordinates >> coordinate & 1)) continue;
    const u32 bit = 1u << (TEX_GEN_BITS * unit + coordinate);
    if (mode && !generates(*mode, coordinate)) throw std::invalid_argument("a coordinate that the mode cannot make");
    if (mode) gl.texGen[unit].coordinates[coordinate].mode = *mode;
    // Without a mode only the enable bit goes; the mode stored for the coordinate stays.
    gl.texGenEnables = mode ? gl.texGenEnables | bit : gl.texGenEnables & ~bit;
  }
}

// The program reads a point light's place and the spot's direction as OpenGL has them: divided by w, and of length 1.
void GlPrograms::setLight(u32 index, const Light& given, bool on) {
  // `light` refers to the stored copy, so the changes below leave the caller's light as it was.
  Light& light = fixedFunction.lights.at(index) = given;
  const float w = light.position[3],
              length = std::hypot(light.spotDirection[0], light.spotDirection[1], light.spotDirection[2]);
  // A w of 0 is a directional light and stays as given. Otherwise (2, 4, 6, 2) becomes (1, 2, 3,
  // 1).
  if (w != 0) light.position = {light.position[0] / w, light.position[1] / w, light.position[2] / w, 1};
  // The length was taken before the loop, as the division changes the components that it comes
  // from: (0, 0, -2) has length 2 and becomes (0, 0, -1).
  for (u32 c = 0; c < 3; ++c) light.spotDirection[c] /= length;
  // gl.lights has pointed at this array since the constructor, so the library sees the entry
  // without being told.
  lights[index].keyByte = on;
  lights[index].keyWord = static_cast<u32>(light.kind());
  update(Kind::VERTEX);
}

void GlPrograms::setSeparateSpecular(bool on) {
  // The setting is held in two places, which must change together.
  layer_.gl().separateSpecular = on;
  separateSpecularLighting(layer_.gl()) = on;
}

bool GlPrograms::runsFixedFunctionVertices() const {
  const GlslProgramRecord* glsl = layer_.gl().glslProgram->current;
  // A GLSL program without a vertex stage still leaves the vertices to the fixed function.
  return !hasOwnVertexProgram_ && !(glsl && glsl->vertexStage);
}

// ---- Parameters.

void GlPrograms::setLocal(Record& record, u32 index, const Vec4& value) {
  Program& program = *programs_->at(&record);
  const bool isVertex = program.kind == Kind::VERTEX;
  // The vertex program bound here takes the value at once through the library's own entry for
  // locals, and so does not wait.
  if (isVertex && current(Kind::VERTEX) == &program) return setVertexLocal(index, value);
  {
    const OutsideLibrary outside;
    program.locals[index] = value;
  }
  // A fragment program that runs here takes them now. One that is not bound, or not enabled, takes them before a
  // context of the share group next draws with it, this one included; a vertex program that is not bound here likewise.
  const bool runsHere =
      !isVertex && current(Kind::FRAGMENT) == &program && (layer_.gl().programEnables & ENABLE_FRAGMENT_PROGRAM);
  if (runsHere) return update(program.kind);
  // Counted only when the flag was clear: three locals set in a row add one to the count, matching
  // the single decrement when the program takes them.
  if (!std::exchange(program.awaitsLocals, true)) ++awaitingLocals_->programs;
}

void GlPrograms::setVertexLocal(u32 index, const Vec4& value) {
  Program* program = current(Kind::VERTEX);
  if (!program) return;
  {
    const OutsideLibrary outside;
    program->locals[index] = value;
  }
  // The library's entry wants the parameter's place in the program, not the local's index. One
  // local may fill several parameters, so the loop goes on after a match: local 5 bound at
  // parameters 0 and 3 makes two calls.
  for (u32 parameter = 0; parameter < program->bindings.size(); ++parameter) {
    const ParameterBinding& binding = program->bindings[parameter];
    if (binding.source == ParameterBinding::LOCAL && binding.index == index)
      layer_.procs().setVertexProgramLocal(layer_.context(), parameter, value.data());
  }
}

void GlPrograms::transformVerticesInLayer(bool inLayer) {
  const DevProcTable& procs = layer_.procs();
  if (inLayer) return procs.enterVertexFallback(layer_.context());
  // Leaving the fallback takes more than entering it: the entries are chosen again before the draw
  // is prepared.
  procs.reselectProgramEntries(layer_.context());
  procs.reselectVertexLocalEntry(layer_.context());
  procs.prepareDraw(layer_.context());
}

void GlPrograms::setEnvironment(Kind kind, u32 index, const Vec4& value) {
  {
    const OutsideLibrary outside;
    // The kind is part of the key, so parameter 0 of the vertex programs and parameter 0 of the
    // fragment programs are separate values. Only the current program is updated below; others
    // read the new value when they are loaded or bound.
    environment_[{kind, index}] = value;
  }
  update(kind);
}

GlPrograms::Program* GlPrograms::current(Kind kind) {
  GlContext& gl = layer_.gl();
  const auto found = programs_->find(kind == Kind::VERTEX ? &gl.vertexProgram->common : &gl.fragmentProgram->common);
  return found == programs_->end() ? nullptr : found->second.get();
}

Vec4 GlPrograms::valueOf(const Program& program, const ParameterBinding& binding) const {
  const auto lookUp = [](const auto& values, const auto& key) {
    // A local or environment parameter that was never set reads as four zeros.
    return values.contains(key) ? values.at(key) : Vec4{};
  };
  // A literal binding matches none of the tests below and keeps this value.
  Vec4 value = binding.literal;
  if (binding.source == ParameterBinding::LOCAL) value = lookUp(program.locals, binding.index);
  if (binding.source == ParameterBinding::ENVIRONMENT)
    value = lookUp(environment_, std::pair(program.kind, binding.index));
  if (binding.source == ParameterBinding::MATRIX_ROW) {
    const Matrix& plain = binding.matrix == ParameterBinding::MVP ? matrix
                          : binding.matrix == ParameterBinding::MODEL_VIEW
                              ? fixedFunction.modelView
                              : fixedFunction.textureMatrices.at(binding.unit);
    const Matrix* rows = &plain;
    Matrix formed;
    if (binding.form != ParameterBinding::PLAIN) {
      // The two steps cover three forms: TRANSPOSE skips the inversion, INVERSE skips the
      // transposition, and the form left over takes both.
      formed = binding.form == ParameterBinding::TRANSPOSE ? plain : inverted(plain);
      if (binding.form != ParameterBinding::INVERSE) formed = transposed(formed);
      rows = &formed;
    }
    // Matrices are stored row by row, so index 2 copies elements 8 to 11.
    std::copy_n(&rows->at(4 * binding.index), 4, value.begin());
  }
  if (binding.source == ParameterBinding::LIGHT) value = lightValue(binding.index);
  if (binding.source == ParameterBinding::MATERIAL) {
    // Indices from MATERIAL_PARTS up mean the back material, with the same order of parts: index 1
    // is the front's diffuse colour, and MATERIAL_PARTS + 1 the back's.
    const bool isBack = binding.index >= ParameterBinding::MATERIAL_PARTS;
    const Material& material = isBack ? fixedFunction.backMaterial : fixedFunction.material;
    const Vec4 PARTS[] = {
        material.ambient, material.diffuse, material.specular, material.emission, {material.shininess, 0, 0, 1}};
    value = PARTS[binding.index % ParameterBinding::MATERIAL_PARTS];
  }
  if (binding.source == ParameterBinding::LIGHT_MODEL_AMBIENT) value = fixedFunction.lightModelAmbient;
  if (binding.source == ParameterBinding::TEX_GEN_PLANE) {
    // The index packs the unit, then object or eye plane, then the coordinate. With four
    // coordinates, 13 is unit 13 / 8 = 1, the eye plane as 13 / 4 % 2 = 1, and coordinate 13 % 4 =
    // 1.
    const FixedVertexState::Planes& planes = fixedFunction.texGenPlanes.at(binding.index / (2 * TEX_GEN_COORDINATES));
    value = (binding.index / TEX_GEN_COORDINATES % 2 ? planes.eye : planes.object)[binding.index % TEX_GEN_COORDINATES];
  }
  return value;
}

// In ARB's layout: the attenuation has the spot's exponent in w, and the spot's direction the cosine of its cutoff.
Vec4 GlPrograms::lightValue(u32 index) const {
  // The quotient names the light and the remainder the part, so LIGHT_PARTS + DIFFUSE is the
  // diffuse colour of light 1.
  const Light& light = fixedFunction.lights.at(index / ParameterBinding::LIGHT_PARTS);
  switch (static_cast<ParameterBinding::LightPart>(index % ParameterBinding::LIGHT_PARTS)) {
    case ParameterBinding::AMBIENT: return light.ambient;
    case ParameterBinding::DIFFUSE: return light.diffuse;
    case ParameterBinding::SPECULAR: return light.specular;
    case ParameterBinding::POSITION: return light.position;
    case ParameterBinding::ATTENUATION:
      return {light.attenuation[0], light.attenuation[1], light.attenuation[2], light.spotExponent};
    case ParameterBinding::SPOT_DIRECTION: {
      // The cutoff is kept in degrees: 60 gives 0.5, and 180 gives -1.
      const float cutoff = std::cos(light.spotCutoff * std::numbers::pi_v<float> / 180);
      return {light.spotDirection[0], light.spotDirection[1], light.spotDirection[2], cutoff};
    }
  }
  return {};
}

bool GlPrograms::evaluate(Program& program, Locals locals) {
  // KEPT matters for vertex programs only. Their local bindings are then passed over, with value
  // and flag untouched.
  const bool skipsLocals = program.kind == Kind::VERTEX && locals == Locals::KEPT;
  bool changes = false;
  for (u32 index = 0; index < program.bindings.size(); ++index) {
    if (skipsLocals && program.bindings[index].source == ParameterBinding::LOCAL) continue;
    ProgramParameter& parameter = program.record().parameters[index];
    const Vec4 value = valueOf(program, program.bindings[index]);
    parameter.index = index;
    const bool differs = !std::ranges::equal(value, parameter.value);
    // The flag is only ever set here, so a change that has not been sent yet survives a second
    // evaluation. The result speaks for this call alone: a value that goes from 1 to 2 answers
    // true, and evaluating it again answers false with the flag still set.
    parameter.changed |= differs;
    changes |= differs;
    std::ranges::copy(value, parameter.value);
  }
  return changes;
}

void GlPrograms::update(Kind kind, Locals locals) {
  Program* program = current(kind);
  // With no program of the records bound there is nothing to send. The state has been stored by
  // the caller and is read when a program is next evaluated.
  if (!program) return;
  evaluate(*program, locals);
  if (kind == Kind::VERTEX) {
    // A vertex program is sent on whether or not the test bound it, as one that the library made
    // also reads the matrices and lights. A disabled fragment program is evaluated but not sent,
    // and its flags stay set.
    program->vertex.object->updateParameters(layer_.context(), program->record());
  } else if (layer_.gl().programEnables & ENABLE_FRAGMENT_PROGRAM) {
    layer_.procs().fragmentProgramUpdate(layer_.context(), &program->record());
  }
}

}  // namespace testkit
