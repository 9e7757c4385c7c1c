#pragma once

#include <cassert>

#include "norl3d/core/ref_object.h"
#include "norl3d/mlib/slot_array.h"
#include "opengl/hw4/dev/kernel/kernel_adapter.h"

namespace dev {

// Pages of kernel memory that held constants which no batch needs any more, kept for the next constants of any context
// of one share group. A program's constants buffer is the group's: when two contexts take turns with it, one of them
// gives up each page that the other made, so that spares kept by each context would pile up in the one and never
// serve the other. Only the group's contexts reach it, and the OpenGL layer lets one call at a time into them, so it
// takes no lock.
class SpareConstantPages final : public norl3d::RefObject {
 public:
  static constexpr u32 PAGE_BYTES = 4096;

  ~SpareConstantPages() override { assert(pages_.isEmpty()); }

  // Null when there is none.
  KernelMemoryRecord* take() { return pages_.takeLast(); }
  // False when the group keeps enough already, or has no room: the caller frees the page.
  [[nodiscard]] bool keep(KernelMemoryRecord* page) { return pages_.count() < MAX_PAGES && pages_.append(page); }
  // Gives them all back to the kernel driver, as the group's last context goes.
  void freeAll(KernelAdapter& adapter, KernelContextHandle kernelContext) {
    while (KernelMemoryRecord* page = pages_.takeLast()) adapter.freeMemory(kernelContext, page);
  }

 private:
  // A few frames of constants that change at every draw.
  static constexpr u32 MAX_PAGES = 256;

  norl3d::SlotArray<KernelMemoryRecord*> pages_;
};

}  // namespace dev
