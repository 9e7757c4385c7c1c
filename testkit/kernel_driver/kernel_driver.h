#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "opengl/hw4/dev/abi/fence_table.h"
#include "opengl/hw4/dev/abi/process_record.h"
#include "platform/display.h"
#include "platform/posix_hooks.h"
#include "testkit/batch/command_parser.h"
#include "testkit/kernel_driver/draw_inputs.h"
#include "testkit/support/host_lock.h"

namespace testkit {

// The window system and the kernel-mode driver behind it, for as long as it lives. Submitted batches run late if asked
// to, and whenever the library waits; each starts on a chip that remembers nothing. A late batch must find its
// vertices, state and textures as they were at its submission. Misuse of any kind ends up in problems(). Like a real
// kernel it lets one escape in at a time, whichever thread sends it, and the chip runs inside the escape that submits;
// waits take the same lock. What tests set and read is theirs to set while no library call runs.
class KernelDriver final : public platform::DisplayApi, public CommandParser, private platform::SleepHook {
 public:
  struct Submission {
    u32 flags = 0;
    u64 surface = 0;
    u32 stamp = 0;
    std::vector<Packet> packets;  // none in an empty submission
  };

  explicit KernelDriver(norl3d::PlatformId family = norl3d::PlatformId::P4);
  KernelDriver(const KernelDriver&) = delete;
  ~KernelDriver();

  // ---- What it reports.

  dev::DevProcessPrivate description{};
  std::vector<platform::DisplayDevice> displays;
  std::string monitorName = R"(\\.\DISPLAY9)";  // empty: the query fails
  u32 displayBits = 32;
  u32 displayFormatCount = 0;
  ChipTiling tiling = ChipTiling::LINEAR;  // of textures and surface buffers

  // ---- How it behaves.

  GraphicsMemory memory;
  // How many of the latest batches stay unfinished after a submission.
  u32 lag = 0;
  // When false, a batch only moves the fence on: nobody looks at its packets.
  bool readsBatches = true;
  // The number of the next submission, which is its stamp without the context's fence slot.
  u32 nextBatchNumber = 1;
  // Any other than OK drops the batches.
  dev::SubmitStatus submitStatus = dev::SubmitStatus::OK;
  // How many of the coming busy queries answer busy, and how many of the coming tokens are not confirmed.
  u32 busyReplies = 0;
  u32 rejectedTokens = 0;

  // Fails the coming escapes of one kind, or one escape of any kind after letting `count` more pass. What a failing
  // escape gives back is taken all the same, so that every leak is the library's.
  void fail(dev::EscapeCode code, u32 times = 1) { failures_[code] = times; }
  void failAfter(u64 count) { failingEscape_ = escapeCount_ + count; }
  bool hasFailed() const { return hasFailed_; }

  // Sees every escape first. With a result it takes the driver's place.
  std::function<std::optional<i32>(i32 code, std::span<const u8> request, std::span<u8> reply)> onEscape;

  // Runs the oldest batches until only so many are left.
  void finish(std::size_t leaveUnfinished = 0);

  // ---- What it has seen.

  u32 count(dev::EscapeCode code) const { return counts_.contains(code) ? counts_.at(code) : 0; }
  const Submission& lastSubmission() const { return lastSubmission_; }
  std::size_t unfinishedBatches() const { return pending_.size(); }
  // Whether a batch that has yet to run reads the memory. Only a lag makes the driver look into its batches.
  bool isAwaited(u64 memoryHandle) const;
  u64 sleptMilliseconds() const { return sleptMilliseconds_; }
  // The display of each live device context.
  std::vector<std::string> deviceContexts() const;
  // Whatever the library still holds.
  std::vector<std::string> leaks() const;

  // For `onDraw`: what the running draw's pointers reach.
  HeapReader heaps() { return {chip, reader()}; }
  std::span<u8> memoryAt(u64 address) override;

  platform::Window windowFromDc(platform::DeviceContext context) override { return context; }
  platform::DeviceContext createDc(const char* deviceName) override;
  void deleteDc(platform::DeviceContext context) override;
  i32 extEscape(platform::DeviceContext context, i32 code, u32 requestSize, const void* request, u32 replySize,
                void* reply) override;
  platform::Monitor nearestMonitor(platform::Window window) override { return window; }
  bool getMonitorName(platform::Monitor monitor, char (&name)[platform::DEVICE_NAME_SIZE]) override;
  bool enumDisplayDevice(u32 index, platform::DisplayDevice& device) override;
  u32 bitsPerPixel(platform::DeviceContext) override { return displayBits; }
  u32 pixelFormatCount(platform::DeviceContext) override { return displayFormatCount; }
  u32 lastError() override { return LAST_ERROR; }

  static constexpr u32 LAST_ERROR = 87;

 private:
  struct Context {
    u32 fenceSlot = 0;
    std::set<u64> batchBuffers;  // handed out and not yet submitted
  };
  struct PendingBatch {
    u32 stamp = 0;
    u64 buffer = 0;  // 0 in an empty submission
    std::vector<Packet> packets;
    std::optional<DrawInputs> inputs;
  };

  bool mustFail(dev::EscapeCode code);
  void answer(dev::EscapeCode code, std::span<const u8> request, std::span<u8> reply);
  void slept(u32 milliseconds) override;

  Context& contextOf(u64 handle);
  void checkSurface(u64 handle) const;

  u8 init(const dev::InitRequest& request);
  u64 createContext(const dev::CreateContextRequest& request);
  void destroyContext(u64 handle);
  template <typename Request>
  Allocation* allocateTexture(const Request& request, u32 faceCount, u32 depth);
  u64 allocateVolumeTexture(const dev::AllocateVolumeTextureRequest& request);
  u64 allocateMemory(const dev::AllocateMemoryRequest& request);
  u32 allocateBatchBuffer(const dev::AllocateBatchBufferRequest& request);
  u64 allocateSurfaceBuffer(const dev::AllocateSurfaceBufferRequest& request);
  void free(u64 handle, Allocation::Kind kind);
  void lock(const dev::LockMemoryRequest& request);
  void unlock(const dev::UnlockMemoryRequest& request);
  void copyRegion(const dev::CopyRegionRequest& request);
  void blitToTexture(const dev::BlitToTextureRequest& request);
  u32 submit(const dev::SubmitRequest& request);
  void run(const PendingBatch& batch);

  // Taken again by a wait that finishes batches, and by the blits that do.
  RecursiveHostLock mutex_;
  dev::FenceTable fences_{};
  std::map<platform::DeviceContext, std::unique_ptr<std::string>> deviceContexts_;
  std::map<u64, Context> contexts_;
  std::set<u64> surfaces_;
  std::deque<PendingBatch> pending_;
  std::map<u64, std::vector<u8>> awaitedTexels_;  // of locked textures that an unfinished batch uses
  Submission lastSubmission_;

  std::map<dev::EscapeCode, u32> counts_;
  std::map<dev::EscapeCode, u32> failures_;
  std::optional<u64> failingEscape_;
  u64 escapeCount_ = 0;
  u64 nextHandle_ = 0x48000000'00000001;
  u64 sleptMilliseconds_ = 0;
  // Batch buffers that a context let go without submitting them, which only its end frees.
  std::set<u64> letGoBuffers_;
  std::size_t lostBatchBuffers_ = 0;  // ever
  bool hasFailed_ = false;
};

}  // namespace testkit
