/*
 * Checks the binary form of instructions from three sides: the exact bytes that they encode to,
 * the operands that each opcode allows, and whether a stream gives back what was put in. An
 * instruction enters a stream through appendInstruction, which refuses invalid ones, and is read
 * by number once buildIndex has run. Raw bytes enter through appendBytes and are judged only by
 * buildIndex. The random generators keep to the rules of the validity table, so each instruction
 * they make has to be accepted. The last test covers the string class HeapString.
 */
#include <vector>

#include "norl3d/tokens/token_builder.h"
#include "norl3d/tokens/token_stream.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/token_listing.h"

namespace norl3d {
namespace {

using namespace tok;
using enum TokenOpcode;
using testkit::Random;

std::vector<u8> encoded(const TokenInstruction& instruction) {
  // encode is given no size, so getEncodedSize has to cover all that it writes.
  std::vector<u8> bytes(instruction.getEncodedSize());
  instruction.encode(bytes.data());
  return bytes;
}

std::vector<u8> bytesOf(std::initializer_list<u32> words) {
  // The words keep the machine's byte order: 0x00636261 spells abc and a closing zero only where
  // the low byte comes first.
  const auto* first = reinterpret_cast<const u8*>(words.begin());
  return {first, first + words.size() * sizeof(u32)};
}

TokenInstruction named(TokenInstruction instruction, std::string_view name) {
  instruction.name.emplace(name);
  return instruction;
}

TEST(TokenInstruction, HasTheStoredFormat) {
  // An immediate of one value is the same in each channel, so its swizzle is not stored: the
  // expected word 0x07248001 starts with the same 0x072 as the unswizzled operands of SAMPLE.
  TokenOperand swizzledImmediate = imm(7);
  swizzledImmediate.swizzle = "yyyy";
  // The low byte of the first word is the opcode: 0x602F holds 47, which the shape table below
  // lists with two destinations. A label is stored last, although make takes it before the
  // operand. The texel offsets of LOAD, stored as 1, ~0u and 0, stand between its first source and
  // its resource.
  const std::pair<TokenInstruction, std::vector<u8>> CASES[] = {
      {make(END), bytesOf({137})},
      {make(SAMPLE, output(0), input(1), resource(0), sampler(0)),
       bytesOf({0x6B, 0x798000, 0x07210001, 0, 0x07228000, 0, 0x07220000, 0})},
      {make(CALL_TEST, TestMode::NOT_ZERO, Label{9}, swizzledImmediate), bytesOf({0x105C, 0x07248001, 0, 7, 9})},
      {named(make(ELSE), "abc"), bytesOf({0x8052, 0x00636261})},
      // The second destination's address and its element come before that destination's own offset.
      {make(SIN_COS_PAIR, temp(1).masked(MASK_X).saturated(), output(2).at(5).indexedBy(tempArray(3, 6).y()), -temp(4),
            when(-predicate().z()), PartialPrecision{}),
       bytesOf({0x602F, 0x888001, 0x3798002, 0x82A88003, 0, 6, 5, 0x0D540000, 0, 0x0F208004, 0})},
      {make(LOAD, temp(0), input(1).at(2).indexedBy(temp(3).x()).ofVertex(4).ofVertex(temp(5).x()), resource(0),
            TexelOffsets{1, -1, 0}),
       bytesOf({0x6A, 0x788000, 0xE7210001, 3, 0x8005, 0, 4, 0x8003, 0, 2, 1, ~0u, 0, 0x07228000, 0})},
  };
  for (const auto& [instruction, bytes] : CASES) {
    EXPECT_OK(instruction.validate());
    EXPECT_EQ(encoded(instruction), bytes) << testing::PrintToString(instruction);
  }
}

// The shapes by opcode number, from the format's description rather than from the names.
TEST(TokenInstruction, HasTheShapeOfItsOpcode) {
  using Ranges = std::vector<std::pair<u32, u32>>;
  // Gives the number of the first row, counted from 1, with a range that holds the opcode, both
  // ends included. Ranges of later rows may run across earlier ones, so the order of the rows
  // matters: among the destinations, 48 lies in both rows and counts as 1, while 47, 53, 57, 59
  // and 63 are left for row 2.
  const auto rowOf = [](u32 opcode, const std::vector<Ranges>& rows) {
    for (u32 row = 0; row < rows.size(); ++row) {
      for (const auto& [first, last] : rows[row]) {
        if (opcode >= first && opcode <= last) return row + 1;
      }
    }
    // Unsigned like the other result, because the lambda deduces one return type from both.
    return 0u;
  };
  // clang-format off
  const std::vector<Ranges> destinations = {
      {{1, 46}, {48, 52}, {54, 56}, {58, 58}, {60, 62}, {64, 77}, {104, 104}, {106, 129}}, {{47, 63}}};
  const std::vector<Ranges> sources = {
      {{1, 1}, {8, 10}, {12, 12}, {19, 21}, {23, 24}, {34, 36}, {38, 51}, {58, 58}, {64, 67}, {69, 69}, {81, 81},
       {87, 87}, {89, 89}, {92, 92}, {95, 97}, {100, 100}, {103, 103}, {124, 125}, {133, 133}},
      {{7, 7}, {13, 18}, {31, 33}, {37, 37}, {52, 53}, {55, 57}, {59, 59}, {61, 63}, {68, 80}, {90, 90}, {106, 106},
       {121, 123}, {126, 126}, {130, 132}},
      {{5, 5}, {11, 11}, {22, 25}, {30, 30}, {54, 60}, {104, 104}, {107, 108}, {110, 111}, {127, 129}},
      {{2, 6}, {26, 26}, {28, 28}, {112, 118}},
      {{27, 29}, {109, 120}}};
  // Here a row number is the value of the data type, so the rows must follow the order of that
  // enum.
  const std::vector<Ranges> types = {
      {{1, 2}, {5, 51}, {64, 65}, {75, 75}, {78, 78}, {90, 90}, {107, 120}, {124, 124}, {126, 130}},
      {{3, 3}, {52, 58}, {66, 66}, {76, 76}, {79, 79}, {104, 104}, {106, 106}, {131, 131}},
      {{4, 4}, {59, 81}, {87, 87}, {89, 89}, {92, 92}, {95, 97}, {100, 100}, {103, 103}, {121, 125}, {132, 133}}};
  // clang-format on
  for (u32 opcode = 0; opcode < TOKEN_OPCODE_SHAPE.size(); ++opcode) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(TOKEN_OPCODE_SHAPE[opcode].destinationCount, rowOf(opcode, destinations));
    EXPECT_EQ(TOKEN_OPCODE_SHAPE[opcode].sourceCount, rowOf(opcode, sources));
    EXPECT_EQ(static_cast<u32>(TOKEN_OPCODE_SHAPE[opcode].dataType), rowOf(opcode, types));
  }
}

TEST(TokenInstruction, IsValidOnlyWithOperandsThatItsPlacesAllow) {
  const TokenOperand r = temp(0);
  // Many cases differ from a valid one in a single point. The index constant(1).z(), for example,
  // is accepted on a source and refused on a destination, and an index of a whole register or with
  // a negation is refused as well.
  const std::pair<TokenInstruction, bool> CASES[] = {
      {make(I_ADD, r, -r, r.abs()), true},
      {make(XOR, r, -r, r), false},
      {make(COMPARE_MASK_F, r, r, r), false},
      {make(IF_TEST, r.x()), false},
      {make(WHILE, predicate().x()), true},
      {make(IF_TEST, TestMode::ZERO, predicate()), false},
      {make(SELECT_ON_ZERO, TestMode::ZERO, r, predicate().x(), r, r), false},
      {make(MOVE, r), false},
      {make(MOVE, input(0), r), false},
      {make(MOVE, reg(FILE_NULL), reg(FILE_AUXILIARY)), true},
      {make(MOVE, r, -reg(FILE_AUXILIARY)), false},
      {make(MOVE, temp(TOKEN_REGISTER_LIMIT), r), false},
      {make(MOVE, r, reg(FILE_IMMEDIATE, 2)), false},
      {make(MOVE, r, -imm(1.0f)), false},
      {make(MOVE, r, r.indexedBy(constant(1).z())), true},
      {make(MOVE, r, r.indexedBy(r)), false},
      {make(MOVE, r, r.indexedBy(-r.x())), false},
      {make(MOVE, r, input(0).ofVertex(output(0).x())), false},
      {make(MOVE, r.indexedBy(constant(1).z()), r), false},
      {make(MOVE, r, constant(0).at(1)), false},
      {make(MOVE, r, r, when(-predicate())), true},
      {make(MOVE, r, r, when(predicate().abs())), false},
      {make(MOVE, r, r, when(r)), false},
      {make(SAMPLE, r, r, sampler(0), resource(0)), false},
      {make(SAMPLE, r, constant(0), resource(0), sampler(0), TexelOffsets{1}), false},
      {make(LOAD_MULTISAMPLE, r, r, resource(0), sampler(0)), false},
      {make(SAMPLE_POSITION, r, reg(FILE_RASTERIZER), r), true},
      {make(SAMPLE_POSITION, r, r, resource(0)), false},
      {named(make(END), ""), false},
  };
  for (const auto& [instruction, valid] : CASES) {
    RefPtr<TokenStream> stream;
    ASSERT_OK(createTokenStream(stream));
    EXPECT_EQ(stream->appendInstruction(instruction), valid ? STATUS_OK : STATUS_INVALID)
        << testing::PrintToString(instruction);
    // Each case has its own stream, so this shows that a refused instruction leaves no bytes
    // behind.
    EXPECT_EQ(stream->getTotalBytes() != 0, valid);
  }
}

// Makes an index that is valid on a source: one channel, with neither negation nor absolute value.
TokenRegister randomAddress(Random& random) {
  // The limit itself is already refused, as the validity table shows, so registers are drawn below
  // it.
  TokenOperand address = reg(random.pick({FILE_TEMP, FILE_INPUT}), random.below(TOKEN_REGISTER_LIMIT));
  if (random.oneIn(2)) address.offset = random.next();
  return address.channel(random.below(CHANNEL_COUNT));
}

TokenOperand randomOperand(Random& random, std::initializer_list<TokenRegisterFile> files) {
  TokenOperand operand = reg(random.pick(files), random.below(TOKEN_REGISTER_LIMIT));
  if (random.oneIn(2)) operand.offset = random.next();
  if (random.oneIn(2)) operand.address = randomAddress(random);
  return operand;
}

TokenInstruction randomInstruction(Random& random) {
  // Condition and mode are drawn from 1 up, because opcodes that need one are refused without it.
  // Other opcodes get them too, and the stream has to give them back all the same.
  TokenInstruction instruction{.opcode = static_cast<TokenOpcode>(random.between(1, static_cast<i32>(END))),
                               .condition = static_cast<CompareCondition>(random.between(1, 7)),
                               .mode = static_cast<TestMode>(random.between(1, 3)),
                               .partialPrecision = random.oneIn(2),
                               .userBits = static_cast<u16>(random.next())};
  // The opcode is set by now and decides how many operands the two loops visit.
  for (TokenOperand& destination : instruction.usedDestinations()) {
    destination = randomOperand(random, {FILE_TEMP, FILE_OUTPUT}).masked(random.below(16)).saturated(random.oneIn(2));
  }
  for (TokenOperand& source : instruction.usedSources()) {
    source = randomOperand(random, {FILE_TEMP, FILE_INPUT, FILE_OUTPUT, FILE_CONSTANT_BUFFER});
    source.swizzle = Swizzle::fromBits(random.next());
    // Modifiers on the sources of an unsigned opcode would make the instruction invalid.
    source.negate = instruction.getDataType() != TokenDataType::UNSIGNED && random.oneIn(2);
    source.absolute = instruction.getDataType() != TokenDataType::UNSIGNED && random.oneIn(2);
    if (random.oneIn(3)) source.vertex = random.next();
    if (random.oneIn(3)) source.vertexAddress = randomAddress(random);
    // Must come last in the loop: it replaces the whole operand, and with it any modifier, offset
    // or address, which an immediate may not have.
    if (random.oneIn(4)) source = random.oneIn(2) ? imm(random.next()) : imm(random.next(), 1, 2.0f, 3);
  }
  // Texel offsets are not accepted with every first source; the validity table refuses them on a
  // constant. The file is tested after the loop, since an immediate may have replaced the
  // register.
  if (instruction.sources[0].file == FILE_TEMP) instruction.texelOffsets[random.below(3)] = random.between(-8, 7);
  if (hasLabel(instruction.opcode)) instruction.label = random.next();
  if (random.oneIn(3)) instruction.predicate = -predicate().swizzled(Swizzle::fromBits(random.next()));
  // One to six characters, never none, because an empty name is refused.
  if (random.oneIn(5)) instruction.name.emplace(std::string(1 + random.below(6), 'n'));
  return instruction;
}

TEST(TokenStream, GivesBackRandomInstructionsAcrossChunksAndReindexing) {
  Random random(1);
  RefPtr<TokenStream> stream;
  ASSERT_OK(createTokenStream(stream));
  // An empty stream cannot be indexed and reports this status.
  EXPECT_EQ(stream->buildIndex(), STATUS_OUT_OF_MEMORY);

  std::vector<TokenInstruction> written;
  // Each round appends to a stream that already has an index, builds the index again and then
  // compares everything from the first instruction on.
  for (u32 round = 0; round < 3; ++round) {
    for (u32 n = 0; n < testkit::seedCount(500); ++n) {
      ASSERT_OK(stream->appendInstruction(written.emplace_back(randomInstruction(random))));
    }
    ASSERT_OK(stream->buildIndex());
    ASSERT_EQ(stream->getInstructionCount(), written.size());
    // Used for all decodes, so a field left over from the instruction before would show as a
    // difference.
    TokenInstruction read;
    for (u32 index = 0; index < written.size(); ++index) {
      ASSERT_OK(stream->decodeAt(index, read));
      ASSERT_EQ(read, written[index]);
    }
    // Reading one past the end is no failure, and the variable still equals the last instruction.
    EXPECT_OK(stream->decodeAt(stream->getInstructionCount(), read));
    EXPECT_EQ(read, written.back());
  }
}

TEST(TokenStream, RefusesRawBytesThatAreNoValidInstruction) {
  // The second case differs from the immediate in the CALL_TEST bytes above, 0x07248001, in the
  // top bit, which announces the offset.
  const std::vector<u8> CASES[] = {
      bytesOf({137, 0x01, 0x780000, 0x07208000, 0}),                   // a destination without a file
      bytesOf({137, 0x01, 0x788000, 0x87248001, 0, 5}),                // an immediate with an offset
      bytesOf({137, 0x01, 0x788000, 0x47208000, 0, 0x40008000, 0}),    // an address with an address
      bytesOf({137, 0x4001, 0x788000, 0x87240000, 0, 0x07208000, 0}),  // a predicate with an offset
  };
  for (const auto& bytes : CASES) {
    RefPtr<TokenStream> stream;
    ASSERT_OK(createTokenStream(stream));
    // Accepted as they are; the bytes are not judged before the index is built.
    ASSERT_OK(stream->appendBytes(bytes));
    EXPECT_EQ(stream->buildIndex(), STATUS_INVALID);
    // The leading END is valid and stays counted, while the index stops at the instruction behind
    // it.
    EXPECT_EQ(stream->getInstructionCount(), 1u);
  }
}

TEST(HeapString, IsEmptyAfterAFailedAssignment) {
  HeapString text("before");
  // A null pointer counts as success and leaves the text alone: the next line still cuts "fore"
  // out of "before".
  EXPECT_TRUE(text.assign(static_cast<const char*>(nullptr)));
  // The new text lies inside the old one, so it has to be copied before the old storage is given
  // up or overwritten.
  EXPECT_TRUE(text.assign(text.view().substr(2)));
  EXPECT_STREQ(text.text(), "fore");

  testkit::AllocationWatch watch;
  watch.failAfter(0);
  EXPECT_FALSE(text.assign("after"));
  EXPECT_EQ(text.length(), 0u);
  // Even without memory the text is a readable empty string, not a null pointer.
  EXPECT_STREQ(text.text(), "");
}

}  // namespace
}  // namespace norl3d
