/*
 * Makes a platform 8 kernel without a program: its build step translates nothing, leaves the
 * kernel buffer as it is and succeeds.
 */
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

namespace {

class WrittenKernelP8 final : public KernelP8Base {
 public:
  explicit WrittenKernelP8(const KernelTarget& target) : KernelP8Base(target) {}

 private:
  Status build() override { return STATUS_OK; }
};

}  // namespace

Status createWrittenKernelP8(const KernelTarget& target, RefPtr<KernelP8Base>& out) {
  return createObject<WrittenKernelP8>(out, target);
}

}  // namespace norl3d
