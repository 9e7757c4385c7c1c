/*
 * Defines the messages that go to the kernel-mode display driver and the values that come back. A
 * request starts with an EscapeHeader, whose code selects the operation, and its nested Reply type
 * gives the width of the direct answer; AuxRequest alone has neither. Further results travel
 * through pointers in the request, so the variables behind them must outlive the call. Handles
 * from the creating and allocating requests are passed back as 64-bit values in later ones. Both
 * sides read the same bytes, so offsets and codes are fixed.
 */
#pragma once

#include "norl3d/core/resource_kind.h"
#include "opengl/hw4/dev/abi/layout.h"

// The requests of the kernel-mode display driver. Pointers name the sender's variables that the driver fills.
namespace dev {

struct DevProcessPrivate;
struct FenceTable;

// Requests with a header share this number and are told apart by EscapeHeader::code. AuxRequest
// carries no code, so it needs a number of its own.
constexpr i32 ESCAPE_DRIVER_CALL = 0x4F474C;
constexpr i32 ESCAPE_AUX = 0x1102;

// Requests whose purpose only the kernel driver and the OpenGL layer know are named after their sub-code.
enum class EscapeCode : u32 {
  INIT = 2,
  CREATE_CONTEXT = 3,
  DESTROY_CONTEXT = 4,
  ALLOCATE_TEXTURE = 5,
  ALLOCATE_VOLUME_TEXTURE = 6,
  ALLOCATE_CUBE_TEXTURE = 7,
  FREE_TEXTURE = 8,
  LOCK_MEMORY = 9,
  UNLOCK_MEMORY = 10,
  ALLOCATE_MEMORY = 11,
  FREE_MEMORY = 12,
  SUBMIT = 13,
  ALLOCATE_BATCH_BUFFER = 14,
  RECLAIM_MEMORY = 15,
  OPEN_SURFACE = 16,
  CLOSE_SURFACE = 17,
  ALLOCATE_SURFACE_BUFFER = 18,
  SURFACE_19 = 19,
  COPY_REGION = 20,
  SURFACE_21 = 21,
  FREE_SURFACE_BUFFER = 22,
  BEGIN_SURFACE_ACCESS = 23,
  END_SURFACE_ACCESS = 24,
  SURFACE_25 = 25,
  SURFACE_26 = 26,
  QUERY_BUSY = 27,
  CONFIRM_BUSY_TOKEN = 28,
  BLIT_TO_TEXTURE = 29,
};

// Replies that are a status.
constexpr u32 KERNEL_OK = 0;
constexpr u32 KERNEL_BAD_ARGUMENT = 4;
constexpr u32 KERNEL_ESCAPE_FAILED = 9;

// A reply of 3 has the bit set and means busy; a reply of 6 is a token. Tokens are therefore even
// numbers.
constexpr u32 BUSY_BIT = 1;  // of a QUERY_BUSY reply; without it the reply is a token
constexpr u8 TOKEN_CONFIRMED = 1;
constexpr u8 TOKEN_ESCAPE_FAILED = 0xFF;
// Has to be caught before the stamp reaches FenceTable, which treats only 0 specially: isPending()
// would look this value up in slot 511 like an ordinary stamp.
constexpr u32 STAMP_ESCAPE_FAILED = 0xFFFFFFFF;

// DXT3 and DXT5 both store a 4x4 block in 16 bytes, so one class can describe their size. DXT1
// takes 8 bytes for such a block, and FXT1 takes 16 for a block of 8x4.
enum class CompressionClass : u32 { NONE = 0, DXT1 = 1, DXT3_DXT5 = 2, FXT1 = 3 };

// What the driver writes through SubmitRequest::status.
enum class SubmitStatus : u32 { OK = 0, DROPPED = 1, DRAWABLE_CHANGED = 2 };

// Separate bits that combine in SubmitRequest::flags: rendering with a flush of the state and
// render caches is 0x1 + 0x20 + 0x40 = 0x61.
enum SubmitFlag : u32 {
  SUBMIT_RENDER = 0x1,
  SUBMIT_NULL_HARDWARE = 0x2,
  SUBMIT_DRAWABLE_NOT_READY = 0x4,
  SUBMIT_FLUSH_STATE_CACHE = 0x20,
  SUBMIT_FLUSH_RENDER_CACHE = 0x40,
  SUBMIT_FLUSH_TEXTURE_CACHE = 0x80,
};

// Enough for a full chain from 4096 texels down to 1, because 4096 is 2 to the 12th and level 0
// counts too.
constexpr u32 MAX_TEXTURE_LEVELS = 13;
constexpr u32 CUBE_FACES = 6;

// Takes 16 bytes, which is why the fields of the requests below start at offset 16. For SUBMIT,
// code is 13 and function is 26.
struct EscapeHeader {
  u32 function;  // always twice the sub-code
  u32 size;      // of the whole request
  EscapeCode code;
  u32 padding;
};

struct InitRequest {
  using Reply = u8;
  EscapeHeader header;
  ABI_FIELD(16, DevProcessPrivate*, processPrivate);
  ABI_FIELD(24, const FenceTable**, fenceTable);
};

struct CreateContextRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u32*, fenceSlot);
};

// DESTROY_CONTEXT, QUERY_BUSY, CLOSE_SURFACE.
struct HandleRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, handle);
};

// RECLAIM_MEMORY, CONFIRM_BUSY_TOKEN, SURFACE_19.
struct ValueRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, handle);
  ABI_FIELD(24, u32, value);
};

// FREE_TEXTURE and FREE_MEMORY, whose owner is a context; FREE_SURFACE_BUFFER and END_SURFACE_ACCESS, a surface.
struct MemoryRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, owner);
  ABI_FIELD(24, u64, memory);
};

struct AllocateTextureRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, width);
  ABI_FIELD(28, u32, height);
  ABI_FIELD(32, CompressionClass, compression);
  ABI_FIELD(36, u32, bitsPerTexel);
  ABI_FIELD(40, u32, levelCount);
  ABI_FIELD(44, u32, isDepth);
  ABI_FIELD(48, u32*, pitch);
  ABI_FIELD(56, u32*, tilingMode);
  ABI_GAP(64, 80);
  ABI_FIELD(80, u32*, levelAddresses);
};

// The depth at 32 pushes compression to 36 and the fields after it further on, so this can't be
// filled or read as an AllocateTextureRequest.
struct AllocateVolumeTextureRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, width);
  ABI_FIELD(28, u32, height);
  ABI_FIELD(32, u32, depth);
  ABI_FIELD(36, CompressionClass, compression);
  ABI_FIELD(40, u32, bitsPerTexel);
  ABI_FIELD(44, u32, levelCount);
  ABI_FIELD(48, u32, isDepth);
  ABI_FIELD(56, u32*, pitch);
  ABI_FIELD(64, u32*, tilingMode);
  ABI_GAP(72, 80);
  ABI_FIELD(80, u32*, levelAddresses);
  // The caller must provide room for the sum over the levels. With depth 4 and three levels,
  // halving gives 4 + 2 + 1 = 7 entries, and level 1 starts at entry 4.
  ABI_FIELD(88, u32*, sliceOffsets);  // the slices of level 0, then those of level 1, ...
};

struct AllocateCubeTextureRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, width);
  ABI_FIELD(28, u32, height);
  ABI_FIELD(32, CompressionClass, compression);
  ABI_FIELD(36, u32, bitsPerTexel);
  ABI_FIELD(40, u32, levelCount);
  ABI_FIELD(44, u32, isDepth);
  ABI_FIELD(48, u32*, pitch);
  ABI_FIELD(56, u32*, tilingMode);
  ABI_GAP(64, 72);
  // The stride stays 13 however small levelCount is: level 2 of face 3 is entry 3 * 13 + 2 = 41,
  // and six faces need 78 entries.
  ABI_FIELD(72, u32*, levelAddresses);  // MAX_TEXTURE_LEVELS entries for each face
};

struct LockMemoryRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, memory);
  ABI_FIELD(32, u8**, address);
};

struct UnlockMemoryRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, memory);
  ABI_GAP(24, 32);
};

struct AllocateMemoryRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, size);
  ABI_FIELD(28, u32, placement);
  ABI_FIELD(32, u64*, reuseToken);
  ABI_FIELD(40, u32*, deviceAddress);
};

// The outcome comes back in two places: the reply is the stamp to wait for, and status tells
// whether the batch was dropped or the drawable changed. Reading one doesn't replace reading the
// other.
struct SubmitRequest {
  using Reply = u32;  // the batch's fence stamp
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, size);
  ABI_FIELD(32, const void*, data);
  ABI_FIELD(40, u32, flags);
  ABI_FIELD(48, u64, surface);
  ABI_FIELD(56, SubmitStatus*, status);
};

struct AllocateBatchBufferRequest {
  using Reply = u32;  // the number of buffers handed out
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u32, kind);
  ABI_FIELD(28, u32, count);
  ABI_FIELD(32, u8**, address);
  ABI_FIELD(40, u32*, deviceAddress);
};

struct OpenSurfaceRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, window);
};

struct AllocateSurfaceBufferRequest {
  using Reply = u64;
  EscapeHeader header;
  ABI_FIELD(16, u64, surface);
  ABI_FIELD(24, u32, kind);
  ABI_FIELD(28, u32, width);
  ABI_FIELD(32, u32, height);
  ABI_FIELD(36, u32, bitsPerPixel);
  ABI_FIELD(40, u32*, pitch);
  ABI_FIELD(48, u32*, deviceAddress);
  ABI_FIELD(56, norl3d::Tiling*, tilingMode);
};

struct CopyRegionRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, destination);
  ABI_FIELD(32, Rect, destinationRect);
  ABI_FIELD(48, u64, source);
  ABI_FIELD(56, Rect, sourceRect);
};

struct Surface21Request {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, memory);
  ABI_FIELD(32, u32, value);
};

struct BeginSurfaceAccessRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, surface);
  ABI_FIELD(24, u64, memory);
  ABI_FIELD(32, u8*, address);
  ABI_FIELD(40, u64, flags);
  ABI_GAP(48, 56);
};

struct Surface25Request {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, memory);
  ABI_FIELD(32, u32, value);
  ABI_FIELD(36, Rect, rect);
};

struct Surface26Request {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, memory);
  ABI_FIELD(32, u64, first);
  ABI_FIELD(40, u64, second);
  ABI_FIELD(48, u32, value);
  ABI_FIELD(52, Rect, rect);
};

// The image inside a texture's memory that a blit writes.
struct BlitImage {
  u32 width, height, bitsPerPixel;
  u32 level, layer;
};

struct BlitToTextureRequest {
  using Reply = u32;
  EscapeHeader header;
  ABI_FIELD(16, u64, context);
  ABI_FIELD(24, u64, destination);
  ABI_FIELD(32, Rect, destinationRect);
  ABI_FIELD(48, BlitImage, image);
  // The image's five words end at 68, and a 64-bit field needs a multiple of eight, so four bytes
  // lie unused before this one.
  ABI_FIELD(72, u64, source);
  ABI_FIELD(80, Rect, sourceRect);
  ABI_FIELD(96, u32, sourceLevel);
};

// The one request without a header; its reply has the same size.
struct AuxRequest {
  ABI_GAP(0, 8);
  ABI_FIELD(8, u64, value);
  ABI_FIELD(16, u64, surface);
};

}  // namespace dev
