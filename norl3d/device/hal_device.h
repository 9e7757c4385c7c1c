#pragma once

#include "norl3d/core/feature_words.h"
#include "norl3d/core/platform_desc.h"
#include "norl3d/core/ref_object.h"
#include "norl3d/core/status.h"

namespace norl3d {

class CommandStream;
class ConstantUploader;
class DeviceResources;
class PrimitiveEmitter;
class QueryManager;
class RenderContext;
class ResourceSet;
class ResourceTracker;
class VertexUploader;

// What the layer above gives a device. The resource set must outlive the device.
struct DeviceHost {
  ResourceSet* resourceSet = nullptr;
  FeatureWords features;
};

// Who puts graphics addresses into commands and state: the driver itself in the odd modes, nobody in the others.
enum class DeviceMode : u32 { UNADDRESSED = 0, ADDRESSED = 1, UNADDRESSED_ALTERNATE = 2, ADDRESSED_ALTERNATE = 3 };

// The root object of one OpenGL context. It owns the components, which reach each other through it.
class HalDevice final : public RefObject {
 public:
  HalDevice(const DeviceHost& host, const PlatformDesc& platformDesc, DeviceMode deviceMode);
  ~HalDevice() override;
  Status init();

  const DeviceHost& getHost() const { return host_; }
  const FeatureWords& features() const { return host_.features; }
  const PlatformDesc& getPlatformDesc() const { return platformDesc_; }
  PlatformId platformId() const { return platformDesc_.platformId; }
  DeviceMode getDeviceMode() const { return deviceMode_; }
  bool writesAddresses() const {
    return deviceMode_ == DeviceMode::ADDRESSED || deviceMode_ == DeviceMode::ADDRESSED_ALTERNATE;
  }

  PrimitiveEmitter& getPrimitiveEmitter() const { return *primitiveEmitter_; }
  ResourceTracker& getResourceTracker() const { return *resourceTracker_; }
  CommandStream& getCommandStream() const { return *commandStream_; }
  QueryManager& getQueryManager() const { return *queryManager_; }
  RenderContext& getRenderContext() const { return *renderContext_; }
  VertexUploader& getVertexUploader() const { return *vertexUploader_; }
  ConstantUploader& getConstantUploader() const { return *constantUploader_; }
  DeviceResources& getDeviceResources() const { return *deviceResources_; }

  // The two levels of giving memory back when a draw runs short of it. True when anything was released.
  bool retireUploadBuffers();
  bool retireUploadBuffersDeep();

 private:
  bool retireIdleRings();

  DeviceHost host_;
  PlatformDesc platformDesc_;
  DeviceMode deviceMode_;

  // Each component may use those before it until it is gone.
  RefPtr<PrimitiveEmitter> primitiveEmitter_;
  RefPtr<ResourceTracker> resourceTracker_;
  RefPtr<CommandStream> commandStream_;
  RefPtr<QueryManager> queryManager_;
  RefPtr<RenderContext> renderContext_;
  RefPtr<ConstantUploader> constantUploader_;
  RefPtr<VertexUploader> vertexUploader_;
  RefPtr<DeviceResources> deviceResources_;
};

Status createHalDevice(const DeviceHost& host, const PlatformDesc& platformDesc, DeviceMode deviceMode,
                       RefPtr<HalDevice>& out);

}  // namespace norl3d
