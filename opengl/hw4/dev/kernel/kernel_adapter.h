#pragma once

#include <memory>
#include <optional>

#include "opengl/hw4/dev/abi/escape.h"
#include "opengl/hw4/dev/drawable/storage_lifetime.h"
#include "platform/display.h"
#include "platform/system.h"

namespace dev {

class KernelAdapter;

// Any value is valid, 0 included.
enum class KernelContextHandle : u64 {};
enum class SurfaceHandle : u64 { NONE = 0 };

// One piece of kernel memory. The allocating operations make a record and the freeing ones delete it.
struct KernelMemoryRecord {
  KernelAdapter* adapter = nullptr;
  u64 handle = 0;
  u32 deviceAddress = 0;
};

struct TextureShape {
  u32 width = 0;
  u32 height = 0;
  u32 depth = 1;
  CompressionClass compression = CompressionClass::NONE;
  u32 bitsPerTexel = 0;
  u32 levelCount = 1;  // at most MAX_TEXTURE_LEVELS
  bool isDepth = false;

  u32 sliceCount(u32 level) const { return depth >> level ? depth >> level : 1; }
};

// Where the kernel driver has put the images of a texture.
struct TexturePlacement {
  u32 pitch = 0;
  norl3d::Tiling tiling = norl3d::Tiling::LINEAR;
  u32 levelOffsets[CUBE_FACES * MAX_TEXTURE_LEVELS] = {};  // from the start of the memory, face after face
  std::unique_ptr<u32[]> sliceOffsets;                     // of a volume, level after level
};

struct SurfacePlacement {
  u32 pitch = 0;
  norl3d::Tiling tiling = norl3d::Tiling::LINEAR;
};

// The one object that speaks the kernel driver's protocol. Any thread may use it: each gets a device context of its
// own.
class KernelAdapter {
 public:
  explicit KernelAdapter(platform::DeviceContext applicationContext);
  ~KernelAdapter() {
    storageAwaitingFences.letGoAll();
    threadDetach();
  }

  // Drawables' buffer storage that waits for fences of any context, given back by whoever checks.
  StorageAwaitingFences storageAwaitingFences;

  // The driver fills the record.
  bool init(DevProcessPrivate& processPrivate);
  void threadDetach();

  // The driver writes the context's place in the fence table.
  std::optional<KernelContextHandle> createKernelContext(u32& fenceSlot);
  u32 destroyKernelContext(KernelContextHandle context);

  // The allocating operations answer null on failure. The record of a failed free is gone all the same.
  KernelMemoryRecord* allocateTexture(KernelContextHandle context, const TextureShape& shape,
                                      TexturePlacement& placement);
  KernelMemoryRecord* allocateVolumeTexture(KernelContextHandle context, const TextureShape& shape,
                                            TexturePlacement& placement);
  KernelMemoryRecord* allocateCubeTexture(KernelContextHandle context, const TextureShape& shape,
                                          TexturePlacement& placement);
  void freeTexture(KernelContextHandle context, KernelMemoryRecord* memory);
  KernelMemoryRecord* allocateMemory(KernelContextHandle context, u32 size, u32 placement);
  void freeMemory(KernelContextHandle context, KernelMemoryRecord* memory);

  // Both answer a kernel status. Contexts of several groups may lock one piece of memory at once, each on its own
  // thread, as they may a window's buffers: the driver counts the locks, and the address goes to the caller alone.
  u32 lockMemory(KernelContextHandle context, const KernelMemoryRecord& memory, u8*& address);
  u32 unlockMemory(const KernelMemoryRecord& memory);

  // Answers the number of buffers handed out. They stay the driver's, which recycles them.
  u32 allocateBatchBuffer(KernelContextHandle context, u32 kind, u32 count, u8*& address, u32& deviceAddress);
  // Answers the batch's fence stamp, or nothing when the escape failed.
  std::optional<u32> submitCommandBuffer(KernelContextHandle context, const void* data, u32 size, u32 flags,
                                         SurfaceHandle surface, SubmitStatus& status);
  // Asks the driver to give back what memory it can.
  u32 request15(KernelContextHandle context, u32 value);

  // CPU work on kernel memory starts when the driver is not busy, and stands only if it then confirms the token.
  u32 queryBusy(KernelContextHandle context);
  u8 confirmBusyToken(KernelContextHandle context, u32 token);

  // Opens and closes a window's surface. The second answers the escape's own result, or the system's error code.
  SurfaceHandle queryValue16(u64 window);
  u32 request17(SurfaceHandle surface);
  // Allocates and frees a buffer of a surface. A failed free keeps the record; otherwise it becomes null.
  KernelMemoryRecord* allocateMemory18(SurfaceHandle surface, u32 kind, u32 width, u32 height, u32 bitsPerPixel,
                                       SurfacePlacement& placement);
  u32 freeRecord22(SurfaceHandle surface, KernelMemoryRecord*& memory);
  // Begin and end the CPU's access to a locked buffer of a surface, which several contexts may have locked.
  u32 request23(SurfaceHandle surface, const KernelMemoryRecord& memory, u8* address, u64 flags);
  u32 request24(SurfaceHandle surface, const KernelMemoryRecord& memory);

  u32 copyRegion(KernelContextHandle context, const KernelMemoryRecord& destination, const Rect& destinationRect,
                 const KernelMemoryRecord& source, const Rect& sourceRect);
  // Copies a rectangle of a buffer into a texture image.
  u32 request29(KernelContextHandle context, const KernelMemoryRecord& destination, const Rect& destinationRect,
                const BlitImage& image, const KernelMemoryRecord* source, const Rect& sourceRect, u32 sourceLevel);

  // Passed through for the OpenGL layer.
  u32 request19(SurfaceHandle surface, u32 value);
  u32 request21(KernelContextHandle context, const KernelMemoryRecord& memory, u32 value);
  u32 request25(KernelContextHandle context, const KernelMemoryRecord& memory, u32 value, const Rect& rect);
  u32 request26(KernelContextHandle context, const KernelMemoryRecord& memory, u64 first, u64 second, u32 value,
                const Rect& rect);
  bool auxEscape(SurfaceHandle surface, u64 value);

 private:
  [[gnu::noinline]] platform::DeviceContext threadDc();
  [[gnu::cold, gnu::noinline]] platform::DeviceContext createThreadDc();
  i32 sendEscape(i32 escapeCode, const void* request, u32 requestSize, void* reply, u32 replySize);

  template <class Request>
  i32 sendForResult(EscapeCode code, Request& request, typename Request::Reply& reply);
  // The reply, or nothing when the escape failed.
  template <class Request>
  std::optional<typename Request::Reply> send(EscapeCode code, Request request);
  template <class Request>
  KernelMemoryRecord* allocate(EscapeCode code, const Request& request, const u32& deviceAddress);
  template <class Request>
  KernelMemoryRecord* allocateImages(EscapeCode code, Request request, KernelContextHandle context,
                                     const TextureShape& shape, u32 faceCount, TexturePlacement& placement);

  char deviceName_[platform::DEVICE_NAME_SIZE] = {};
  bool hasDeviceName_ = false;
  platform::ThreadSlot threadDc_;
};

// Null without a device context, when the settings disable the driver, or when memory runs out.
KernelAdapter* devCreateKernelAdapter(platform::DeviceContext applicationContext);

}  // namespace dev
