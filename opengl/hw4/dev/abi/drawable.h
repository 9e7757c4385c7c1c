#pragma once

#include <atomic>

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/pixel_format.h"

namespace dev {

struct BufferDeviceRecord;
struct DevContext;
struct DevProcessRecord;
struct Drawable;
struct DrawablePrivate;
struct Framebuffer;
struct KernelMemoryRecord;
struct TextureObject;

// Places in Framebuffer::buffers. Those after the depth buffer are the OpenGL layer's alone.
constexpr u32 FRONT_BUFFER = 0;
constexpr u32 BACK_BUFFER = 1;
constexpr u32 DEPTH_BUFFER = 11;
constexpr u32 LAST_SOFTWARE_BUFFER = 14;
constexpr u32 BUFFER_COUNT = 14;

// Kinds of storage that a window asks for; an application's buffer passes its internal format instead.
constexpr u32 STORAGE_KIND_WINDOW_COLOR = 2;
constexpr u32 STORAGE_KIND_WINDOW_DEPTH = 4;

struct ComponentBits {
  u32 red, green, blue, alpha, depth, stencil;
};

// A colour, depth or stencil buffer.
struct RenderBuffer {
  ABI_GAP(0, 8);
  ABI_FIELD(8, u32, internalFormat);
  ABI_FIELD(12, u32, isFloat);
  ABI_GAP(16, 40);
  ABI_FIELD(40, u32, bitsPerPixel);
  ABI_FIELD(44, u32, usable);
  ABI_GAP(48, 52);
  ABI_FIELD(52, ComponentBits, bits);
  ABI_GAP(76, 80);
  ABI_FIELD(80, KernelMemoryRecord*, memory);
  ABI_FIELD(88, const u32*, textureLevel);  // the level's index, when the buffer is a texture image
  ABI_GAP(96, 112);
  ABI_FIELD(112, u32, deviceAddress);
  ABI_FIELD(116, u8, isLinear);
  ABI_GAP(117, 136);
  ABI_FIELD(136, u32, bytesPerPixel);
  ABI_FIELD(140, u32, log2BytesPerPixel);
  ABI_FIELD(144, u32, pitch);
  ABI_FIELD(148, FormatId, format);
  ABI_GAP(152, 232);
  ABI_FIELD(232, BufferDeviceRecord*, device);
};

// Filled by this library; a window gets only the first five.
struct FramebufferFunctions {
  Entry<bool(Drawable&, u32 kind, u32 width, u32 height, RenderBuffer&)> createStorage;
  Entry<bool(DevContext&, Framebuffer*, RenderBuffer&)> registerView;
  Entry<void(RenderBuffer&)> releaseStorage;
  Entry<u32(DevContext&, Drawable&, RenderBuffer&, u8** address, u64 flags)> map;
  Entry<u32(RenderBuffer&)> unmap;
  Entry<void(Framebuffer&)> destroyPrivate;
  Entry<bool(Framebuffer&)> validate;
  Entry<bool(DevContext&, RenderBuffer&, TextureObject*, u32 byteOffset)> attachTextureImage;
  Entry<void(RenderBuffer&)> detach;
  Entry<bool(DevContext&, TextureObject&)> validateTextureStorage;
  // Sets the scissor and the drawing rectangle for the size. A framebuffer's size changes only with its buffers'
  // storage, and the context takes it again with the new views that the layer registers, as at a make-current and a
  // drawable change, so nothing of OpenGL needs this.
  Entry<void(DevContext&, i32 width, i32 height)> setSize;
};

struct Framebuffer {
  static constexpr u32 ALWAYS_READY = 0x9;       // of flags
  static constexpr u32 NEEDS_CLIPPING = 0x4000;  // of clipFlags

  ABI_FIELD(0, DrawablePrivate*, devicePrivate);
  ABI_GAP(8, 12);
  ABI_FIELD(12, u32, flags);
  ABI_FIELD(16, i32, width);
  ABI_FIELD(20, i32, height);
  ABI_FIELD(24, u32, clipFlags);
  ABI_FIELD(28, u32, attachmentMask);
  ABI_FIELD(32, u32, presentMask);
  ABI_GAP(36, 37);
  ABI_FIELD(37, u8, doubleBuffered);
  ABI_GAP(38, 41);
  ABI_FIELD(41, u8, hasDepth);
  ABI_FIELD(42, u8, hasStencil);
  ABI_GAP(43, 92);
  ABI_FIELD(92, i32, colorBits);
  ABI_GAP(96, 120);
  ABI_FIELD(120, i32, depthBits);
  ABI_FIELD(124, i32, stencilBits);
  ABI_GAP(128, 136);
  ABI_FIELD(136, u8, isApplicationFramebuffer);
  ABI_GAP(137, 176);
  ABI_ARRAY(176, RenderBuffer*, buffers, BUFFER_COUNT);
  ABI_GAP(288, 320);
  ABI_FIELD(320, u8, yInverted);  // nonzero: the buffers keep the window's top row first, as a window's do
  ABI_GAP(321, 360);
  ABI_FIELD(360, u32, readBuffer);
  ABI_GAP(364, 384);
  ABI_FIELD(384, Entry<bool(Drawable&, u32 buffers)>, acquireBuffers);
  ABI_FIELD(392, Entry<void(Drawable&, u32 buffers)>, releaseBuffers);
  ABI_FIELD(400, Entry<u32(Drawable&, u32 token)>, isReady);
  ABI_FIELD(408, FramebufferFunctions, functions);
};

// Filled by the window installer.
struct SurfaceFunctions {
  Entry<bool(DevProcessRecord&, Framebuffer&, u64 window)> openHandle;
  Entry<bool(Framebuffer& from, Framebuffer& to)> copyHandle;
  Entry<u32(Drawable&)> closeHandle;
  Entry<u32(Drawable&, u32 value)> request19;
  Entry<bool(Drawable&)> query37;
  Entry<u32(DevContext*, Drawable&, RenderBuffer& to, const Rect&, RenderBuffer& from, const Rect&)> copyRegion;
  Entry<u32(DevContext&, Drawable&, KernelMemoryRecord&, u32 value)> request21;
  Entry<u32(DevContext&, Drawable&, KernelMemoryRecord&, u32 value, const Rect&)> request25;
  Entry<u32(DevContext&, Drawable&, KernelMemoryRecord&, u64 first, u64 second, u32 value, const Rect&)> request26;
  Entry<bool(void* unused, Drawable&, u64 value)> auxEscape;
  Entry<u32()> isAccelerated;
  Entry<u32(DevContext&)> markingFlags;
};

// How far the chip is behind at a swap.
enum class FrameLag : u32 { IDLE = 0, BUSY = 1, THROTTLED = 2 };

// A window or an application's framebuffer.
struct Drawable {
  static constexpr u32 FORCED_CHANGE = 0xC0000000;  // of changeCounter

  // Contexts of any share group, on any thread, mark the drawable drawn and count the changes that the kernel driver
  // reports, each word whole; the layer reads both, and clears the mark.
  void markDrawn() { std::atomic_ref(drawnTo).store(1, std::memory_order_relaxed); }
  void countForcedChange() {
    std::atomic_ref counter(changeCounter);
    u32 seen = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(seen, (seen + 1) | FORCED_CHANGE, std::memory_order_relaxed)) {
    }
  }
  u32 changeSerial() { return std::atomic_ref(changeCounter).load(std::memory_order_relaxed) & ~FORCED_CHANGE; }

  ABI_FIELD(0, Framebuffer*, framebuffer);
  ABI_FIELD(8, Drawable*, target);
  ABI_FIELD(16, Drawable*, window);
  ABI_FIELD(24, DevProcessRecord*, process);
  ABI_GAP(32, 36);
  ABI_FIELD(36, u8, flipsOnSwap);
  ABI_GAP(37, 38);
  ABI_FIELD(38, u8, isOffscreen);
  ABI_FIELD(39, u8, fitsSizeGuard);
  ABI_GAP(40, 48);
  ABI_FIELD(48, i32, shownBuffer);
  ABI_FIELD(52, u32, swapInterval);
  ABI_GAP(56, 164);
  ABI_FIELD(164, u32, changeCounter);
  ABI_FIELD(168, u8, isComplete);
  ABI_GAP(169, 388);
  ABI_FIELD(388, u32, frameNumber);
  ABI_FIELD(392, double, frameMilliseconds);
  ABI_FIELD(400, double, swapMilliseconds);
  ABI_FIELD(408, FrameLag, frameLag);
  ABI_GAP(412, 656);
  ABI_FIELD(656, u32, visibleRectCount);
  ABI_FIELD(664, const Box*, visibleRects);
  ABI_GAP(672, 680);
  ABI_FIELD(680, Entry<void(Drawable&, Rect&)>, clipRect);
  ABI_GAP(688, 696);
  ABI_FIELD(696, u8, drawnTo);
  ABI_GAP(697, 712);
  ABI_FIELD(712, Entry<void(Drawable&, RenderBuffer* to, RenderBuffer* from, u8 mode)>, copyBuffer);
  ABI_GAP(720, 736);
  ABI_FIELD(736, Entry<void(Drawable&)>, computeSize);
  ABI_FIELD(744, Entry<void(Drawable&)>, computeOffset);
  ABI_FIELD(752, Entry<void(Drawable&)>, installWindowFunctions);
  ABI_FIELD(760, Entry<void(Drawable&)>, destroyPrivate);
  ABI_FIELD(768, Entry<bool(Drawable&)>, validate);
  ABI_FIELD(776, Entry<bool(DrawablePrivate*&)>, createPrivate);
  ABI_FIELD(784, Entry<bool(Framebuffer&)>, installFramebufferFunctions);
  ABI_FIELD(792, Entry<bool(RenderBuffer&, u32 place)>, createBufferDeviceRecord);
  ABI_FIELD(800, SurfaceFunctions, surface);
  ABI_GAP(896, 904);
  ABI_FIELD(904, void*, extension);
  ABI_GAP(912, 944);
  ABI_FIELD(944, i32, surfaceWidth);
  ABI_FIELD(948, i32, surfaceHeight);
  ABI_GAP(952, 968);
  ABI_FIELD(968, Rect, windowRect);
  ABI_FIELD(984, i32, storageWidth);
  ABI_FIELD(988, i32, storageHeight);
  ABI_FIELD(992, i32, wantedOffsetX);
  ABI_FIELD(996, i32, wantedOffsetY);
  ABI_FIELD(1000, i32, offsetX);
  ABI_FIELD(1004, i32, offsetY);
  ABI_GAP(1008, 1012);
  ABI_FIELD(1012, u8, colorPitchesMatch);
  ABI_GAP(1013, 1076);
  ABI_FIELD(1076, u8, copyMode);
};

}  // namespace dev
