/*
 * Carries requests to the kernel driver as escapes on a device context, which is kept for each
 * thread and made on first use. A typical method fills a request, often with pointers through
 * which the driver leaves further results, and send adds the header and turns a failed escape into
 * nullopt. The method then maps that to a failure value of its own. Memory comes through allocate,
 * which pairs the driver's handle with a heap record, and the matching free method deletes that
 * record.
 */
#include "opengl/hw4/dev/kernel/kernel_adapter.h"

#include "norl3d/mlib/allocator.h"
#include "norl3d/mlib/arithmetic.h"
#include "opengl/hw4/dev/abi/process_record.h"
#include "opengl/hw4/dev/kernel/display_device.h"
#include "opengl/hw4/dev/kernel/settings.h"

namespace dev {

using norl3d::valueOf;

KernelAdapter* devCreateKernelAdapter(platform::DeviceContext applicationContext) {
  // The allocation does not throw, so running out of memory also gives null, and a caller has one
  // failure value to test.
  if (!applicationContext || static_cast<u8>(setting(Setting::DRIVER_MODE)) == DRIVER_MODE_DISABLED) return nullptr;
  return new (std::nothrow) KernelAdapter(applicationContext);
}

KernelAdapter::KernelAdapter(platform::DeviceContext applicationContext) {
  // Without a window the adapter has no device name, and createThreadDc then passes null in its
  // place.
  if (platform::Window window = platform::displayApi().windowFromDc(applicationContext)) {
    hasDeviceName_ = devMatchAdapter(window, deviceName_);
  }
  // Makes the device context for the constructing thread now. The result can be ignored, because
  // threadDc tries again whenever the thread has none stored.
  threadDc();
}

platform::DeviceContext KernelAdapter::threadDc() {
  if (platform::DeviceContext cached = threadDc_.get()) return cached;
  return createThreadDc();
}

// Once for each thread, until it detaches.
platform::DeviceContext KernelAdapter::createThreadDc() {
  platform::DeviceContext created = platform::displayApi().createDc(hasDeviceName_ ? deviceName_ : nullptr);
  // A device context that cannot be stored would be made anew by each call and never deleted, so
  // it is given back and the call fails.
  if (created && !threadDc_.set(created)) {
    platform::displayApi().deleteDc(created);
    return nullptr;
  }
  return created;
}

// Has to run on the thread that is going, since it reaches only the calling thread's device
// context. Clearing the slot keeps a later threadDc call from returning the deleted one.
void KernelAdapter::threadDetach() {
  if (platform::DeviceContext cached = threadDc_.get()) {
    platform::displayApi().deleteDc(cached);
    (void)threadDc_.set(nullptr);
  }
}

i32 KernelAdapter::sendEscape(i32 escapeCode, const void* request, u32 requestSize, void* reply, u32 replySize) {
  return platform::displayApi().extEscape(threadDc(), escapeCode, requestSize, request, replySize, reply);
}

template <class Request>
i32 KernelAdapter::sendForResult(EscapeCode code, Request& request, typename Request::Reply& reply) {
  // The function number is twice the code, so a code of 5 goes out as function 10. The size is
  // that of the whole derived request, header included.
  request.header = {.function = 2 * valueOf(code), .size = sizeof(request), .code = code};
  return sendEscape(ESCAPE_DRIVER_CALL, &request, sizeof(request), &reply, sizeof(reply));
}

// Takes the request by value, so the header is written into a copy and callers can pass constants
// and temporaries.
template <class Request>
std::optional<typename Request::Reply> KernelAdapter::send(EscapeCode code, Request request) {
  typename Request::Reply reply = 0;
  // An escape result of zero or less means that the call itself failed. That is kept apart from a
  // reply of 0, which is returned as a value for the caller to interpret.
  if (sendForResult(code, request, reply) <= 0) return std::nullopt;
  return reply;
}

// The record is made first, so that memory never has to be given back for the lack of one.
template <class Request>
KernelMemoryRecord* KernelAdapter::allocate(EscapeCode code, const Request& request, const u32& deviceAddress) {
  auto record = norl3d::tryMakeUnique<KernelMemoryRecord>();
  if (!record) return nullptr;
  // The device address comes in by reference because the request points at the same variable: the
  // driver fills it during this call, and it is read only afterwards. Passed by value, it would
  // still be the 0 from before the call.
  const u64 handle = send(code, request).value_or(0);
  // Zero covers both a failed escape and a refusal by the driver; the unused record is freed on
  // return.
  if (handle == 0) return nullptr;
  *record = {.adapter = this, .handle = handle, .deviceAddress = deviceAddress};
  // The caller now owns the record and has to hand it to the free method that matches the
  // allocation.
  return record.release();
}

bool KernelAdapter::init(DevProcessPrivate& processPrivate) {
  const FenceTable* fenceTable = nullptr;
  // The driver gets the address of the local pointer and leaves the fence table's address there. A
  // failed escape and a reply of 0 both end here, before the process record or the waiting storage
  // has been touched.
  if (!send(EscapeCode::INIT, InitRequest{.processPrivate = &processPrivate, .fenceTable = &fenceTable}).value_or(0)) {
    return false;
  }
  processPrivate.fenceTable = fenceTable;
  storageAwaitingFences.setFences(fenceTable);
  return true;
}

std::optional<KernelContextHandle> KernelAdapter::createKernelContext(u32& fenceSlot) {
  const auto handle = send(EscapeCode::CREATE_CONTEXT, CreateContextRequest{.fenceSlot = &fenceSlot});
  // Only a failed escape gives nullopt; whatever handle the driver replies with is passed on as it
  // is.
  if (!handle) return std::nullopt;
  return KernelContextHandle{*handle};
}

u32 KernelAdapter::destroyKernelContext(KernelContextHandle context) {
  return send(EscapeCode::DESTROY_CONTEXT, HandleRequest{.handle = valueOf(context)}).value_or(0);
}

// Shared by the three kinds of texture. The caller sets the fields that only its kind of request
// has, and the common ones are filled in here.
template <class Request>
KernelMemoryRecord* KernelAdapter::allocateImages(EscapeCode code, Request request, KernelContextHandle context,
                                                  const TextureShape& shape, u32 faceCount,
                                                  TexturePlacement& placement) {
  // The driver finds the request's third value where it is to leave the tiling mode.
  u32 tilingMode = code == EscapeCode::ALLOCATE_VOLUME_TEXTURE ? shape.depth : valueOf(shape.compression);
  // Sized for a full cube whatever the kind, so a texture with one face uses just the first
  // MAX_TEXTURE_LEVELS entries. The zeros give levels that the driver does not fill a defined
  // value.
  u32 addresses[CUBE_FACES * MAX_TEXTURE_LEVELS] = {};
  request.context = valueOf(context);
  request.width = shape.width;
  request.height = shape.height;
  request.compression = shape.compression;
  request.bitsPerTexel = shape.bitsPerTexel;
  request.levelCount = shape.levelCount;
  request.isDepth = shape.isDepth;
  request.pitch = &placement.pitch;
  request.tilingMode = &tilingMode;
  request.levelAddresses = addresses;
  // The first level of the first face is the base of the whole allocation, so its address becomes
  // the record's device address.
  KernelMemoryRecord* record = allocate(code, request, addresses[0]);
  if (!record) return nullptr;

  for (u32 face = 0; face < faceCount; ++face) {
    for (u32 level = 0; level < shape.levelCount; ++level) {
      // Each face has a row of MAX_TEXTURE_LEVELS entries however many levels are in use: level 3
      // of face 2 is at 2 * MAX_TEXTURE_LEVELS + 3. Stepping by levelCount instead would read the
      // wrong entries.
      const u32 image = face * MAX_TEXTURE_LEVELS + level;
      // Offsets count from the base: with the base at 0x100000 and a level at 0x140000, the offset
      // is 0x40000.
      placement.levelOffsets[image] = addresses[image] - addresses[0];
    }
  }
  // A mode beyond the last known tiling is not converted, and the placement keeps the tiling that
  // the caller put there.
  if (tilingMode <= valueOf(norl3d::Tiling::TILED_Y)) placement.tiling = norl3d::Tiling{tilingMode};
  return record;
}

KernelMemoryRecord* KernelAdapter::allocateTexture(KernelContextHandle context, const TextureShape& shape,
                                                   TexturePlacement& placement) {
  return allocateImages(EscapeCode::ALLOCATE_TEXTURE, AllocateTextureRequest{}, context, shape, 1, placement);
}

KernelMemoryRecord* KernelAdapter::allocateVolumeTexture(KernelContextHandle context, const TextureShape& shape,
                                                         TexturePlacement& placement) {
  u32 sliceCount = 0;
  // The driver gets one flat array for the slices of all levels: levels of 4, 2 and 1 slices need
  // 7 entries.
  for (u32 level = 0; level < shape.levelCount; ++level) sliceCount += shape.sliceCount(level);
  // The placement owns the array, so the offsets outlive this call. If the allocation below fails,
  // the array stays with the placement.
  placement.sliceOffsets = norl3d::tryMakeArray<u32>(sliceCount);
  if (!placement.sliceOffsets) return nullptr;
  const AllocateVolumeTextureRequest request{.depth = shape.depth, .sliceOffsets = placement.sliceOffsets.get()};
  return allocateImages(EscapeCode::ALLOCATE_VOLUME_TEXTURE, request, context, shape, 1, placement);
}

KernelMemoryRecord* KernelAdapter::allocateCubeTexture(KernelContextHandle context, const TextureShape& shape,
                                                       TexturePlacement& placement) {
  return allocateImages(EscapeCode::ALLOCATE_CUBE_TEXTURE, AllocateCubeTextureRequest{}, context, shape, CUBE_FACES,
                        placement);
}

// The record is deleted whether or not the driver answers, so the pointer is dead afterwards and
// must not be null before.
void KernelAdapter::freeTexture(KernelContextHandle context, KernelMemoryRecord* memory) {
  send(EscapeCode::FREE_TEXTURE, MemoryRequest{.owner = valueOf(context), .memory = memory->handle});
  delete memory;
}

KernelMemoryRecord* KernelAdapter::allocateMemory(KernelContextHandle context, u32 size, u32 placement) {
  u64 reuseToken = 0;  // offers to let the buffer be filled again, which nobody does
  u32 deviceAddress = 0;
  const AllocateMemoryRequest request{.context = valueOf(context),
                                      .size = size,
                                      .placement = placement,
                                      .reuseToken = &reuseToken,
                                      .deviceAddress = &deviceAddress};
  // The variable given here has to be the one that the request points at, or the record would get
  // the wrong address.
  return allocate(EscapeCode::ALLOCATE_MEMORY, request, deviceAddress);
}

void KernelAdapter::freeMemory(KernelContextHandle context, KernelMemoryRecord* memory) {
  send(EscapeCode::FREE_MEMORY, MemoryRequest{.owner = valueOf(context), .memory = memory->handle});
  delete memory;
}

u32 KernelAdapter::lockMemory(KernelContextHandle context, const KernelMemoryRecord& memory, u8*& address) {
  // Cleared first, so that after a failed escape the caller finds null rather than an old address.
  address = nullptr;
  const LockMemoryRequest request{.context = valueOf(context), .memory = memory.handle, .address = &address};
  // The driver's own status is returned when it answers; KERNEL_ESCAPE_FAILED stands for a call
  // that did not get through.
  return send(EscapeCode::LOCK_MEMORY, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::unlockMemory(const KernelMemoryRecord& memory) {
  // The value of the reply is not looked at: an answered escape counts as unlocked.
  return send(EscapeCode::UNLOCK_MEMORY, UnlockMemoryRequest{.memory = memory.handle}) ? KERNEL_OK
                                                                                       : KERNEL_ESCAPE_FAILED;
}

u32 KernelAdapter::allocateBatchBuffer(KernelContextHandle context, u32 kind, u32 count, u8*& address,
                                       u32& deviceAddress) {
  const AllocateBatchBufferRequest request{
      .context = valueOf(context), .kind = kind, .count = count, .address = &address, .deviceAddress = &deviceAddress};
  // The batch buffer code asks for one buffer and takes only a reply of 1 as a grant, so the 0 of
  // a failed escape reads as a refusal.
  return send(EscapeCode::ALLOCATE_BATCH_BUFFER, request).value_or(0);
}

std::optional<u32> KernelAdapter::submitCommandBuffer(KernelContextHandle context, const void* data, u32 size,
                                                      u32 flags, SurfaceHandle surface, SubmitStatus& status) {
  // The setting is looked up for each submission, and its flag is added to those of the caller.
  if (setting(Setting::NULL_HARDWARE)) flags |= SUBMIT_NULL_HARDWARE;
  // Two results come back: the stamp, missing only when the escape failed, and the driver's
  // complaint in status. A submission can have a stamp and still carry a complaint, so callers
  // have to check both.
  return send(EscapeCode::SUBMIT, SubmitRequest{.context = valueOf(context),
                                                .size = size,
                                                .data = data,
                                                .flags = flags,
                                                .surface = valueOf(surface),
                                                .status = &status});
}

u32 KernelAdapter::request15(KernelContextHandle context, u32 value) {
  // A failed escape looks the same as a reply of 0.
  return send(EscapeCode::RECLAIM_MEMORY, ValueRequest{.handle = valueOf(context), .value = value}).value_or(0);
}

u32 KernelAdapter::queryBusy(KernelContextHandle context) {
  // All bits set marks a failed escape, which keeps it distinct from a reply of 0.
  return send(EscapeCode::QUERY_BUSY, HandleRequest{.handle = valueOf(context)}).value_or(~0u);
}

u8 KernelAdapter::confirmBusyToken(KernelContextHandle context, u32 token) {
  const ValueRequest request{.handle = valueOf(context), .value = token};
  // Only the low eight bits survive, so a reply of 0x101 is returned as 1; the failure value is
  // narrowed in the same way.
  return static_cast<u8>(send(EscapeCode::CONFIRM_BUSY_TOKEN, request).value_or(TOKEN_ESCAPE_FAILED));
}

SurfaceHandle KernelAdapter::queryValue16(u64 window) {
  // Handle 0 is returned both for a failed escape and for a reply of 0.
  return SurfaceHandle{send(EscapeCode::OPEN_SURFACE, OpenSurfaceRequest{.window = window}).value_or(0)};
}

// Goes around send because the caller gets the raw escape result, which send would reduce to
// success or failure. The reply is not used.
u32 KernelAdapter::request17(SurfaceHandle surface) {
  HandleRequest request{.handle = valueOf(surface)};
  u32 reply = 0;
  const i32 result = sendForResult(EscapeCode::CLOSE_SURFACE, request, reply);
  // The platform's error has to be read before another platform call can replace it.
  return result > 0 ? result : platform::displayApi().lastError();
}

KernelMemoryRecord* KernelAdapter::allocateMemory18(SurfaceHandle surface, u32 kind, u32 width, u32 height,
                                                    u32 bitsPerPixel, SurfacePlacement& placement) {
  u32 deviceAddress = 0;
  // Pitch and tiling mode are written straight into the caller's placement, while the device
  // address goes by way of the local into the record.
  const AllocateSurfaceBufferRequest request{.surface = valueOf(surface),
                                             .kind = kind,
                                             .width = width,
                                             .height = height,
                                             .bitsPerPixel = bitsPerPixel,
                                             .pitch = &placement.pitch,
                                             .deviceAddress = &deviceAddress,
                                             .tilingMode = &placement.tiling};
  return allocate(EscapeCode::ALLOCATE_SURFACE_BUFFER, request, deviceAddress);
}

u32 KernelAdapter::freeRecord22(SurfaceHandle surface, KernelMemoryRecord*& memory) {
  const auto reply =
      send(EscapeCode::FREE_SURFACE_BUFFER, MemoryRequest{.owner = valueOf(surface), .memory = memory->handle});
  // Unlike the other free methods, this one keeps the record when the escape fails, so the caller
  // still has the handle and can try again. Any reply, even 0, deletes the record and sets the
  // caller's pointer to null.
  if (reply) delete std::exchange(memory, nullptr);
  return reply.value_or(0);
}

u32 KernelAdapter::request23(SurfaceHandle surface, const KernelMemoryRecord& memory, u8* address, u64 flags) {
  // The address is handed over as a value, whereas lockMemory passes the place where the driver is
  // to write one.
  const BeginSurfaceAccessRequest request{
      .surface = valueOf(surface), .memory = memory.handle, .address = address, .flags = flags};
  return send(EscapeCode::BEGIN_SURFACE_ACCESS, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::request24(SurfaceHandle surface, const KernelMemoryRecord& memory) {
  const MemoryRequest request{.owner = valueOf(surface), .memory = memory.handle};
  return send(EscapeCode::END_SURFACE_ACCESS, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::copyRegion(KernelContextHandle context, const KernelMemoryRecord& destination,
                              const Rect& destinationRect, const KernelMemoryRecord& source, const Rect& sourceRect) {
  // The rectangles are copied into the request and the memory is named by handle, so neither
  // record is changed.
  const CopyRegionRequest request{.context = valueOf(context),
                                  .destination = destination.handle,
                                  .destinationRect = destinationRect,
                                  .source = source.handle,
                                  .sourceRect = sourceRect};
  return send(EscapeCode::COPY_REGION, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::request29(KernelContextHandle context, const KernelMemoryRecord& destination,
                             const Rect& destinationRect, const BlitImage& image, const KernelMemoryRecord* source,
                             const Rect& sourceRect, u32 sourceLevel) {
  // The handle is read from the source, so a null one has to be turned away before the request is
  // built. It has its own code, apart from that of a failed escape.
  if (!source) return KERNEL_BAD_ARGUMENT;
  const BlitToTextureRequest request{.context = valueOf(context),
                                     .destination = destination.handle,
                                     .destinationRect = destinationRect,
                                     .image = image,
                                     .source = source->handle,
                                     .sourceRect = sourceRect,
                                     .sourceLevel = sourceLevel};
  return send(EscapeCode::BLIT_TO_TEXTURE, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::request19(SurfaceHandle surface, u32 value) {
  // Failure is 0 here, while the three requests that follow report KERNEL_ESCAPE_FAILED, so their
  // results cannot be tested alike.
  return send(EscapeCode::SURFACE_19, ValueRequest{.handle = valueOf(surface), .value = value}).value_or(0);
}

u32 KernelAdapter::request21(KernelContextHandle context, const KernelMemoryRecord& memory, u32 value) {
  const Surface21Request request{.context = valueOf(context), .memory = memory.handle, .value = value};
  return send(EscapeCode::SURFACE_21, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::request25(KernelContextHandle context, const KernelMemoryRecord& memory, u32 value,
                             const Rect& rect) {
  const Surface25Request request{.context = valueOf(context), .memory = memory.handle, .value = value, .rect = rect};
  return send(EscapeCode::SURFACE_25, request).value_or(KERNEL_ESCAPE_FAILED);
}

u32 KernelAdapter::request26(KernelContextHandle context, const KernelMemoryRecord& memory, u64 first, u64 second,
                             u32 value, const Rect& rect) {
  const Surface26Request request{.context = valueOf(context),
                                 .memory = memory.handle,
                                 .first = first,
                                 .second = second,
                                 .value = value,
                                 .rect = rect};
  return send(EscapeCode::SURFACE_26, request).value_or(KERNEL_ESCAPE_FAILED);
}

// Uses a different escape code and a request without the usual header, so it calls sendEscape
// directly.
bool KernelAdapter::auxEscape(SurfaceHandle surface, u64 value) {
  const AuxRequest request{.value = value, .surface = valueOf(surface)};
  AuxRequest reply{};
  // A result of 0 counts as success here, though send treats it as failure. The reply only gives
  // the driver room to write and is then dropped.
  return sendEscape(ESCAPE_AUX, &request, sizeof(request), &reply, sizeof(reply)) >= 0;
}

}  // namespace dev
