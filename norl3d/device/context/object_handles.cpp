// Entering, binding and destroying the objects of a rendering context.

#include <algorithm>

#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/device/sampler_desc.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

// One way of binding a view.
struct RenderContext::ViewBinding {
  BindingRole role;
  ResourceAccess access;
  BindingChange change;
  // Set for vertex streams alone. With zero, bindView leaves vertexBufferChangeBits as they were.
  u32 streamBit = 0;
};

namespace {

// Replaces `handle` wherever it stands in `slots`; the result has bit i % 32 for each slot i that held it.
u32 scrub(std::span<Handle> slots, Handle handle, Handle replacement = INVALID_HANDLE) {
  u32 found = 0;
  for (u32 i = 0; i < slots.size(); ++i) {
    if (slots[i] != handle) continue;
    slots[i] = replacement;
    // The modulo keeps the shift below 32, the width of the result. Slot 33 shares bit 1 with slot
    // 1, so for more than 32 slots the result tells that the handle was found, but not where.
    found |= 1u << i % 32;
  }
  return found;
}

// Raises the change bit only if a slot held the handle, so destroying an object that the record
// does not bind leaves its change bits alone. An emptied slot gets INVALID_HANDLE, the same mark
// that a refused bind leaves.
void scrub(BindingRecord& record, std::span<Handle> slots, Handle handle, BindingChange change) {
  if (scrub(slots, handle) != 0) record.bindingChanges |= change;
}

// Takes a destroyed view out of one record. The auxiliary views come from a pool of their own,
// with their own handles, so they are left to destroyAuxView.
void scrubView(BindingRecord& record, Handle handle) {
  for (ShaderStage stage : SHADER_STAGES) {
    // An empty slot gets a null surface, which a kernel can still read; an invalid one would get none.
    scrub(record.shaderViews[stage], handle, NO_HANDLE);
    scrub(record.constantBuffers[stage], handle, NO_HANDLE);
    // Both groups are marked for every stage, whether or not a slot held the handle; the results
    // of the two scrubs above are not used.
    record.bindingChanges |=
        {forStage(BindingChange::VS_VIEWS, stage), forStage(BindingChange::VS_CONSTANT_BUFFERS, stage)};
  }
  scrub(record, record.renderTargets, handle, BindingChange::RENDER_TARGETS);
  scrub(record, {&record.depthStencilView, 1}, handle, BindingChange::DEPTH_STENCIL_VIEW);
  scrub(record, {&record.indexBufferView, 1}, handle, BindingChange::INDEX_BUFFER_VIEW);
  scrub(record, record.streamOutputTargets, handle, BindingChange::STREAM_OUTPUT_TARGETS);
  scrub(record, record.streamOutputCounters, handle, BindingChange::STREAM_OUTPUT_TARGETS);
  scrub({&record.vertexStreamCounter, 1}, handle, NO_HANDLE);
  // One bit for each stream that lost its buffer, in the layout that bindVertexBufferView uses: a
  // view in streams 0 and 3 gives 0b1001.
  if (const u32 streams = scrub(record.vertexBufferViews, handle)) {
    record.bindingChanges |= BindingChange::VERTEX_BUFFER_VIEWS;
    record.vertexBufferChangeBits |= streams;
  }
}

// createView and destroyView both ask this, so that the counter buffer requested for a view's
// resource is released again with the view.
bool hasCounterBuffer(const ResourceView& view) {
  return view.kind() == ResourceKind::STREAM_OUTPUT_BUFFER && view.resource();
}

}  // namespace

// The defaults bind nothing.
template <typename Visit>
void RenderContext::forEachShadow(Visit visit) {
  for (Handle handle = DEFAULT_STATE_SHADOW; handle < shadows_.count(); ++handle) {
    if (shadows_[handle]) visit(*shadows_[handle]);
  }
}

// Completes a creation: the handle stays only when the manager can track it.
template <typename T>
Handle RenderContext::registerObject(HandlePool<T>& pool, Handle handle, TrackedKind kind) {
  // A failed add arrives here as NO_HANDLE and goes straight back, without a call to the manager.
  // When tracking fails, the object leaves the pool again, so the caller sees one kind of failure
  // and no untracked object stays behind.
  if (handle == NO_HANDLE || stateManager_->registerResource(kind, handle).ok()) return handle;
  pool.remove(handle);
  return NO_HANDLE;
}

// False for a handle that names nothing. There is no manager while it is being destroyed itself.
template <typename T>
bool RenderContext::removeObject(HandlePool<T>& pool, Handle handle, TrackedKind kind) {
  // The lookup comes first, so that a bad or repeated handle drops no states. Those that reference
  // the object then go while the handle still names it.
  if (!pool.get(handle)) return false;
  if (stateManager_) stateManager_->dropStatesReferencing(kind, handle);
  return pool.remove(handle);
}

// Serves the record's single-handle fields: the pointer to member picks the field, and a span of
// length one lets the array version of scrub handle it. The other shadows are searched as well as
// the current one, because an object can be bound in several at once.
void RenderContext::forgetBinding(Handle BindingRecord::*field, Handle handle, BindingChange change) {
  forEachShadow([&](BindingRecord& record) { scrub(record, {&(record.*field), 1}, handle, change); });
}

// Has three outcomes: a usable object goes into the slot, NO_HANDLE unbinds and counts as success,
// and a refused handle writes INVALID_HANDLE and returns false. A refusal therefore also ends the
// previous binding: with object 5 bound, binding an unusable 9 leaves INVALID_HANDLE, not 5.
bool RenderContext::bindObject(Handle& slot, Handle handle, bool usable, BindingChange change) {
  if (handle == slot) return true;
  const bool accepted = usable || handle == NO_HANDLE;
  slot = accepted ? handle : INVALID_HANDLE;
  current_->bindingChanges |= change;
  return accepted;
}

// ---- Shaders.

template <typename Program>
Status RenderContext::createShader(HandlePool<Program>& pool, Program* program, TrackedKind kind, bool stageSupported,
                                   Handle& out) {
  // Written before the first check, so that the early returns leave NO_HANDLE in it.
  out = NO_HANDLE;
  if (!program || !stageSupported) return STATUS_INVALID;
  if (program->hasFlowControl() && !limits_.flowControl) return STATUS_INVALID;
  if (program->usesPredicate() && !limits_.predication) return STATUS_INVALID;
  // The passes run before the program gets a handle, so one that fails them has no entry in the
  // pool to clean up.
  RETURN_IF_FAILED(passSet_->run(*program));
  out = registerObject(pool, pool.add(program), kind);
  return okIfAllocated(out != NO_HANDLE);
}

Status RenderContext::createVertexShader(VertexTokenProgram* program, Handle& out) {
  return createShader(vertexShaders_, program, TrackedKind::VERTEX_SHADER, limits_.vertexPrograms, out);
}

Status RenderContext::createGeometryShader(GeometryTokenProgram* program, Handle& out) {
  return createShader(geometryShaders_, program, TrackedKind::GEOMETRY_SHADER, limits_.geometryPrograms, out);
}

Status RenderContext::createPixelShader(FragmentTokenProgram* program, Handle& out) {
  return createShader(pixelShaders_, program, TrackedKind::PIXEL_SHADER, limits_.pixelPrograms, out);
}

// createShader does not compare the profile itself; a program above the device's profile is
// refused here, when it is bound. The null test serves handles that name nothing, for which
// bindObject then decides between unbinding and refusal.
bool RenderContext::isUsable(const TokenProgram* program) const {
  return program && program->getProfile() <= limits_.programProfile;
}

bool RenderContext::bindVertexShader(Handle handle) {
  return bindObject(current_->vertexShader, handle, isUsable(findVertexShader(handle)), BindingChange::VERTEX_SHADER);
}

bool RenderContext::bindGeometryShader(Handle handle) {
  return bindObject(current_->geometryShader, handle, isUsable(findGeometryShader(handle)),
                    BindingChange::GEOMETRY_SHADER);
}

bool RenderContext::bindPixelShader(Handle handle) {
  return bindObject(current_->pixelShader, handle, isUsable(findPixelShader(handle)), BindingChange::PIXEL_SHADER);
}

void RenderContext::destroyVertexShader(Handle handle) {
  // The removal decides: a handle that named no shader changes no binding in the shadows.
  if (!removeObject(vertexShaders_, handle, TrackedKind::VERTEX_SHADER)) return;
  forgetBinding(&BindingRecord::vertexShader, handle, BindingChange::VERTEX_SHADER);
}

void RenderContext::destroyGeometryShader(Handle handle) {
  if (!removeObject(geometryShaders_, handle, TrackedKind::GEOMETRY_SHADER)) return;
  forgetBinding(&BindingRecord::geometryShader, handle, BindingChange::GEOMETRY_SHADER);
}

void RenderContext::destroyPixelShader(Handle handle) {
  if (!removeObject(pixelShaders_, handle, TrackedKind::PIXEL_SHADER)) return;
  forgetBinding(&BindingRecord::pixelShader, handle, BindingChange::PIXEL_SHADER);
}

// ---- Samplers.

Handle RenderContext::createSampler(SamplerDesc* sampler) {
  if (sampler) prepareSampler(*sampler);
  return registerObject(samplers_, samplers_.add(sampler), TrackedKind::SAMPLER);
}

bool RenderContext::bindSampler(Handle handle, ShaderStage stage, u32 slot) {
  if (!isValid(stage) || slot >= limits_.maxSamplers) return false;
  // A handle that names no sampler skips the block below and reaches bindObject, which unbinds for
  // NO_HANDLE and refuses the rest.
  SamplerDesc* sampler = findSampler(handle);
  if (sampler) {
    if (sampler->changed) prepareSampler(*sampler);
    // States can hold the old contents only if the sampler was bound before, so a first bind skips
    // the drop. This has to be worked out before the two flags are overwritten.
    const bool stale = sampler->registered && sampler->changed;
    sampler->registered = true;
    sampler->changed = false;
    if (stale) {
      // The dropped states served every stage that has the sampler bound.
      stateManager_->dropStatesReferencing(TrackedKind::SAMPLER, handle);
      for (ShaderStage user : SHADER_STAGES) {
        const auto& slots = current_->samplers[user];
        if (std::find(slots.begin(), slots.end(), handle) == slots.end()) continue;
        // Needed even for the slot being bound: if it already holds this handle, bindObject
        // returns early and marks nothing.
        current_->bindingChanges |= forStage(BindingChange::VS_SAMPLERS, user);
      }
      // The handle is registered anew after the drop, as it was at creation. If that fails, the
      // slot keeps what it held.
      if (stateManager_->registerResource(TrackedKind::SAMPLER, handle).failed()) return false;
    }
  }
  return bindObject(current_->samplers[stage][slot], handle, sampler, forStage(BindingChange::VS_SAMPLERS, stage));
}

void RenderContext::destroySampler(Handle handle) {
  if (!removeObject(samplers_, handle, TrackedKind::SAMPLER)) return;
  // A sampler can stand in several slots and stages at once, so the whole array of each stage is
  // searched.
  forEachShadow([&](BindingRecord& record) {
    for (ShaderStage stage : SHADER_STAGES)
      scrub(record, record.samplers[stage], handle, forStage(BindingChange::VS_SAMPLERS, stage));
  });
}

// ---- Views.

// A stream-output view that is left without counters can be created, but not bound.
Handle RenderContext::createView(ResourceView* view) {
  if (view) prepareView(*view);
  const Handle handle = registerObject(views_, views_.add(view), TrackedKind::VIEW);
  // The handle is tested first because the view may not be read otherwise: it may be null, for
  // which this relies on NO_HANDLE, or the pool may have let it go after a failed registration.
  if (handle != NO_HANDLE && hasCounterBuffer(*view)) (void)createCounterBuffer(*view->resource());
  return handle;
}

void RenderContext::destroyView(Handle handle) {
  // Holds the view through its removal from the pool, because its resource is still needed for the
  // release at the end.
  const RefPtr<ResourceView> view = findView(handle);
  if (!removeObject(views_, handle, TrackedKind::VIEW)) return;
  forEachShadow([&](BindingRecord& record) { scrubView(record, handle); });
  if (hasCounterBuffer(*view)) releaseCounterBuffer(*view->resource());
}

// Keeps two sets of roles on the resource: those it has been bound in, and those that have yet to
// pick up a change. Binding settles the pending change for this role alone; the others keep theirs
// until they are bound too.
void RenderContext::markBound(Resource& resource, BindingRole role, ResourceAccess access) {
  resource.boundRoles |= valueOf(role);
  resource.pendingRoles &= ~valueOf(role);
  // Counter and auxiliary bindings pass NONE, which leaves lastAccess, and with it the need for a
  // flush, as it was.
  if (access == ResourceAccess::NONE) return;
  // What was written has to leave the caches before it is read. lastAccess then becomes READ, so
  // that of WRITTEN, READ, READ just the first READ asks for a flush.
  if (access == ResourceAccess::READ && resource.lastAccess == ResourceAccess::WRITTEN) requestCacheFlush();
  resource.lastAccess = access;
}

// Tells whether the view or its resource has changed since it was last bound in this role.
bool RenderContext::markViewBound(ResourceView& view, BindingRole role, ResourceAccess access) {
  // Has to be read before the lines below, which clear both the view's flag and the pending bit
  // for this role.
  const bool changed = view.changed || (view.resource()->pendingRoles & valueOf(role)) != 0;
  if (changed) prepareView(view);
  view.bound = true;
  view.changed = false;
  markBound(*view.resource(), role, access);
  return changed;
}

// Unlike in bindObject, binding the same handle again can count as a change: if the view or its
// resource changed in the meantime, the change bits are raised although the slot stays the same.
bool RenderContext::bindView(Handle& slot, Handle handle, ResourceView* view, const ViewBinding& binding) {
  const bool usable = view && view->resource();
  // The order of the && matters: markViewBound reads the view and its resource, and may run only
  // when both exist.
  const bool changed = usable && markViewBound(*view, binding.role, binding.access);
  if (handle == slot && !changed) return true;

  const bool accepted = usable || handle == NO_HANDLE;
  slot = accepted ? handle : INVALID_HANDLE;
  current_->bindingChanges |= binding.change;
  current_->vertexBufferChangeBits |= binding.streamBit;
  return accepted;
}

bool RenderContext::bindShaderView(Handle handle, ShaderStage stage, u32 slot) {
  // The first limit is that of the constant, the second that of the device, and a slot has to
  // satisfy both. A slot out of range leaves the record untouched, whereas a bad handle leaves
  // INVALID_HANDLE in the slot.
  if (!isValid(stage) || slot >= MAX_SHADER_VIEWS || slot >= limits_.maxBindingTableEntries) return false;
  return bindView(
      current_->shaderViews[stage][slot], handle, findView(handle),
      {forStage(BindingRole::VS_VIEW, stage), ResourceAccess::READ, forStage(BindingChange::VS_VIEWS, stage)});
}

bool RenderContext::bindConstantBuffer(Handle handle, ShaderStage stage, u32 slot) {
  if (!isValid(stage) || slot >= limits_.maxConstantBuffers) return false;
  return bindView(current_->constantBuffers[stage][slot], handle, findView(handle),
                  {forStage(BindingRole::VS_CONSTANT_BUFFER, stage), ResourceAccess::READ,
                   forStage(BindingChange::VS_CONSTANT_BUFFERS, stage)});
}

bool RenderContext::bindRenderTarget(Handle handle, u32 index) {
  if (index >= limits_.maxRenderTargets) return false;
  return bindView(current_->renderTargets[index], handle, findView(handle),
                  {BindingRole::RENDER_TARGET, ResourceAccess::WRITTEN, BindingChange::RENDER_TARGETS});
}

bool RenderContext::bindDepthStencil(Handle handle) {
  return bindView(current_->depthStencilView, handle, findView(handle),
                  {BindingRole::DEPTH_STENCIL, ResourceAccess::WRITTEN, BindingChange::DEPTH_STENCIL_VIEW});
}

bool RenderContext::bindVertexBufferView(Handle handle, u32 stream) {
  if (stream >= limits_.maxVertexStreams) return false;
  // The last value names the stream, 1 << 3 = 8 for stream 3, so that the record tells which
  // streams changed and not just that one did.
  return bindView(current_->vertexBufferViews[stream], handle, findView(handle),
                  {BindingRole::VERTEX_BUFFER, ResourceAccess::READ, BindingChange::VERTEX_BUFFER_VIEWS, 1u << stream});
}

bool RenderContext::bindIndexBufferView(Handle handle) {
  return bindView(current_->indexBufferView, handle, findView(handle),
                  {BindingRole::INDEX_BUFFER, ResourceAccess::READ, BindingChange::INDEX_BUFFER_VIEW});
}

// Fills two slots at the same index: the target and the view of its counters. A target without
// counters is handed to bindView as null, which refuses it even if the view itself is good.
bool RenderContext::bindStreamOutputTarget(Handle handle, u32 index) {
  if (index >= limits_.maxStreamOutputTargets) return false;
  ResourceView* view = findView(handle);
  const Handle counters = view ? findCounterBuffer(view->resource()) : NO_HANDLE;
  ResourceView* counterView = findView(counters);
  if (counterView) markViewBound(*counterView, BindingRole::STREAM_OUTPUT, ResourceAccess::NONE);

  Handle& target = current_->streamOutputTargets[index];
  const bool accepted =
      bindView(target, handle, counterView ? view : nullptr,
               {BindingRole::STREAM_OUTPUT, ResourceAccess::WRITTEN, BindingChange::STREAM_OUTPUT_TARGETS});
  // `target` refers to the slot, so it shows what bindView decided. A bound target brings its
  // counters along; otherwise the counter slot repeats the target's NO_HANDLE or INVALID_HANDLE,
  // and the two agree.
  setBinding(current_->streamOutputCounters[index], isBound(target) ? counters : target,
             BindingChange::STREAM_OUTPUT_TARGETS);
  return accepted;
}

// Auxiliary views are not registered with the state manager, which is why destroyAuxView takes
// them from their pool directly and not through removeObject.
Handle RenderContext::createAuxView(ResourceView* view) { return auxViews_.add(view); }

bool RenderContext::bindAuxView(u32 index, Handle handle) {
  if (index >= MAX_AUX_VIEWS) return false;
  return bindView(current_->auxViews[index], handle, findAuxView(handle),
                  {BindingRole::AUX_VIEW, ResourceAccess::NONE, BindingChange::AUX_VIEWS});
}

void RenderContext::destroyAuxView(Handle handle) {
  if (!auxViews_.remove(handle)) return;
  forEachShadow([&](BindingRecord& record) { scrub(record, record.auxViews, handle, BindingChange::AUX_VIEWS); });
}

// ---- Stream-output declarations and state objects.

Handle RenderContext::createStreamOutputDeclaration(StreamOutputDeclaration* declaration) {
  return registerObject(declarations_, declarations_.add(declaration), TrackedKind::STREAM_OUTPUT_DECLARATION);
}

bool RenderContext::bindStreamOutputDeclaration(Handle handle) {
  return bindObject(current_->streamOutputDeclaration, handle, findStreamOutputDeclaration(handle),
                    BindingChange::STREAM_OUTPUT_DECLARATION);
}

void RenderContext::destroyStreamOutputDeclaration(Handle handle) {
  if (!removeObject(declarations_, handle, TrackedKind::STREAM_OUTPUT_DECLARATION)) return;
  forgetBinding(&BindingRecord::streamOutputDeclaration, handle, BindingChange::STREAM_OUTPUT_DECLARATION);
}

// These three kinds live in their pools alone: the state manager is not told of them, so there is
// no tracking that can fail here.
Handle RenderContext::createBlendState(BlendStateObject* state) { return blendStates_.add(state); }
Handle RenderContext::createDepthStencilState(DepthStencilStateObject* state) { return depthStencilStates_.add(state); }
Handle RenderContext::createRasterizerState(RasterizerStateObject* state) { return rasterizerStates_.add(state); }

bool RenderContext::bindBlendState(Handle handle) {
  // No device limit applies to the state objects; a handle that findBlendState knows is usable.
  return bindObject(current_->blendState, handle, findBlendState(handle), BindingChange::BLEND_STATE);
}

bool RenderContext::bindDepthStencilState(Handle handle) {
  return bindObject(current_->depthStencilState, handle, findDepthStencilState(handle),
                    BindingChange::DEPTH_STENCIL_STATE);
}

bool RenderContext::bindRasterizerState(Handle handle) {
  return bindObject(current_->rasterizerState, handle, findRasterizerState(handle), BindingChange::RASTERIZER_STATE);
}

void RenderContext::destroyBlendState(Handle handle) { blendStates_.remove(handle); }
void RenderContext::destroyDepthStencilState(Handle handle) { depthStencilStates_.remove(handle); }
void RenderContext::destroyRasterizerState(Handle handle) { rasterizerStates_.remove(handle); }

}  // namespace norl3d
