#pragma once

#include "platform/system.h"

// The two ways of waiting: asleep for the kernel driver, and spinning for the chip.
namespace dev {

struct DevContext;

enum class BusyWait { BOUNDED, UNBOUNDED };

// Asks the kernel driver until `granted` answers that it has given what was asked, asleep between asks: the driver
// answers no faster for being asked again. A bounded wait gives up after its 301st refusal, about a minute, and
// answers false.
template <typename Ask>
[[gnu::always_inline]] inline bool devAskWhileRefused(BusyWait mode, Ask&& granted) {
  constexpr u32 SLEEP_MILLISECONDS = 200;
  constexpr u32 MAX_REFUSALS = 301;
  for (u32 refusals = 1;; ++refusals) {
    if (granted()) return true;
    platform::sleep(SLEEP_MILLISECONDS);
    if (mode == BusyWait::BOUNDED && refusals == MAX_REFUSALS) return false;
  }
}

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
