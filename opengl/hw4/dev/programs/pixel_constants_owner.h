#pragma once

#include <atomic>

#include "platform/types.h"

namespace dev {

struct DevContext;

// The pixel constant registers and the pixel stage's constant buffer are shared by every fragment program of a context,
// ARB and GLSL alike, and the chip keeps what was sent last. The context notes which program that was, by a name that,
// unlike the address of a deleted program, is never given twice; a program that finds another's name there sends all
// of its values again before it draws.
class PixelConstantsOwner {
 public:
  PixelConstantsOwner() = default;
  PixelConstantsOwner(const PixelConstantsOwner&) = delete;
  PixelConstantsOwner& operator=(const PixelConstantsOwner&) = delete;

  bool holdsConstants(const DevContext& context) const;
  // After every value of the program has been sent.
  void takeConstants(DevContext& context) const;

 private:
  static inline std::atomic<u64> lastName_{0};
  const u64 name_ = ++lastName_;
};

}  // namespace dev
