#pragma once

#include "opengl/hw4/dev/abi/drawable.h"

namespace dev {

// Fills the slots through which the OpenGL layer reaches all other drawable functions, and gives the drawable's
// framebuffer its private record. False when that cannot be allocated.
bool devSetupDrawable(Drawable& drawable);

}  // namespace dev
