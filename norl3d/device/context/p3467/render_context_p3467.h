#pragma once

#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/p3467/unit_writer.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/context/sampler_words.h"
#include "norl3d/device/context/surface_state.h"
#include "norl3d/mlib/hash_list.h"

namespace norl3d {

class MappableBuffer;
struct UrbDemand;

// The rendering context of the chips whose pipeline is a chain of units, each with a state record in a heap.
// Platforms 3, 4, 6 and 7 differ mostly by data; what only some of them do is in the two classes derived from this.
class RenderContextP3467 : public FamilyRenderContext<HwStateShadow> {
 public:
  ~RenderContextP3467() override;
  Status init() override;

  Status validateAndEmit() final;
  Status buildLeastPixelKernel(Handle handle, ProgramExcess& excess) final;
  bool hasPendingState() const final { return shadow().dirtyPackets.any(); }
  void pruneUnchangedState() final;
  u32 getDirtyStateSize() const final;
  u32 getFullStateSize() const final;
  bool emitDirtyState(u8*& cursor) final;
  bool emitAllState(u8*& cursor) final;
  void requestCacheFlush() final;
  void invalidateAllState() final;

  // ---- For the state-object manager, its objects and the stage binder. An address that is not aligned is ignored.

  bool usesDualSourceBlend() const;
  // The colour calculator tests the alpha of one colour, and in floats only over the formats that select its float
  // mode: the kernel tests every other alpha. Known once the colour calculator's state has been emitted.
  bool testsAlphaInKernel() const { return api().alphaTestEnable && kernelTestsEnabledAlpha(); }

  UnitWriter unitWriter(HwUnit unit) { return {shadow(), unit, platformId(), limits(), features()}; }
  // The unit's record as part of a cache key: without the pointers and counts that building the state fills in.
  UnitWords getUnitKeyWords(HwUnit unit) const;

  // Address 0 disables the geometry or the clip unit.
  void setStatePointer(HwUnit unit, u32 offset);
  void setPipelinedPointers(const PipelinedPointers& pointers);
  void setBindingTablePointer(HwUnit unit, u32 offset);
  void setAuxKernelPointer(u32 offset);
  void setSystemInstructionPacket(const PacketWords<2>& words);
  void setConstantBufferValid(bool valid);
  void setConstantBufferAddress(u32 offset, u32 bytes);
  void setConstantUrbState(u32 entryCount, u32 entrySize);
  void setGeneralStateBase(const Resource& heap);
  void setSurfaceStateBase(const Resource& heap);
  void requestStateCacheInvalidate();

  // Without a view or a description, these give the state of an empty slot.
  SurfaceState buildSurfaceState(const ResourceView* view, bool renderTarget) const;
  SurfaceState buildBufferSurfaceState(const ResourceView* view, SurfaceFormat format, u32 offset, u32 stride) const;
  SamplerWords buildSamplerState(const SamplerDesc* sampler, bool cube, FilterParameters filter) const;
  u32 getBorderColorSize() const;
  // Writes nothing unless `block` has that size, which it returns.
  u32 buildBorderColor(const Float4& color, std::span<u8> block) const;

  // Has the resource tracker stamp the counter buffers of the bound stream-output targets with every primitive.
  void trackCounterBuffers();

  // ---- Setters.

  void setVertexPositionSpace(PositionSpace space) final;
  void setGuardBandEnable(bool enable) final;
  void setGuardBandRectangle(const GuardBand& band) final;
  void setViewportXyClipEnable(bool enable) final;
  void setViewportZClipEnable(bool enable) final;
  void setViewport(u32 index, const Viewport& viewport) final;
  void setTargetRowOrder(RowOrder rows) final;
  void setDepthRange(u32 index, DepthRange range) final;
  void setScissorEnable(bool enable) final;
  void setScissorRectangle(u32 index, const PixelRect& rect) final;
  void setDrawingRectangle(const PixelRect& rect) final;
  void setDrawingOrigin(i32 x, i32 y) final;
  void setDepthCoordinateOffset(i32 x, i32 y) final;
  void setLegacyStateFlag(bool depthFollowsDrawingOrigin) final;

  void setCullMode(CullMode mode) final;
  void setFrontFaceWinding(Winding winding) final;
  void setPointSize(float size) final;
  void setLineWidth(float width) final;
  void setLineLastPixelEnable(bool enable) final;
  void setLineAntialiasEnable(bool enable) final;
  void setLineAaRegionWidth(AaRegionWidth width) final;
  void setLineEndCapAaRegionWidth(AaRegionWidth width) final;
  void setLineStippleEnable(bool enable) final;
  void setLineStipplePattern(u32 pattern) final;
  void setLineStippleRepeat(u32 repeat) final;
  void setPolygonStippleEnable(bool enable) final;
  void setPolygonStippleOffset(u32 x, u32 y) final;
  void setPolygonStipplePattern(std::span<const u32, STIPPLE_ROW_COUNT> rows) final;
  void setDepthBiasEnable(bool enable) final;
  void setDepthBiasConstant(float constant) final;
  void setDepthBiasScale(float scale) final;
  void setDepthBiasClamp(float clamp) final;

  void setChromaKey(u32 index, const Float4& low, const Float4& high) final;
  void loadPaletteEntries(std::span<const u32> entries) final;

  void setAlphaTestEnable(bool enable) final;
  void setAlphaFunction(CompareFunction function) final;
  void setAlphaReference(float reference) final;
  void setDepthTestEnable(bool enable) final;
  void setDepthFunction(CompareFunction function) final;
  void setDepthWriteEnable(bool enable) final;
  void setEarlyDepthTestEnable(bool enable) final;
  void setStencilTestEnable(bool enable) final;
  void setStencilWriteEnable(bool enable) final;
  void setTwoSidedStencilEnable(bool enable) final;
  void setStencilFunction(CompareFunction function) final;
  void setStencilFailOp(StencilOp op) final;
  void setStencilDepthFailOp(StencilOp op) final;
  void setStencilDepthPassOp(StencilOp op) final;
  void setStencilReference(u32 value) final;
  void setStencilTestMask(u32 mask) final;
  void setStencilWriteMask(u32 mask) final;
  void setBackStencilFunction(CompareFunction function) final;
  void setBackStencilFailOp(StencilOp op) final;
  void setBackStencilDepthFailOp(StencilOp op) final;
  void setBackStencilDepthPassOp(StencilOp op) final;
  void setBackStencilReference(u32 value) final;
  void setBackStencilTestMask(u32 mask) final;
  void setBackStencilWriteMask(u32 mask) final;

  void setBlendEnable(u32 target, bool enable) final;
  void setBlendFunction(BlendFunction function) final;
  void setBlendSourceFactor(BlendFactor factor) final;
  void setBlendDestFactor(BlendFactor factor) final;
  void setSeparateAlphaBlendEnable(bool enable) final;
  void setBlendAlphaFunction(BlendFunction function) final;
  void setBlendAlphaSourceFactor(BlendFactor factor) final;
  void setBlendAlphaDestFactor(BlendFactor factor) final;
  void setBlendColor(const Float4& color) final;
  void setPreBlendClampEnable(bool enable) final;
  void setPostBlendClampEnable(bool enable) final;
  void setColorClampRange(ColorClampRange range) final;
  void setDitherEnable(bool enable) final;
  void setDitherOffset(u32 x, u32 y) final;
  void setLogicOpEnable(bool enable) final;
  void setLogicOp(LogicOp op) final;
  void setColorWriteMask(u32 target, ColorWriteMask mask) final;
  void setSamplerFilterParameters(u32 width, u32 height) override;

 protected:
  explicit RenderContextP3467(HalDevice& device);

  // A buffer of zeros that the chip writes, entered as a view.
  Status createOutputBuffer(SurfaceFormat format, u32 bytes, Handle& out);
  // Null unless the handle names a view of such a buffer.
  MappableBuffer* findOutputBuffer(Handle handle) const;
  // Null unless the target is bound to a stream-output buffer.
  Resource* findStreamOutputBuffer(u32 target) const;
  virtual Status emitStreamOutputOffsets();

  template <FieldValue T>
  void updateUnit(HwUnit unit, Field field, T value) {
    if (updateField(shadow().units[unit], field, value)) shadow().markUnit(unit);
  }
  template <std::size_t COUNT, FieldValue T>
  void updatePacket(Packet packet, PacketWords<COUNT>& words, Field field, T value) {
    markIf(updateField(words, field, value), packet);
  }
  void markIf(bool changed, Packet packet) {
    if (changed) shadow().dirtyPackets |= packet;
  }
  PacketImages& packets() { return shadow().packets; }

  // Buffers that the chip writes for the context as a whole. Every shadow names them, whenever it was made, since a
  // draw through any of them may need them.
  struct ContextBuffers {
    Handle primitiveIds = NO_HANDLE;
    Handle streamOutputStatistics = NO_HANDLE;  // platforms 3, 4 and 6
  };
  ContextBuffers contextBuffers_;

 private:
  void initStateShadow(HwStateShadow& shadow) const final;
  Status createComponents() final;
  Status createCounterBuffer(const Resource& target) final;
  Handle findCounterBuffer(const Resource* target) const final;
  void releaseCounterBuffer(const Resource& target) final;

  bool isP7() const { return platformId() == PlatformId::P7; }
  void setPixelTest(bool& stored, bool enable, ApiChange change);
  template <typename Code>
  void setColorCalcCode(Field field, Code code);
  void setColorCalcByte(Field field, u32 value);

  // Validation, in the order in which it runs.
  void beginEmit();
  bool topologyChangeMatters(Topology before) const;
  void deriveEmitGroups();
  Status runEmitGroups();
  void updateStageActivity();
  void derivePointerGroups();
  void derivePixelGroups(const StageActivity& before);
  void deriveSetupGroups(const StageActivity& before);
  void deriveClipGroups(const StageActivity& before);
  void deriveGeometryGroups(const StageActivity& before);
  void deriveVertexGroups(const StageActivity& before);
  void deriveConstantValueGroups();
  Status placeStateObjects();
  void recordValidatedUnits();
  void endEmit();

  bool isPixelPipelineActive() const;
  bool vertexSuppliesPointSize() const;
  bool needsVertexTransform() const;
  bool needsGeometryStage() const;
  bool needsClipStage() const;
  bool needsVertexConstants() const;
  bool needsGeometryConstants() const;
  bool needsSetupConstants() const;
  bool needsPixelConstants() const;
  bool kernelTestsEnabledAlpha() const;
  bool readerUsesPrimitiveId() const;

  Status emitVertexElements();
  Status emitVertexBuffers();
  Status buildVertexBufferEntry(u32 stream, VertexBufferEntry& entry) const;
  Status emitIndexBuffer();
  Status emitDepthBuffer();
  Status emitUrbPartition();
  UrbDemand measureUrbDemand() const;
  void setUrbPartition(const UrbRegionSizes& sizes);
  void emitScissorRects();
  void emitClipViewports();
  void emitPointWidthSource();
  void emitColorCalcState();
  void emitBlendState(const FragmentTokenProgram* program);
  void emitAlphaTest(const FragmentTokenProgram* program);
  bool clampsTakenColor() const;
  bool startsReadingTargets(const FragmentTokenProgram* program) const;
  void syncUnitEnableBits();
  Status restartStreamOutput(u32 target, u32 stride);

  Packets dueDirtyPackets() const;
  bool needsFlushForPixelConstants() const;
  u32 sizeOf(Packets packets, u32 vertexBuffers, u32 vertexElements) const;
  void write(u8*& cursor, Packets packets, u32 vertexBuffers, u32 vertexElements);
  void writeUrbFence(u8*& cursor);
  void writeSequenceFence(u8*& cursor);

  const bool addressed_;  // the device puts graphics addresses into state
  const Packets platformPackets_;
  bool constantUrbChanged_ = false;  // since the last fence or pipeline selection
  HashList<const Resource*, Handle> counterBuffers_;
};

// Platforms 3, 4 and 6, whose geometry kernels keep the stream-output statistics themselves.
class RenderContextP346 final : public RenderContextP3467 {
 public:
  explicit RenderContextP346(HalDevice& device) : RenderContextP3467(device) {}
  Status init() override;
  void enableVertexStreamFlag(bool enable) override;
};

// Platform 7 adds fast depth clears and resolves, and stops stream output at the end of a buffer by itself.
class RenderContextP7 final : public RenderContextP3467 {
 public:
  explicit RenderContextP7(HalDevice& device) : RenderContextP3467(device) {}

  void setSamplerFilterParameters(u32 width, u32 height) override;
  void setPixelUnitControl(bool clearsDepth) override;
  void setDepthClearValue(float depth) override;
  void setPixelStageForced(bool resolvesDepth) override;
  void setPixelUnitWord(u32 resolveMode) override;

 private:
  Status emitStreamOutputOffsets() override;
  Status limitStreamOutput(u32 target, Resource& buffer, u32 stride);
  void setStreamIndexLimit(u32 target, u32 vertices);
};

}  // namespace norl3d
