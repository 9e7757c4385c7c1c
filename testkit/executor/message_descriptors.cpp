#include "testkit/executor/message_descriptors.h"

#include <algorithm>
#include <optional>
#include <span>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/executor/memory.h"

namespace testkit {

using namespace norl3d;

namespace {

// Where a send keeps its message. Word 3 holds the descriptor on every platform; words 0 and 2 hold the target on
// platforms 8 and 7, and word 0 the first message register before platform 8.
constexpr Field DESCRIPTOR{3, 31, 0};
constexpr Field MESSAGE_REGISTER{0, 27, 24};
constexpr Field TARGET_P7{2, 31, 28};
constexpr Field TARGET_P8{0, 27, 24};

// Fields of the descriptor.
constexpr Field TARGET_IN_DESCRIPTOR{0, 27, 24};  // platforms 3, 4 and 6
constexpr Field END_OF_THREAD{0, 31, 31};
constexpr Field HEADER_PRESENT{0, 19, 19};  // platforms 7 and 8
constexpr Field BINDING_TABLE_INDEX{0, 7, 0};

// The platforms that share one set of message fields.
enum class Group : u8 { P3, P46, P7, P8 };

Group groupOf(PlatformId platform) {
  switch (platform) {
    case PlatformId::P3: return Group::P3;
    case PlatformId::P4:
    case PlatformId::P6: return Group::P46;
    case PlatformId::P7: return Group::P7;
    case PlatformId::P8: return Group::P8;
    default: throw KernelFault("a platform that sends no messages the executor knows");
  }
}

// The shared functions, numbered as the targets of platforms 3 to 7 name them. Platform 8 names the data port by the
// cache that an access goes through.
enum class Target : u8 { MATH = 1, SAMPLER = 2, DATA_PORT_READ = 4, DATA_PORT_WRITE = 5, URB = 6 };
enum class TargetP8 : u8 { SAMPLER = 2, SAMPLER_CACHE = 4, RENDER_CACHE = 5, URB = 6, CONSTANT_CACHE = 9 };

// Platforms 7 and 8 have a header-present bit, a wider response length and no target in the descriptor.
struct Layout {
  Field responseLength;
  Field messageLength;
  bool hasHeaderBit;
};
constexpr Layout LAYOUT_A{{0, 19, 16}, {0, 23, 20}, false};
constexpr Layout LAYOUT_B{{0, 24, 20}, {0, 28, 25}, true};

const Layout& layoutOf(Group group) { return group < Group::P7 ? LAYOUT_A : LAYOUT_B; }

// The fields of each message that vary by platform. Bit 19 of layout B is the header-present bit, which every message
// but math has.
struct MessageFields {
  Field samplerType;
  std::optional<Field> returnFormat;
  std::optional<Field> simdMode;
  Field readControl;
  Field readType;
  std::optional<Field> readCache;  // platform 8 reads it from the target
  Field writeControl;
  Field writeType;
  Field commit;
  bool hasUrbOpcode;
};

constexpr MessageFields P3_FIELDS{.samplerType = {0, 15, 14},
                                  .returnFormat = Field{0, 13, 12},
                                  .readControl = {0, 11, 8},
                                  .readType = {0, 13, 12},
                                  .readCache = Field{0, 15, 14},
                                  .writeControl = {0, 11, 8},
                                  .writeType = {0, 14, 12},
                                  .commit = {0, 15, 15},
                                  .hasUrbOpcode = false};
constexpr MessageFields P46_FIELDS{.samplerType = {0, 15, 12},
                                   .readControl = {0, 10, 8},
                                   .readType = {0, 13, 11},
                                   .readCache = Field{0, 15, 14},
                                   .writeControl = {0, 11, 8},
                                   .writeType = {0, 14, 12},
                                   .commit = {0, 15, 15},
                                   .hasUrbOpcode = false};
constexpr MessageFields P7_FIELDS{.samplerType = {0, 15, 12},
                                  .simdMode = Field{0, 17, 16},
                                  .readControl = {0, 10, 8},
                                  .readType = {0, 13, 11},
                                  .readCache = Field{0, 15, 14},
                                  .writeControl = {0, 11, 8},
                                  .writeType = {0, 14, 12},
                                  .commit = {0, 15, 15},
                                  .hasUrbOpcode = true};
// A read through the render cache has a type of four bits, any other read one of three.
constexpr MessageFields P8_FIELDS{.samplerType = {0, 15, 12},
                                  .simdMode = Field{0, 17, 16},
                                  .readControl = {0, 12, 8},
                                  .readType = {0, 15, 13},
                                  .writeControl = {0, 12, 8},
                                  .writeType = {0, 16, 13},
                                  .commit = {0, 17, 17},
                                  .hasUrbOpcode = true};
constexpr Field READ_TYPE_RENDER_CACHE_P8{0, 16, 13};

const MessageFields& fieldsOf(Group group) {
  static constexpr std::array ROWS{&P3_FIELDS, &P46_FIELDS, &P7_FIELDS, &P8_FIELDS};
  return *ROWS[valueOf(group)];
}

// The hardware's type codes of the data-port accesses, by the numbers that reads and writes share. Platform 3 writes
// the numbers themselves, platforms 4, 6 and 7 know the first six reads, and so do platform 8's reads through the
// render cache, which name the fifth and the sixth alike.
constexpr u32 READ_TYPE_3BIT[] = {0, 2, 4, 6, 1, 3, 5};
constexpr u32 READ_TYPE_4BIT[] = {0, 2, 4, 6, 1, 1, 5};
constexpr u32 WRITE_TYPE_4BIT[] = {8, 9, 10, 11, 12, 13, 14, 15};
constexpr u32 READ_TYPES_BEFORE_P8 = 6;

// The shared number of a hardware type code: the first entry of the table that gives it.
u32 indexIn(std::span<const u32> table, u32 code) {
  const auto found = std::ranges::find(table, code);
  if (found == table.end()) throw KernelFault("a data-port type code that the executor does not know");
  return static_cast<u32>(found - table.begin());
}

// Reads the fields of one descriptor and remembers which bits they cover, so that a bit that none covers shows.
class DescriptorReader {
 public:
  explicit DescriptorReader(u32 descriptor) : descriptor_(descriptor) {}

  template <FieldValue T = u32>
  T take(Field field) {
    covered_ |= field.mask();
    return field.decode<T>(descriptor_);
  }
  bool take(u8 bit) { return take<bool>(bitField(0, bit)); }

  void finish() const {
    if ((descriptor_ & ~covered_) != 0) throw KernelFault("a descriptor has bits that no field of its message covers");
  }

 private:
  u32 descriptor_;
  u32 covered_ = 0;
};

MessageFraming takeFraming(DescriptorReader& reader, Group group) {
  const Layout& layout = layoutOf(group);
  return {.messageLength = reader.take(layout.messageLength),
          .responseLength = reader.take(layout.responseLength),
          .headerPresent = layout.hasHeaderBit && reader.take<bool>(HEADER_PRESENT)};
}

// Layout B fixes the header bit of the messages whose header the descriptor does not choose.
void expectHeader(const MessageFraming& framing, Group group, bool present) {
  if (layoutOf(group).hasHeaderBit && framing.headerPresent != present) {
    throw KernelFault(present ? "a descriptor lacks its header bit" : "a math descriptor has the header bit");
  }
}

MathMessage readMath(DescriptorReader& reader, Group group) {
  MathMessage message{.framing = takeFraming(reader, group)};
  expectHeader(message.framing, group, false);
  message.function = reader.take<MathFunction>({0, 3, 0});
  message.signedInteger = reader.take(4);
  message.partialPrecision = reader.take(5);
  message.saturate = reader.take(6);
  if (reader.take(7)) throw KernelFault("a math message of a data type that the executor does not know");
  return message;
}

SamplerMessage readSampler(DescriptorReader& reader, Group group) {
  const MessageFields& fields = fieldsOf(group);
  SamplerMessage message{.framing = takeFraming(reader, group)};
  message.bindingTableIndex = reader.take(BINDING_TABLE_INDEX);
  message.samplerIndex = reader.take({0, 11, 8});
  message.type = reader.take(fields.samplerType);
  if (fields.returnFormat) message.returnFormat = reader.take(*fields.returnFormat);
  if (fields.simdMode) message.simdMode = reader.take(*fields.simdMode);
  return message;
}

DataPortReadMessage readPortRead(DescriptorReader& reader, Group group, std::optional<ReadCache> cacheOfTarget) {
  const MessageFields& fields = fieldsOf(group);
  DataPortReadMessage message{.framing = takeFraming(reader, group)};
  expectHeader(message.framing, group, true);
  message.bindingTableIndex = reader.take(BINDING_TABLE_INDEX);
  message.control = reader.take(fields.readControl);
  message.cache = cacheOfTarget ? *cacheOfTarget : reader.take<ReadCache>(*fields.readCache);
  if (message.cache > ReadCache::SAMPLER) throw KernelFault("a read through a cache that the executor does not know");

  u32 index = 0;
  if (group == Group::P3) {
    index = reader.take(fields.readType);
  } else if (group == Group::P8 && message.cache == ReadCache::RENDER) {
    index = indexIn(READ_TYPE_4BIT, reader.take(READ_TYPE_RENDER_CACHE_P8));
  } else {
    const u32 known = group == Group::P8 ? std::size(READ_TYPE_3BIT) : READ_TYPES_BEFORE_P8;
    index = indexIn(std::span(READ_TYPE_3BIT).first(known), reader.take(fields.readType));
  }
  message.type = static_cast<PortAccess>(index);
  if (message.type > PortAccess::DWORD_SCATTERED) throw KernelFault("a data-port read that the executor does not know");
  return message;
}

RenderTargetControl renderTargetControl(Group group, u32 control) {
  DescriptorReader reader(control);
  RenderTargetControl result{.layout = reader.take<RenderTargetLayout>({0, 2, 0})};
  if (result.layout > RenderTargetLayout::EIGHT) throw KernelFault("a render-target write of an unknown layout");
  if (group == Group::P8) {
    result.highHalf = reader.take(3);
    result.lastTarget = reader.take(4);
  } else {
    result.lastTarget = reader.take(3);
  }
  reader.finish();
  return result;
}

DataPortWriteMessage readPortWrite(DescriptorReader& reader, Group group) {
  const MessageFields& fields = fieldsOf(group);
  DataPortWriteMessage message{.framing = takeFraming(reader, group)};
  if (group == Group::P7) expectHeader(message.framing, group, true);
  message.framing.endOfThread = reader.take<bool>(END_OF_THREAD);
  message.bindingTableIndex = reader.take(BINDING_TABLE_INDEX);
  message.control = reader.take(fields.writeControl);
  message.commit = reader.take<bool>(fields.commit);
  const u32 code = reader.take(fields.writeType);
  message.type = static_cast<PortAccess>(group == Group::P8 ? indexIn(WRITE_TYPE_4BIT, code) : code);
  if (message.type > PortAccess::STREAM_OUTPUT) throw KernelFault("a data-port write that the executor does not know");
  if (message.type == PortAccess::RENDER_TARGET) message.renderTarget = renderTargetControl(group, message.control);
  return message;
}

// A synchronisation has the fields of a write, and sets those it needs.
UrbMessage readUrb(DescriptorReader& reader, Group group) {
  UrbMessage message{.framing = takeFraming(reader, group)};
  expectHeader(message.framing, group, true);
  message.framing.endOfThread = reader.take<bool>(END_OF_THREAD);
  const u32 opcode = reader.take({0, 3, 0});
  if (opcode > valueOf(UrbOpcode::SYNC) || (opcode != 0 && !fieldsOf(group).hasUrbOpcode)) {
    throw KernelFault("a URB message that the executor does not know");
  }
  message.opcode = static_cast<UrbOpcode>(opcode);
  message.offset = reader.take({0, 9, 4});
  message.swizzle = reader.take<UrbSwizzle>({0, 11, 10});
  message.allocate = reader.take(13);
  message.used = reader.take(14);
  message.complete = reader.take(15);
  return message;
}

// On platforms 3 to 7 the targets are numbered alike.
Message readByTarget(DescriptorReader& reader, Group group, u32 target) {
  switch (static_cast<Target>(target)) {
    case Target::MATH: return readMath(reader, group);
    case Target::SAMPLER: return readSampler(reader, group);
    case Target::DATA_PORT_READ: return readPortRead(reader, group, std::nullopt);
    case Target::DATA_PORT_WRITE: return readPortWrite(reader, group);
    case Target::URB: return readUrb(reader, group);
  }
  throw KernelFault("a shared function that the executor does not know");
}

// The render cache takes reads and writes; a write's type code has its top bit set.
Message readByTargetP8(DescriptorReader& reader, u32 descriptor, u32 target) {
  constexpr Field WRITE_TYPE_TOP_BIT{0, 16, 16};
  switch (static_cast<TargetP8>(target)) {
    case TargetP8::SAMPLER: return readSampler(reader, Group::P8);
    case TargetP8::SAMPLER_CACHE: return readPortRead(reader, Group::P8, ReadCache::SAMPLER);
    case TargetP8::CONSTANT_CACHE: return readPortRead(reader, Group::P8, ReadCache::DATA);
    case TargetP8::RENDER_CACHE:
      if (WRITE_TYPE_TOP_BIT.decode<bool>(descriptor)) return readPortWrite(reader, Group::P8);
      return readPortRead(reader, Group::P8, ReadCache::RENDER);
    case TargetP8::URB: return readUrb(reader, Group::P8);
  }
  throw KernelFault("a shared function that the executor does not know");
}

}  // namespace

const MessageFraming& framingOf(const Message& message) {
  return std::visit([](const auto& kind) -> const MessageFraming& { return kind.framing; }, message);
}

const SendWords& wordsOf(const Step& send) { return send.words; }

Message readMessage(PlatformId platform, const SendWords& send) {
  const Group group = groupOf(platform);
  const u32 descriptor = DESCRIPTOR.get(send);
  DescriptorReader reader(descriptor);
  Message message = group == Group::P8   ? readByTargetP8(reader, descriptor, TARGET_P8.get(send))
                    : group == Group::P7 ? readByTarget(reader, group, TARGET_P7.get(send))
                                         : readByTarget(reader, group, reader.take(TARGET_IN_DESCRIPTOR));
  reader.finish();
  return message;
}

MessageFraming readFraming(PlatformId platform, const SendWords& send) {
  DescriptorReader reader(DESCRIPTOR.get(send));
  MessageFraming framing = takeFraming(reader, groupOf(platform));
  framing.endOfThread = reader.take<bool>(END_OF_THREAD);
  return framing;
}

u32 messageRegisterOf(const SendWords& send) { return MESSAGE_REGISTER.get(send); }

}  // namespace testkit
