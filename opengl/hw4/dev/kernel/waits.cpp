#include "opengl/hw4/dev/kernel/waits.h"

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {
namespace {

constexpr u32 BUSY_SLEEP_MILLISECONDS = 200;
constexpr u32 MAX_BUSY_REPLIES = 301;

}  // namespace

bool devWaitWhileBusy(DevContext& context, BusyWait mode, u32& token) {
  for (u32 replies = 1;; ++replies) {
    token = context.adapter().queryBusy(context.dev.kernelContext);
    if (!(token & BUSY_BIT)) return true;
    platform::sleep(BUSY_SLEEP_MILLISECONDS);
    if (mode == BusyWait::BOUNDED && replies == MAX_BUSY_REPLIES) return false;
  }
}

bool devConfirmBusyToken(DevContext& context, u32 token) {
  return context.adapter().confirmBusyToken(context.dev.kernelContext, token) == TOKEN_CONFIRMED;
}

void devSettleKernelDriver(DevContext& context) {
  if (u32 token; devWaitWhileBusy(context, BusyWait::BOUNDED, token)) devConfirmBusyToken(context, token);
}

void devWaitForStamp(const DevContext& context, u32 stamp) {
  while (context.fences().isPending(stamp)) platform::spinPause();
}

void devWaitForIdle(const DevContext& context) {
  devWaitForStamp(context, context.fences().slotOf(context.dev.fenceSlot).loadSubmitted());
}

}  // namespace dev
