#include "norl3d/device/hal_device.h"

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/device_resources.h"
#include "norl3d/device/primitive_emitter.h"
#include "norl3d/device/query_manager.h"
#include "norl3d/device/uploaders.h"

namespace norl3d {

HalDevice::HalDevice(const DeviceHost& host, const PlatformDesc& platformDesc, DeviceMode deviceMode)
    : host_(host), platformDesc_(platformDesc), deviceMode_(deviceMode) {}

// The context needs a teardown, and its users must be gone by then.
HalDevice::~HalDevice() {
  deviceResources_.reset();
  vertexUploader_.reset();
  constantUploader_.reset();
  releaseRenderContext(renderContext_);
}

Status HalDevice::init() {
  // This one refuses an unknown platform on behalf of the others.
  RETURN_IF_FAILED(createPrimitiveEmitter(*this, primitiveEmitter_));
  RETURN_IF_FAILED(createObject<ResourceTracker>(resourceTracker_, *this));
  RETURN_IF_FAILED(createObject<CommandStream>(commandStream_, *this));
  RETURN_IF_FAILED(createQueryManager(*this, queryManager_));
  // A batch keeps room for what the open queries write into it, so the first is taken once they can be asked.
  RETURN_IF_FAILED(commandStream_->openBatch());
  RETURN_IF_FAILED(createRenderContext(*this, renderContext_));
  RETURN_IF_FAILED(createObject<VertexUploader>(vertexUploader_, *this));
  RETURN_IF_FAILED(createDeviceResources(*this, deviceResources_));
  return createObject<ConstantUploader>(constantUploader_, *this);
}

bool HalDevice::retireUploadBuffers() {
  const bool evicted = renderContext_->evictUnusedStates();
  return retireIdleRings() || evicted;
}

bool HalDevice::retireUploadBuffersDeep() {
  const bool evicted = renderContext_->evictMoreStates();
  return retireIdleRings() || evicted;
}

bool HalDevice::retireIdleRings() {
  const bool retiredVertices = vertexUploader_->retireIdleRings();
  return constantUploader_->retireIdleRings() || retiredVertices;
}

Status createHalDevice(const DeviceHost& host, const PlatformDesc& platformDesc, DeviceMode deviceMode,
                       RefPtr<HalDevice>& out) {
  return createObject<HalDevice>(out, host, platformDesc, deviceMode);
}

}  // namespace norl3d
