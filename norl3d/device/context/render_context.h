#pragma once

#include <memory>
#include <span>

#include "norl3d/core/device_limits.h"
#include "norl3d/core/format_caps.h"
#include "norl3d/core/kernel_keys.h"
#include "norl3d/device/context/handle_pool.h"
#include "norl3d/device/context/state_shadow.h"

namespace norl3d {

class FragmentTokenProgram;
class GeometryTokenProgram;
class HalDevice;
class ResourceView;
class SamplerDesc;
class StageBinder;
class StateObjectManager;
class StreamOutputDeclaration;
class TokenPassSet;
class TokenProgram;
class VertexTokenProgram;
enum class TrackedKind : u32;

// The shadow that is current after creation. It cannot be destroyed.
constexpr Handle DEFAULT_STATE_SHADOW = 1;

// The device's pipeline state. Objects are entered once and bound by handle; setters write the current shadow and
// note what changed; before a draw, validation turns the changes into hardware words, and emission writes the packets
// that differ from what the chip has. This root keeps the objects, the shadows and the values as given; each family
// of platforms overrides the setters for which its chip has a field.
//
// A setter ignores an argument outside its range, and costs one comparison when nothing changes.
class RenderContext : public RefObject {
 public:
  ~RenderContext() override;

  // Run by createRenderContext and releaseRenderContext. Teardown copes with an init that failed half way.
  virtual Status init();
  virtual void teardown();

  HalDevice& device() const { return device_; }
  PlatformId platformId() const { return platformId_; }
  const FeatureWords& features() const { return features_; }
  const DeviceLimits& limits() const { return limits_; }
  SurfaceFormatCaps formatCaps(SurfaceFormat format) const { return surfaceFormatCaps(platformId_, format); }
  StateObjectManager* stateManager() const { return stateManager_.get(); }
  StageBinder* stageBinder() const { return stageBinder_.get(); }  // platform 2 has none

  // ---- A draw: validate until that succeeds or fails for good, prune, reserve the size, emit.

  // STATUS_INVALID gives the draw up. Any other failure asks for a flush or for memory, and then for another call.
  virtual Status validateAndEmit() = 0;
  virtual bool hasPendingState() const = 0;
  virtual void pruneUnchangedState() = 0;
  virtual u32 getDirtyStateSize() const = 0;
  virtual u32 getFullStateSize() const = 0;
  // These write exactly the size above and advance the cursor. False when they write nothing.
  virtual bool emitDirtyState(u8*& cursor) = 0;
  virtual bool emitAllState(u8*& cursor) = 0;

  // Makes the next emission flush what the chip has rendered, so that it can be read.
  virtual void requestCacheFlush() {}
  // Marks everything as changed. A family marks its own words first, and then calls this.
  virtual void invalidateAllState();
  // After the contents of a state heap were lost.
  void recoverStateHeap();
  // The two levels of giving memory back; true when anything was freed.
  bool evictUnusedStates();
  bool evictMoreStates();

  // ---- State shadows. Their handles are never issued twice.

  StateShadow& currentShadow() { return *current_; }
  const StateShadow& currentShadow() const { return *current_; }
  Handle getCurrentStateShadow() const { return currentHandle_; }
  Handle createStateShadow();
  bool selectStateShadow(Handle handle);
  bool copyStateShadow(Handle source);  // over the current one
  void destroyStateShadow(Handle handle);

  // ---- Objects. Creation takes a reference and answers NO_HANDLE on failure. A bind of NO_HANDLE unbinds; a bind
  // of a handle that names nothing records INVALID_HANDLE and answers false. Destruction unbinds in every shadow.

  // A shader that cannot be made leaves `out` NO_HANDLE and says why: STATUS_OUT_OF_MEMORY, or STATUS_INVALID for a
  // program that the context cannot run.
  Status createVertexShader(VertexTokenProgram* program, Handle& out);
  Status createGeometryShader(GeometryTokenProgram* program, Handle& out);
  Status createPixelShader(FragmentTokenProgram* program, Handle& out);
  bool bindVertexShader(Handle handle);
  bool bindGeometryShader(Handle handle);
  virtual bool bindPixelShader(Handle handle);
  void destroyVertexShader(Handle handle);
  void destroyGeometryShader(Handle handle);
  void destroyPixelShader(Handle handle);
  // Builds the shader's pixel kernel for a draw that asks the least of it but that it write its colours, under the
  // context's shade modes, and keeps it where there is room for the draws that ask no more, the first of which then
  // finds it built. A failure other than for memory is the program's own, which no state of a draw can mend; `excess`
  // then says what it asked beyond the chip, where that is known.
  virtual Status buildLeastPixelKernel(Handle handle, ProgramExcess& excess) = 0;

  Handle createSampler(SamplerDesc* sampler);
  bool bindSampler(Handle handle, ShaderStage stage, u32 slot);
  void destroySampler(Handle handle);

  Handle createView(ResourceView* view);
  bool bindShaderView(Handle handle, ShaderStage stage, u32 slot);
  bool bindConstantBuffer(Handle handle, ShaderStage stage, u32 slot);
  bool bindRenderTarget(Handle handle, u32 index);
  bool bindDepthStencil(Handle handle);
  bool bindStreamOutputTarget(Handle handle, u32 index);
  bool bindVertexBufferView(Handle handle, u32 stream);
  bool bindIndexBufferView(Handle handle);
  void destroyView(Handle handle);

  Handle createAuxView(ResourceView* view);
  bool bindAuxView(u32 index, Handle handle);
  void destroyAuxView(Handle handle);

  Handle createStreamOutputDeclaration(StreamOutputDeclaration* declaration);
  bool bindStreamOutputDeclaration(Handle handle);
  void destroyStreamOutputDeclaration(Handle handle);

  // Destroying one of these three leaves its handle in the shadows; who reads it looks the object up each time.
  Handle createBlendState(BlendStateObject* state);
  Handle createDepthStencilState(DepthStencilStateObject* state);
  Handle createRasterizerState(RasterizerStateObject* state);
  bool bindBlendState(Handle handle);
  bool bindDepthStencilState(Handle handle);
  virtual bool bindRasterizerState(Handle handle);
  void destroyBlendState(Handle handle);
  void destroyDepthStencilState(Handle handle);
  void destroyRasterizerState(Handle handle);

  // Null for a handle that names nothing.
  VertexTokenProgram* findVertexShader(Handle handle) const { return vertexShaders_.get(handle); }
  GeometryTokenProgram* findGeometryShader(Handle handle) const { return geometryShaders_.get(handle); }
  FragmentTokenProgram* findPixelShader(Handle handle) const { return pixelShaders_.get(handle); }
  SamplerDesc* findSampler(Handle handle) const { return samplers_.get(handle); }
  ResourceView* findView(Handle handle) const { return views_.get(handle); }
  ResourceView* findAuxView(Handle handle) const { return auxViews_.get(handle); }
  StreamOutputDeclaration* findStreamOutputDeclaration(Handle handle) const { return declarations_.get(handle); }
  BlendStateObject* findBlendState(Handle handle) const { return blendStates_.get(handle); }
  DepthStencilStateObject* findDepthStencilState(Handle handle) const { return depthStencilStates_.get(handle); }
  RasterizerStateObject* findRasterizerState(Handle handle) const { return rasterizerStates_.get(handle); }

  VertexTokenProgram* boundVertexShader() const { return findVertexShader(current_->vertexShader); }
  GeometryTokenProgram* boundGeometryShader() const { return findGeometryShader(current_->geometryShader); }
  FragmentTokenProgram* boundPixelShader() const { return findPixelShader(current_->pixelShader); }

  // The topology that leaves the geometry stage, and what its primitives are drawn as.
  Topology effectiveTopology() const;
  PrimitiveClass primitiveClassOf() const;

  // ---- Vertex input.

  void setPrimitiveTopology(Topology topology) {
    setBinding(current_->primitiveTopology, topology, BindingChange::TOPOLOGY);
  }
  void setIndexStream(Resource* buffer);
  void setIndexStreamOffset(u32 bytes);
  void setIndexFormat(SurfaceFormat format);
  void setIndexCutEnable(bool enable);
  void setVertexStream(u32 stream, Resource* buffer);
  void setVertexStreamOffset(u32 stream, u32 bytes);
  void setVertexStreamStride(u32 stream, u32 bytes);
  virtual void setVertexBufferStepMode(u32 stream, StepMode mode);
  virtual void setVertexBufferStepRate(u32 stream, u32 rate);
  // True makes the next emission invalidate the vertex cache; false takes nothing back.
  virtual void enableVertexStreamFlag(bool enable);
  void setVertexElement(u32 index, const VertexElement& element);
  // Whether pixel inputs are matched to the vertex side's outputs through the attribute map, and that map.
  void setVertexStateFlag(bool usesAttributeMap);
  virtual void setVertexAttributeMapping(u32 index, u32 attribute);
  void setStreamOutputOffset(u32 index, u32 bytes);

  // ---- Constants and fixed-function values.

  void setVertexShaderConstant(u32 index, const Float4& value) { setConstant(ShaderStage::VERTEX, index, value); }
  void setShaderConstantB(u32 index, const Float4& value) { setConstant(ShaderStage::GEOMETRY, index, value); }
  virtual void setPixelShaderConstant(u32 index, const Float4& value);
  void setVertexTransformFlag(bool replacesDepth);
  virtual void setStateFloatA(float replacementDepth);
  virtual void setVertexBypassFlag(bool ignoresVertexPointSize);
  // The primary and the secondary colour for vertices that bring none, and whether each replaces the vertices' own.
  virtual void setStateColorA(const Float4& color0);
  virtual void setStateColorB(const Float4& color1);
  virtual void setStateFlagC(bool usesConstantColor0);
  virtual void setStateFlagD(bool usesConstantColor1);
  virtual void setStateColorC(const Float4& blendFactorColor);
  virtual void setIndexedColor(u32 index, const Float4& color);
  virtual void setStateFlagE(bool matchesTexCoordSemantics);
  void setStateFlagF(bool twoSidedColor);
  virtual void setShadeMode(InterpolationMode color);
  virtual void setAuxShadeMode(InterpolationMode fog);
  virtual void setTexCoordShadeMode(InterpolationMode texCoord);
  virtual void setTextureUnitCoordSet(u32 unit, u32 set);
  virtual void setTexCoordWrapMode(u32 set, bool wrapX, bool wrapY, bool wrapZ);

  virtual void setFogEnable(bool enable);
  virtual void setFogMode(FogMode mode);
  virtual void setFogSource(FogSource source);
  virtual void setFogColor(const Float4& color);
  virtual void setFogLinearCoefficients(float offset, float scale);  // the factor is offset - z * scale
  virtual void setFogDensity(float density);

  // ---- Clipping, viewports and scissor.

  virtual void setVertexPositionSpace(PositionSpace) {}
  virtual void setGuardBandEnable(bool) {}
  virtual void setGuardBandRectangle(const GuardBand&) {}
  virtual void setViewportXyClipEnable(bool) {}
  virtual void setViewportZClipEnable(bool) {}
  virtual void setViewport(u32 /*index*/, const Viewport&) {}
  virtual void setDepthRange(u32 /*index*/, DepthRange) {}
  virtual void setScissorEnable(bool) {}
  virtual void setScissorRectangle(u32 /*index*/, const PixelRect&) {}
  virtual void setDrawingRectangle(const PixelRect&) {}
  virtual void setDrawingOrigin(i32 /*x*/, i32 /*y*/) {}
  virtual void setDepthCoordinateOffset(i32 /*x*/, i32 /*y*/) {}
  // Platforms 2 and 3: whether the drawing origin also moves accesses to the depth buffer.
  virtual void setLegacyStateFlag(bool) {}

  // ---- Rasterisation.

  virtual void setCullMode(CullMode mode);
  virtual void setFrontFaceWinding(Winding winding);
  virtual void setFrontFillMode(FillMode mode);
  virtual void setBackFillMode(FillMode mode);
  virtual void setPointSize(float) {}
  void setPointSizeMin(float size);
  void setPointSizeMax(float size);
  virtual void setPointSpriteCoordReplace(u32 unit, bool replace);
  virtual void setPointSpriteCoordOrigin(u32 unit, SpriteOrigin origin);
  virtual void setTargetRowOrder(RowOrder rows);
  virtual void setLineWidth(float) {}
  virtual void setLineLastPixelEnable(bool) {}
  virtual void setLineAntialiasEnable(bool) {}
  virtual void setLineAaRegionWidth(AaRegionWidth) {}
  virtual void setLineEndCapAaRegionWidth(AaRegionWidth) {}
  virtual void setLineStippleEnable(bool) {}
  virtual void setLineStipplePattern(u32) {}
  virtual void setLineStippleRepeat(u32) {}
  virtual void setPolygonStippleEnable(bool) {}
  virtual void setPolygonStippleOffset(u32 /*x*/, u32 /*y*/) {}
  virtual void setPolygonStipplePattern(std::span<const u32, STIPPLE_ROW_COUNT>) {}
  virtual void setPlatform2FlagA(bool /*stippleEnable*/) {}
  virtual void setPlatform2ValueA(u16 /*stipplePattern*/) {}
  virtual void setDepthBiasEnable(bool) {}
  virtual void setDepthBiasConstant(float) {}
  virtual void setDepthBiasScale(float) {}
  virtual void setDepthBiasClamp(float) {}
  virtual void setSetupMode(bool /*multisample*/) {}
  virtual void setSampleMask(u32) {}

  // ---- Sampling.

  virtual void setChromaKey(u32 /*index*/, const Float4& /*low*/, const Float4& /*high*/) {}
  virtual void loadPaletteEntries(std::span<const u32>) {}  // at least limits().paletteEntryCount
  virtual void setSamplerFilterParameters(u32 /*width*/, u32 /*height*/) {}

  // ---- Alpha, depth and stencil tests. The front face's stencil state serves both unless it is two-sided.

  virtual void setAlphaTestEnable(bool enable) = 0;
  virtual void setAlphaFunction(CompareFunction function) = 0;
  virtual void setAlphaReference(float reference) = 0;
  virtual void setAlphaToCoverageEnable(bool) {}
  virtual void setAlphaToOneEnable(bool) {}
  virtual void setDepthTestEnable(bool enable) = 0;
  virtual void setDepthFunction(CompareFunction function) = 0;
  virtual void setDepthWriteEnable(bool enable) = 0;
  virtual void setEarlyDepthTestEnable(bool) {}
  virtual void setStencilTestEnable(bool enable) = 0;
  virtual void setStencilWriteEnable(bool enable) = 0;
  virtual void setTwoSidedStencilEnable(bool enable) = 0;
  virtual void setStencilFunction(CompareFunction function) = 0;
  virtual void setStencilFailOp(StencilOp op) = 0;
  virtual void setStencilDepthFailOp(StencilOp op) = 0;
  virtual void setStencilDepthPassOp(StencilOp op) = 0;
  virtual void setStencilReference(u32 value) = 0;
  virtual void setStencilTestMask(u32 mask) = 0;
  virtual void setStencilWriteMask(u32 mask) = 0;
  virtual void setBackStencilFunction(CompareFunction function) = 0;
  virtual void setBackStencilFailOp(StencilOp op) = 0;
  virtual void setBackStencilDepthFailOp(StencilOp op) = 0;
  virtual void setBackStencilDepthPassOp(StencilOp op) = 0;
  virtual void setBackStencilReference(u32 value) = 0;
  virtual void setBackStencilTestMask(u32 mask) = 0;
  virtual void setBackStencilWriteMask(u32 mask) = 0;

  // Platform 7's fast depth clears and resolves.
  virtual void setPixelUnitControl(bool /*clearsDepth*/) {}
  virtual void setDepthClearValue(float) {}
  virtual void setPixelStageForced(bool /*resolvesDepth*/) {}
  virtual void setPixelUnitWord(u32 /*resolveMode*/) {}

  // ---- Blending and colour writes.

  virtual void setBlendEnable(u32 target, bool enable) = 0;
  virtual void setBlendFunction(BlendFunction function) = 0;
  virtual void setBlendSourceFactor(BlendFactor factor) = 0;
  virtual void setBlendDestFactor(BlendFactor factor) = 0;
  virtual void setSeparateAlphaBlendEnable(bool enable) = 0;
  virtual void setBlendAlphaFunction(BlendFunction function) = 0;
  virtual void setBlendAlphaSourceFactor(BlendFactor factor) = 0;
  virtual void setBlendAlphaDestFactor(BlendFactor factor) = 0;
  virtual void setBlendColor(const Float4& color) = 0;
  virtual void setPreBlendClampEnable(bool) {}
  virtual void setPostBlendClampEnable(bool) {}
  virtual void setColorClampRange(ColorClampRange) {}
  virtual void setDitherEnable(bool enable) = 0;
  virtual void setDitherOffset(u32 x, u32 y) = 0;
  virtual void setLogicOpEnable(bool enable) = 0;
  virtual void setLogicOp(LogicOp op) = 0;
  virtual void setColorWriteEnable(bool enable);  // whether any channel of any target is written
  virtual void setColorWriteMask(u32 target, ColorWriteMask mask) = 0;

  // ---- Pipeline statistics.

  virtual void setStatisticsEnable(bool enable);
  virtual void setStatisticsUnitMask(StatisticsUnits units);

 protected:
  explicit RenderContext(HalDevice& device);

  // Null when memory runs out.
  virtual std::unique_ptr<StateShadow> makeStateShadow() const = 0;
  virtual void assignStateShadow(StateShadow& target, const StateShadow& source) const = 0;
  // Sets stateManager_ and, where the platform has one, stageBinder_.
  virtual Status createComponents() = 0;

  // The defaults, and the record of what the chip was last sent.
  const StateShadow& defaultShadow() const { return *shadows_[NO_HANDLE]; }
  StateShadow& lastEmittedShadow() const { return *emitted_; }

  // The buffer in which the chip counts the vertices written to a stream-output buffer, on platforms that need one.
  virtual Status createCounterBuffer(const Resource&) { return STATUS_OK; }
  virtual Handle findCounterBuffer(const Resource*) const { return NO_HANDLE; }
  virtual void releaseCounterBuffer(const Resource&) {}

  // For a family that keeps hardware words with the object: it was just entered, or has changed and is being bound.
  virtual void prepareSampler(SamplerDesc&) const {}
  virtual void prepareView(ResourceView&) const {}

  // Whether a sampler that the program uses discards the pixels that match its chroma key.
  bool usesChromaKeyKill(const FragmentTokenProgram& program) const;

  // Notes the binding in the resource. Reading what the chip last wrote asks for a cache flush.
  void markBound(Resource& resource, BindingRole role, ResourceAccess access = ResourceAccess::NONE);

  // These store a value of the current shadow, and mark and answer true when it differs.
  template <typename T>
  bool setBinding(T& stored, const std::type_identity_t<T>& value, BindingChange change) {
    if (!update(stored, value)) return false;
    current_->bindingChanges |= change;
    return true;
  }
  template <typename T>
  bool setApi(T& stored, const std::type_identity_t<T>& value, ApiChange change) {
    if (!update(stored, value)) return false;
    current_->apiChanges |= change;
    return true;
  }
  ApiState& api() { return current_->api; }
  const ApiState& api() const { return current_->api; }

  RefPtr<StateObjectManager> stateManager_;
  RefPtr<StageBinder> stageBinder_;

 private:
  struct ViewBinding;

  std::unique_ptr<StateShadow> newStateShadow() const;
  StateShadow* findShadow(Handle handle) const;
  void attachShadow(Handle handle);
  template <typename Visit>
  void forEachShadow(Visit visit);

  template <typename Program>
  Status createShader(HandlePool<Program>& pool, Program* program, TrackedKind kind, bool stageSupported, Handle& out);
  template <typename T>
  Handle registerObject(HandlePool<T>& pool, Handle handle, TrackedKind kind);
  template <typename T>
  bool removeObject(HandlePool<T>& pool, Handle handle, TrackedKind kind);
  void forgetBinding(Handle BindingRecord::*field, Handle handle, BindingChange change);
  bool bindObject(Handle& slot, Handle handle, bool usable, BindingChange change);
  bool isUsable(const TokenProgram* program) const;
  bool markViewBound(ResourceView& view, BindingRole role, ResourceAccess access);
  bool bindView(Handle& slot, Handle handle, ResourceView* view, const ViewBinding& binding);
  bool replaceStream(RefPtr<Resource>& stored, Resource* buffer, BindingRole role);
  void setConstant(ShaderStage stage, u32 index, const Float4& value);

  HalDevice& device_;
  const PlatformId platformId_;
  const FeatureWords features_;
  const DeviceLimits limits_;
  RefPtr<TokenPassSet> passSet_;

  SlotArray<std::unique_ptr<StateShadow>> shadows_;  // the defaults lie under NO_HANDLE
  std::unique_ptr<StateShadow> emitted_;
  StateShadow* current_ = nullptr;
  Handle currentHandle_ = NO_HANDLE;

  HandlePool<VertexTokenProgram> vertexShaders_;
  HandlePool<GeometryTokenProgram> geometryShaders_;
  HandlePool<FragmentTokenProgram> pixelShaders_;
  HandlePool<StreamOutputDeclaration> declarations_;
  HandlePool<SamplerDesc> samplers_;
  HandlePool<ResourceView> views_;
  HandlePool<ResourceView> auxViews_;
  HandlePool<BlendStateObject> blendStates_;
  HandlePool<DepthStencilStateObject> depthStencilStates_;
  HandlePool<RasterizerStateObject> rasterizerStates_;
};

// The base of one family of platforms, whose shadows are all of one type.
template <typename Shadow>
class FamilyRenderContext : public RenderContext {
 public:
  Shadow& shadow() { return static_cast<Shadow&>(currentShadow()); }
  const Shadow& shadow() const { return static_cast<const Shadow&>(currentShadow()); }
  const Shadow& baseShadow() const { return static_cast<const Shadow&>(defaultShadow()); }
  Shadow& emittedShadow() { return static_cast<Shadow&>(lastEmittedShadow()); }
  const Shadow& emittedShadow() const { return static_cast<const Shadow&>(lastEmittedShadow()); }

 protected:
  using RenderContext::RenderContext;

  // Gives a default-constructed shadow the values that depend on the platform.
  virtual void initStateShadow(Shadow& shadow) const = 0;

  void assignStateShadow(StateShadow& target, const StateShadow& source) const override {
    static_cast<Shadow&>(target) = static_cast<const Shadow&>(source);
  }

 private:
  std::unique_ptr<StateShadow> makeStateShadow() const final {
    std::unique_ptr<Shadow> shadow = tryMakeUnique<Shadow>();
    if (shadow) initStateShadow(*shadow);
    return shadow;
  }
};

// Builds the context of the device's platform. On failure `out` is null and nothing is left behind.
Status createRenderContext(HalDevice& device, RefPtr<RenderContext>& out);
// Tears the context down, whoever else still refers to it. Accepts null.
void releaseRenderContext(RefPtr<RenderContext>& context);

constexpr bool isTriangleStrip(Topology topology) {
  return topology >= Topology::TRIANGLE_STRIP && topology <= Topology::TRIANGLE_STRIP_REVERSED;
}

// The class of a topology's own primitives; OTHER for a value that is no topology.
constexpr PrimitiveClass classOf(Topology topology) {
  if (topology <= Topology::POINT_LIST_BACK_FACING) return PrimitiveClass::POINTS;
  if (topology <= Topology::LINE_LOOP) return PrimitiveClass::LINES;
  if (topology <= Topology::TRIANGLE_FAN_NO_STIPPLE || topology == Topology::POLYGON) return PrimitiveClass::TRIANGLES;
  return PrimitiveClass::OTHER;
}

}  // namespace norl3d
