#pragma once

#include "platform/types.h"

// The two ways of waiting: asleep for the kernel driver, and spinning for the chip.
namespace dev {

struct DevContext;

enum class BusyWait { BOUNDED, UNBOUNDED };

// Leaves the driver's last answer in the token. A bounded wait gives up after about a minute and answers false.
bool devWaitWhileBusy(DevContext& context, BusyWait mode, u32& token);

// Whether the work done since the token was issued stands.
bool devConfirmBusyToken(DevContext& context, u32 token);

// Lets the driver finish what it is doing, if it does so within the bound.
void devSettleKernelDriver(DevContext& context);

void devWaitForStamp(const DevContext& context, u32 stamp);

// Waits for every batch that the context has submitted.
void devWaitForIdle(const DevContext& context);

}  // namespace dev
