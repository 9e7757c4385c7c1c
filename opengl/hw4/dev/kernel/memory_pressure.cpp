#include "opengl/hw4/dev/kernel/memory_pressure.h"

#include <algorithm>
#include <array>
#include <span>

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/texture/texture_residency.h"

namespace dev {
namespace {

using enum RecoveryStep;

// What other share groups hold comes back only as their own threads flush or free it, which nothing on this thread can
// ask of them. So the steps end with what the group can give up itself, and a draw that still finds no room goes to
// the layer at once rather than sleeping for memory that may never come.
constexpr std::array ALLOCATION_STEPS = {ASK_KERNEL, EVICT, ASK_KERNEL_UNTIL_IDLE, EVICT_UNTIL_IDLE, FINISH, GIVE_UP};
constexpr std::array TEXTURE_STEPS = {EVICT,  ASK_KERNEL,         EVICT_UNTIL_IDLE, ASK_KERNEL_UNTIL_IDLE,
                                      FINISH, EVICT_AFTER_FINISH, GIVE_UP};

bool isIdle(const DevContext& context) {
  if (context.fences().slotOf(context.dev.fenceSlot).isIdle()) return true;
  platform::spinPause();
  return false;
}

// A finish for memory comes in the middle of a draw, whose vertices stay in the stream's buffer for its primitive. The
// stream goes on in that buffer, which the chip no longer reads, as it would have without the finish: a new one for
// the next vertices would stay with the context for good.
void finishForMemory(DevContext& context, FlushReason reason) {
  devFlushAndWait(context, reason);
  context.dev.vertexStream.resume(context);
}

// What the group's other contexts hold may be what is missing, and their batches being built hold it until those
// contexts next flush, which they may not do before this one draws. So every batch of the group goes, and is waited
// for.
void finishShareGroup(DevContext& context, FlushReason reason) {
  // Creation takes its first batch buffer before there is anything to flush, or a device to flush it with.
  if (context.dev.initialized) finishForMemory(context, reason);
  forEachInShareGroup(context, [&](DevContext& member) {
    if (&member != &context && member.dev.initialized) finishForMemory(member, reason);
  });
}

// True when the step has done all that it can.
bool devRelieveMemoryPressure(DevContext& context, FlushReason reason, RecoveryStep step) {
  // Buffers are needed in the middle of a draw, when it is too late to bind its textures again.
  const BoundTextures bound = reason == FLUSH_FOR_BUFFER_MEMORY ? BoundTextures::SPARE : BoundTextures::EVICT;
  switch (step) {
    case GIVE_UP: return false;
    case START: return true;
    case ASK_KERNEL:
    case ASK_KERNEL_UNTIL_IDLE:
      context.adapter().request15(context.dev.kernelContext, 0);
      return step == ASK_KERNEL || isIdle(context);
    case EVICT:
    case EVICT_AFTER_FINISH: return !devEvictOneTexture(context, bound);
    case EVICT_UNTIL_IDLE: return !devEvictOneTexture(context, bound) && isIdle(context);
    case FINISH: finishShareGroup(context, reason); return true;
  }
  return true;
}

RecoveryStep advance(DevContext& context, FlushReason reason, std::span<const RecoveryStep> steps, RecoveryStep step) {
  const RecoveryStep performed = step == START ? steps.front() : step;
  if (!devRelieveMemoryPressure(context, reason, performed)) return step;
  const auto place = std::find(steps.begin(), steps.end(), performed);
  return place == steps.end() ? START : place[1];
}

}  // namespace

RecoveryStep devNextAllocationRecoveryStep(DevContext& context, RecoveryStep step) {
  return advance(context, FLUSH_FOR_BUFFER_MEMORY, ALLOCATION_STEPS, step);
}

RecoveryStep devNextTextureRecoveryStep(DevContext& context, RecoveryStep step) {
  return advance(context, FLUSH_FOR_TEXTURE_MEMORY, TEXTURE_STEPS, step);
}

bool LastResortFinish::tryOnce(DevContext& context) {
  if (std::exchange(spent_, true)) return false;
  finishForMemory(context, FLUSH_INTERNAL);
  return true;
}

}  // namespace dev
