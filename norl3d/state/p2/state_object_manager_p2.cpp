/*
 * Finds or builds the cached sampler, texture and fragment kernel blocks for the current bindings,
 * and hands out upload space for constants and static state. The validate methods get a block from
 * a cache and pass it with the build status to adopt, which ties it to the bound objects, marks it
 * as recently used and points the context at it. When heap or cache is full, adopt makes room but
 * still returns the failure, so the caller has to validate again. Evicting a block flags the
 * cached groups for validation.
 */
#include "norl3d/state/p2/state_object_manager_p2.h"

#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

// These are the kinds that linkState is called with below, to tie blocks to the objects they were
// built from.
StateObjectManagerP2::StateObjectManagerP2(RenderContextP2& context)
    : StateObjectManager(context.device(), {TrackedKind::PIXEL_SHADER, TrackedKind::SAMPLER, TrackedKind::VIEW}),
      context_(context) {}

Status StateObjectManagerP2::init() {
  constexpr u32 UPLOAD_BYTES = 1024;
  RETURN_IF_FAILED(createHeapAllocator());
  // The upload buffers take their space from the heap allocator, so it has to be created first.
  constantUploads_.emplace(heapAllocator(), SURFACE_HEAP, UPLOAD_BYTES);
  staticUploads_.emplace(heapAllocator(), SURFACE_HEAP, UPLOAD_BYTES);
  return STATUS_OK;
}

// A block that could not be placed is cached all the same, and must be found when what it was built from goes.
template <typename Link>
Status StateObjectManagerP2::adopt(HeapStateObject* block, Status built, StateLru& lru, p2::Packet pointer, Link link) {
  if (block) {
    // Linking happens once for each block. If it fails the block is evicted, since it could not be
    // found when its objects go.
    if (const Status linked = block->referencesLinked ? STATUS_OK : link(*block); linked.failed()) {
      evict(*block);
      return linked;
    }
    block->referencesLinked = true;
    lru.touch(*block);
  }
  if (built.ok()) {
    context_.setIndirectPointer(pointer, {block->heapOffset(), block->heapSize()});
  } else if (built.has(STATUS_HEAP_FULL)) {
    // The heap is shared, so every kind gives up a block; a full cache below is relieved only from
    // its own kind.
    evictUnused();
  } else if (built == STATUS_CACHE_FULL) {
    evictOldest(lru);
  }
  return built;
}

template <typename EntryKey>
Status StateObjectManagerP2::validateUnits(UnitCaches<EntryKey>& caches, const RegisterUsageSet& units,
                                           std::span<const Handle> bound, TrackedKind kind, p2::Packet pointer) {
  StateArrayKey key{.count = units.getExtent()};
  if (key.count > StateArrayKey::CAPACITY) return STATUS_INVALID;
  if (key.count == 0) {
    context_.setIndirectPointer(pointer, {});
    return STATUS_OK;
  }

  u32 id = 0;
  // The lambda confines an early return to the build, so that the cleanup and adopt below run
  // after a failure too. Units that the program skips keep id 0: with units 0 and 2 in use, ids[1]
  // stays 0.
  const Status built = [&] {
    const StateSourcesP2 entrySources{context_, heapAllocator()};
    for (u32 unit : units)
      RETURN_IF_FAILED(caches.entries.getOrCreate(entrySources, EntryKey::ofUnit(context_, unit), key.ids[unit]));
    const typename UnitPacketP2<EntryKey>::Sources packetSources{heapAllocator(), caches.entries};
    return caches.packets.getOrCreate(packetSources, key, id);
  }();
  // Nothing would drop an entry without a packet when its handle is given to another object.
  if (id == 0) caches.entries.removeUnreferenced();

  return adopt(caches.packets.getAt(id), built, caches.lru, pointer, [&](HeapStateObject& packet) {
    // The packet alone is tied to the handles, not its entries.
    for (u32 unit : units) RETURN_IF_FAILED(linkState(packet, kind, bound[unit]));
    return STATUS_OK;
  });
}

Status StateObjectManagerP2::validateSamplerStates() {
  const FragmentTokenProgram* program = context_.boundPixelShader();
  const RegisterUsageSet none;
  return validateUnits(samplers_, program ? program->getSamplerSet() : none,
                       context_.shadow().samplers[ShaderStage::FRAGMENT], TrackedKind::SAMPLER,
                       p2::Packet::SAMPLER_STATES);
}

Status StateObjectManagerP2::validateTextureStates() {
  const FragmentTokenProgram* program = context_.boundPixelShader();
  const ResourceUsageSet none;
  return validateUnits(textures_, program ? program->getResourceSet() : none,
                       context_.shadow().shaderViews[ShaderStage::FRAGMENT], TrackedKind::VIEW,
                       p2::Packet::TEXTURE_STATES);
}

Status StateObjectManagerP2::validateFragmentKernel() {
  const Handle program = context_.shadow().pixelShader;
  if (!isBound(program)) {
    context_.setIndirectPointer(p2::Packet::FRAGMENT_PROGRAM, {});
    return STATUS_OK;
  }
  const StateSourcesP2 sources{context_, heapAllocator()};
  u32 id = 0;
  const Status built = kernels_.getOrCreate(sources, program, id);
  return adopt(kernels_.getAt(id), built, kernelLru_, p2::Packet::FRAGMENT_PROGRAM,
               [&](HeapStateObject& kernel) { return linkState(kernel, TrackedKind::PIXEL_SHADER, program); });
}

Status StateObjectManagerP2::upload(p2::Packet pointer, u32 bytes, u8*& out) {
  UploadSpace space;
  // Every pointer other than STATIC_STATE draws on the constants' buffer.
  auto& uploads = pointer == p2::Packet::STATIC_STATE ? staticUploads_ : constantUploads_;
  RETURN_IF_FAILED(uploads->allocate(bytes, sizeof(u32), space));
  context_.setIndirectPointer(pointer, {space.heapOffset, bytes});
  out = space.cpuAddress;
  return STATUS_OK;
}

bool StateObjectManagerP2::evictUnused() {
  bool evicted = false;
  // The compound assignment does not short-circuit, so all three lists are tried even after one
  // has given up a block.
  for (StateLru* lru : {&textures_.lru, &samplers_.lru, &kernelLru_}) evicted |= evictOldest(*lru);
  return evicted;
}

bool StateObjectManagerP2::evictOldest(StateLru& lru) {
  if (lru.isEmpty()) return false;
  evict(*lru.oldest());
  return true;
}

// It may be the very block that the shadow points at.
void StateObjectManagerP2::onEvicting(const HeapStateObject&) {
  context_.shadow().validateGroups |= ValidateGroup::CACHED;
}

void StateObjectManagerP2::setHeapBase(u32, MappableBuffer& buffer) {
  context_.setHeapBaseRegister(static_cast<u32>(buffer.gpuAddress()));
}

// Covers the pointers into the heap, where onEvicting covers the cached blocks.
void StateObjectManagerP2::markHeapPointersDirty(u32) { context_.shadow().validateGroups |= ValidateGroup::IN_HEAP; }

}  // namespace norl3d
