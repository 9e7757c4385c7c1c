#pragma once

#include "norl3d/compiler/native/isa.h"
#include "norl3d/core/platform_desc.h"

namespace norl3d {

// The platform-neutral kinds of data-port access; the descriptor holds a platform's own code for them.
enum class DataPortReadType : u8 {
  OWORD_BLOCK = 0,
  OWORD_DUAL_BLOCK = 1,
  MEDIA_BLOCK = 2,
  DWORD_SCATTERED = 3,
  UNALIGNED_OWORD_BLOCK_P8 = 6,
};

enum class DataPortWriteType : u8 {
  OWORD_BLOCK = 0,
  OWORD_DUAL_BLOCK = 1,
  MEDIA_BLOCK = 2,
  DWORD_SCATTERED = 3,
  RENDER_TARGET = 4,
  STREAM_OUTPUT = 5,
};

// On platform 8 the data cache is the constant cache.
enum class TargetCache : u8 { DATA = 0, RENDER = 1, SAMPLER = 2 };

enum class UrbOpcode : u8 { WRITE = 0, SYNC = 1 };
enum class UrbSwizzle : u8 { NONE = 0, INTERLEAVE = 1, TRANSPOSE = 2 };

// What a descriptor says, one struct for each kind of message. Lengths count registers. A platform whose layout has
// no room for a member ignores it.

struct MathMessage {
  u32 messageLength = 1;
  u32 responseLength = 1;
  MathFunction function = MathFunction::RECIPROCAL;
  bool signedInteger = false;
  bool partialPrecision = false;
  bool saturate = false;
  bool scalarData = false;
};

struct DataPortReadMessage {
  u32 messageLength = 1;
  u32 responseLength = 1;
  DataPortReadType type = DataPortReadType::OWORD_BLOCK;
  u32 control = 0;
  TargetCache cache = TargetCache::DATA;
  u32 bindingTableIndex = 0;
};

struct DataPortWriteMessage {
  u32 messageLength = 1;
  u32 responseLength = 0;
  bool headerPresent = true;  // only platform 8 can do without
  bool commit = false;
  bool endOfThread = false;
  DataPortWriteType type = DataPortWriteType::OWORD_BLOCK;
  u32 control = 0;
  u32 bindingTableIndex = 0;
};

struct SamplerMessage {
  u32 messageLength = 1;
  u32 responseLength = 1;
  bool headerPresent = true;  // platforms 7 and 8
  u32 simdMode = 0;           // platforms 7 and 8
  u32 type = 0;               // the platform's own code
  u32 returnFormat = 0;       // platform 3
  u32 samplerIndex = 0;
  u32 bindingTableIndex = 0;
};

struct UrbWriteMessage {
  u32 messageLength = 1;
  u32 responseLength = 0;
  u32 offset = 0;
  bool endOfThread = false;
  bool complete = false;
  bool used = false;
  bool allocate = false;
  UrbSwizzle swizzle = UrbSwizzle::NONE;
  UrbOpcode opcode = UrbOpcode::WRITE;  // platforms 7 and 8
};

// Platforms 7 and 8 only.
struct UrbAllocateMessage {
  u32 messageLength = 1;
  u32 responseLength = 1;
  bool allocate = false;
  UrbOpcode opcode = UrbOpcode::SYNC;
};

// What every descriptor says.
struct MessageFraming {
  u32 messageLength = 0;
  u32 responseLength = 0;
  bool headerPresent = true;  // always, before platform 7
  bool endOfThread = false;
};

// A descriptor with the shared function that it is meant for.
struct EncodedMessage {
  MessageTarget target = MessageTarget::NONE;
  u32 descriptor = 0;
};

// Packs and unpacks the descriptor of a send. Values are cut to their field, and a message that the platform doesn't
// have packs as 0.
class MessageDescriptorEncoder {
 public:
  explicit constexpr MessageDescriptorEncoder(PlatformId platform) : platform_(platform) {}

  EncodedMessage encode(const MathMessage& message) const;
  EncodedMessage encode(const DataPortReadMessage& message) const;
  EncodedMessage encode(const DataPortWriteMessage& message) const;
  EncodedMessage encode(const SamplerMessage& message) const;
  EncodedMessage encode(const UrbWriteMessage& message) const;
  EncodedMessage encode(const UrbAllocateMessage& message) const;

  // Platform 8's render-cache read with the options that otherwise only a write has.
  static u32 packDataPortReadWide(const DataPortReadMessage& message, bool headerPresent, bool commit,
                                  bool endOfThread);

  MessageFraming decodeFraming(u32 descriptor) const;
  MathMessage decodeMath(u32 descriptor) const;
  DataPortReadMessage decodeDataPortRead(MessageTarget target, u32 descriptor) const;
  DataPortWriteMessage decodeDataPortWrite(u32 descriptor) const;
  SamplerMessage decodeSampler(u32 descriptor) const;
  UrbWriteMessage decodeUrbWrite(u32 descriptor) const;  // also reads an allocation, whose fields are a subset

  // Platform 8's render cache takes both reads and writes, so the target alone doesn't tell.
  bool isDataPortRead(MessageTarget target, u32 descriptor) const;

 private:
  PlatformId platform_;
};

}  // namespace norl3d
