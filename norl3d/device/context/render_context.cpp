/*
 * Owns a device's state shadows, one of which is current, along with the object pools and the
 * components that turn state into commands. Attaching a shadow marks everything in it as changed,
 * so that the next validation starts afresh. Heap recovery ends in the same invalidation, and
 * eviction asks both the state manager and the stage binder for space. The remaining methods work
 * out from the current shadow what a draw amounts to: its topology, its primitive class and
 * whether chroma keys can kill pixels. init has to succeed before the others are used.
 */
#include "norl3d/device/context/render_context.h"

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/device/command_stream.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/device/sampler_desc.h"
#include "norl3d/state/binder/stage_binder.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

// limits_ is computed from platformId_ and features_. Members are initialised in the order of
// their declaration, so it must be declared after both.
RenderContext::RenderContext(HalDevice& device)
    : device_(device),
      platformId_(device.platformId()),
      features_(device.features()),
      limits_(deviceLimitsFor(platformId_, features_)) {}

RenderContext::~RenderContext() = default;

Status RenderContext::init() {
  emitted_ = newStateShadow();
  if (!emitted_) return STATUS_OUT_OF_MEMORY;
  // The slot of NO_HANDLE is filled as well, although findShadow never gives that shadow out.
  for (Handle handle : {NO_HANDLE, DEFAULT_STATE_SHADOW}) {
    std::unique_ptr<StateShadow> shadow = newStateShadow();
    if (!shadow || !shadows_.setAt(handle, std::move(shadow))) return STATUS_OUT_OF_MEMORY;
  }
  attachShadow(DEFAULT_STATE_SHADOW);
  RETURN_IF_FAILED(createTokenPassSet(platformId_, passSet_));
  return createComponents();
}

// Cached states may destroy views of their own as they go, so the shadows and the pools outlast the manager.
void RenderContext::teardown() {
  passSet_.reset();
  stageBinder_.reset();
  stateManager_.reset();

  // This is a bare pointer to a shadow that shadows_ owns, so it is cleared before its target
  // goes.
  current_ = nullptr;
  emitted_.reset();
  shadows_.clear();

  vertexShaders_.clear();
  geometryShaders_.clear();
  pixelShaders_.clear();
  declarations_.clear();
  samplers_.clear();
  views_.clear();
  auxViews_.clear();
  blendStates_.clear();
  depthStencilStates_.clear();
  rasterizerStates_.clear();
}

void RenderContext::invalidateAllState() {
  current_->bindingChanges = BindingChange::ALL;
  current_->vertexBufferChangeBits = ALL_VERTEX_STREAMS;
  current_->apiChanges = ApiChange::ALL;
  // init attaches the default shadow before it calls createComponents, so there may be no manager
  // yet.
  if (stateManager_) stateManager_->heapAllocator().bindHeapBuffers();
}

void RenderContext::recoverStateHeap() {
  device_.getCommandStream().abandonState();
  if (stateManager_) stateManager_->heapAllocator().resetAllHeaps();
  // Invalidation comes last: it binds the heap buffers, which must happen after the reset, and
  // makes the next validation treat all bindings as changed.
  invalidateAllState();
}

bool RenderContext::evictUnusedStates() {
  const bool evicted = stateManager_->evictUnused();
  // The binder's call stands to the left of `||`, so it also gives up space when the manager has
  // already evicted something. The binder may be absent here, but the manager must exist.
  return (stageBinder_ && stageBinder_->releaseIdleSpace()) || evicted;
}

bool RenderContext::evictMoreStates() {
  const bool evicted = stateManager_->evictMore();
  return (stageBinder_ && stageBinder_->releaseSpareSpace()) || evicted;
}

std::unique_ptr<StateShadow> RenderContext::newStateShadow() const {
  std::unique_ptr<StateShadow> shadow = makeStateShadow();
  if (shadow) {
    // The bounds for point sizes depend on the chip, so they are filled in here for every new
    // shadow, the emitted one included.
    shadow->pointSizeMin = limits_.pointSize.min;
    shadow->pointSizeMax = limits_.pointSize.max;
  }
  return shadow;
}

// Null for NO_HANDLE, for an index out of range and for a slot whose shadow has been destroyed.
// The index is checked before the slot is read.
StateShadow* RenderContext::findShadow(Handle handle) const {
  return handle != NO_HANDLE && shadows_.isValidIndex(handle) ? shadows_[handle].get() : nullptr;
}

// The chip and the cached states know nothing of this shadow's history.
void RenderContext::attachShadow(Handle handle) {
  currentHandle_ = handle;
  // The handle must name a live shadow, since invalidateAllState dereferences current_ at once.
  // Callers pass the default, the current handle or one that findShadow has accepted.
  current_ = shadows_[handle].get();
  invalidateAllState();
}

Handle RenderContext::createStateShadow() {
  const Handle handle = shadows_.allocateSlot();
  std::unique_ptr<StateShadow> shadow = newStateShadow();
  return shadow && shadows_.setAt(handle, std::move(shadow)) ? handle : NO_HANDLE;
}

bool RenderContext::selectStateShadow(Handle handle) {
  if (!findShadow(handle)) return false;
  // Selecting the current shadow again succeeds without invalidating, which spares a full
  // validation.
  if (handle != currentHandle_) attachShadow(handle);
  return true;
}

bool RenderContext::copyStateShadow(Handle source) {
  const StateShadow* shadow = findShadow(source);
  if (!shadow || shadow == current_) return false;
  assignStateShadow(*current_, *shadow);
  // The current shadow stays the same object; it is attached again for the invalidation, because
  // its contents have been replaced.
  attachShadow(currentHandle_);
  return true;
}

void RenderContext::destroyStateShadow(Handle handle) {
  if (handle == DEFAULT_STATE_SHADOW || !findShadow(handle)) return;
  // The default shadow takes over before the slot is emptied, so current_ never dangles. That is
  // also why the default itself cannot be destroyed.
  if (handle == currentHandle_) attachShadow(DEFAULT_STATE_SHADOW);
  shadows_[handle].reset();
}

// Without a geometry program, the geometry stage still runs to strip adjacency for stream output, or to take apart
// what the setup unit cannot draw.
Topology RenderContext::effectiveTopology() const {
  using enum Topology;
  if (const GeometryTokenProgram* program = boundGeometryShader()) return program->getOutputTopology();
  const Topology topology = current_->primitiveTopology;
  const bool streamsOut = current_->streamOutputDeclaration != NO_HANDLE;
  // The two tasks exclude each other. With stream output, a triangle list with adjacency becomes a
  // plain one while a quad list passes unchanged; without it, the quad list becomes polygons, a
  // line loop becomes a strip, and adjacency passes unchanged.
  switch (topology) {
    case LINE_LIST_ADJACENCY: return streamsOut ? LINE_LIST : topology;
    case LINE_STRIP_ADJACENCY: return streamsOut ? LINE_STRIP : topology;
    case TRIANGLE_LIST_ADJACENCY: return streamsOut ? TRIANGLE_LIST : topology;
    case TRIANGLE_STRIP_ADJACENCY: return streamsOut ? TRIANGLE_STRIP : topology;
    case LINE_LOOP: return streamsOut ? topology : LINE_STRIP;
    case QUAD_LIST:
    case QUAD_STRIP: return streamsOut ? topology : POLYGON;
    default: return topology;
  }
}

PrimitiveClass RenderContext::primitiveClassOf() const {
  const PrimitiveClass primitiveClass = classOf(effectiveTopology());
  // Fill modes apply to triangles alone, so lines and points are settled here.
  if (primitiveClass != PrimitiveClass::TRIANGLES) return primitiveClass;
  const auto eitherFaceIs = [&](FillMode mode) {
    return current_->frontFillMode == mode || current_->backFillMode == mode;
  };
  // Points take precedence over lines when the faces differ: lines in front and points behind give
  // POINTS. Culling is not considered, so a face that is culled still counts.
  if (eitherFaceIs(FillMode::POINTS)) return PrimitiveClass::POINTS;
  return eitherFaceIs(FillMode::LINES) ? PrimitiveClass::LINES : PrimitiveClass::TRIANGLES;
}

bool RenderContext::usesChromaKeyKill(const FragmentTokenProgram& program) const {
  // Only slots that the program samples count, and one without a sampler object is passed over.
  // updatePixelUnit relies on the answer to mark draws whose depth test must wait.
  for (u32 slot : program.getSamplerSet()) {
    const SamplerDesc* sampler = findSampler(current_->samplers[ShaderStage::FRAGMENT][slot]);
    if (sampler && sampler->params().killsOnChromaKey()) return true;
  }
  return false;
}

}  // namespace norl3d
