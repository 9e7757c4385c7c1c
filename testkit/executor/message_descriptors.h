#pragma once

#include <array>
#include <variant>

#include "testkit/executor/kernel_code.h"

namespace testkit {

// The executor reads a send's descriptor with tables of its own, so that a layout that the library gets wrong the
// same way when it writes a descriptor and when it reads one back still shows in the kernels that run here.

// What every descriptor has, whatever its message. Platforms 3, 4 and 6 do not say whether a header is present.
struct MessageFraming {
  u32 messageLength = 0;   // registers sent, a header included
  u32 responseLength = 0;  // registers returned
  bool headerPresent = false;
  bool endOfThread = false;
  bool operator==(const MessageFraming&) const = default;
};

// The functions of the math unit are numbered alike in its messages and in platform 8's `math`.
using native::MathFunction;

struct MathMessage {
  MessageFraming framing;
  MathFunction function{};
  bool signedInteger = false;
  bool partialPrecision = false;
  bool saturate = false;
  bool operator==(const MathMessage&) const = default;
};

// The type's meaning, and which of the other fields a platform has, are the sampler's (sampler.cpp).
struct SamplerMessage {
  MessageFraming framing;
  u32 type = 0;
  u32 bindingTableIndex = 0;
  u32 samplerIndex = 0;
  u32 returnFormat = 0;  // platform 3
  u32 simdMode = 0;      // platforms 7 and 8
  bool operator==(const SamplerMessage&) const = default;
};

// The data-port accesses, by the numbers that reads and writes share; the last two are writes only.
enum class PortAccess : u8 {
  OWORD_BLOCK = 0,
  OWORD_DUAL_BLOCK = 1,
  MEDIA_BLOCK = 2,
  DWORD_SCATTERED = 3,
  RENDER_TARGET = 4,
  STREAM_OUTPUT = 5,
};

// The cache that a read goes through. Platform 8 names it by the send's target instead of a field.
enum class ReadCache : u8 { DATA = 0, RENDER = 1, SAMPLER = 2 };

struct DataPortReadMessage {
  MessageFraming framing;
  PortAccess type{};
  u32 control = 0;
  ReadCache cache{};
  u32 bindingTableIndex = 0;
  bool operator==(const DataPortReadMessage&) const = default;
};

// How a render-target write lays out its pixels.
enum class RenderTargetLayout : u8 {
  SIXTEEN = 0,
  REPLICATED = 1,
  DUAL_SOURCE_LOW = 2,
  DUAL_SOURCE_HIGH = 3,
  EIGHT = 4
};

// What the message control of a render-target write says.
struct RenderTargetControl {
  RenderTargetLayout layout{};
  bool lastTarget = false;
  bool highHalf = false;  // platform 8: the pixels of the second half of the dispatch
  bool operator==(const RenderTargetControl&) const = default;
};

struct DataPortWriteMessage {
  MessageFraming framing;
  PortAccess type{};
  u32 control = 0;
  bool commit = false;
  u32 bindingTableIndex = 0;
  RenderTargetControl renderTarget;  // of a render-target write
  bool operator==(const DataPortWriteMessage&) const = default;
};

enum class UrbOpcode : u8 { WRITE = 0, SYNC = 1 };
// Value 2 is what platform 3's set-up kernel writes with.
enum class UrbSwizzle : u8 { NONE = 0, INTERLEAVE = 1 };

// A URB write, or on platforms 7 and 8 a synchronisation, which allocates or ends the thread.
struct UrbMessage {
  MessageFraming framing;
  UrbOpcode opcode{};
  u32 offset = 0;
  UrbSwizzle swizzle{};
  bool allocate = false;
  bool used = false;
  bool complete = false;
  bool operator==(const UrbMessage&) const = default;
};

using Message = std::variant<MathMessage, SamplerMessage, DataPortReadMessage, DataPortWriteMessage, UrbMessage>;

const MessageFraming& framingOf(const Message& message);

// A send's four words, word 0 first.
using SendWords = std::array<u32, 4>;
// Where a step keeps them.
const SendWords& wordsOf(const Step& send);

// What a send hands to its shared function, by its descriptor and by its target, wherever the platform keeps that.
// A target, type or field value that the executor does not know, or a bit that no field of the message covers, is a
// `KernelFault`.
Message readMessage(norl3d::PlatformId platform, const SendWords& send);
// The generic fields alone, for whatever looks through a kernel without running it.
MessageFraming readFraming(norl3d::PlatformId platform, const SendWords& send);
// The first message register of a send before platform 8, which names its message by source 0 instead.
u32 messageRegisterOf(const SendWords& send);

}  // namespace testkit
