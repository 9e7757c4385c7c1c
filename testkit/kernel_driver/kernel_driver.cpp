/*
 * Answers a graphics library's display and escape calls in place of a window system and a
 * kernel-mode driver, and runs the batches that it submits on a simulated chip. extEscape checks
 * the header, decides whether the call is made to fail and lets answer() pass the typed request to
 * its handler. A handler that finds misuse throws, which becomes a line in problems_ and a result
 * of 0. submit() stamps a batch and queues it; finish() runs the oldest batches and moves their
 * fences on, called by submissions, blits, sleeps and tests. One recursive lock covers escapes,
 * waits and the access to memory.
 */
#include "testkit/kernel_driver/kernel_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "testkit/support/allocations.h"

namespace testkit {

using namespace dev;
using norl3d::valueOf;
using Kind = Allocation::Kind;

namespace {

constexpr u32 BATCH_BUFFER_BYTES = 0x10000;
// QUERY_BUSY hands this out once no busy replies are left, and CONFIRM_BUSY_TOKEN accepts no other
// value.
constexpr u32 IDLE_TOKEN = 0x70;
constexpr u32 DEVICE_CLASS = 5;

// The tiling mode of a reply: 0 in rows, 1 and 2 the two tiled layouts, the second with the other tile walk.
u32 tilingModeOf(ChipTiling tiling) {
  switch (tiling) {
    case ChipTiling::LINEAR: return 0;
    case ChipTiling::X: return 1;
    case ChipTiling::Y: return 2;
  }
  throw std::logic_error("no such tiling");
}

// Inside an escape the complaint ends the handler and the escape answers 0. Inside run() it is
// only recorded, and the batch runs all the same.
void require(bool condition, const char* complaint) {
  if (!condition) throw std::runtime_error(complaint);
}

// These are carried out even when they are made to fail. UNLOCK_MEMORY is not among them, so an
// unlock made to fail leaves the lock count as it was.
bool givesBack(EscapeCode code) {
  using enum EscapeCode;
  return code == DESTROY_CONTEXT || code == FREE_TEXTURE || code == FREE_MEMORY || code == CLOSE_SURFACE ||
         code == FREE_SURFACE_BUFFER;
}

// One escape. Its handler answers the reply, or nothing for a reply of 0.
struct Call {
  std::span<const u8> request;
  std::span<u8> reply;

  // The request type names its reply type, so the two sizes together check that the caller and the
  // handler mean the same layout. They must match exactly, and this comes before the cast.
  template <typename Request, typename Handler>
  void as(Handler handle) const {
    typename Request::Reply answer = 0;
    require(request.size() == sizeof(Request) && reply.size() == sizeof(answer),
            "a request or its reply has the wrong size");
    const Request& typed = *reinterpret_cast<const Request*>(request.data());
    // A handler without a result leaves the answer at 0, which is still written to the reply.
    if constexpr (std::is_void_v<decltype(handle(typed))>) {
      handle(typed);
    } else {
      answer = handle(typed);
    }
    // Copied as bytes, since the caller's reply buffer need not be aligned for the answer's type.
    std::memcpy(reply.data(), &answer, sizeof(answer));
  }
};

// The process reads the fence table while batches run on any thread, as a chip and a kernel write a shared page: each
// word whole, and after what the chip wrote for the batch.
void publish(u32& word, u32 stamp) { std::atomic_ref(word).store(stamp, std::memory_order_release); }

// A refused allocation reaches the library as handle 0. It is an ordinary answer and leaves
// nothing in problems_.
u64 handleOf(const Allocation* allocation) { return allocation ? allocation->handle : 0; }

// On Windows the library is a module of its own, and its host redirects the imports.
void install([[maybe_unused]] platform::DisplayApi* display, [[maybe_unused]] platform::SleepHook* hook) {
#ifndef _WIN32
  // The override is one variable for the whole process, so drivers have to live one after the
  // other: the destructor of either of two would clear it for both.
  platform::displayApiOverride = display;
  platform::setSleepHook(hook);
#endif
}

}  // namespace

KernelDriver::KernelDriver(norl3d::PlatformId family) : CommandParser(family) {
  const OutsideLibrary outside;
  description.deviceClass = DEVICE_CLASS;
  description.chipFamily = valueOf(family);
  description.kernelBlockA[DevProcessPrivate::CAPABILITY_WORD] =
      DevProcessPrivate::CAN_TRANSFORM_VERTICES | DevProcessPrivate::CAN_OPENGL_2;
  displays = {{R"(\\.\DISPLAY1)", R"(PCI\VEN_9E5D&DEV_0001)", true}};
  // Comes last, so that the description and the displays are filled in before a call can arrive.
  install(this, this);
}

// Runs before the members are destroyed, so calls stop coming here while the maps and the lock
// still exist.
KernelDriver::~KernelDriver() { install(nullptr, nullptr); }

// ---- The window system.

platform::DeviceContext KernelDriver::createDc(const char* deviceName) {
  const std::lock_guard lock(mutex_);
  const OutsideLibrary outside;
  if (!deviceName) return nullptr;
  // The address of the string is the handle. Moving the unique_ptr into the map does not move the
  // string, so the address stays good until deleteDc erases the entry, and no two live contexts
  // share one.
  auto name = std::make_unique<std::string>(deviceName);
  const platform::DeviceContext context = name.get();
  deviceContexts_[context] = std::move(name);
  return context;
}

void KernelDriver::deleteDc(platform::DeviceContext context) {
  const std::lock_guard lock(mutex_);
  const OutsideLibrary outside;
  // Recorded directly instead of thrown, because no extEscape stands above this call to catch it.
  if (deviceContexts_.erase(context) == 0) problems_.emplace_back("an unknown device context was deleted");
}

bool KernelDriver::getMonitorName(platform::Monitor, char (&name)[platform::DEVICE_NAME_SIZE]) {
  if (monitorName.empty()) return false;
  // copy() writes no terminator but returns how many characters it wrote, at most one less than
  // the array holds. The 12 characters of the default name put the terminator at index 12; a
  // longer name is cut short.
  name[monitorName.copy(name, sizeof(name) - 1)] = '\0';
  return true;
}

bool KernelDriver::enumDisplayDevice(u32 index, platform::DisplayDevice& device) {
  // Past the last display the caller's record stays untouched and the answer is false, which ends
  // an enumeration.
  if (index < displays.size()) device = displays[index];
  return index < displays.size();
}

std::vector<std::string> KernelDriver::deviceContexts() const {
  std::vector<std::string> names;
  // The map is sorted by handle, which is a heap address, so the names do not come in order of
  // creation.
  for (const auto& [context, name] : deviceContexts_) names.push_back(*name);
  return names;
}

std::vector<std::string> KernelDriver::leaks() const {
  // Batch buffers count only through lostBatchBuffers_, which never goes down: one that was let go
  // is still reported after its context is destroyed. The other figures are what is held right
  // now.
  const std::pair<std::size_t, const char*> held[] = {
      {deviceContexts_.size(), " device contexts"},
      {contexts_.size(), " contexts"},
      {surfaces_.size(), " surfaces"},
      {memory.count(Kind::BUFFER), " buffers"},
      {memory.count(Kind::TEXTURE), " textures"},
      {memory.count(Kind::SURFACE_BUFFER), " surface buffers"},
      {lostBatchBuffers_, " batch buffers let go unsubmitted"},
  };
  std::vector<std::string> leaks;
  for (const auto& [count, what] : held) {
    if (count != 0) leaks.push_back(std::to_string(count) + what);
  }
  return leaks;
}

// ---- Escapes.

i32 KernelDriver::extEscape(platform::DeviceContext context, i32 code, u32 requestSize, const void* request,
                            u32 replySize, void* reply) {
  const std::lock_guard lock(mutex_);
  const OutsideLibrary outside;
  const Call call{{static_cast<const u8*>(request), requestSize}, {static_cast<u8*>(reply), replySize}};
  // Such a call is not counted and does not reach onEscape.
  if (!deviceContexts_.contains(context)) return -1;
  // A result from the hook also skips the header check, the counts and mustFail(), so failAfter()
  // does not count the escape as one that passed.
  if (const std::optional<i32> result = onEscape ? onEscape(code, call.request, call.reply) : std::nullopt)
    return *result;
  // Answered before the request is looked at, since only a driver call has to begin with an
  // EscapeHeader.
  if (code == ESCAPE_AUX) return 0;

  const auto& header = *static_cast<const EscapeHeader*>(request);
  try {
    // The function number has to be twice the code: code 7 goes with function 14.
    require(code == ESCAPE_DRIVER_CALL && header.size == requestSize && header.function == 2 * valueOf(header.code),
            "a wrong header");
    // Counted before the failure is decided, so count() includes escapes that are made to fail,
    // but not those with a wrong header.
    ++counts_[header.code];
    // Asked exactly once for an escape, because asking uses up a failure and moves the escape
    // number on.
    const bool fails = mustFail(header.code);
    if (!fails || givesBack(header.code)) answer(header.code, call.request, call.reply);
    return fails ? 0 : 1;
  } catch (const std::exception& error) {
    // What the handler did before it threw is not undone. A blit of an unknown handle, for
    // example, has already finished the queued batches.
    problems_.push_back("escape " + std::to_string(valueOf(header.code)) + ": " + error.what());
    return 0;
  }
}

bool KernelDriver::mustFail(EscapeCode code) {
  u32& times = failures_[code];
  // The number is compared first, so that escapeCount_ moves on whatever the second test says. An
  // empty failingEscape_ equals no number. failAfter(2) at a count of 10 stores 12: escapes 10 and
  // 11 pass, and 12 fails.
  const bool fails = escapeCount_++ == failingEscape_ || times != 0;
  // When both causes fall on the same escape, that one failure uses up both.
  if (times != 0) --times;
  hasFailed_ |= fails;
  return fails;
}

void KernelDriver::answer(EscapeCode code, std::span<const u8> request, std::span<u8> reply) {
  using enum EscapeCode;
  const Call call{request, reply};
  // True as many times as the count says, then false with the count staying at 0: a count of 2
  // gives true, true, false.
  const auto countDown = [](u32& count) { return count != 0 && count--; };
  // Both lookups are made only because they throw for an unknown handle. The lambda returns
  // nothing, so the reply is 0.
  const auto useContextAndMemory = [&](const auto& r) { contextOf(r.context), memory.byHandle(r.memory); };
  switch (code) {
    case INIT: return call.as<InitRequest>([&](auto& r) { return init(r); });
    case CREATE_CONTEXT: return call.as<CreateContextRequest>([&](auto& r) { return createContext(r); });
    case DESTROY_CONTEXT: return call.as<HandleRequest>([&](auto& r) { destroyContext(r.handle); });
    case ALLOCATE_TEXTURE:
      return call.as<AllocateTextureRequest>([&](auto& r) { return handleOf(allocateTexture(r, 1, 1)); });
    case ALLOCATE_VOLUME_TEXTURE:
      return call.as<AllocateVolumeTextureRequest>([&](auto& r) { return allocateVolumeTexture(r); });
    case ALLOCATE_CUBE_TEXTURE:
      return call.as<AllocateCubeTextureRequest>([&](auto& r) { return handleOf(allocateTexture(r, CUBE_FACES, 1)); });
    case FREE_TEXTURE:
      return call.as<MemoryRequest>([&](auto& r) { contextOf(r.owner), free(r.memory, Kind::TEXTURE); });
    case LOCK_MEMORY: return call.as<LockMemoryRequest>([&](auto& r) { lock(r); });
    case UNLOCK_MEMORY: return call.as<UnlockMemoryRequest>([&](auto& r) { unlock(r); });
    case ALLOCATE_MEMORY: return call.as<AllocateMemoryRequest>([&](auto& r) { return allocateMemory(r); });
    case FREE_MEMORY: return call.as<MemoryRequest>([&](auto& r) { contextOf(r.owner), free(r.memory, Kind::BUFFER); });
    case SUBMIT: return call.as<SubmitRequest>([&](auto& r) { return submit(r); });
    case ALLOCATE_BATCH_BUFFER:
      return call.as<AllocateBatchBufferRequest>([&](auto& r) { return allocateBatchBuffer(r); });
    // Only the context is checked; no memory is given up.
    case RECLAIM_MEMORY: return call.as<ValueRequest>([&](auto& r) { contextOf(r.handle); });
    case OPEN_SURFACE:
      // Surfaces and contexts draw their handles from one counter, so a surface's handle never
      // passes for a context's.
      return call.as<OpenSurfaceRequest>([&](auto&) { return *surfaces_.insert(nextHandle_++).first; });
    case CLOSE_SURFACE:
      return call.as<HandleRequest>([&](auto& r) { require(surfaces_.erase(r.handle) != 0, "no such surface"); });
    case ALLOCATE_SURFACE_BUFFER:
      return call.as<AllocateSurfaceBufferRequest>([&](auto& r) { return allocateSurfaceBuffer(r); });
    case SURFACE_19: return call.as<ValueRequest>([&](auto& r) { checkSurface(r.handle); });
    case COPY_REGION: return call.as<CopyRegionRequest>([&](auto& r) { copyRegion(r); });
    case SURFACE_21: return call.as<Surface21Request>(useContextAndMemory);
    case FREE_SURFACE_BUFFER:
      return call.as<MemoryRequest>([&](auto& r) {
        // Closing a surface does not free its buffers, so they have to be freed first. Owner 0
        // stands for a framebuffer without a surface.
        require(r.owner == 0 || surfaces_.contains(r.owner), "a surface buffer freed after its surface closed");
        // Queued batches may still use the buffer, so all of them run first. After that the check
        // in free() finds no batch that waits for it.
        finish(), free(r.memory, Kind::SURFACE_BUFFER);
      });
    case BEGIN_SURFACE_ACCESS:
      return call.as<BeginSurfaceAccessRequest>(
          [&](auto& r) { require(memory.byHandle(r.memory).locks != 0, "not locked"); });
    case END_SURFACE_ACCESS: return call.as<MemoryRequest>([&](auto& r) { memory.byHandle(r.memory); });
    case SURFACE_25: return call.as<Surface25Request>(useContextAndMemory);
    case SURFACE_26: return call.as<Surface26Request>(useContextAndMemory);
    case QUERY_BUSY:
      // With busyReplies at 2, two queries answer BUSY_BIT and the third answers IDLE_TOKEN. An
      // unknown context throws before the count is touched.
      return call.as<HandleRequest>(
          [&](auto& r) { return contextOf(r.handle), countDown(busyReplies) ? BUSY_BIT : IDLE_TOKEN; });
    case CONFIRM_BUSY_TOKEN:
      return call.as<ValueRequest>([&](auto& r) {
        require(r.value == IDLE_TOKEN, "a token that was never issued");
        return countDown(rejectedTokens) ? 0u : TOKEN_CONFIRMED;
      });
    case BLIT_TO_TEXTURE: return call.as<BlitToTextureRequest>([&](auto& r) { blitToTexture(r); });
  }
  throw std::runtime_error("no such request");
}

// ---- Contexts and surfaces.

u8 KernelDriver::init(const InitRequest& request) {
  *request.processPrivate = description;
  *request.fenceTable = &fences_;
  // The library now points at this object's own fence table, not at a copy. It sees what publish()
  // writes without another escape, and must not read the table once the driver is gone.
  return 1;
}

u64 KernelDriver::createContext(const CreateContextRequest& request) {
  // Takes the lowest slot that no live context has, from 1 up: with slots 1 and 3 in use the new
  // context gets 2.
  u32 slot = 1;
  while (std::ranges::any_of(contexts_, [&](const auto& entry) { return entry.second.fenceSlot == slot; })) ++slot;
  contexts_[nextHandle_].fenceSlot = *request.fenceSlot = slot;
  // Moves on only now, since the entry above was made under the same number.
  return nextHandle_++;
}

void KernelDriver::destroyContext(u64 handle) {
  const Context& context = contextOf(handle);
  // A queued batch still has to publish its stamp in this slot, so the library must wait for its
  // batches before it destroys the context.
  require(fences_.slots[context.fenceSlot].isIdle(), "the context has unfinished batches");
  // Only buffers that were never submitted are left here. submit() takes the others out of the
  // set, and run() frees them.
  for (u64 buffer : context.batchBuffers) {
    memory.free(memory.byHandle(buffer));
    letGoBuffers_.erase(buffer);
  }
  contexts_.erase(handle);
}

KernelDriver::Context& KernelDriver::contextOf(u64 handle) {
  require(contexts_.contains(handle), "no such context");
  return contexts_.at(handle);
}

// An application's framebuffer has no surface.
void KernelDriver::checkSurface(u64 handle) const {
  require(handle == 0 || surfaces_.contains(handle), "no such surface");
}

// ---- Memory.

template <typename Request>
Allocation* KernelDriver::allocateTexture(const Request& request, u32 faceCount, u32 depth) {
  // Called only for its check, which throws for an unknown context.
  contextOf(request.context);
  require(request.levelCount <= MAX_TEXTURE_LEVELS, "too many levels");
  Allocation* texture = memory.allocate(
      Kind::TEXTURE,
      {request.width, request.height, request.bitsPerTexel, request.compression, request.levelCount, faceCount, depth},
      tiling);
  // Nothing has been written through the request's pointers yet, so a refusal leaves the caller's
  // variables as they were.
  if (!texture) return nullptr;
  *request.pitch = texture->pitch;
  *request.tilingMode = tilingModeOf(tiling);
  // The addresses form one row of MAX_TEXTURE_LEVELS for each face: level 1 of face 2 goes to
  // index 2 * MAX_TEXTURE_LEVELS + 1. A volume passes a faceCount of 1, so only its first slice
  // gets addresses here.
  for (const Allocation::Image& image : texture->images) {
    if (image.layer < faceCount)
      request.levelAddresses[image.layer * MAX_TEXTURE_LEVELS + image.level] = texture->address + image.offset;
  }
  return texture;
}

// The slices' offsets count from the start of the memory.
u64 KernelDriver::allocateVolumeTexture(const AllocateVolumeTextureRequest& request) {
  const Allocation* texture = allocateTexture(request, 1, request.depth);
  // Writes one offset for each image, all levels included, so the caller's array needs room for as
  // many.
  if (texture) std::ranges::transform(texture->images, request.sliceOffsets, &Allocation::Image::offset);
  return handleOf(texture);
}

u64 KernelDriver::allocateMemory(const AllocateMemoryRequest& request) {
  contextOf(request.context);
  const Allocation* buffer = memory.allocate(Kind::BUFFER, request.size);
  if (!buffer) return 0;
  *request.reuseToken = 0;
  *request.deviceAddress = buffer->address;
  return buffer->handle;
}

u32 KernelDriver::allocateBatchBuffer(const AllocateBatchBufferRequest& request) {
  Context& context = contextOf(request.context);
  require(request.kind == 0 && request.count == 1, "not one command buffer");
  // A context builds one batch at a time, so one that asks for another buffer has let the last one go.
  for (u64 held : context.batchBuffers) lostBatchBuffers_ += letGoBuffers_.insert(held).second;
  // Not tested for null, as the memory's limit does not apply to batch buffers.
  const Allocation& buffer = *memory.allocate(Kind::BATCH, BATCH_BUFFER_BYTES);
  // Added only after the loop, so that the new buffer is not taken for a lost one. Three requests
  // without a submission count two losses: the second request counts the first buffer, and the
  // third only the second, because letGoBuffers_ already holds the first.
  context.batchBuffers.insert(buffer.handle);
  *request.address = buffer.bytes.data();
  *request.deviceAddress = buffer.address;
  return 1;
}

u64 KernelDriver::allocateSurfaceBuffer(const AllocateSurfaceBufferRequest& request) {
  checkSurface(request.surface);
  const Allocation* buffer =
      memory.allocate(Kind::SURFACE_BUFFER, {request.width, request.height, request.bitsPerPixel}, tiling);
  if (!buffer) return 0;
  *request.pitch = buffer->pitch;
  *request.deviceAddress = buffer->address;
  *request.tilingMode = static_cast<norl3d::Tiling>(tilingModeOf(tiling));
  return buffer->handle;
}

bool KernelDriver::isAwaited(u64 memoryHandle) const {
  // A batch whose inputs were not gathered, because there was no lag or because gathering them
  // threw, counts as needing nothing.
  return std::ranges::any_of(pending_, [&](const PendingBatch& batch) {
    return batch.inputs && batch.inputs->handles.contains(memoryHandle);
  });
}

void KernelDriver::free(u64 handle, Kind kind) {
  const Allocation& allocation = memory.byHandle(handle);
  require(allocation.kind == kind, "memory of another kind");
  // Checked before anything is released, so after the complaint the memory is still there for the
  // batch.
  require(!isAwaited(allocation.handle), "an unfinished batch needs the memory");
  // A texture may be freed while it is locked, and then no unlock comes to take its saved bytes
  // away.
  awaitedTexels_.erase(handle);
  memory.free(allocation);
}

// Tiled memory is seen in rows, as through a fence.
void KernelDriver::lock(const LockMemoryRequest& request) {
  Allocation& allocation = memory.byHandle(request.memory);
  // Only the first lock prepares the view. Filling it again for a nested lock would overwrite rows
  // that the processor has written and not yet stored.
  if (allocation.locks++ == 0) {
    // The copy is of the memory itself, not of the rows, and is taken before the caller gets a
    // pointer to write through.
    if (allocation.kind == Kind::TEXTURE && isAwaited(allocation.handle))
      awaitedTexels_[allocation.handle].assign(allocation.bytes.begin(), allocation.bytes.end());
    if (allocation.isTiled()) allocation.showRows();
  }
  *request.address = allocation.processorBytes();
}

void KernelDriver::unlock(const UnlockMemoryRequest& request) {
  Allocation& allocation = memory.byHandle(request.memory);
  require(allocation.locks != 0, "not locked");
  if (--allocation.locks != 0) return;
  // Has to come before the comparison below, which looks at the memory: until now the writes to a
  // tiled texture are only in the row view.
  if (allocation.isTiled()) allocation.storeRows();
  const auto before = awaitedTexels_.extract(allocation.handle);
  // Asked again because the batch may have run during the lock, and then writing was allowed.
  // Writing the same bytes back is no complaint either.
  if (before && isAwaited(allocation.handle) && !std::ranges::equal(before.mapped(), allocation.bytes))
    problems_.emplace_back("a texture was written while an unfinished batch needs it");
}

// Blits queue up behind the batches.
void KernelDriver::copyRegion(const CopyRegionRequest& request) {
  finish();
  Allocation& to = memory.byHandle(request.destination);
  const Allocation& from = memory.byHandle(request.source);
  // Either side may still be locked, and then the newest texels are only in its row view.
  memory.storeLockedRows();
  blit(to, to.image(0, 0), request.destinationRect, from, from.image(0, 0), request.sourceRect);
  // Without this a locked destination would keep its old rows, and the last unlock would store
  // them over the result of the blit.
  memory.showLockedRows();
}

// A window's first row is its top and a texture's its bottom, so this blit turns the rows over.
void KernelDriver::blitToTexture(const BlitToTextureRequest& request) {
  finish();
  Allocation& to = memory.byHandle(request.destination);
  const Allocation& from = memory.byHandle(request.source);
  Rect toRect = request.destinationRect;
  // blit() reverses the rows when y0 is the greater: a rectangle from 0 to 64 is passed on as 64
  // to 0.
  std::swap(toRect.y0, toRect.y1);
  memory.storeLockedRows();
  blit(to, to.image(request.image.level, request.image.layer), toRect, from, from.image(request.sourceLevel, 0),
       request.sourceRect);
  memory.showLockedRows();
}

std::span<u8> KernelDriver::memoryAt(u64 address) {
  const std::lock_guard lock(mutex_);
  // The span runs from the address to the end of its allocation, so an address 64 bytes in leaves
  // out the first 64. Tiled memory comes as it is stored, not in rows.
  const Allocation& allocation = memory.at(address);
  return allocation.bytes.subspan(address - allocation.address);
}

// ---- Batches.

u32 KernelDriver::submit(const SubmitRequest& request) {
  Context& context = contextOf(request.context);
  checkSurface(request.surface);
  PendingBatch pending;
  // Without data the submission still gets a stamp and a place in the queue, with buffer 0 and no
  // packets.
  if (request.data) {
    const Allocation& buffer =
        memory.at(Batch::startAddress(chip.platform(), {static_cast<const u8*>(request.data), request.size}));
    // The buffer passes from the context to the queued batch, which frees it after it has run.
    // Submitting the same buffer twice therefore fails here.
    require(context.batchBuffers.erase(buffer.handle) != 0, "not an open batch buffer of the context");
    pending.buffer = buffer.handle;
    if (readsBatches) {
      const Batch batch(chip.platform(), buffer.bytes);
      require(batch.isClosed(), "the batch has no end");
      pending.packets = batch.packets();
    }
  }

  // The slot sits in the low part of the stamp, where run() finds it with % SIZE: number 3 in slot
  // 2 gives 3 * SIZE + 2.
  pending.stamp = nextBatchNumber++ * FenceTable::SIZE | context.fenceSlot;
  FenceTable::Slot& fence = fences_.slots[context.fenceSlot];
  // Asked before the new stamp makes the slot busy. If a test moves nextBatchNumber from 5 to 1000
  // while the slot is idle, `completed` goes to number 999, one behind the new stamp.
  const bool wasIdle = fence.isIdle();
  publish(fence.submitted, pending.stamp);
  // A window that spanned a jump of the numbers would take in stamps of long ago. It narrows only once the new stamp
  // is in it, so that no reader sees `completed` ahead of `submitted`.
  if (wasIdle) publish(fence.completed, pending.stamp - FenceTable::SIZE);
  // Kept before the packets may be dropped below, so a test can still see what a rejected
  // submission contained.
  lastSubmission_ = {request.flags, request.surface, pending.stamp, pending.packets};

  *request.status = submitStatus;
  // The batch itself stays in the queue, so its fence still moves on and its buffer is still
  // freed.
  if (submitStatus != SubmitStatus::OK) pending.packets.clear();
  try {
    // Records what the batch reads, for run() to compare. Without a lag the batch runs a few lines
    // below, before the library can change anything.
    if (lag != 0) pending.inputs.emplace(chip.platform(), pending.packets, memory);
  } catch (const std::exception& error) {
    // Caught here and not in extEscape, because `submitted` has already moved: if the batch were
    // not queued, its stamp would never complete.
    problems_.emplace_back(error.what());
  }
  pending_.push_back(std::move(pending));
  // With a lag of 2 and three batches in the queue, the oldest one runs now.
  finish(lag);
  return lastSubmission_.stamp;
}

void KernelDriver::finish(std::size_t leaveUnfinished) {
  const std::lock_guard lock(mutex_);
  const OutsideLibrary outside;
  // Leaves before the rows of locked memory are copied for nothing.
  if (pending_.size() <= leaveUnfinished) return;
  memory.storeLockedRows();
  // Taken off the queue only after it has run, since run() holds a reference to it.
  for (; pending_.size() > leaveUnfinished; pending_.pop_front()) run(pending_.front());
  memory.showLockedRows();
}

void KernelDriver::run(const PendingBatch& batch) {
  try {
    // Gathers the inputs again from the same packets and compares them with those of the
    // submission, so a change that was undone in the meantime goes unnoticed.
    require(!batch.inputs || *batch.inputs == DrawInputs(chip.platform(), batch.packets, memory),
            "the vertices or the state of a batch changed before it ran");
  } catch (const std::exception& error) {
    problems_.emplace_back(error.what());
  }
  // An empty batch leaves the chip alone, so the state after the last batch with packets can still
  // be read.
  if (!batch.packets.empty()) chip = ChipState(chip.platform());
  // Named with its class because this class's own run() hides it.
  for (const Packet& packet : batch.packets) CommandParser::run(packet);
  if (batch.buffer != 0) memory.free(memory.byHandle(batch.buffer));
  // Comes last: whoever sees this stamp may rely on all that the batch wrote, and its buffer is
  // already freed.
  publish(fences_.slots[batch.stamp % FenceTable::SIZE].completed, batch.stamp);
}

// A sleep costs the test no time: the batches that it waits for run at once, and its length is counted. A spin with
// nothing left to run would never end.
void KernelDriver::slept(u32 milliseconds) {
  const std::lock_guard lock(mutex_);
  sleptMilliseconds_ += milliseconds;
  // One sleep finishes one batch, the oldest: of three, two stay queued for later waits.
  if (!pending_.empty()) return finish(pending_.size() - 1);
  // A sleep of some length with an empty queue is only counted. Just a sleep of 0 is taken for a
  // spin.
  if (milliseconds != 0) return;
  std::fputs("the library waits for a chip that has nothing to do\n", stderr);
  std::abort();
}

}  // namespace testkit
