/*
 * Checks, field by field, the requests that the kernel adapter sends as escapes and what it makes
 * of the answers. Most of it is driven by a table: a row holds a request's layout, the values that
 * the driver writes back, a call to the adapter, and the results expected when the driver answers
 * and when it refuses. The driver is played by the onEscape hook, which has to be set before the
 * adapter is called. The remaining tests cover replies of zero, the offsets of texture images, the
 * choice of display and the device context of each thread.
 */
#include <thread>

#include <gmock/gmock.h>

#include "opengl/hw4/dev/kernel/kernel_adapter.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/opengl/entry/raw_fields.h"

namespace dev {
namespace {

using testing::ElementsAre;
using testkit::TestSystem;

// The two halves of each handle differ and no two handles are alike, so a handle cut to 32 bits or
// put into another's field fails the comparison.
constexpr u64 CONTEXT = 0xC0C0C0C0'00000001, SURFACE = 0x5F5F5F5F'00000002;
constexpr u64 MEMORY_A = 0xAAAAAAAA'00000003, MEMORY_B = 0xBBBBBBBB'00000004;
constexpr KernelContextHandle C{CONTEXT};
constexpr SurfaceHandle S{SURFACE};
// The table reads a rectangle as two 64-bit numbers. In little-endian order {1, 2, 3, 4} becomes
// 0x2'00000001 and 0x4'00000003.
constexpr Rect RECT_A{1, 2, 3, 4}, RECT_B{5, 6, 7, 8};
// Texture requests carry these values in this order, with the compression class as 3 and the flag
// as 1. The depth of 4 appears only in the request for a volume texture; the other two leave it
// out.
constexpr TextureShape SHAPE{32, 16, 4, CompressionClass::FXT1, 24, 2, true};
constexpr u64 REPLY = 0x11223344'00000042;  // a narrower reply is its low bytes

// A field of a request.
struct Field {
  enum Kind { U32, U64, OUT_U32, OUT_U64 };  // the last two are addresses, through which the driver writes the value

  u32 offset;
  Kind kind;
  // Compared with what the request holds, or, for the two OUT kinds, written to the address found
  // there. The address itself is not compared.
  u64 value;
};
using enum Field::Kind;

// Made anew for each call, so that nothing an operation leaves in a record or in the placement
// reaches the next one. Operations that free a record are given a heap copy of one of these,
// because they take ownership.
struct Subject {
  KernelAdapter& adapter;
  KernelMemoryRecord a{&adapter, MEMORY_A};
  KernelMemoryRecord b{&adapter, MEMORY_B};
  TexturePlacement texture;
};

// What an operation answers, and then what it left in its other results.
using Results = std::vector<u64>;

// Lets addresses stand in the same list of results as handles and statuses.
u64 number(const void* pointer) { return reinterpret_cast<u64>(pointer); }

// Takes ownership of the record and deletes it on return. Null gives an empty list, even if other
// results were passed, so a refused allocation compares equal to {}.
Results take(KernelMemoryRecord* made, std::initializer_list<u64> others = {}) {
  const std::unique_ptr<KernelMemoryRecord> record(made);
  if (!record) return {};
  Results results{record->handle, record->deviceAddress};
  results.insert(results.end(), others);
  return results;
}

// The subject comes by reference, so pitch and tiling are read here, after the allocation passed
// as the second argument has filled them in.
Results takeTexture(Subject& s, KernelMemoryRecord* made) {
  return take(made, {s.texture.pitch, static_cast<u64>(s.texture.tiling)});
}

// The sizes are in bytes and cover the whole request and the whole reply. The header is checked
// for all rows and is not listed; a gap between the listed fields is not checked.
const struct Case {
  u32 subCode, size, replySize;
  std::vector<Field> fields;
  Results (*call)(Subject&);
  Results answered, refused;
} CASES[] = {
    {2,
     32,
     1,
     {{16, OUT_U32, 9}, {24, OUT_U64, 0x7000}},
     [](Subject& s) -> Results {
       // The private record starts zeroed, so a refused init must leave both fields at 0. The
       // 64-bit value that the driver returns is looked for at byte 152 of it.
       DevProcessPrivate chip{};
       return {s.adapter.init(chip), chip.deviceClass, fieldAt<u64>(&chip, 152)};
     },
     {true, 9, 0x7000},
     {false, 0, 0}},
    {3,
     24,
     8,
     {{16, OUT_U32, 77}},
     [](Subject& s) {
       u32 fenceSlot = 0;
       const auto handle = s.adapter.createKernelContext(fenceSlot);
       return handle ? Results{static_cast<u64>(*handle), fenceSlot} : Results{};
     },
     {REPLY, 77},
     {}},
    {4,
     24,
     4,
     {{16, U64, CONTEXT}},
     [](Subject& s) { return Results{s.adapter.destroyKernelContext(C)}; },
     {0x42},
     {0}},
    {5,
     88,
     8,
     {{16, U64, CONTEXT},
      {24, U32, 32},
      {28, U32, 16},
      {32, U32, 3},
      {36, U32, 24},
      {40, U32, 2},
      {44, U32, 1},
      {48, OUT_U32, 256},
      {56, OUT_U32, 2},
      {80, OUT_U32, 0x9000}},
     [](Subject& s) { return takeTexture(s, s.adapter.allocateTexture(C, SHAPE, s.texture)); },
     {REPLY, 0x9000, 256, 2},
     {}},
    {6,
     96,
     8,
     {{16, U64, CONTEXT},
      {24, U32, 32},
      {28, U32, 16},
      {32, U32, 4},
      {36, U32, 3},
      {40, U32, 24},
      {44, U32, 2},
      {48, U32, 1},
      {56, OUT_U32, 256},
      {64, OUT_U32, 1},
      {80, OUT_U32, 0x9000},
      {88, OUT_U32, 5}},
     [](Subject& s) { return takeTexture(s, s.adapter.allocateVolumeTexture(C, SHAPE, s.texture)); },
     {REPLY, 0x9000, 256, 1},
     {}},
    // An unknown tiling mode leaves the placement linear.
    {7,
     80,
     8,
     {{16, U64, CONTEXT},
      {24, U32, 32},
      {28, U32, 16},
      {32, U32, 3},
      {36, U32, 24},
      {40, U32, 2},
      {44, U32, 1},
      {48, OUT_U32, 256},
      {56, OUT_U32, 3},
      {72, OUT_U32, 0x9000}},
     [](Subject& s) { return takeTexture(s, s.adapter.allocateCubeTexture(C, SHAPE, s.texture)); },
     {REPLY, 0x9000, 256, 0},
     {}},
    {8,
     32,
     4,
     {{16, U64, CONTEXT}, {24, U64, MEMORY_A}},
     [](Subject& s) { return s.adapter.freeTexture(C, new KernelMemoryRecord(s.a)), Results{}; },
     {},
     {}},
    {9,
     40,
     4,
     {{16, U64, CONTEXT}, {24, U64, MEMORY_A}, {32, OUT_U64, 0x7000}},
     [](Subject& s) {
       u8* address = nullptr;
       const u32 status = s.adapter.lockMemory(C, s.a, address);
       return Results{status, number(address)};
     },
     {0x42, 0x7000},
     {9, 0}},
    {10, 32, 4, {{16, U64, MEMORY_A}}, [](Subject& s) { return Results{s.adapter.unlockMemory(s.a)}; }, {0}, {9}},
    {11,
     48,
     8,
     {{16, U64, CONTEXT}, {24, U32, 5000}, {28, U32, 1}, {32, OUT_U64, 1}, {40, OUT_U32, 0x9000}},
     [](Subject& s) { return take(s.adapter.allocateMemory(C, 5000, 1)); },
     {REPLY, 0x9000},
     {}},
    {12,
     32,
     4,
     {{16, U64, CONTEXT}, {24, U64, MEMORY_A}},
     [](Subject& s) { return s.adapter.freeMemory(C, new KernelMemoryRecord(s.a)), Results{}; },
     {},
     {}},
    {13,
     64,
     4,
     {{16, U64, CONTEXT}, {24, U32, 8}, {32, U64, 0x7000}, {40, U32, 0x21}, {48, U64, SURFACE}, {56, OUT_U32, 2}},
     [](Subject& s) {
       SubmitStatus status{};
       // The buffer's address is just a number to compare with the request's field at byte 32;
       // nothing reads memory there.
       const auto stamp = s.adapter.submitCommandBuffer(C, reinterpret_cast<void*>(0x7000), 8, 0x21, S, status);
       return stamp ? Results{*stamp, static_cast<u64>(status)} : Results{};
     },
     {0x42, 2},
     {}},
    {14,
     48,
     4,
     {{16, U64, CONTEXT}, {24, U32, 6}, {28, U32, 1}, {32, OUT_U64, 0x7000}, {40, OUT_U32, 0x9000}},
     [](Subject& s) {
       u8* address = nullptr;
       u32 deviceAddress = 0;
       // Elements of a braced list are evaluated from left to right, so both outputs are read
       // after the call has set them. As arguments of an ordinary function call they would have no
       // such order.
       return Results{s.adapter.allocateBatchBuffer(C, 6, 1, address, deviceAddress), number(address), deviceAddress};
     },
     {0x42, 0x7000, 0x9000},
     {0, 0, 0}},
    {15,
     32,
     4,
     {{16, U64, CONTEXT}, {24, U32, 6}},
     [](Subject& s) { return Results{s.adapter.request15(C, 6)}; },
     {0x42},
     {0}},
    {16,
     24,
     8,
     {{16, U64, MEMORY_B}},
     [](Subject& s) { return Results{static_cast<u64>(s.adapter.queryValue16(MEMORY_B))}; },
     {REPLY},
     {0}},
    {17,
     24,
     4,
     {{16, U64, SURFACE}},
     [](Subject& s) { return Results{s.adapter.request17(S)}; },
     {1},
     {testkit::KernelDriver::LAST_ERROR}},
    {18,
     64,
     8,
     {{16, U64, SURFACE},
      {24, U32, 4},
      {28, U32, 640},
      {32, U32, 480},
      {36, U32, 16},
      {40, OUT_U32, 2048},
      {48, OUT_U32, 0x9000},
      {56, OUT_U32, 2}},
     [](Subject& s) {
       SurfacePlacement placement;
       // Kept as a statement of its own: the pitch and the tiling below must be read after the
       // allocation, and the order in which function arguments are evaluated would not ensure
       // that.
       KernelMemoryRecord* made = s.adapter.allocateMemory18(S, 4, 640, 480, 16, placement);
       return take(made, {placement.pitch, static_cast<u64>(placement.tiling)});
     },
     {REPLY, 0x9000, 2048, 2},
     {}},
    {19,
     32,
     4,
     {{16, U64, SURFACE}, {24, U32, 6}},
     [](Subject& s) { return Results{s.adapter.request19(S, 6)}; },
     {0x42},
     {0}},
    {20,
     72,
     4,
     {{16, U64, CONTEXT},
      {24, U64, MEMORY_A},
      {32, U64, 0x2'00000001},
      {40, U64, 0x4'00000003},
      {48, U64, MEMORY_B},
      {56, U64, 0x6'00000005},
      {64, U64, 0x8'00000007}},
     [](Subject& s) { return Results{s.adapter.copyRegion(C, s.a, RECT_A, s.b, RECT_B)}; },
     {0x42},
     {9}},
    {21,
     40,
     4,
     {{16, U64, CONTEXT}, {24, U64, MEMORY_A}, {32, U32, 6}},
     [](Subject& s) { return Results{s.adapter.request21(C, s.a, 6)}; },
     {0x42},
     {9}},
    {22,
     32,
     4,
     {{16, U64, SURFACE}, {24, U64, MEMORY_A}},
     [](Subject& s) {
       // Success clears the caller's pointer, so take() finds null and the second result is 0. On
       // refusal the record stays with the caller: take() then counts its two results and deletes
       // it.
       auto* record = new KernelMemoryRecord(s.a);
       return Results{s.adapter.freeRecord22(S, record), take(record).size()};
     },
     {0x42, 0},
     {0, 2}},
    {23,
     56,
     4,
     {{16, U64, SURFACE}, {24, U64, MEMORY_A}, {32, U64, 0x7000}, {40, U64, MEMORY_B}},
     [](Subject& s) { return Results{s.adapter.request23(S, s.a, reinterpret_cast<u8*>(0x7000), MEMORY_B)}; },
     {0x42},
     {9}},
    {24,
     32,
     4,
     {{16, U64, SURFACE}, {24, U64, MEMORY_A}},
     [](Subject& s) { return Results{s.adapter.request24(S, s.a)}; },
     {0x42},
     {9}},
    {25,
     56,
     4,
     {{16, U64, CONTEXT}, {24, U64, MEMORY_A}, {32, U32, 6}, {36, U64, 0x2'00000001}, {44, U64, 0x4'00000003}},
     [](Subject& s) { return Results{s.adapter.request25(C, s.a, 6, RECT_A)}; },
     {0x42},
     {9}},
    {26,
     72,
     4,
     {{16, U64, CONTEXT},
      {24, U64, MEMORY_A},
      {32, U64, MEMORY_B},
      {40, U64, SURFACE},
      {48, U32, 6},
      {52, U64, 0x2'00000001},
      {60, U64, 0x4'00000003}},
     [](Subject& s) { return Results{s.adapter.request26(C, s.a, MEMORY_B, SURFACE, 6, RECT_A)}; },
     {0x42},
     {9}},
    {27, 24, 4, {{16, U64, CONTEXT}}, [](Subject& s) { return Results{s.adapter.queryBusy(C)}; }, {0x42}, {0xFFFFFFFF}},
    {28,
     32,
     4,
     {{16, U64, CONTEXT}, {24, U32, 6}},
     [](Subject& s) { return Results{s.adapter.confirmBusyToken(C, 6)}; },
     {0x42},
     {0xFF}},
    {29,
     104,
     4,
     {{16, U64, CONTEXT},
      {24, U64, MEMORY_A},
      {32, U64, 0x2'00000001},
      {40, U64, 0x4'00000003},
      {48, U32, 11},
      {52, U32, 12},
      {56, U32, 13},
      {60, U32, 14},
      {64, U32, 15},
      {72, U64, MEMORY_B},
      {80, U64, 0x6'00000005},
      {88, U64, 0x8'00000007},
      {96, U32, 16}},
     [](Subject& s) {
       // The second call passes no second record and must answer 4 without asking the driver. That
       // is why 4 stands in both lists, and why this row still sends a single escape.
       return Results{s.adapter.request29(C, s.a, RECT_A, {11, 12, 13, 14, 15}, &s.b, RECT_B, 16),
                      s.adapter.request29(C, s.a, RECT_A, {}, nullptr, RECT_B, 0)};
     },
     {0x42, 4},
     {9, 4}},
};

// Plays the driver for one case.
void serve(const Case& test, std::span<const u8> request, std::span<u8> reply) {
  // The sizes are asserted first because the reads and the copy below depend on them. A failed
  // assertion leaves only this function, with the reply untouched.
  ASSERT_EQ(request.size(), test.size);
  ASSERT_EQ(reply.size(), test.replySize);
  // The header holds twice the sub-code, the size and the sub-code itself: for sub-code 13 these
  // are 26, 64 and 13.
  EXPECT_EQ(fieldAt(request.data(), 0), 2 * test.subCode);
  EXPECT_EQ(fieldAt(request.data(), 4), test.size);
  EXPECT_EQ(fieldAt(request.data(), 8), test.subCode);
  for (const auto& [offset, kind, value] : test.fields) {
    if (kind == U32 || kind == U64) {
      EXPECT_EQ(kind == U32 ? fieldAt(request.data(), offset) : fieldAt<u64>(request.data(), offset), value)
          << "at " << offset;
    } else {
      // Writes through the address in the request, as the driver would, straight into the
      // adapter's output. The width matters: eight bytes written to a 32-bit output would run over
      // its neighbour.
      std::memcpy(fieldAt<void*>(request.data(), offset), &value, kind == OUT_U32 ? sizeof(u32) : sizeof(u64));
    }
  }
  // No row has a reply longer than the 8 bytes of REPLY, so the copy stays inside it. Four bytes
  // read as 0x42, and a single byte reads as true.
  std::memcpy(reply.data(), &REPLY, reply.size());
}

TEST(Escapes, EveryRequestHasItsLayoutItsResultsAndItsFailureValue) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  for (const Case& test : CASES) {
    // In the refusing pass the hook returns 0 and touches neither the request's outputs nor the
    // reply, so the results show what the adapter itself gives on failure.
    for (const bool refuses : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sub-code " << test.subCode << (refuses ? ", refused" : ""));
      u32 escapes = 0;
      system.kernel.onEscape = [&](i32 code, std::span<const u8> request, std::span<u8> reply) {
        ++escapes;
        EXPECT_EQ(code, 0x4F474C);
        if (!refuses) serve(test, request, reply);
        return refuses ? 0 : 1;
      };
      Subject subject{*system.process.record.adapter};
      EXPECT_EQ(test.call(subject), refuses ? test.refused : test.answered);
      // Counts exactly one escape in both passes, so a refused request is not tried again.
      EXPECT_EQ(escapes, 1u);
    }
  }
}

TEST(Escapes, AReplyOfZeroIsAContextButNoMemoryAndTheAuxiliaryEscapeSucceedsOnZero) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  KernelAdapter& adapter = *system.process.record.adapter;
  // Succeeds without writing a reply. The two operations read that differently: a context handle
  // of 0 is valid, so failure needs the empty optional, while a memory handle of 0 means that
  // nothing was allocated.
  system.kernel.onEscape = [](i32, auto, auto) { return 1; };
  u32 fenceSlot = 0;
  EXPECT_EQ(adapter.createKernelContext(fenceSlot), KernelContextHandle{0});
  EXPECT_EQ(adapter.allocateMemory(C, 16, 0), nullptr);

  // The sense of the result is the reverse of the other escapes: here 0 is success, whereas a
  // request with a sub-code is refused by 0.
  for (const i32 result : {0, -1}) {
    system.kernel.onEscape = [&](i32 code, std::span<const u8> request, std::span<u8> reply) {
      EXPECT_THAT((Results{u64(code), request.size(), reply.size(), fieldAt<u64>(request.data(), 8),
                           fieldAt<u64>(request.data(), 16)}),
                  ElementsAre(0x1102, 24, 24, MEMORY_B, SURFACE));
      return result;
    };
    EXPECT_EQ(adapter.auxEscape(S, MEMORY_B), result == 0);
  }
}

// Cube offsets lie in rows of 13 per face, so face 5, level 2 is entry 5 * 13 + 2 = 67. Slice
// offsets of a volume follow one another level by level: a depth of 4 gives 4 slices, then 2, so
// level 2 starts at entry 6.
TEST(Escapes, ImagesAreFoundRelativeToTheStartOfTheirTexture) {
  testkit::TestLayer layer;
  KernelAdapter& adapter = *layer.process.record.adapter;
  u32 fenceSlot = 0;
  const KernelContextHandle context = *adapter.createKernelContext(fenceSlot);
  const TextureShape shape{.width = 8, .height = 8, .depth = 4, .bitsPerTexel = 32, .levelCount = 3};

  TexturePlacement cube, volume;
  KernelMemoryRecord* cubeMemory = adapter.allocateCubeTexture(context, shape, cube);
  KernelMemoryRecord* volumeMemory = adapter.allocateVolumeTexture(context, shape, volume);
  EXPECT_EQ(cube.levelOffsets[5 * 13 + 2], layer.kernel.memory.byHandle(cubeMemory->handle).image(2, 5).offset);
  EXPECT_EQ(volume.levelOffsets[1], layer.kernel.memory.byHandle(volumeMemory->handle).image(1, 0).offset);
  EXPECT_EQ(volume.sliceOffsets[4 + 2], layer.kernel.memory.byHandle(volumeMemory->handle).image(2, 0).offset);
  // The textures are freed with the context they were allocated in, so that context is destroyed
  // last.
  adapter.freeTexture(context, cubeMemory);
  adapter.freeTexture(context, volumeMemory);
  adapter.destroyKernelContext(context);
}

// Displays are compared by number and not as text, in which DISPLAY12 would come before DISPLAY3.
// The identifier may be part of a longer string, and a display that is not attached is passed
// over. With DISPLAY0 in the list, or with no display at all, the window's monitor is taken.
TEST(DisplayDevice, IsOurLowestAttachedOneOrElseTheMonitorOfTheWindow) {
  const struct {
    std::vector<platform::DisplayDevice> displays;
    const char* chosen;
  } CASES[] = {
      {{{"DISPLAY12", "VEN_9E5D", true}, {"DISPLAY3", "PCI\\VEN_9E5D&", true}, {"DISPLAY4", "VEN_9E5D", true}},
       "DISPLAY3"},
      {{{"DISPLAY1", "VEN_0001", true}, {"DISPLAY2", "VEN_9E5D", false}, {"DISPLAY3", "VEN_9E5D", true}}, "DISPLAY3"},
      {{{"DISPLAY0", "VEN_9E5D", true}, {"DISPLAY1", "VEN_9E5D", true}}, "monitor"},
      {{}, "monitor"},
  };
  for (const auto& test : CASES) {
    TestSystem system;
    system.kernel.displays = test.displays;
    system.kernel.monitorName = "monitor";
    ASSERT_TRUE(system.attach());
    EXPECT_THAT(system.kernel.deviceContexts(), ElementsAre(test.chosen));
  }
}

TEST(DisplayDevice, EachThreadHasItsOwnDeviceContextUntilItDetaches) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  DevProcessRecord& record = system.process.record;
  // Two escapes on the new thread add just one device context to that of the main thread, so the
  // second escape reuses the first one's. Detaching twice gives the same answer both times.
  // Joining before the final count ends the thread's use of the captured locals and makes sure
  // that its context has gone.
  std::thread([&] {
    EXPECT_TRUE(record.adapter->auxEscape(S, 0));
    EXPECT_TRUE(record.adapter->auxEscape(S, 0));
    EXPECT_EQ(system.kernel.deviceContexts().size(), 2u);
    EXPECT_EQ(record.entries.threadDetach(record), 1u);
    EXPECT_EQ(record.entries.threadDetach(record), 1u);
  }).join();
  EXPECT_EQ(system.kernel.deviceContexts().size(), 1u);
}

}  // namespace
}  // namespace dev
