#pragma once

#include <atomic>

#include "platform/types.h"

namespace dev {

struct DevContext;

// The pixel constant registers and the pixel stage's constant buffer are shared by every fragment program of a context,
// ARB and GLSL alike, and the chip keeps what was sent last. The context notes which values of which program those
// were, by a name that, unlike the address of a deleted program, is never given twice. A program that finds another
// name there sends all of its values again before it draws: another program has sent its own since, or the program has
// been loaded anew or its values have changed, perhaps in another context that shares it, whose sending has taken the
// marks of what changed.
class PixelConstantsOwner {
 public:
  PixelConstantsOwner() = default;
  PixelConstantsOwner(const PixelConstantsOwner&) = delete;
  PixelConstantsOwner& operator=(const PixelConstantsOwner&) = delete;

  bool holdsConstants(const DevContext& context) const;
  // After every value of the program has been sent.
  void takeConstants(DevContext& context) const;
  // The values are others now, in every context.
  void renew() { name_ = ++lastName_; }

 private:
  static inline std::atomic<u64> lastName_{0};
  u64 name_ = ++lastName_;
};

}  // namespace dev
