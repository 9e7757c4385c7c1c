/*
 * Carries out the device's own clears and, on platform 8, copies between texture levels by drawing
 * rectangles through the ordinary render context. Each operation first selects a private state
 * shadow for its own duration, sets the state it depends on, binds its target and hands three
 * corner vertices to draw. That uploads them once and repeats the emission while memory or command
 * space can still be freed. init creates the shadow, the emitter and the programs that all
 * operations share, so it must succeed before any of them runs. Where the platform cannot draw,
 * clears return STATUS_OK without touching anything.
 */
#include "norl3d/device/device_resources.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/internal_programs.h"
#include "norl3d/device/sampler_desc.h"
#include "norl3d/device/uploaders.h"

namespace norl3d {
namespace {

constexpr u32 RECTANGLE_CORNERS = 3;
constexpr Float4 WHITE{1.0f, 1.0f, 1.0f, 1.0f};
// draw gives up at the third report of missing GPU memory, which allows two repeats.
constexpr u32 GPU_MEMORY_ROUNDS = 3;

// drawClear describes this layout to the fetcher through offsetof, and the vertex size is the
// stride, so members and element formats must change together.
struct ClearVertex {
  Float4 position;
  Float4 color;
  u32 firstSlice;
  u32 lastSlice;
};

struct CopyVertex {
  Float4 position;
  std::array<float, 3> coordinate;
};

// The chip completes a rectangle from these three corners, given here in its own unit square.
struct Corner {
  bool right;
  bool bottom;

  Float4 in(const DrawRect& rect, float depth) const {
    return {right ? rect.x1 : rect.x0, bottom ? rect.y1 : rect.y0, depth, 1.0f};
  }
};
// A rectangle from (0, 0) to (64, 32) yields (64, 32), (0, 32) and (0, 0). With y pointing down
// that order is clockwise, in agreement with the front winding that setupNeutralState sets next to
// back-face culling.
constexpr std::array<Corner, RECTANGLE_CORNERS> CORNERS{{{true, true}, {false, true}, {false, false}}};

VertexElement element(DeclarationKind usage, SurfaceFormat format, std::size_t offset) {
  // The element must be marked enabled, or ElementList would treat it as absent and supply the
  // default value.
  return {.usage = usage, .format = format, .offset = static_cast<u32>(offset), .enabled = true};
}

std::optional<DrawRect> fullViewRect(const ResourceView* view) {
  // The callers turn an empty result into STATUS_INVALID.
  if (!view || !view->resource() || view->kind() == ResourceKind::STREAM_OUTPUT_BUFFER) return std::nullopt;
  // A buffer is drawn to as a single row with one pixel for each element.
  if (isBufferKind(view->kind())) return DrawRect{.x1 = static_cast<float>(view->buffer().elementCount), .y1 = 1.0f};
  const SurfaceLayout& layout = view->resource()->layout();
  // Shifting a u32 by 32 or more is undefined, so the level is capped at 31.
  const u32 level = std::min(view->surface().firstMip, 31u);
  // A width of 100 is 12 at level 3, and at level 7 the shift gives 0, which is raised to 1.
  auto extent = [&](u32 size) { return static_cast<float>(std::max(size >> level, 1u)); };
  return DrawRect{.x1 = extent(layout.width),
                  .y1 = view->kind() == ResourceKind::SURFACE ? 1.0f : extent(layout.height)};
}

// Truncates and saturates, and leaves the integer's bits in the float.
template <typename Integer>
Float4 asIntegers(Float4 color) {
  // The limits are doubles because a float cannot hold 4294967295: it would round up to
  // 4294967296, and converting that to u32 is undefined.
  constexpr double LOWEST = std::numeric_limits<Integer>::min();
  constexpr double HIGHEST = std::numeric_limits<Integer>::max();
  for (float& value : color) {
    // For u32, 3.9 becomes 3 and -5 becomes 0. NaN has to be replaced first, since clamp would let
    // it through to an undefined conversion. The limits are those of 32 bits, so 300 stays 300
    // even for an 8-bit channel.
    value = std::bit_cast<float>(
        static_cast<Integer>(std::isnan(value) ? 0.0 : std::clamp<double>(value, LOWEST, HIGHEST)));
  }
  return color;
}

// Only clearColor converts through here. clearColorRect passes its colour on untouched, so a
// caller that clears an integer format with it must supply the integer bits itself.
Float4 colorForFormat(const Float4& color, SurfaceFormat format) {
  using enum SurfaceFormat;
  constexpr std::array UNSIGNED{RGBA32_UINT, RG32_UINT,    R32_UINT,   RGBA16_UINT, RG16_UINT,
                                R16_UINT,    RGB10A2_UINT, RGBA8_UINT, RG8_UINT,    R8_UINT};
  constexpr std::array SIGNED{RGBA32_SINT, RG32_SINT,  R32_SINT, RGBA16_SINT, RG16_SINT,
                              R16_SINT,    RGBA8_SINT, RG8_SINT, R8_SINT};
  if (std::count(UNSIGNED.begin(), UNSIGNED.end(), format)) return asIntegers<u32>(color);
  if (std::count(SIGNED.begin(), SIGNED.end(), format)) return asIntegers<i32>(color);
  return color;
}

Status registerLevelView(RenderContext& context, const TextureLevel& level, SurfaceFormat format, Handle& handle) {
  const SurfaceLayout& layout = level.texture.layout();
  RefPtr<ResourceView> view;
  // The extent is that of level 0, while first and last level, and first and last slice, are the
  // same, which narrows the view to one image.
  RETURN_IF_FAILED(createSurfaceView(ResourceKind::TEXTURE, format,
                                     {layout.width, layout.height, level.level, level.level, level.slice, level.slice},
                                     &level.texture, view));
  handle = context.createView(view.get());
  return okIfAllocated(isBound(handle));
}

Status registerLevelSampler(RenderContext& context, u32 level, Handle& handle) {
  RefPtr<SamplerDesc> sampler;
  // Equal lower and upper LOD limits pin sampling to the one level, whatever the size of the
  // rectangle that is drawn.
  RETURN_IF_FAILED(createSamplerDesc({.addressU = AddressMode::CLAMP_TO_EDGE,
                                      .addressV = AddressMode::CLAMP_TO_EDGE,
                                      .addressW = AddressMode::CLAMP_TO_EDGE,
                                      .magFilter = TextureFilter::LINEAR,
                                      .minFilter = TextureFilter::LINEAR,
                                      .minLod = static_cast<float>(level),
                                      .maxLod = static_cast<float>(level),
                                      .baseLevel = level,
                                      .maxAnisotropy = 1},
                                     sampler));
  handle = context.createSampler(sampler.get());
  return okIfAllocated(isBound(handle));
}

}  // namespace

// While one lives, the context's setters write the device's own shadow.
class DeviceResources::InternalScope {
 public:
  explicit InternalScope(const DeviceResources& resources)
      : context_(resources.context_), previous_(context_.getCurrentStateShadow()) {
    // The previous shadow was read in the initializer list, before this call replaces it.
    context_.selectStateShadow(resources.shadow_);
  }
  // A copy would select the previous shadow a second time when it is destroyed.
  InternalScope(const InternalScope&) = delete;
  // Restoring in the destructor covers the early returns of the operations as well.
  ~InternalScope() { context_.selectStateShadow(previous_); }

 private:
  RenderContext& context_;
  Handle previous_;
};

DeviceResources::DeviceResources(HalDevice& device) : device_(device), context_(device.getRenderContext()) {}

// This also runs after an init that stopped halfway, and the copy programs exist only on platform
// 8, so some of these handles may never have been bound.
DeviceResources::~DeviceResources() {
  for (const auto& programs : copyPrograms_) {
    for (Handle program : programs) context_.destroyPixelShader(program);
  }
  context_.destroyGeometryShader(layerProgram_);
  context_.destroyPixelShader(colorProgram_);
  context_.destroyStateShadow(shadow_);
}

bool DeviceResources::canDraw() const { return device_.platformId() != PlatformId::P2; }

Status DeviceResources::init() {
  if (!canDraw()) return STATUS_OK;
  shadow_ = context_.createStateShadow();
  if (!isBound(shadow_)) return STATUS_OUT_OF_MEMORY;
  RETURN_IF_FAILED(createPrimitiveEmitter(device_, emitter_));
  return createPrograms();
}

Status DeviceResources::createPrograms() {
  const TokenProfile profile = context_.limits().programProfile;
  RefPtr<GeometryTokenProgram> geometry;
  RETURN_IF_FAILED(buildLayerProgram(profile, geometry));
  RETURN_IF_FAILED(context_.createGeometryShader(geometry.get(), layerProgram_));

  RefPtr<FragmentTokenProgram> fragment;
  // The lambda captures `fragment` by reference and so registers whichever program was built last;
  // each build must be followed by its registration.
  auto registerFragment = [&](Handle& handle) { return context_.createPixelShader(fragment.get(), handle); };
  RETURN_IF_FAILED(buildColorProgram(profile, fragment));
  RETURN_IF_FAILED(registerFragment(colorProgram_));
  if (device_.platformId() != PlatformId::P8) return STATUS_OK;

  for (CopyMethod method : {CopyMethod::FILTER, CopyMethod::AVERAGE_SAMPLES}) {
    for (bool layered : {false, true}) {
      // Four programs result, and drawCopy picks one by the same two indices, method and then
      // layered.
      RETURN_IF_FAILED(buildCopyProgram(profile, method, layered, fragment));
      RETURN_IF_FAILED(registerFragment(copyPrograms_[valueOf(method)][layered]));
    }
  }
  return STATUS_OK;
}

Status DeviceResources::clearColor(Handle view, const Float4& color) {
  if (!canDraw()) return STATUS_OK;
  const ResourceView* target = context_.findView(view);
  const auto rect = fullViewRect(target);
  // `rect` is empty when the view was not found, so target->format() is reached only with a valid
  // pointer.
  return rect ? clearColorRect(view, *rect, colorForFormat(color, target->format())) : STATUS_INVALID;
}

Status DeviceResources::clearColorRect(Handle view, const DrawRect& rect, const Float4& color) {
  if (!canDraw()) return STATUS_OK;
  const ResourceView* target = context_.findView(view);
  if (!target || !target->resource()) return STATUS_INVALID;

  // The scope must open before the first setter, or the setup would overwrite the state of the
  // caller's shadow.
  const InternalScope scope(*this);
  setupInternalState(*target, true, {});
  // The setup chooses the plain rectangle topology and unbinds the target, so the tiled topology
  // and the binding must come after it.
  if (target->resource()->isTiled()) context_.setPrimitiveTopology(Topology::RECTANGLE_LIST_TILED);
  context_.bindRenderTarget(view, 0);
  return drawClear(*target, rect, 1.0f, color, false);
}

Status DeviceResources::clearDepthStencil(Handle view, const DepthStencilClear& values) {
  if (!canDraw()) return STATUS_OK;
  const auto rect = fullViewRect(context_.findView(view));
  return rect ? clearDepthStencilRect(view, *rect, values) : STATUS_INVALID;
}

Status DeviceResources::clearDepthStencilRect(Handle view, const DrawRect& rect, const DepthStencilClear& values) {
  if (!canDraw()) return STATUS_OK;
  const ResourceView* target = context_.findView(view);
  if (!target || !target->resource()) return STATUS_INVALID;

  const InternalScope scope(*this);
  // Without a depth value, depth writes stay off and 0 merely places the rectangle.
  const float depth = values.depth.value_or(0.0f);
  setupInternalState(*target, false, values);
  context_.bindDepthStencil(view);
  context_.setDepthClearValue(depth);
  // Colour writes are off, so WHITE never reaches a target. A cube goes through the layer program
  // even if its view covers a single slice.
  return drawClear(*target, rect, depth, WHITE, target->kind() == ResourceKind::CUBE_TEXTURE);
}

Status DeviceResources::resolveDepth(Handle) {
  return device_.platformId() >= PlatformId::P7 ? STATUS_INVALID : STATUS_OK;
}

Status DeviceResources::copyLevel(const TextureLevel& destination, const TextureLevel& source, SurfaceFormat format) {
  if (device_.platformId() != PlatformId::P8) return STATUS_OK;
  const InternalScope scope(*this);
  // Starting from NO_HANDLE lets the clean-up below run no matter which step failed.
  Handle sourceView = NO_HANDLE;
  Handle targetView = NO_HANDLE;
  Handle sampler = NO_HANDLE;
  Status status = registerLevelView(context_, source, format, sourceView);
  // The steps are chained on the status instead of returning early, because an early return would
  // skip the destroy calls.
  if (status.ok()) status = registerLevelView(context_, destination, format, targetView);
  if (status.ok()) status = registerLevelSampler(context_, source.level, sampler);
  if (status.ok()) {
    context_.bindShaderView(sourceView, ShaderStage::FRAGMENT, 0);
    context_.bindSampler(sampler, ShaderStage::FRAGMENT, 0);
    status = drawCopy(targetView, source, format);
  }
  context_.destroyView(sourceView);
  context_.destroyView(targetView);
  context_.destroySampler(sampler);
  return status;
}

void DeviceResources::setupInternalState(const ResourceView& target, bool writesColor,
                                         const DepthStencilClear& depthStencil) {
  constexpr u32 MULTISAMPLE_COUNT = 4;
  constexpr u32 ALL_STENCIL_BITS = 0xFF;

  context_.setPixelUnitControl(false);
  context_.setPrimitiveTopology(Topology::RECTANGLE_LIST);
  context_.setColorWriteEnable(writesColor);
  // The private shadow outlives each operation, so the targets of the previous one must be unbound
  // before the new one is set.
  context_.bindRenderTarget(NO_HANDLE, 0);
  context_.bindDepthStencil(NO_HANDLE);
  context_.setDepthTestEnable(false);
  context_.setDepthWriteEnable(depthStencil.depth.has_value());
  context_.setStencilWriteEnable(depthStencil.stencil.has_value());
  // The stencil test is on only as a means of writing: ALWAYS lets every pixel pass and REPLACE
  // stores the reference. The fail operations need no setting, since neither the stencil nor the
  // disabled depth test can fail.
  context_.setStencilTestEnable(depthStencil.stencil.has_value());
  if (depthStencil.stencil) {
    context_.setStencilWriteMask(ALL_STENCIL_BITS);
    context_.setStencilReference(*depthStencil.stencil);
    context_.setStencilFunction(CompareFunction::ALWAYS);
    context_.setStencilDepthPassOp(StencilOp::REPLACE);
  }
  setupNeutralState();

  const Resource& resource = *target.resource();
  const bool multisampled =
      resource.kind() == ResourceKind::TEXTURE && resource.layout().sampleCount == MULTISAMPLE_COUNT;
  // Four samples give the mask 0b1111. Any other layout enables sample 0 only.
  context_.setSampleMask(multisampled ? (1u << MULTISAMPLE_COUNT) - 1 : 1);
}

// Screen-space vertices reach the target with nothing in between.
void DeviceResources::setupNeutralState() {
  context_.setFogEnable(false);
  context_.setDepthBiasEnable(false);
  context_.setTwoSidedStencilEnable(false);
  context_.setEarlyDepthTestEnable(true);
  context_.setDepthRange(0, {0.0f, 1.0f});
  context_.setLogicOpEnable(false);
  context_.setAlphaTestEnable(false);
  context_.setSeparateAlphaBlendEnable(false);
  context_.setPostBlendClampEnable(false);
  context_.setPreBlendClampEnable(false);
  // Target 0 is enough, because clears and copies bind nothing to the others.
  context_.setBlendEnable(0, false);
  context_.setDitherEnable(false);
  context_.setCullMode(CullMode::BACK);
  context_.setFrontFaceWinding(Winding::CLOCKWISE);
  context_.setLineLastPixelEnable(false);
  context_.setLineAntialiasEnable(false);
  context_.setScissorEnable(false);
  context_.setDrawingOrigin(0, 0);
  context_.setLineStippleEnable(false);
  context_.setPolygonStippleEnable(false);
  // The corners are already in pixels of the target, so no viewport transform may be applied to
  // them.
  context_.setVertexPositionSpace(PositionSpace::SCREEN);
  // Stream 0 is where draw uploads the corners.
  context_.setVertexBufferStepMode(0, StepMode::PER_VERTEX);
  context_.setVertexBufferStepRate(0, 0);
  // Interpolation would do arithmetic on the colour, which for integer formats holds integer bits
  // and not a float's value.
  context_.setShadeMode(InterpolationMode::FLAT);
}

void DeviceResources::setupVertexLayout(std::initializer_list<VertexElement> elements) {
  constexpr u32 MOST_ELEMENTS = 4;
  // Unused slots are overwritten with disabled elements. Otherwise a copy, with two elements,
  // would inherit the third and fourth from an earlier clear. Elements beyond the fourth would be
  // ignored.
  for (u32 i = 0; i < MOST_ELEMENTS; ++i)
    context_.setVertexElement(i, i < elements.size() ? elements.begin()[i] : VertexElement{});
}

Status DeviceResources::drawClear(const ResourceView& target, const DrawRect& rect, float depth, const Float4& color,
                                  bool layered) {
  setupVertexLayout({element(DeclarationKind::POSITION, SurfaceFormat::RGBA32_FLOAT, offsetof(ClearVertex, position)),
                     element(DeclarationKind::COLOR, SurfaceFormat::RGBA32_FLOAT, offsetof(ClearVertex, color)),
                     element(DeclarationKind::GENERIC, SurfaceFormat::R32_UINT, offsetof(ClearVertex, firstSlice)),
                     element(DeclarationKind::GENERIC, SurfaceFormat::R32_UINT, offsetof(ClearVertex, lastSlice))});
  const SurfaceRange& range = target.surface();
  // A view of slices 2 to 5 becomes layered here, and one of slice 2 alone stays as the caller
  // asked.
  layered |= range.firstSlice < range.lastSlice;
  context_.bindGeometryShader(layered ? layerProgram_ : NO_HANDLE);
  context_.bindPixelShader(colorProgram_);

  std::array<ClearVertex, RECTANGLE_CORNERS> vertices;
  for (u32 i = 0; i < RECTANGLE_CORNERS; ++i) {
    // All three corners carry the same colour and slice range. The range is zero without the layer
    // program, which is the stage that needs it.
    vertices[i] = {CORNERS[i].in(rect, depth), color, layered ? range.firstSlice : 0, layered ? range.lastSlice : 0};
  }
  return draw(vertices.data(), sizeof(ClearVertex));
}

Status DeviceResources::drawCopy(Handle target, const TextureLevel& source, SurfaceFormat format) {
  const ResourceView& targetView = *context_.findView(target);
  setupInternalState(targetView, true, {});
  context_.bindRenderTarget(target, 0);

  // The vertices always hold the slice; only a layered source has it fetched.
  const bool layered = source.texture.layout().depth > 1;
  setupVertexLayout(
      {element(DeclarationKind::POSITION, SurfaceFormat::RGBA32_FLOAT, offsetof(CopyVertex, position)),
       element(DeclarationKind::TEXCOORD, layered ? SurfaceFormat::RGB32_FLOAT : SurfaceFormat::RG32_FLOAT,
               offsetof(CopyVertex, coordinate))});
  // Formats that the sampler cannot filter take the other program.
  const CopyMethod method =
      context_.formatCaps(format).has(FormatCap::FILTERED) ? CopyMethod::FILTER : CopyMethod::AVERAGE_SAMPLES;
  context_.bindGeometryShader(NO_HANDLE);
  context_.bindPixelShader(copyPrograms_[valueOf(method)][layered]);

  // The result always holds a value here, because copyLevel has registered the target as a texture
  // view with a resource.
  const DrawRect rect = *fullViewRect(&targetView);
  std::array<CopyVertex, RECTANGLE_CORNERS> vertices;
  for (u32 i = 0; i < RECTANGLE_CORNERS; ++i) {
    // The coordinates run from 0 to 1 while the rectangle has the size of the destination level,
    // so a source of another size is scaled to fit.
    vertices[i] = {CORNERS[i].in(rect, 1.0f),
                   {CORNERS[i].right ? 1.0f : 0.0f, CORNERS[i].bottom ? 1.0f : 0.0f, static_cast<float>(source.slice)}};
  }
  return draw(vertices.data(), sizeof(CopyVertex));
}

Status DeviceResources::draw(const void* corners, u32 stride) {
  context_.requestCacheFlush();
  emitter_->setSequentialDraw(0, RECTANGLE_CORNERS);
  // The upload stays outside the loop: a repeated attempt emits the same three vertices again.
  RETURN_IF_FAILED(device_.getVertexUploader().uploadVertexData(0, corners, stride, RECTANGLE_CORNERS));

  for (u32 gpuMemoryRounds = 0;;) {
    const Status status = tryEmitDraw();
    // Success and an invalid state both end the loop, as repeating could not improve either.
    if (status.ok() || status.has(STATUS_INVALID)) return status;
    // The conditions are tested one after another, not as alternatives, so one status can call for
    // several remedies before the next attempt.
    if (status.has(STATUS_NOT_READY)) {
      const Status submitted = device_.getCommandStream().submit(flush::DATA_CACHES);
      // Other failures of the submission are left to show up in the next attempt.
      if (submitted.has(STATUS_INVALID)) return submitted;
    }
    // Another attempt makes sense only if retiring the upload buffers achieved something;
    // otherwise the loop would never end.
    if (status.has(STATUS_OUT_OF_MEMORY) && !device_.retireUploadBuffers()) return status;
    if (status.has(STATUS_NO_GPU_MEMORY)) {
      device_.retireUploadBuffersDeep();
      // The counter is not reset by other results in between, which bounds the total number of
      // these rounds.
      if (++gpuMemoryRounds == GPU_MEMORY_ROUNDS) return status;
    }
  }
}

// The whole state goes with the draw, since the chip was last sent another shadow's.
Status DeviceResources::tryEmitDraw() {
  RETURN_IF_FAILED(context_.validateAndEmit());
  context_.pruneUnchangedState();
  // Validation and pruning come first, since the size reserved here has to match what the callback
  // then writes at the cursor.
  return device_.getCommandStream().emit(context_.getFullStateSize() + emitter_->commandSize(), [&](u8*& cursor) {
    context_.emitAllState(cursor);
    emitter_->emitPrimitive(cursor);
  });
}

Status createDeviceResources(HalDevice& device, RefPtr<DeviceResources>& out) {
  // Clearing `out` first means that a caller never keeps an old object after a failure.
  out.reset();
  return isSupported(device.platformId()) ? createObject<DeviceResources>(out, device) : STATUS_OUT_OF_MEMORY;
}

}  // namespace norl3d
