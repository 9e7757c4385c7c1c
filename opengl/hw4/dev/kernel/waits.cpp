/*
 * Waits for the kernel driver by asking it through the adapter, and for the chip by spinning on
 * fence stamps.
 */
#include "opengl/hw4/dev/kernel/waits.h"

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

bool devWaitWhileBusy(DevContext& context, BusyWait mode, u32& token) {
  return devAskWhileRefused(mode, [&] {
    token = context.adapter().queryBusy(context.dev.kernelContext);
    return !(token & BUSY_BIT);
  });
}

bool devConfirmBusyToken(DevContext& context, u32 token) {
  return context.adapter().confirmBusyToken(context.dev.kernelContext, token) == TOKEN_CONFIRMED;
}

void devSettleKernelDriver(DevContext& context) {
  // The confirmation's answer is dropped, since no CPU work here depends on the token.
  if (u32 token; devWaitWhileBusy(context, BusyWait::BOUNDED, token)) devConfirmBusyToken(context, token);
}

void devWaitForStamp(const DevContext& context, u32 stamp) {
  while (context.fences().isPending(stamp)) platform::spinPause();
}

void devWaitForIdle(const DevContext& context) {
  // The stamp is read once, so batches submitted during the wait do not prolong it.
  devWaitForStamp(context, context.fences().slotOf(context.dev.fenceSlot).loadSubmitted());
}

}  // namespace dev
