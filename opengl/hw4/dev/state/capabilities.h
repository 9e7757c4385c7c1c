#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;

// Follows a capability that the OpenGL layer has switched. Those that need nothing of the device are ignored.
void devSwitchCap(DevContext& context, u32 capability, bool on);

// The stencil test, after the context has taken a framebuffer that gains or lacks a stencil buffer: a make-current, a
// binding or an attachment may change that with no state validated.
void devFollowStencilBuffer(DevContext& context);

// Sends the state of the groups in a StateGroupMask.
void devValidateState(DevContext& context, u32 groups);

}  // namespace dev
