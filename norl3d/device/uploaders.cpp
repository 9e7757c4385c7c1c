/*
 * Turns client memory into bound GPU data: an upload takes space from the ring of its binding
 * point, copies the data there, then tells the resource tracker and the render context about the
 * buffer. An UploadRange that stays empty carries a null buffer through the same calls, and that
 * is how unbinding works. Vertex and index rings grow on demand, while constant rings have a fixed
 * size and reach the context through views registered by init, which must run before the first
 * upload.
 */
#include "norl3d/device/uploaders.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/mlib/fast_copy.h"

namespace norl3d {
namespace {

constexpr u32 VERTEX_ALIGNMENT = 64;
constexpr u32 RING_SIZE_STEP = 4096;

}  // namespace

Status UploadTarget::upload(const void* data, u32 size, u32 alignment, u8** copyAddress, UploadRange& out) {
  RETURN_IF_FAILED(ring.allocate(size, alignment, out));
  if (data) fastCopy(out.cpuAddress(), data, size);
  if (copyAddress) *copyAddress = out.cpuAddress();
  // Set only after the allocation has succeeded; from here on retireIfIdle leaves the ring alone.
  bound = true;
  return STATUS_OK;
}

VertexUploader::VertexUploader(HalDevice& device) : device_(device) {
  for (UploadTarget& stream : streams_) stream.ring = {device, BufferUsage::VERTICES, RING_SIZE_STEP};
  indices_.ring = {device, BufferUsage::INDICES, RING_SIZE_STEP};
}

// Leaves the range empty when there is nothing to bind. A ring grows to its largest upload and never shrinks.
Status VertexUploader::upload(UploadTarget& target, const void* data, u64 size, u8** copyAddress, UploadRange& out) {
  if (size == 0 || size > MAX_UPLOAD_BYTES) {
    target.bound = false;
    return STATUS_OK;
  }
  // An upload of 5000 bytes to a new ring makes its buffers 8192 bytes long, two steps.
  if (size > target.ring.bufferSize()) target.ring.resize(alignUp(static_cast<u32>(size), RING_SIZE_STEP));
  return target.upload(data, static_cast<u32>(size), VERTEX_ALIGNMENT, copyAddress, out);
}

Status VertexUploader::uploadVertexData(u32 stream, const void* data, u32 stride, u32 count, u8** copyAddress) {
  if (stream >= streams_.size()) return STATUS_INVALID;
  UploadRange range;
  // The product is formed in 64 bits, so a huge stride and count are seen as oversized instead of
  // wrapping to a small size.
  RETURN_IF_FAILED(upload(streams_[stream], data, u64{stride} * count, copyAddress, range));
  device_.getResourceTracker().setVertexBuffer(stream, range.buffer);
  RenderContext& context = device_.getRenderContext();
  context.setVertexStream(stream, range.buffer);
  context.setVertexStreamOffset(stream, range.offset);
  context.setVertexStreamStride(stream, range.buffer ? stride : 0);
  return STATUS_OK;
}

Status VertexUploader::uploadIndexData(const void* data, SurfaceFormat format, u32 count, u8** copyAddress) {
  if (!isValid(format)) return STATUS_INVALID;
  UploadRange range;
  RETURN_IF_FAILED(upload(indices_, data, u64{bytesPerElement(format)} * count, copyAddress, range));
  device_.getResourceTracker().setIndexBuffer(range.buffer);
  RenderContext& context = device_.getRenderContext();
  context.setIndexStream(range.buffer);
  context.setIndexStreamOffset(range.offset);
  // Unbinding leaves the context's last index format in place.
  if (range.buffer) context.setIndexFormat(format);
  return STATUS_OK;
}

bool VertexUploader::retireIdleRings() {
  bool retired = false;
  for (UploadTarget& stream : streams_) retired |= stream.retireIfIdle();
  // The call stands first, since a true `retired` on the left would skip the index ring.
  return indices_.retireIfIdle() || retired;
}

ConstantUploader::~ConstantUploader() {
  for (const Entry& entry : entries_) device_.getRenderContext().destroyView(entry.viewHandle);
}

Status ConstantUploader::init() {
  for (Entry& entry : entries_) {
    entry.ring = {device_, BufferUsage::CONSTANTS, MAX_UPLOAD_BYTES};
    // The view starts without a resource, so that it can be registered once and keep its handle
    // through every upload.
    RETURN_IF_FAILED(createConstantBufferView(0, 0, nullptr, entry.view));
    entry.viewHandle = device_.getRenderContext().createView(entry.view.get());
    if (entry.viewHandle == NO_HANDLE) return STATUS_OUT_OF_MEMORY;
  }
  return STATUS_OK;
}

Status ConstantUploader::uploadConstants(ShaderStage stage, u32 slot, const void* data, u32 vectorCount,
                                         u8** copyAddress) {
  if (!isValid(stage) || slot >= ResourceTracker::CONSTANT_SLOT_COUNT) return STATUS_INVALID;
  // Each stage owns a run of 16 entries: slot 3 of the stage with value 1 is entry 19.
  Entry& entry = entries_[valueOf(stage) * ResourceTracker::CONSTANT_SLOT_COUNT + slot];
  UploadRange range;
  // Dividing the limit gives 32768 vectors and keeps the multiplication below from overflowing.
  if (vectorCount == 0 || vectorCount > MAX_UPLOAD_BYTES / CONSTANT_VECTOR_BYTES) {
    entry.bound = false;
  } else {
    RETURN_IF_FAILED(
        entry.upload(data, vectorCount * CONSTANT_VECTOR_BYTES, CONSTANT_VECTOR_BYTES, copyAddress, range));
    entry.view->retarget(range.buffer, {range.offset, vectorCount});
  }
  device_.getResourceTracker().setConstantBuffer(slot, range.buffer);
  device_.getRenderContext().bindConstantBuffer(entry.bound ? entry.viewHandle : NO_HANDLE, stage, slot);
  return STATUS_OK;
}

bool ConstantUploader::retireIdleRings() {
  bool retired = false;
  for (Entry& entry : entries_) retired |= entry.retireIfIdle();
  return retired;
}

}  // namespace norl3d
