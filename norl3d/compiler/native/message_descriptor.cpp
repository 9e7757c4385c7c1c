/*
 * Converts between message structs and the 32-bit descriptor that goes with a send. A layOut
 * overload per message gives each field's place on the platform; pack() runs it with a Packer,
 * which fills a descriptor from the struct, and unpack() with an Unpacker, which fills the struct
 * from a descriptor. A message that the layout refuses packs to a descriptor of 0, while unpacking
 * reports no failure.
 */
#include "norl3d/compiler/native/message_descriptor.h"

#include <algorithm>
#include <span>

#include "norl3d/mlib/bit_field.h"

namespace norl3d {
namespace {

constexpr Field bits(u8 high, u8 low) { return {0, high, low}; }
constexpr Field bit(u8 position) { return bits(position, position); }

constexpr Field END_OF_THREAD = bit(31);
constexpr Field HEADER_PRESENT = bit(19);    // from platform 7 on
constexpr Field TARGET_P346 = bits(27, 24);  // later platforms keep it in the instruction
constexpr Field BINDING_TABLE_INDEX = bits(7, 0);
constexpr Field CONTROL_P8 = bits(12, 8);
constexpr Field RENDER_CACHE_TYPE_P8 = bits(16, 13);
constexpr Field COMMIT_P8 = bit(17);

// The chip's codes, by platform-neutral type.
constexpr u8 READ_TYPE_3BIT[] = {0, 2, 4, 6, 1, 3, 5};
// Types 4 and 5 share code 1, and unpacking returns the first match, so both come back as 4.
constexpr u8 READ_TYPE_4BIT[] = {0, 2, 4, 6, 1, 1, 5};
// Every code is 8 or above, which isDataPortRead relies on: in the render cache's type field the
// read codes all lie below 8.
constexpr u8 WRITE_TYPE_4BIT[] = {8, 9, 10, 11, 12, 13, 14, 15};
// Platforms 4, 6 and 7 use just the first six read types; packing type 6 is refused there.
constexpr u32 READ_TYPE_COUNT_P467 = 6;

// Ordered by TargetCache: readTarget uses the cache as an index here, and decodeDataPortRead turns
// the position back into a cache.
constexpr MessageTarget READ_TARGET_P8[] = {MessageTarget::CONSTANT_CACHE_P8, MessageTarget::RENDER_CACHE_P8,
                                            MessageTarget::SAMPLER_CACHE_P8};

// Each layout below is written once, as calls on a Packer or an Unpacker, so that the two directions cannot disagree.
class Packer {
 public:
  template <typename T>
  void operator()(Field field, T value) {
    // Replaces just this field's bits, so a later write to the same field wins;
    // packDataPortReadWide depends on that.
    descriptor_ = field.replace(descriptor_, value);
  }

  template <typename T>
  void mapped(Field field, T value, std::span<const u8> codes) {
    const u32 index = static_cast<u32>(value);
    if (index >= codes.size()) return refuse();
    (*this)(field, codes[index]);
  }

  template <typename T>
  void constant(Field field, T value) {
    (*this)(field, value);
  }

  // Sticky: the layout may go on writing fields, but descriptor() still returns 0.
  void refuse() { refused_ = true; }
  u32 descriptor() const { return refused_ ? 0 : descriptor_; }

 private:
  u32 descriptor_ = 0;
  bool refused_ = false;
};

class Unpacker {
 public:
  explicit Unpacker(u32 descriptor) : descriptor_(descriptor) {}

  template <typename T>
  void operator()(Field field, T& value) const {
    value = field.decode<T>(descriptor_);
  }

  // A code that the table lacks gives a type beyond it.
  template <typename T>
  void mapped(Field field, T& value, std::span<const u8> codes) const {
    // With READ_TYPE_3BIT, code 6 gives type 3, and the unlisted code 7 gives 7, the table's size,
    // which a Packer would refuse.
    value = static_cast<T>(std::find(codes.begin(), codes.end(), field.decode(descriptor_)) - codes.begin());
  }

  // Fixed bits aren't checked when a descriptor is read, and nothing is stored in the struct for
  // them.
  template <typename T>
  void constant(Field, T) const {}
  void refuse() const {}

 private:
  u32 descriptor_;
};

// Also selects the place of the lengths, since HEADER_PRESENT takes bit 19, which earlier
// platforms use for the response length.
constexpr bool hasHeaderBit(PlatformId platform) { return platform >= PlatformId::P7; }

template <typename Io, typename Message>
void layOutLengths(Io& io, PlatformId platform, Message& message) {
  io(hasHeaderBit(platform) ? bits(24, 20) : bits(19, 16), message.responseLength);
  io(hasHeaderBit(platform) ? bits(28, 25) : bits(23, 20), message.messageLength);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, MessageFraming& message) {
  if (hasHeaderBit(platform)) io(HEADER_PRESENT, message.headerPresent);
  io(END_OF_THREAD, message.endOfThread);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, MathMessage& message) {
  if (platform == PlatformId::P8) io.refuse();  // math is an instruction there
  io(bits(3, 0), message.function);
  io(bit(4), message.signedInteger);
  io(bit(5), message.partialPrecision);
  io(bit(6), message.saturate);
  io(bit(7), message.scalarData);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, DataPortReadMessage& message) {
  io(BINDING_TABLE_INDEX, message.bindingTableIndex);
  if (hasHeaderBit(platform)) io.constant(HEADER_PRESENT, true);
  if (platform == PlatformId::P8) {
    io(CONTROL_P8, message.control);
    // The descriptor doesn't name the cache on platform 8, so message.cache must be right before
    // this runs, in unpacking too. It decides between a three-bit and a four-bit type field.
    switch (message.cache) {
      case TargetCache::DATA:
      case TargetCache::SAMPLER: return io.mapped(bits(15, 13), message.type, READ_TYPE_3BIT);
      case TargetCache::RENDER: return io.mapped(RENDER_CACHE_TYPE_P8, message.type, READ_TYPE_4BIT);
    }
    return io.refuse();
  }
  if (platform == PlatformId::P3) {
    io(bits(11, 8), message.control);
    // Platform 3 stores the type uncoded in two bits; its control field takes the bit that the
    // others give to the type.
    io(bits(13, 12), message.type);
  } else {
    io(bits(10, 8), message.control);
    io.mapped(bits(13, 11), message.type, std::span(READ_TYPE_3BIT).first(READ_TYPE_COUNT_P467));
  }
  io(bits(15, 14), message.cache);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, DataPortWriteMessage& message) {
  io(BINDING_TABLE_INDEX, message.bindingTableIndex);
  io(END_OF_THREAD, message.endOfThread);
  if (platform == PlatformId::P8) {
    io(CONTROL_P8, message.control);
    // Type 3 becomes code 11 here, but stands as 3 in the three-bit field of the earlier
    // platforms.
    io.mapped(RENDER_CACHE_TYPE_P8, message.type, WRITE_TYPE_4BIT);
    io(COMMIT_P8, message.commit);
    io(HEADER_PRESENT, message.headerPresent);
    return;
  }
  io(bits(11, 8), message.control);
  io(bits(14, 12), message.type);
  io(bit(15), message.commit);
  // On platform 7 the header bit is fixed, so message.headerPresent is neither packed nor filled
  // in by unpacking.
  if (hasHeaderBit(platform)) io.constant(HEADER_PRESENT, true);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, SamplerMessage& message) {
  io(BINDING_TABLE_INDEX, message.bindingTableIndex);
  io(bits(11, 8), message.samplerIndex);
  if (platform == PlatformId::P3) {
    io(bits(13, 12), message.returnFormat);
    io(bits(15, 14), message.type);
  } else {
    // Covers the bits that platform 3 splits between return format and type.
    io(bits(15, 12), message.type);
  }
  if (hasHeaderBit(platform)) {
    io(bits(17, 16), message.simdMode);
    io(HEADER_PRESENT, message.headerPresent);
  }
}

template <typename Io, typename Message>
void layOutUrb(Io& io, PlatformId platform, Message& message) {
  io(bit(13), message.allocate);
  if (hasHeaderBit(platform)) {
    // Earlier platforms have no opcode in the descriptor, so unpacking leaves message.opcode at
    // its default.
    io(bits(3, 0), message.opcode);
    io.constant(HEADER_PRESENT, true);
  }
}

template <typename Io>
void layOut(Io& io, PlatformId platform, UrbWriteMessage& message) {
  layOutUrb(io, platform, message);
  io(bits(9, 4), message.offset);
  io(bits(11, 10), message.swizzle);
  io(bit(14), message.used);
  io(bit(15), message.complete);
  io(END_OF_THREAD, message.endOfThread);
}

template <typename Io>
void layOut(Io& io, PlatformId platform, UrbAllocateMessage& message) {
  // The refusal outlasts the writes that follow, including pack()'s target, so platforms before 7
  // get 0.
  if (!hasHeaderBit(platform)) io.refuse();
  layOutUrb(io, platform, message);
}

// Takes the message by value because layOut needs a mutable one for the Unpacker's sake. The
// target is returned even when the descriptor was refused.
template <typename Message>
EncodedMessage pack(PlatformId platform, MessageTarget target, Message message) {
  Packer packer;
  layOutLengths(packer, platform, message);
  layOut(packer, platform, message);
  // URB, for example, is 6 and gives 0x06000000.
  if (!hasHeaderBit(platform)) packer(TARGET_P346, target);
  return {target, packer.descriptor()};
}

// The message passed in supplies what the descriptor can't, as decodeDataPortRead does with the
// cache.
template <typename Message>
Message unpack(PlatformId platform, u32 descriptor, Message message = {}) {
  const Unpacker unpacker(descriptor);
  layOutLengths(unpacker, platform, message);
  layOut(unpacker, platform, message);
  return message;
}

MessageTarget readTarget(PlatformId platform, TargetCache cache) {
  if (platform != PlatformId::P8) return MessageTarget::DATA_PORT_READ;
  const u32 index = static_cast<u32>(cache);
  return index < std::size(READ_TARGET_P8) ? READ_TARGET_P8[index] : MessageTarget::NONE;
}

}  // namespace

EncodedMessage MessageDescriptorEncoder::encode(const MathMessage& message) const {
  return pack(platform_, MessageTarget::MATH, message);
}

EncodedMessage MessageDescriptorEncoder::encode(const DataPortReadMessage& message) const {
  return pack(platform_, readTarget(platform_, message.cache), message);
}

// One target serves all platforms, since DATA_PORT_WRITE and RENDER_CACHE_P8 are both 5.
EncodedMessage MessageDescriptorEncoder::encode(const DataPortWriteMessage& message) const {
  return pack(platform_, MessageTarget::DATA_PORT_WRITE, message);
}

EncodedMessage MessageDescriptorEncoder::encode(const SamplerMessage& message) const {
  return pack(platform_, MessageTarget::SAMPLER, message);
}

EncodedMessage MessageDescriptorEncoder::encode(const UrbWriteMessage& message) const {
  return pack(platform_, MessageTarget::URB, message);
}

EncodedMessage MessageDescriptorEncoder::encode(const UrbAllocateMessage& message) const {
  return pack(platform_, MessageTarget::URB, message);
}

u32 MessageDescriptorEncoder::packDataPortReadWide(const DataPortReadMessage& message, bool headerPresent, bool commit,
                                                   bool endOfThread) {
  DataPortReadMessage read = message;
  // Selects the four-bit type field and replaces whatever cache the caller gave.
  read.cache = TargetCache::RENDER;
  Packer packer;
  layOutLengths(packer, PlatformId::P8, read);
  layOut(packer, PlatformId::P8, read);
  // Must follow layOut, which has just set this bit to true.
  packer(HEADER_PRESENT, headerPresent);
  packer(COMMIT_P8, commit);
  packer(END_OF_THREAD, endOfThread);
  return packer.descriptor();
}

MessageFraming MessageDescriptorEncoder::decodeFraming(u32 descriptor) const {
  return unpack<MessageFraming>(platform_, descriptor);
}

MathMessage MessageDescriptorEncoder::decodeMath(u32 descriptor) const {
  return unpack<MathMessage>(platform_, descriptor);
}

DataPortReadMessage MessageDescriptorEncoder::decodeDataPortRead(MessageTarget target, u32 descriptor) const {
  // Platform 8 tells the cache by the target; the others overwrite it from the descriptor.
  const auto cache = std::find(std::begin(READ_TARGET_P8), std::end(READ_TARGET_P8), target) - READ_TARGET_P8;
  // An unknown target gives position 3, for which platform 8's layout leaves the type at its
  // default.
  return unpack(platform_, descriptor, DataPortReadMessage{.cache = static_cast<TargetCache>(cache)});
}

DataPortWriteMessage MessageDescriptorEncoder::decodeDataPortWrite(u32 descriptor) const {
  return unpack<DataPortWriteMessage>(platform_, descriptor);
}

SamplerMessage MessageDescriptorEncoder::decodeSampler(u32 descriptor) const {
  return unpack<SamplerMessage>(platform_, descriptor);
}

UrbWriteMessage MessageDescriptorEncoder::decodeUrbWrite(u32 descriptor) const {
  return unpack<UrbWriteMessage>(platform_, descriptor);
}

bool MessageDescriptorEncoder::isDataPortRead(MessageTarget target, u32 descriptor) const {
  if (platform_ != PlatformId::P8) return target == MessageTarget::DATA_PORT_READ;
  // Reads and writes share this target, so the type code decides: 2 is a read, 10 a write.
  if (target == MessageTarget::RENDER_CACHE_P8) return RENDER_CACHE_TYPE_P8.decode(descriptor) < WRITE_TYPE_4BIT[0];
  return target == MessageTarget::CONSTANT_CACHE_P8 || target == MessageTarget::SAMPLER_CACHE_P8;
}

}  // namespace norl3d
