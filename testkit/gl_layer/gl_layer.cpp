#include "testkit/gl_layer/gl_layer.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"

namespace testkit {

using namespace dev;

namespace {

constexpr int UNWRITTEN_BYTE = 0xCD;

constexpr std::pair<GlCapability, GlEnableBit> ENABLE_BITS[] = {
    {GL_ALPHA_TEST, ENABLE_ALPHA_TEST},
    {GL_BLEND, ENABLE_BLEND},
    {GL_DITHER, ENABLE_DITHER},
    {GL_DEPTH_TEST, ENABLE_DEPTH_TEST},
    {GL_FOG, ENABLE_FOG},
    {GL_LINE_STIPPLE, ENABLE_LINE_STIPPLE},
    {GL_LINE_SMOOTH, ENABLE_LINE_SMOOTH},
    {GL_POINT_SMOOTH, ENABLE_POINT_SMOOTH},
    {GL_CULL_FACE, ENABLE_CULL_FACE},
    {GL_POLYGON_STIPPLE, ENABLE_POLYGON_STIPPLE},
    {GL_SCISSOR_TEST, ENABLE_SCISSOR_TEST},
    {GL_STENCIL_TEST, ENABLE_STENCIL_TEST},
    {GL_POLYGON_OFFSET_POINT, ENABLE_OFFSET_POINT},
    {GL_POLYGON_OFFSET_LINE, ENABLE_OFFSET_LINE},
    {GL_POLYGON_OFFSET_FILL, ENABLE_OFFSET_FILL},
    {GL_COLOR_LOGIC_OP, ENABLE_COLOR_LOGIC_OP},
};

void setInitialRasterState(GlContext& gl) {
  gl.renderMode = GL_RENDER;
  gl.clampsVertexColor = gl.smoothShading = 1;
  gl.pointSize = gl.lineWidth = 1.0f;
  gl.aliasedPointSize = gl.aliasedLineWidth = 1;
  gl.pointSizeMax = 255.0f;
  gl.lineStipplePattern = 0xFFFF;
  gl.frontPolygonMode = gl.backPolygonMode = PolygonMode::FILL;
  gl.cullFace = CullFaceIndex::BACK;
  gl.frontFace = FrontFaceIndex::COUNTER_CLOCKWISE;
  std::ranges::fill(gl.polygonStipple, 0xFF);
  gl.pixelZoomX = gl.pixelZoomY = 1.0f;
  gl.pack.alignment = gl.unpack.alignment = 4;
  gl.depthFar = 1.0;
  gl.fogMode = static_cast<u32>(FogModeIndex::EXP);
  gl.fogCoordinateSource = GL_FRAGMENT_DEPTH;
  gl.fogDensity = gl.fogEnd = gl.fogScale = 1.0f;
}

void setInitialPixelState(GlContext& gl) {
  constexpr u32 LOGIC_OP_COPY = 3;
  constexpr StencilFace STENCIL{
      0xFF, CompareIndex::ALWAYS, 0, 0xFF, StencilOpIndex::KEEP, StencilOpIndex::KEEP, StencilOpIndex::KEEP};
  gl.alphaFunction = CompareIndex::ALWAYS;
  gl.stencil = gl.twoSidedStencil = {STENCIL, STENCIL};
  gl.depthFunction = CompareIndex::LESS;
  gl.depthMask = 1;
  gl.clearDepth = 1.0;
  gl.blendSource = gl.blendAlphaSource = BlendFactorIndex::ONE;
  gl.logicOp = LOGIC_OP_COPY;
  std::ranges::fill(gl.colorMask, 1);
  gl.drawBufferCount = 1;
  gl.drawBufferNames[0] = GL_FRONT;
}

// The formats of floats and of half floats lie together.
constexpr bool isFloatFormat(FormatId format) {
  return format >= FormatId::LUMINANCE32F && format <= FormatId::RGBA16F;
}

// Fits any slot of a draw table.
template <typename Result, typename... Arguments>
Result drawInSoftware(DevContext& context, Arguments...) {
  ++GlLayer::of(context).softwareDraws;
  if constexpr (!std::is_void_v<Result>) return DrawResult::DRAWN;
}

}  // namespace

GlLayer::GlLayer(GlProcess& process, GlLayer* sharesWith) : process_(process) {
  const OutsideLibrary outside;
  memory_ = std::make_unique<ContextMemory>();
  std::memset(memory_->devicePart, UNWRITTEN_BYTE, sizeof(memory_->devicePart));
  memory_->layer = this;
  member_.context = &context();
  shareGroup_ = sharesWith ? sharesWith->shareGroup_ : std::make_shared<ShareGroup>();

  GlContext& state = gl();
  state.process = &process.record;
  state.clipPlaneCount = 6;
  state.genericAttributeCount = GENERIC_ATTRIBUTES;
  state.stencilSelector = &stencilSelector_;
  state.options = &options_;
  state.glslProgram = &glslProgram_;
  installPixelFormats(state);
  setInitialRasterState(state);
  setInitialPixelState(state);
  installCallbacks();
  installRasteriser();
  programs_ = &part<GlPrograms>();
  shaders_ = &part<GlShaders>();
}

GlLayer::~GlLayer() {
  destroyContext();
  while (!parts_.empty()) parts_.pop_back();
}

void GlLayer::installCallbacks() {
  GlContext& state = gl();
  state.nextInShareGroup = [](DevContext& context, ShareGroupMember* previous) {
    const std::vector<ShareGroupMember*>& group = of(context).shareGroup_->members;
    const auto next = previous ? std::ranges::find(group, previous) + 1 : group.begin();
    return next == group.end() ? nullptr : *next;
  };
  // The primitives that the layer transforms leave the list, as a replay on the chip takes them from it.
  state.processVertices = [](DevContext& context) {
    GlLayer& layer = of(context);
    const DrawResult result = (*layer.dispatch_)();
    if (result == DrawResult::FAILED) layer.waitingFailed_ = true;
    if (PrimitiveList* list = layer.gl().fillingList) list->writePosition = list->start;
    layer.gl().flags &= ~GL_FLAG_PRIMITIVES_WAITING;
    return result;
  };
  state.updateClipRect = [](DevContext& context) {
    of(context).gl().clipRect = of(context).gl().drawDrawable->windowRect;
  };
  state.finishPrimitiveList = [](DevContext&, PrimitiveList&) {};
  state.procs.completeTextureLevels = [](DevContext&, TextureObject&, i32, u32) {};
}

void GlLayer::installRasteriser() {
  DrawTable& own = gl().layerDraw;
  own.clear = drawInSoftware;
  own.pixelRectA = own.pixelRectB = drawInSoftware;
  for (RunEntry& run : own.runs) run = drawInSoftware;
  own.point = drawInSoftware;
  own.segment = drawInSoftware;
  own.triangle = drawInSoftware;
  own.polygon = drawInSoftware;
  gl().deviceDraw = own;
  gl().activeDrawTable = &gl().dispatch;
}

bool GlLayer::createContext(u32 colorBits, u32 depthBits, i32 devicePartOffset) {
  ContextDescriptor descriptor{};
  descriptor.colorBits = colorBits;
  descriptor.depthBits = depthBits;
  hasContext_ = process_.record.entries.createContext(context(), devicePartOffset, 0, descriptor);
  if (!hasContext_) return false;
  reportedTexCoordSizes_.reset();
  gl().dispatch = gl().deviceDraw;
  const OutsideLibrary outside;
  shareGroup_->members.push_back(&member_);
  return true;
}

bool GlLayer::makeCurrent(Drawable& drawable, Drawable* readFrom, u32 validatedGroups) {
  const std::lock_guard lock(process_.drawables);
  GlContext& state = gl();
  Framebuffer& framebuffer = *drawable.framebuffer;
  leaveDrawable();
  state.drawDrawable = &drawable;
  state.readDrawable = readFrom ? readFrom : &drawable;
  state.clipRect = {0, 0, framebuffer.width, framebuffer.height};
  followDepthBuffer(framebuffer);
  if (!procs().makeCurrent(context())) {
    state.drawDrawable = state.readDrawable = nullptr;
    return false;
  }
  if (!std::exchange(hasBeenCurrent_, true)) {
    state.viewport = state.scissor = {0, 0, framebuffer.width, framebuffer.height};
    state.drawBufferNames[0] = framebuffer.doubleBuffered ? GL_BACK : GL_FRONT;
    state.drawBuffers[0] = framebuffer.readBuffer = framebuffer.doubleBuffered ? BACK_BUFFER : FRONT_BUFFER;
    colorBuffersChanged();
    procs().resetHardwareState(context());
  }
  procs().drawableChanged(context());
  // A closed window's buffers have no records left to register.
  if (framebuffer.devicePrivate && !registerViews(framebuffer)) return false;
  validate(validatedGroups);
  return true;
}

bool GlLayer::makeCurrentAlone(GlWindow& window) {
  const std::lock_guard lock(process_.drawables);
  flush();
  procs().loseCurrent(context());
  gl().drawDrawable = gl().readDrawable = &window.drawable;
  return procs().makeCurrent(context()) && registerViews(window.framebuffer);
}

bool GlLayer::changeDrawable(Drawable& drawable) {
  const std::lock_guard lock(process_.drawables);
  gl().drawDrawable = gl().readDrawable = &drawable;
  followDepthBuffer(*drawable.framebuffer);
  procs().drawableChanged(context());
  return takeWindowAgain();
}

// OpenGL counts a polygon offset's units in steps of the depth buffer that is bound, a window's or an object's, and
// the library takes the step from the layer's record.
void GlLayer::followDepthBuffer(const Framebuffer& framebuffer) {
  const auto bits = static_cast<u32>(framebuffer.depthBits);
  gl().depthResolution = bits == 0 ? 0 : 1.0f / static_cast<float>((u64{1} << bits) - 1);
}

bool GlLayer::takeNewViews() {
  const std::lock_guard lock(process_.drawables);
  return takeWindowAgain();
}

bool GlLayer::followWindow(WindowUpdate update) {
  const std::lock_guard lock(process_.drawables);
  const Drawable* drawable = gl().drawDrawable;
  if (!drawable || !drawable->framebuffer->devicePrivate) return false;
  switch (update) {
    case WindowUpdate::DRAWABLE_STATE: procs().updateDrawableState(context()); break;
    case WindowUpdate::WINDOW_ORIGIN: procs().updateWindowOrigin(context()); break;
    case WindowUpdate::DRAWABLE_CHANGED: procs().drawableChanged(context()); break;
  }
  return takeWindowAgain();
}

// The layer's own clip rectangle follows the window's size, as at a make-current.
bool GlLayer::takeWindowAgain() {
  const Drawable* drawable = gl().drawDrawable;
  if (!drawable || !drawable->framebuffer->devicePrivate || !registerViews(*drawable->framebuffer)) return false;
  gl().clipRect = {0, 0, drawable->framebuffer->width, drawable->framebuffer->height};
  validate();
  return true;
}

// The buffers' formats are read here, under the process's lock of drawables, as the records of a window's buffers go
// when it closes.
inline bool GlLayer::registerViews(Framebuffer& framebuffer) {
  u32 floatPlaces = 0;
  for (RenderBuffer* const& slot : framebuffer.buffers) {
    RenderBuffer* const buffer = slot;
    if (!buffer) continue;
    if (isFloatFormat(buffer->format)) [[unlikely]]
      floatPlaces |= 1u << (&slot - framebuffer.buffers);
    if (!framebuffer.functions.registerView(context(), &framebuffer, *buffer)) return false;
  }
  // The draw buffers' verbs tell of their own changes, so the same places of floats leave the clamps as they are.
  if (floatPlaces != floatPlaces_) [[unlikely]] {
    floatPlaces_ = floatPlaces;
    colorBuffersChanged();
  }
  return true;
}

void GlLayer::release() {
  const std::lock_guard lock(process_.drawables);
  leaveDrawable();
}

void GlLayer::leaveDrawable() {
  if (!gl().drawDrawable) return;
  flush();
  procs().loseCurrent(context());
  gl().drawDrawable = gl().readDrawable = nullptr;
}

void GlLayer::destroyContext() {
  if (!std::exchange(hasContext_, false)) return;
  const std::lock_guard lock(process_.drawables);
  for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) (*part)->releaseObjects();
  if (gl().drawDrawable) procs().loseCurrent(context());
  gl().drawDrawable = gl().readDrawable = nullptr;
  std::vector<ShareGroupMember*>& members = shareGroup_->members;
  const auto listed = std::ranges::find(members, &member_);
  if (listedFirstWhileGoing) {
    std::rotate(members.begin(), listed, listed + 1);
  } else {
    members.erase(listed);
  }
  procs().destroyContext(context());
  std::erase(members, &member_);
}

void GlLayer::validate(u32 groups) {
  // Textures have no group of their own: validating every group counts their parameters, which a test changes in
  // place, as changed too.
  (groups & GROUP_ALL) == GROUP_ALL ? replaceMissingTextures() : replaceStaleTextures();
  validateInLibrary(groups);
}

void GlLayer::validateInLibrary(u32 groups) {
  gl().texturingEnables = gl().enabledUnits;
  procs().validateState(context(), groups);
  // The library switches fog together with the state of a primitive class, and only when that is marked.
  if (groups & GROUP_FOG) procs().invalidatePolygonState(context(), false);
  // Where the batch found no room to list a texture that it draws into, the library has ended it: one more try, in the
  // batch after. Where that finds none either, the batch's first draw fails.
  if (!procs().flushRenderState(context())) procs().flushRenderState(context());
  procs().validateTextureUnits(context());
  shaders_->markTexturesStale();
  gl().flags &= ~GL_FLAG_REVALIDATE_TEXTURES;
}

void GlLayer::enable(GlCapability capability, bool on) {
  // Each capability has one bit.
  const auto entry = std::ranges::find(ENABLE_BITS, capability, &std::pair<GlCapability, GlEnableBit>::first);
  if (entry != std::end(ENABLE_BITS)) gl().enables = on ? gl().enables | entry->second : gl().enables & ~entry->second;
  if (capability == GL_FRAGMENT_PROGRAM_ARB) {
    gl().programEnables =
        on ? gl().programEnables | ENABLE_FRAGMENT_PROGRAM : gl().programEnables & ~ENABLE_FRAGMENT_PROGRAM;
    markProgramUnitsStale();
  }
  (on ? procs().enable : procs().disable)(context(), capability);
}

void GlLayer::replaceMissingTextures() {
  // The library marks the GLSL program's record when a sampler is given another unit.
  if (GlslProgramRecord* glsl = gl().glslProgram->current; glsl && std::exchange(glsl->samplerUnitsChanged, 0))
    markProgramUnitsStale();
  if (GlTextures* textures = texturePart()) {
    textures->replaceMissingTextures();
  } else if (std::ranges::any_of(programTextureUnits(), &ProgramTextureUnit::used)) {
    part<GlTextures>().replaceMissingTextures();
  }
}

void GlLayer::replaceStaleTextures() {
  const GlslProgramRecord* glsl = gl().glslProgram->current;
  const GlTextures* textures = texturePart();
  if ((glsl && glsl->samplerUnitsChanged) || (textures && textures->unitsStale())) replaceMissingTextures();
}

void GlLayer::markProgramUnitsStale() {
  if (GlTextures* textures = texturePart()) textures->markProgramUnitsStale();
}

GlTextures* GlLayer::texturePart() { return textures_ ? textures_ : textures_ = find<GlTextures>(); }

std::span<const ProgramTextureUnit> GlLayer::programTextureUnits() {
  if (const auto* units = shaders_->textureUnits()) return *units;
  if (gl().programEnables & ENABLE_FRAGMENT_PROGRAM) return gl().fragmentProgram->units;
  return {};
}

void GlLayer::drawBuffers(std::span<const DrawBuffer> slots) {
  gl().drawBufferCount = static_cast<u32>(slots.size());
  for (u32 target = 0; target < MAX_DRAW_BUFFERS; ++target) {
    const bool used = target < slots.size();
    const bool named = used && slots[target].named;
    gl().drawBufferNames[target] = !named ? 0u : slots[target].place == BACK_BUFFER ? u32{GL_BACK} : u32{GL_FRONT};
    if (used) gl().drawBuffers[target] = slots[target].place;
  }
  colorBuffersChanged();
  // As a layer's validation before the next draw: the buffers, the render targets bound to them and the programs that
  // write them.
  validate(GROUP_COLOR_BUFFER);
}

void GlLayer::clampColor(GlClampTarget target, GlClamp clamp) {
  (target == GlClampTarget::VERTEX_COLOR ? vertexClamp_ : fragmentClamp_) = clamp;
  settleColorClamps();
}

// The library reads one word, 1 where the colour calculator is to hold colours to [0, 1]. The vertex clamp is the
// layer's: its own vertex path and the programs that it writes for the fixed-function stage follow it, and the word of
// the programs' key tells the library's cache the two kinds apart.
void GlLayer::settleColorClamps() {
  pending_ &= ~COLOR_CLAMPS_STALE;
  const bool asksForBuffers = vertexClamp_ == GlClamp::FIXED_ONLY || fragmentClamp_ == GlClamp::FIXED_ONLY;
  const bool fixedPoint = asksForBuffers && drawsOnlyFixedPoint();
  const auto holds = [&](GlClamp clamp) {
    return clamp == GlClamp::ON || (clamp == GlClamp::FIXED_ONLY && fixedPoint);
  };
  gl().clampsVertexColor = holds(fragmentClamp_) ? 1 : 0;
  clampsVertexColors_ = holds(vertexClamp_);
  unclampedVertexColors(gl()) = clampsVertexColors_ ? 0 : 1;
}

// A draw buffer that names no buffer, or names a place without one, draws into nothing.
bool GlLayer::drawsOnlyFixedPoint() const {
  const GlContext& state = memory_->gl;
  for (u32 slot = 0; slot < std::min<u32>(state.drawBufferCount, MAX_DRAW_BUFFERS); ++slot) {
    const u32 place = state.drawBuffers[slot];
    if (state.drawBufferNames[slot] != 0 && place < BUFFER_COUNT && (floatPlaces_ >> place & 1)) return false;
  }
  return true;
}

DrawResult GlLayer::processVertices(PrimitiveMode mode, const std::function<DrawResult()>& dispatch) {
  replaceStaleTextures();
  // The key of the fixed-function program holds the vertex clamp, and the library reads the word as it validates.
  if (pending_) [[unlikely]] {
    if (!passesPendingChecks()) return DrawResult::FAILED;
  }
  if (gl().flags & GL_FLAG_REVALIDATE_TEXTURES) validateInLibrary(0);
  // The vertices' coordinate counts decide which lookups of the texture environment are projective.
  if (reportedTexCoordSizes_ != gl().texCoordSizes) {
    reportedTexCoordSizes_ = gl().texCoordSizes;
    procs().updateFragmentState(context());
  }
  askForOwnVertexPath();
  programs_->validate(!settings()[Setting::SOFTWARE_VERTICES]);
  if (!shaders_->prepareForDraw()) return DrawResult::FAILED;
  dispatch_ = &dispatch;
  waitingFailed_ = false;
  checkEachPrimitive(mode);
  updateFogPath();
  const DrawResult result = procs().validateVertexProcessing(context());
  return waitingFailed_ ? DrawResult::FAILED : result;
}

// Out of the way of every draw that finds nothing pending.
[[gnu::cold, gnu::noinline]] bool GlLayer::passesPendingChecks() {
  if (refusesIncompleteFramebuffer()) return false;
  followColorClamps();
  return true;
}

// As an OpenGL layer checks each primitive when it begins, with those before it waiting in the list. A check that
// changes the vertex path draws those first, on the path they were listed for.
inline void GlLayer::checkEachPrimitive(PrimitiveMode lastMode) {
  PrimitiveList* list = gl().fillingList;
  const auto words = static_cast<u32>(list ? list->writePosition - list->start : 0);
  if (words == 0) return procs().checkPrimitiveFallback(context(), static_cast<u32>(lastMode));
  // Most draws list one primitive, with nothing waiting before it: that one is checked where it lies.
  if (words == PrimitiveList::ENTRY_WORDS && !(gl().flags & GL_FLAG_PRIMITIVES_WAITING))
    return procs().checkPrimitiveFallback(context(), *list->start & DRAW_MODE_MASK);
  checkListedInTurn();
}

void GlLayer::checkListedInTurn() {
  PrimitiveList& list = *gl().fillingList;
  std::vector<u32> listed;
  {
    const OutsideLibrary outside;
    listed.assign(list.start, list.writePosition);
    list.writePosition = list.start;
  }
  for (auto entry = listed.begin(); entry != listed.end(); entry += PrimitiveList::ENTRY_WORDS) {
    if (gl().fillingList->writePosition != gl().fillingList->start) {
      gl().flags |= GL_FLAG_PRIMITIVES_WAITING;
      updateFogPath();
    }
    procs().checkPrimitiveFallback(context(), *entry & DRAW_MODE_MASK);
    PrimitiveList& filling = *gl().fillingList;  // a replay on the chip swaps the lists
    filling.writePosition = std::copy(entry, entry + PrimitiveList::ENTRY_WORDS, filling.writePosition);
  }
}

// The library gives the layer no way to have the chip take a face's colours from the program's back colours, so the
// layer lights the vertices itself while two-sided lighting is on.
inline void GlLayer::askForOwnVertexPath() {
  const bool litOnTwoSides =
      gl().isEnabled(ENABLE_LIGHTING) && twoSidedLighting(gl()) && programs_->runsFixedFunctionVertices();
  if (litOnTwoSides == asksForTwoSidedLighting_) return;
  asksForTwoSidedLighting_ = litOnTwoSides;
  gl().wantsVertexFallback = litOnTwoSides;
  procs().syncFallbackFromGlFlag(context());
}

// Whether the layer works out the fog factors depends on the vertex path.
inline void GlLayer::updateFogPath() {
  const bool hasProgram = gl().programEnables & ENABLE_FRAGMENT_PROGRAM;
  const bool isFogged = hasProgram ? gl().fragmentProgram->hasFogOption : gl().isEnabled(ENABLE_FOG);
  computesFog_ = isFogged && !procs().updateFogMode(context());
}

DrawResult GlLayer::drawTriangle() {
  static constexpr u32 INDEX_MAP[] = {0, 1, 2};
  static float positions[3][4] = {{WINDOW_BIAS + 2, WINDOW_BIAS + 2, 0.5f, 1},
                                  {WINDOW_BIAS + 20, WINDOW_BIAS + 2, 0.5f, 1},
                                  {WINDOW_BIAS + 2, WINDOW_BIAS + 20, 0.5f, 1}};
  static float colors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  static const VertexArrayRecord colorArray{reinterpret_cast<u8*>(colors), INDEX_MAP, sizeof(colors[0]), 4};
  gl().vertexFormat = FORMAT_Z | FORMAT_W | FORMAT_COLOR;
  gl().texCoordSizes = 0;
  gl().arrays.position = {reinterpret_cast<u8*>(positions), INDEX_MAP, sizeof(positions[0]), 4};
  gl().arrays.primaryColor = &colorArray;
  return processVertices(PrimitiveMode::TRIANGLES, [this] {
    return gl().dispatch.runs[RUN_TRIANGLES](context(), 0, 3, static_cast<u32>(PrimitiveMode::TRIANGLES));
  });
}

void GlLayer::swapBuffers() {
  flush(FLUSH_FOR_SWAP);
  procs().swapBuffers(context());
}

}  // namespace testkit
