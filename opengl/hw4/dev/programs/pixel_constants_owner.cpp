/*
 * Claims a context's pixel constants by storing this owner's name there, so a later renew() makes
 * the comparison fail everywhere.
 */
#include "opengl/hw4/dev/programs/pixel_constants_owner.h"

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

bool PixelConstantsOwner::holdsConstants(const DevContext& context) const {
  return context.dev.pixelConstantsOwner == name_;
}

void PixelConstantsOwner::takeConstants(DevContext& context) const { context.dev.pixelConstantsOwner = name_; }

}  // namespace dev
