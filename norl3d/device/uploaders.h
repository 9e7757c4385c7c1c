#pragma once

#include <array>

#include "norl3d/core/shader_enums.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/device/upload_ring.h"

namespace norl3d {

// Both uploaders copy a draw's client memory into GPU buffers and bind the copy. Without data, the space is bound all
// the same and the caller fills it through `copyAddress`. An empty or oversized upload unbinds and succeeds; a failed
// one leaves the earlier binding.

// The ring behind one binding point.
struct UploadTarget {
  UploadRing ring;
  bool bound = false;

  Status upload(const void* data, u32 size, u32 alignment, u8** copyAddress, UploadRange& out);
  bool retireIfIdle() { return !bound && ring.retire(); }
};

class VertexUploader final : public RefObject {
 public:
  static constexpr u32 MAX_UPLOAD_BYTES = 0x800000;

  explicit VertexUploader(HalDevice& device);

  Status uploadVertexData(u32 stream, const void* data, u32 stride, u32 count, u8** copyAddress = nullptr);
  Status uploadIndexData(const void* data, SurfaceFormat format, u32 count, u8** copyAddress = nullptr);

  // Gives up the buffers of the streams that have nothing bound; true when there were any.
  bool retireIdleRings();

 private:
  Status upload(UploadTarget& target, const void* data, u64 size, u8** copyAddress, UploadRange& out);

  HalDevice& device_;
  std::array<UploadTarget, ResourceTracker::VERTEX_STREAM_COUNT> streams_;
  UploadTarget indices_;
};

class ConstantUploader final : public RefObject {
 public:
  static constexpr u32 MAX_UPLOAD_BYTES = 0x80000;

  explicit ConstantUploader(HalDevice& device) : device_(device) {}
  ~ConstantUploader() override;
  Status init();

  Status uploadConstants(ShaderStage stage, u32 slot, const void* data, u32 vectorCount, u8** copyAddress = nullptr);

  bool retireIdleRings();

 private:
  struct Entry : UploadTarget {
    RefPtr<ResourceView> view;  // moved to each upload
    u32 viewHandle = 0;
  };

  HalDevice& device_;
  std::array<Entry, SHADER_STAGE_COUNT * ResourceTracker::CONSTANT_SLOT_COUNT> entries_;
};

}  // namespace norl3d
