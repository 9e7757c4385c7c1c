#pragma once

#include <optional>

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/primitive_emitter.h"

namespace norl3d {

class RenderContext;
class Resource;
class ResourceView;

// In pixels; the upper bounds lie outside.
struct DrawRect {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;
};

// What is left out keeps its contents.
struct DepthStencilClear {
  std::optional<float> depth;
  std::optional<u8> stencil;
};

// One level of one slice of a texture.
struct TextureLevel {
  Resource& texture;
  u32 level = 0;
  u32 slice = 0;
};

// What the device needs to draw on its own behalf: programs, and a state shadow that keeps its draws from disturbing
// the application's. An operation that a platform lacks does nothing and succeeds; platform 2 lacks them all.
class DeviceResources final : public RefObject {
 public:
  explicit DeviceResources(HalDevice& device);
  ~DeviceResources() override;
  Status init();

  // Every slice of the view is cleared. A handle that names no view is STATUS_INVALID.
  Status clearColorRect(Handle view, const DrawRect& rect, const Float4& color);
  // For an integer format, the colour's values are converted to integers.
  Status clearColor(Handle view, const Float4& color);
  Status clearDepthStencilRect(Handle view, const DrawRect& rect, const DepthStencilClear& values);
  Status clearDepthStencil(Handle view, const DepthStencilClear& values);

  // Platforms 7 and 8 resolve only a view with a fast-clear record. No context keeps one, so they answer
  // STATUS_INVALID.
  Status resolveDepth(Handle view);

  // Platform 8: scales one level into another.
  Status copyLevel(const TextureLevel& destination, const TextureLevel& source, SurfaceFormat format);

 private:
  class InternalScope;

  bool canDraw() const;
  Status createPrograms();
  void setupInternalState(const ResourceView& target, bool writesColor, const DepthStencilClear& depthStencil);
  void setupNeutralState();
  void setupVertexLayout(std::initializer_list<VertexElement> elements);
  Status drawClear(const ResourceView& target, const DrawRect& rect, float depth, const Float4& color, bool layered);
  Status drawCopy(Handle target, const TextureLevel& source, SurfaceFormat format);
  Status draw(const void* corners, u32 stride);
  Status tryEmitDraw();

  HalDevice& device_;
  RenderContext& context_;
  RefPtr<PrimitiveEmitter> emitter_;
  Handle shadow_ = NO_HANDLE;
  Handle layerProgram_ = NO_HANDLE;
  Handle colorProgram_ = NO_HANDLE;
  std::array<std::array<Handle, 2>, 2> copyPrograms_{};  // by CopyMethod, and whether the source is layered
};

// STATUS_OUT_OF_MEMORY for an unknown platform.
Status createDeviceResources(HalDevice& device, RefPtr<DeviceResources>& out);

}  // namespace norl3d
