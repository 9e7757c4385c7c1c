// The encoded form of an instruction: little-endian words without alignment or padding. Each part is there only
// when a flag before it says so.

#include <algorithm>
#include <cstring>

#include "norl3d/mlib/bit_field.h"
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {
namespace {

namespace header {
// These fields fill the 32 bits of the header without a gap, so a further flag would need room
// taken from another field.
constexpr Field OPCODE{.high = 7, .low = 0};
constexpr Field CONDITION{.high = 10, .low = 8};
constexpr Field MODE{.high = 12, .low = 11};
constexpr Field PARTIAL_PRECISION = bitField(0, 13);
constexpr Field PREDICATED = bitField(0, 14);
constexpr Field NAMED = bitField(0, 15);
constexpr Field USER_BITS{.high = 31, .low = 16};
}  // namespace header

// Index and file have the same place in a destination word and in the first word of a source, so
// both kinds share these two fields.
constexpr Field INDEX{.high = 14, .low = 0};
constexpr Field REGISTER_FILE{.high = 18, .low = 15};

namespace destination {
constexpr Field WRITE_MASK{.high = 22, .low = 19};
constexpr Field SATURATE = bitField(0, 23);
constexpr Field HAS_ADDRESS = bitField(0, 24);
constexpr Field HAS_OFFSET = bitField(0, 25);
}  // namespace destination

// Sources, predicates and addresses take two words.
using SourceWords = std::array<u32, 2>;
namespace source {
// The first word is full up to bit 31, which is why the two vertex flags lie in the second.
constexpr Field SWIZZLE{.high = 26, .low = 19};
constexpr Field NEGATE = bitField(0, 27);
constexpr Field ABSOLUTE = bitField(0, 28);
constexpr Field HAS_TEXEL_OFFSETS = bitField(0, 29);
constexpr Field HAS_ADDRESS = bitField(0, 30);
constexpr Field HAS_OFFSET = bitField(0, 31);
constexpr Field HAS_VERTEX_ADDRESS = bitField(1, 0);
constexpr Field HAS_VERTEX = bitField(1, 1);
}  // namespace source

// Sizing and writing are one walk, so that they cannot disagree.
template <bool WRITES>
class Encoder {
 public:
  // The pointer may be null when WRITES is false, because then nothing is stored and only the size
  // grows.
  explicit Encoder(u8* bytes) : bytes_(bytes) {}

  // The order is header, destinations, predicate, sources, label, name, and Decoder::decode() must
  // read in the same one. Operand counts are not stored; they follow from the opcode.
  u32 encode(const TokenInstruction& in) {
    put(header::OPCODE.encode(in.opcode) | header::CONDITION.encode(in.condition) | header::MODE.encode(in.mode) |
        header::PARTIAL_PRECISION.encode(in.partialPrecision) | header::PREDICATED.encode(in.isPredicated()) |
        header::NAMED.encode(in.name.has_value()) | header::USER_BITS.encode(in.userBits));
    for (const TokenOperand& operand : in.usedDestinations()) putDestination(operand);
    if (in.predicate) put(wordsOf(*in.predicate));
    const TexelOffsets* texelOffsets = in.texelOffsets != TexelOffsets{} ? &in.texelOffsets : nullptr;
    // The exchange hands the offsets to the first source and null to the others, so they are
    // stored once. Offsets that are all zero are left out, and decoding yields zeros again.
    for (const TokenOperand& operand : in.usedSources()) putSource(operand, std::exchange(texelOffsets, nullptr));
    if (hasLabel(in.opcode)) put(in.label);
    // The extra byte is the terminating zero, by which the decoder finds the end of the name.
    if (in.name) putBytes(in.name->text(), in.name->length() + 1);
    return size_;
  }

 private:
  // Announces an offset but does not write it; the caller has to put that word itself, after the
  // two words made here.
  static SourceWords wordsOf(const TokenRegister& in) {
    return {INDEX.encode(in.index) | REGISTER_FILE.encode(in.file) | source::SWIZZLE.encode(in.swizzle.bits()) |
            source::NEGATE.encode(in.negate) | source::ABSOLUTE.encode(in.absolute) |
            source::HAS_OFFSET.encode(in.offset.has_value())};
  }

  void putBytes(const void* bytes, std::size_t count) {
    if constexpr (WRITES) std::memcpy(bytes_ + size_, bytes, count);
    size_ += static_cast<u32>(count);
  }

  template <typename Words>
  void put(const Words& words) {
    putBytes(&words, sizeof(words));
  }

  void putAddress(const TokenRegister& address) {
    put(wordsOf(address));
    if (address.offset) put(*address.offset);
  }

  void putDestination(const TokenOperand& in) {
    put(INDEX.encode(in.index) | REGISTER_FILE.encode(in.file) | destination::WRITE_MASK.encode(in.writeMask) |
        destination::SATURATE.encode(in.saturate) | destination::HAS_ADDRESS.encode(in.address.has_value()) |
        destination::HAS_OFFSET.encode(in.offset.has_value()));
    if (in.address) putAddress(*in.address);
    if (in.offset) put(*in.offset);
  }

  void putSource(const TokenOperand& in, const TexelOffsets* texelOffsets) {
    SourceWords words = wordsOf(in);
    // An immediate's index is the number of its values: one value takes 8 + 4 = 12 bytes, four
    // take 8 + 16 = 24. Its swizzle is stored as the default one, whatever the operand holds.
    if (in.isImmediate()) {
      source::SWIZZLE.set(words, Swizzle().bits());
      put(words);
      putBytes(in.immediates.data(), in.index * sizeof(u32));
      return;
    }
    source::HAS_TEXEL_OFFSETS.set(words, texelOffsets != nullptr);
    source::HAS_ADDRESS.set(words, in.address.has_value());
    source::HAS_VERTEX_ADDRESS.set(words, in.vertexAddress.has_value());
    source::HAS_VERTEX.set(words, in.vertex.has_value());
    put(words);
    // The parts follow in the order in which takeSource() reads them, which differs from the order
    // of their flag bits.
    if (in.vertexAddress) putAddress(*in.vertexAddress);
    if (in.vertex) put(*in.vertex);
    if (in.address) putAddress(*in.address);
    if (in.offset) put(*in.offset);
    if (texelOffsets) put(*texelOffsets);
  }

  u8* bytes_;
  u32 size_ = 0;
};

// Reads what Encoder writes, part by part. The cursor is the caller's own and moves with each part
// taken, also when the instruction turns out to be malformed. The bytes must hold a whole
// instruction, since no end is passed in.
class Decoder {
 public:
  explicit Decoder(const u8*& cursor) : cursor_(cursor) {}

  // False when a flag is set that the decoded form has no place for, and so validation cannot see.
  bool decode(TokenInstruction& out) {
    const u32 word = take();
    out.opcode = header::OPCODE.decode<TokenOpcode>(word);
    out.condition = header::CONDITION.decode<CompareCondition>(word);
    out.mode = header::MODE.decode<TestMode>(word);
    out.partialPrecision = header::PARTIAL_PRECISION.decode<bool>(word);
    out.userBits = header::USER_BITS.decode<u16>(word);

    // The opcode must have been stored by now, because it determines how many destinations and
    // sources are used.
    for (TokenOperand& operand : out.usedDestinations()) takeDestination(operand);
    if (header::PREDICATED.decode<bool>(word)) {
      const auto words = take<SourceWords>();
      refuse(words, {source::HAS_TEXEL_OFFSETS, source::HAS_ADDRESS, source::HAS_OFFSET});
      fill(out.predicate.emplace(), words);
    }
    for (TokenOperand& operand : out.usedSources()) takeSource(operand, out.texelOffsets);
    if (hasLabel(out.opcode)) out.label = take();
    if (header::NAMED.decode<bool>(word)) {
      const std::string_view name(reinterpret_cast<const char*>(cursor_));
      out.name.emplace(name);
      // The copy in `out` can come out shorter than the encoded name when its memory cannot be
      // had, so the lengths are compared. The cursor moves by the encoded length, plus the zero,
      // either way.
      lostName_ = out.name->length() != name.size();
      cursor_ += name.size() + 1;
    }
    return wellFormed_;
  }

  bool lostName() const { return lostName_; }

 private:
  template <typename Words = u32>
  Words take() {
    Words words;
    // Words have no alignment in the encoded form, so they are copied out and not read through a
    // cast pointer.
    std::memcpy(&words, cursor_, sizeof(words));
    cursor_ += sizeof(words);
    return words;
  }

  // Only records the failure, and a later good part cannot undo it. Decoding goes on to the end,
  // without reading the part that the refused flag announces.
  void refuse(const SourceWords& words, std::initializer_list<Field> flags) {
    for (Field flag : flags) wellFormed_ = wellFormed_ && !flag.get<bool>(words);
  }

  static void fill(TokenRegister& out, const SourceWords& words) {
    out.file = REGISTER_FILE.get<TokenRegisterFile>(words);
    out.index = INDEX.get(words);
    out.swizzle = Swizzle::fromBits(source::SWIZZLE.get(words));
    out.negate = source::NEGATE.get<bool>(words);
    out.absolute = source::ABSOLUTE.get<bool>(words);
  }

  // An address may have a constant offset but no address of its own, so the nesting ends here.
  TokenRegister takeAddress() {
    const auto words = take<SourceWords>();
    refuse(words, {source::HAS_TEXEL_OFFSETS, source::HAS_ADDRESS});
    TokenRegister address;
    fill(address, words);
    if (source::HAS_OFFSET.get<bool>(words)) address.offset = take();
    return address;
  }

  void takeDestination(TokenOperand& out) {
    const u32 word = take();
    out.file = REGISTER_FILE.decode<TokenRegisterFile>(word);
    out.index = INDEX.decode(word);
    out.writeMask = destination::WRITE_MASK.decode<ChannelMask>(word);
    out.saturate = destination::SATURATE.decode<bool>(word);
    if (destination::HAS_ADDRESS.decode<bool>(word)) out.address = takeAddress();
    if (destination::HAS_OFFSET.decode<bool>(word)) out.offset = take();
  }

  void takeSource(TokenOperand& out, TexelOffsets& texelOffsets) {
    const auto words = take<SourceWords>();
    fill(out, words);
    if (out.isImmediate()) {
      refuse(words, {source::HAS_TEXEL_OFFSETS, source::HAS_ADDRESS, source::HAS_OFFSET});
      out.swizzle = Swizzle();
      // The count comes from the encoded index and may exceed the array. With an index of 6, four
      // values are copied, while the cursor still moves over 24 bytes.
      std::memcpy(out.immediates.data(), cursor_, std::min(out.index, CHANNEL_COUNT) * sizeof(u32));
      cursor_ += out.index * sizeof(u32);
      return;
    }
    if (source::HAS_VERTEX_ADDRESS.get<bool>(words)) out.vertexAddress = takeAddress();
    if (source::HAS_VERTEX.get<bool>(words)) out.vertex = take();
    if (source::HAS_ADDRESS.get<bool>(words)) out.address = takeAddress();
    if (source::HAS_OFFSET.get<bool>(words)) out.offset = take();
    // The offsets belong to the instruction, not to the source: the flag is accepted on any source
    // that is not an immediate, and the last one read stays.
    if (source::HAS_TEXEL_OFFSETS.get<bool>(words)) texelOffsets = take<TexelOffsets>();
  }

  const u8*& cursor_;
  bool wellFormed_ = true;
  bool lostName_ = false;
};

}  // namespace

// A dry run of the same walk. A header, a destination without extras and an immediate of one value
// give 4 + 4 + 12 = 20 bytes.
u32 TokenInstruction::getEncodedSize() const { return Encoder<false>(nullptr).encode(*this); }

void TokenInstruction::encode(u8* bytes) const { Encoder<true>(bytes).encode(*this); }

Status TokenInstruction::decode(const u8*& cursor) {
  *this = TokenInstruction();
  Decoder decoder(cursor);
  // A refused flag has left no trace in the decoded form, so it must be reported here; validate()
  // could not find it. A lost name comes next, as a failure of memory and not of the input.
  if (!decoder.decode(*this)) return STATUS_INVALID;
  return decoder.lostName() ? STATUS_OUT_OF_MEMORY : validate();
}

u64 withRegister(u64 encodedSource, const TokenRegister& replacement) {
  // Widened to 64 bits before the complement, so that the second word of the source survives.
  // Swizzle, modifiers and flags stay those of the encoded source; the replacement's own are
  // ignored. Index 3 in file 1 sets the low 19 bits to 3 + 32768 = 32771.
  const u64 kept = encodedSource & ~u64{INDEX.mask() | REGISTER_FILE.mask()};
  return kept | INDEX.encode(replacement.index) | REGISTER_FILE.encode(replacement.file);
}

}  // namespace norl3d
