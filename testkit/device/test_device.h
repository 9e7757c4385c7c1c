#pragma once

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/primitive_emitter.h"
#include "norl3d/device/resource_tracker.h"
#include "testkit/device/test_resource_set.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"

namespace testkit {

// A device over a TestResourceSet. At its end it checks that nothing was misused and that all memory came back.
class TestDevice {
 public:
  explicit TestDevice(norl3d::PlatformId platform, const norl3d::FeatureWords& features = {},
                      norl3d::DeviceMode mode = norl3d::DeviceMode::ADDRESSED)
      : host(platform), chip(platform) {
    const norl3d::Status status = createHalDevice({&host, features}, {.platformId = platform}, mode, device_);
    if (status.failed()) throw std::runtime_error("no device: status " + std::to_string(status.bits()));
  }
  TestDevice(const TestDevice&) = delete;
  ~TestDevice() {
    host.finish();
    device_.reset();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(host.liveAllocations(), 0u);
  }

  norl3d::HalDevice& operator*() const { return *device_; }
  norl3d::HalDevice* operator->() const { return device_.get(); }
  norl3d::RenderContext& context() const { return device_->getRenderContext(); }
  norl3d::CommandStream& stream() const { return device_->getCommandStream(); }
  norl3d::ResourceTracker& tracker() const { return device_->getResourceTracker(); }

  norl3d::Status flush() {
    batchHasState_ = false;
    return stream().submit(0);
  }

  // One draw as the OpenGL layer makes it: validation is repeated, with the remedy that each failure asks for.
  norl3d::Status draw(u32 vertexCount = 3) {
    using namespace norl3d;
    constexpr u32 HOPELESS = 100;
    device_->getPrimitiveEmitter().setSequentialDraw(0, vertexCount);
    for (rounds = 1;; ++rounds) {
      Status status = context().validateAndEmit();
      if (status.ok()) status = emitDraw();
      if (status.ok() || status.has(STATUS_INVALID) || rounds == HOPELESS) return status;
      if (status.has(STATUS_NOT_READY)) RETURN_IF_FAILED(flush());
      if (status.has(STATUS_NO_GPU_MEMORY)) device_->retireUploadBuffersDeep();
      if ((status.has(STATUS_OUT_OF_MEMORY) || status.has(STATUS_NO_GPU_MEMORY)) && !device_->retireUploadBuffers())
        return status;
    }
  }

  // What the latest draw's pointers reach now.
  HeapReader heaps() { return {chip, host.reader()}; }

  TestResourceSet host;
  // The state that the latest draw runs with, although its batch may not have been submitted.
  ChipState chip;
  // How many validations the latest draw took.
  u32 rounds = 0;

 private:
  norl3d::Status emitDraw() {
    norl3d::RenderContext& c = context();
    norl3d::PrimitiveEmitter& emitter = device_->getPrimitiveEmitter();
    c.pruneUnchangedState();
    const u32 stateSize = !batchHasState_ ? c.getFullStateSize() : c.hasPendingState() ? c.getDirtyStateSize() : 0;
    return stream().emit(stateSize + emitter.commandSize(), [&](u8*& cursor) {
      const u8* start = cursor;
      if (!std::exchange(batchHasState_, true)) {
        c.emitAllState(cursor);
      } else if (c.hasPendingState()) {
        c.emitDirtyState(cursor);
      }
      const auto stateWritten = static_cast<u32>(cursor - start);
      emitter.emitPrimitive(cursor);
      const OutsideLibrary outside;
      EXPECT_EQ(stateWritten, stateSize);
      chip.apply(Batch(chip.platform(), {start, cursor}));
    });
  }

  norl3d::RefPtr<norl3d::HalDevice> device_;
  bool batchHasState_ = false;
};

}  // namespace testkit
