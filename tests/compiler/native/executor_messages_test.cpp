// The executor reads descriptors with tables of its own; these words are worked out by hand from the chip's layouts.
#include <gtest/gtest.h>

#include "testkit/executor/memory.h"
#include "testkit/executor/message_descriptors.h"

namespace testkit {
namespace {

using norl3d::PlatformId;
using enum PlatformId;

// Opcode number of a send, which sits in the low bits of word 0. The three helpers below add the
// descriptor as word 3 and, where the platform needs it, a target; every other bit stays zero, so
// a row depends on nothing but the fields it sets.
constexpr u32 SEND = 49;

// Platforms 3, 4 and 6 keep the target in the descriptor.
SendWords inDescriptor(u32 descriptor) { return {SEND, 0, 0, descriptor}; }
// Platform 7 takes the target from the top four bits of word 2, which leaves bits 24 to 27 of the
// descriptor free for lengths. Target 6 gives 0x60000000 there. A target above 15 would lose its
// high bits in the shift.
SendWords targetP7(u32 target, u32 descriptor) { return {SEND, 0, target << 28, descriptor}; }
// Platform 8 takes the target from word 0, from bit 24 up. The shift binds tighter than the OR, so
// target 6 gives 0x06000031. Before platform 8 the same bits name the first message register.
SendWords targetP8(u32 target, u32 descriptor) { return {SEND | target << 24, 0, 0, descriptor}; }

// One send and the message it must read as. The platform belongs to the row because the same
// descriptor can mean different things: 0x02316903 is sampler type 1 with return format 2 on
// platform 3, but type 6 on platform 4.
struct Case {
  const char* name;
  PlatformId platform;
  SendWords send;
  // Fields that a row doesn't name keep the defaults of their message struct, so a row also claims
  // that the reader finds nothing in them.
  Message expected;
};

// To check a row, split its descriptor by platform. In 0x86208050 on platform 3, bit 31 ends the
// thread, 6 is the target, 2 the message length and 0 the response length; in the low half, bit 15
// is complete and 5 the offset. In 0x84088050 on platform 7, the message length starts at bit 25
// (2), the response length is bits 20 to 24 (0) and bit 19 is the header. On platform 8, target 5
// serves reads and writes alike, so the type code tells them apart: 6 in 0x0218C204 is a read, 8
// in 0x00010000 a write.
const Case CASES[] = {
    {"URB write, layout A", P3, inDescriptor(0x86208050),
     UrbMessage{.framing = {.messageLength = 2, .endOfThread = true}, .offset = 5, .complete = true}},
    {"URB write, layout B", P7, targetP7(6, 0x84088050),
     UrbMessage{
         .framing = {.messageLength = 2, .headerPresent = true, .endOfThread = true}, .offset = 5, .complete = true}},
    {"URB write with the target in word 0", P8, targetP8(6, 0x84088050),
     UrbMessage{
         .framing = {.messageLength = 2, .headerPresent = true, .endOfThread = true}, .offset = 5, .complete = true}},
    {"URB synchronisation", P7, targetP7(6, 0x02182001),
     UrbMessage{.framing = {.messageLength = 1, .responseLength = 1, .headerPresent = true},
                .opcode = UrbOpcode::SYNC,
                .allocate = true}},
    {"interleaved vertex write", P4, inDescriptor(0x06404430),
     UrbMessage{.framing = {.messageLength = 4}, .offset = 3, .swizzle = UrbSwizzle::INTERLEAVE, .used = true}},

    // Platform 3 has a return format where the others have the top bits of the type.
    {"sampler with a return format", P3, inDescriptor(0x02316903),
     SamplerMessage{.framing = {.messageLength = 3, .responseLength = 1},
                    .type = 1,
                    .bindingTableIndex = 3,
                    .samplerIndex = 9,
                    .returnFormat = 2}},
    {"the same word on platform 4", P4, inDescriptor(0x02316903),
     SamplerMessage{
         .framing = {.messageLength = 3, .responseLength = 1}, .type = 6, .bindingTableIndex = 3, .samplerIndex = 9}},
    {"sampler with a SIMD mode", P7, targetP7(2, 0x0A8A3107),
     SamplerMessage{.framing = {.messageLength = 5, .responseLength = 8, .headerPresent = true},
                    .type = 3,
                    .bindingTableIndex = 7,
                    .samplerIndex = 1,
                    .simdMode = 2}},
    {"a response of 16 registers", P8, targetP8(2, 0x03080000),
     SamplerMessage{.framing = {.messageLength = 1, .responseLength = 16, .headerPresent = true}}},

    {"oword block read, four-bit control", P3, inDescriptor(0x041243FF),
     DataPortReadMessage{.framing = {.messageLength = 1, .responseLength = 2},
                         .type = PortAccess::OWORD_BLOCK,
                         .control = 3,
                         .cache = ReadCache::RENDER,
                         .bindingTableIndex = 255}},
    {"dword scattered read, mapped type", P4, inDescriptor(0x04213204),
     DataPortReadMessage{.framing = {.messageLength = 2, .responseLength = 1},
                         .type = PortAccess::DWORD_SCATTERED,
                         .control = 2,
                         .bindingTableIndex = 4}},
    {"dual-block read through the sampler cache", P7, targetP7(4, 0x04189005),
     DataPortReadMessage{.framing = {.messageLength = 2, .responseLength = 1, .headerPresent = true},
                         .type = PortAccess::OWORD_DUAL_BLOCK,
                         .cache = ReadCache::SAMPLER,
                         .bindingTableIndex = 5}},
    {"read through the constant cache", P8, targetP8(9, 0x0628C304),
     DataPortReadMessage{.framing = {.messageLength = 3, .responseLength = 2, .headerPresent = true},
                         .type = PortAccess::DWORD_SCATTERED,
                         .control = 3,
                         .bindingTableIndex = 4}},
    {"read through the render cache", P8, targetP8(5, 0x0218C204),
     DataPortReadMessage{.framing = {.messageLength = 1, .responseLength = 1, .headerPresent = true},
                         .type = PortAccess::DWORD_SCATTERED,
                         .control = 2,
                         .cache = ReadCache::RENDER,
                         .bindingTableIndex = 4}},
    {"read through the sampler cache", P8, targetP8(4, 0x02184204),
     DataPortReadMessage{.framing = {.messageLength = 1, .responseLength = 1, .headerPresent = true},
                         .type = PortAccess::OWORD_DUAL_BLOCK,
                         .control = 2,
                         .cache = ReadCache::SAMPLER,
                         .bindingTableIndex = 4}},

    {"committed dual-block write", P7, targetP7(5, 0x061890FF),
     DataPortWriteMessage{.framing = {.messageLength = 3, .responseLength = 1, .headerPresent = true},
                          .type = PortAccess::OWORD_DUAL_BLOCK,
                          .commit = true,
                          .bindingTableIndex = 255}},
    {"write with nothing but its type", P8, targetP8(5, 0x00010000), DataPortWriteMessage{}},
    {"committed scattered write", P8, targetP8(5, 0x043B62FF),
     DataPortWriteMessage{.framing = {.messageLength = 2, .responseLength = 3, .headerPresent = true},
                          .type = PortAccess::DWORD_SCATTERED,
                          .control = 2,
                          .commit = true,
                          .bindingTableIndex = 255}},
    {"last eight-pixel render-target write", P4, inDescriptor(0x85604C01),
     DataPortWriteMessage{.framing = {.messageLength = 6, .endOfThread = true},
                          .type = PortAccess::RENDER_TARGET,
                          .control = 0xC,
                          .bindingTableIndex = 1,
                          .renderTarget = {.layout = RenderTargetLayout::EIGHT, .lastTarget = true}}},
    {"replicated render-target write of the high half", P8, targetP8(5, 0x86099900),
     DataPortWriteMessage{
         .framing = {.messageLength = 3, .headerPresent = true, .endOfThread = true},
         .type = PortAccess::RENDER_TARGET,
         .control = 0x19,
         .renderTarget = {.layout = RenderTargetLayout::REPLICATED, .lastTarget = true, .highHalf = true}}},
    {"stream-output write", P6, inDescriptor(0x05105602),
     DataPortWriteMessage{
         .framing = {.messageLength = 1}, .type = PortAccess::STREAM_OUTPUT, .control = 6, .bindingTableIndex = 2}},

    {"saturated power", P4, inDescriptor(0x0121004A),
     MathMessage{
         .framing = {.messageLength = 2, .responseLength = 1}, .function = MathFunction::POW, .saturate = true}},
    {"signed quotient of partial precision", P7, targetP7(1, 0x0410003C),
     MathMessage{.framing = {.messageLength = 2, .responseLength = 1},
                 .function = MathFunction::QUOTIENT,
                 .signedInteger = true,
                 .partialPrecision = true}},
};

// Reads every row twice, once as a whole message and once for its framing alone, and holds both
// against the one expected value. A new row therefore needs no separate framing entry.
TEST(ExecutorMessages, ReadsEachPlatformsLayout) {
  for (const Case& test : CASES) {
    // Compares the kind of message along with its fields, so a word that is read as the wrong kind
    // fails here even if its lengths are right.
    EXPECT_EQ(readMessage(test.platform, test.send), test.expected) << test.name;
    const MessageFraming& framing = framingOf(test.expected);
    // readFraming is also called by itself on words that readMessage may refuse, so its result is
    // checked apart from the one inside the message.
    EXPECT_EQ(readFraming(test.platform, test.send), framing) << test.name;
  }
}

// Each word here must raise KernelFault instead of being read as some nearby message. That matters
// because the tests of whole kernels rely on the executor: a descriptor with a stray bit should
// stop a test, not pass as a valid send.
TEST(ExecutorMessages, RefusesWhatNoLayoutHas) {
  // Hides the table of the same name above. Several rows are accepted words with one thing
  // changed, so that only this can cause the fault: 0x12316903 is the platform 3 sampler word plus
  // bit 28, and 0x04109005 is the platform 7 dual-block read 0x04189005 without bit 19. Keep to
  // one defect per row, or another check may throw first and hide the one meant. Type codes follow
  // the platform's field: 0x0219C000 holds 14 in bits 13 to 16 on platform 8, which is write type
  // 6 after the 8 that marks writes.
  const std::pair<PlatformId, SendWords> CASES[] = {
      {P3, inDescriptor(0x12316903)},  // a sampler message with bit 28 set
      {P4, inDescriptor(0x03100000)},  // target 3
      {P6, inDescriptor(0x82316903)},  // a sampler message that ends the thread
      {P7, targetP7(4, 0x04109005)},   // a read without the header bit
      {P7, targetP7(1, 0x0418001C)},   // a math message with it
      {P8, targetP8(1, 0x0410001C)},   // platform 8 computes math with an instruction
      {P4, inDescriptor(0x04100800)},  // read type code 1, which no access of platform 4 has
      {P4, inDescriptor(0x04112800)},  // read type code 5, which only platform 8 has
      {P8, targetP8(9, 0x0218A000)},   // and which it does not know either
      {P8, targetP8(5, 0x02182000)},   // render-cache read type code 1
      {P4, inDescriptor(0x0410C000)},  // a fourth read cache
      {P6, inDescriptor(0x05106000)},  // write type 6
      {P8, targetP8(5, 0x0219C000)},   // write type 6, mapped
      {P4, inDescriptor(0x05104500)},  // a render-target write of layout 5
      {P4, inDescriptor(0x06100001)},  // a URB opcode before platform 7
      {P7, targetP7(6, 0x02182002)},   // URB opcode 2
      {P4, inDescriptor(0x01110081)},  // a math message of data type 1
  };
  for (const auto& [platform, send] : CASES) {
    // These rows have no name, so a failure prints the descriptor, in hex to match the table. The
    // target of a platform 7 or 8 row lies in another word and isn't printed.
    EXPECT_THROW(readMessage(platform, send), KernelFault) << std::hex << send[3];
  }
}

// A send names its first message register in the header before platform 8, and the lengths of an unknown message
// still read.
TEST(ExecutorMessages, ReadsTheGenericFieldsOfAnyMessage) {
  // Takes no platform, so the caller must know that the send is from before platform 8; on
  // platform 8 these bits would be the target. 0xD sits in bits 24 to 27.
  EXPECT_EQ(messageRegisterOf({SEND | 0xD << 24, 0, 0, 0}), 0xDu);
  // Target 15 is in bits 24 to 27, and the lengths still come out: F in bits 20 to 23 is 15
  // registers sent, 1 in bits 16 to 19 is one returned. This layout has no header bit, so that
  // field reads false.
  EXPECT_EQ(readFraming(P4, inDescriptor(0x8FF10000)), (MessageFraming{15, 1, false, true}));
  // Fills each platform 7 length to its limit: bits 25 to 28 give 15, and bits 20 to 24 give 31. A
  // mask one bit too narrow would return 15 for the response.
  EXPECT_EQ(readFraming(P7, targetP7(7, 0x9FF80000)), (MessageFraming{15, 31, true, true}));
}

}  // namespace
}  // namespace testkit
