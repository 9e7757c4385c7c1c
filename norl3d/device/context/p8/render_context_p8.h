#pragma once

#include "norl3d/device/command_packet_writer.h"
#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/p8/state_packets_p8.h"
#include "norl3d/device/context/p8/state_words_p8.h"
#include "norl3d/device/context/render_context.h"

namespace norl3d {

class StageBinderP8;
class StateObjectManagerP8;

// The state shadow of platform 8.
struct HwStateShadowP8 final : StateShadow {
  static constexpr u32 MAX_FETCHED_ELEMENTS = 34;  // the descriptions, and those that the library adds
  static constexpr u32 DEFAULT_FLUSH_FLAGS = flush::DATA_CACHES;

  // The records that the binder copies into the dynamic heap. The chip is given one viewport.
  struct Indirect {
    p8::BlendWords blend{};
    p8::DepthStencilWords depthStencil{};
    p8::ColorCalcState colorCalc;
    std::array<u32, 2> scissor{};  // its two corners
    GuardBand clipViewport;
    ViewportTransform sfViewport;
    DepthRange depthRange;
  };

  // ---- What is left to do.

  PacketsP8 dirtyPackets = PacketP8::ALL;
  u32 dirtyVertexBuffers = ALL_VERTEX_STREAMS;  // the entries that PacketP8::VERTEX_BUFFERS is to carry
  bool viewportsChanged = true;                 // the clip and the setup viewport, since they were last uploaded
  u32 flushFlags = DEFAULT_FLUSH_FLAGS;         // of the next flush packet
  u32 fenceFlushFlags = 0;                      // any of them makes a sequence fence due

  u32 renderTargetSampleCount = 1;

  // ---- The chip's words.

  p8::PacketImages packets;
  VertexBufferEntries vertexBuffers{};
  std::array<VertexElementEntry, MAX_FETCHED_ELEMENTS> fetchedElements{};
  Indirect indirect;
};

// The rendering context of the chip whose clipping and attribute setup are fixed functions, and which reads blending,
// viewports, samplers and constants from records that are written anew for each draw.
//
// It does not follow which values have changed: every validation derives all words again, and pruning keeps those that
// came out the same from the batch. Only the vertex buffers and two of the viewport records are worth an exception.
class RenderContextP8 final : public FamilyRenderContext<HwStateShadowP8> {
 public:
  explicit RenderContextP8(HalDevice& device) : FamilyRenderContext(device) {}

  Status validateAndEmit() override;
  Status buildLeastPixelKernel(Handle handle, ProgramExcess& excess) override;
  bool hasPendingState() const override;
  void pruneUnchangedState() override;
  u32 getDirtyStateSize() const override;
  u32 getFullStateSize() const override;
  bool emitDirtyState(u8*& cursor) override;
  bool emitAllState(u8*& cursor) override;
  void invalidateAllState() override;

  void requestCacheFlush() override { setFlushFlags(flush::RENDER_CACHE, true); }
  void requestStateCacheInvalidate() { setFlushFlags(flush::STATE_CACHE, true); }
  // Makes the next emission start with a flush, which has these flags on or off.
  void setFlushFlags(u32 flags, bool on);
  // Makes the next emission end with a sequence fence that has these flags.
  void requestFenceFlush(u32 flags) { shadow().fenceFlushFlags |= flags; }

  // ---- For the state-object manager and the stage binder.

  StateObjectManagerP8& getStateManager() const;
  StageBinderP8& getStageBinder() const;

  u32 get(p8::PacketField field) const { return field.field.get(shadow().packets[field.packet]); }
  // Marks the packet when this changes it.
  template <FieldValue T>
  void set(p8::PacketField field, T value) {
    const std::span<u32> words = image(field.packet);
    markIf(updateField(words, field.field, value), field.packet);
  }
  // These two ignore an address that is not aligned.
  bool setAddress(p8::PacketField field, u64 address);
  void setStatePointer(const p8::StatePointer& pointer, u32 offset);
  void setStateBase(u32 heap, const Resource& buffer);
  void setColorCalcReferenceValue(float reference, p8::ColorCalcState::AlphaFormat format);

  // ---- Setters.

  bool bindRasterizerState(Handle handle) override;
  void enableVertexStreamFlag(bool enable) override;
  void setStateColorA(const Float4& color0) override;
  void setStateColorB(const Float4& color1) override;
  void setTextureUnitCoordSet(u32 unit, u32 set) override;

  void setVertexPositionSpace(PositionSpace space) override;
  void setGuardBandEnable(bool enable) override { set(p8::clip::GUARD_BAND_TEST, enable); }
  void setGuardBandRectangle(const GuardBand& band) override;
  void setViewportXyClipEnable(bool enable) override { set(p8::clip::VIEWPORT_XY_TEST, enable); }
  void setViewportZClipEnable(bool enable) override { set(p8::clip::VIEWPORT_Z_TEST, enable); }
  void setViewport(u32 index, const Viewport& viewport) override;
  void setTargetRowOrder(RowOrder rows) override;
  void setDepthRange(u32 index, DepthRange range) override;
  void setScissorEnable(bool enable) override { set(p8::sf::SCISSOR_ENABLE, enable); }
  void setScissorRectangle(u32 index, const PixelRect& rect) override;
  void setDrawingRectangle(const PixelRect& rect) override;
  void setDrawingOrigin(i32 x, i32 y) override;
  void setDepthCoordinateOffset(i32 x, i32 y) override;

  void setCullMode(CullMode mode) override { setCode(p8::sf::CULL_MODE, mode); }
  void setFrontFaceWinding(Winding winding) override;
  void setFrontFillMode(FillMode mode) override;
  void setBackFillMode(FillMode mode) override;
  void setPointSize(float size) override;
  void setPointSpriteCoordReplace(u32 unit, bool replace) override;
  void setPointSpriteCoordOrigin(u32 unit, SpriteOrigin origin) override;
  void setLineWidth(float width) override;
  void setLineLastPixelEnable(bool enable) override { set(p8::sf::LINE_LAST_PIXEL, enable); }
  void setLineAntialiasEnable(bool enable) override { set(p8::sf::LINE_ANTIALIAS, enable); }
  void setLineAaRegionWidth(AaRegionWidth width) override { setCode(p8::ps::LINE_AA_WIDTH, width); }
  void setLineEndCapAaRegionWidth(AaRegionWidth width) override;
  void setLineStippleEnable(bool enable) override { set(p8::ps::LINE_STIPPLE, enable); }
  void setLineStipplePattern(u32 pattern) override;
  void setLineStippleRepeat(u32 repeat) override;
  void setPolygonStippleEnable(bool enable) override { set(p8::ps::POLYGON_STIPPLE, enable); }
  void setPolygonStippleOffset(u32 x, u32 y) override;
  void setPolygonStipplePattern(std::span<const u32, STIPPLE_ROW_COUNT> rows) override;
  void setDepthBiasEnable(bool enable) override { set(p8::sf::DEPTH_BIAS_ENABLES, enable ? ~0u : 0u); }
  void setDepthBiasConstant(float constant) override;
  void setDepthBiasScale(float scale) override;
  void setDepthBiasClamp(float clamp) override;
  void setSetupMode(bool multisample) override { setSetupModePair(multisample, multisample); }
  void setSampleMask(u32 mask) override { set(p8::multisample::MASK, mask); }

  void setChromaKey(u32 index, const Float4& low, const Float4& high) override;
  void loadPaletteEntries(std::span<const u32> entries) override;
  void setSamplerFilterParameters(u32 width, u32 height) override;

  // These only fill in the two descriptions. The alpha test is the first target's.
  void setAlphaTestEnable(bool enable) override { firstTarget().alphaTestEnable = enable; }
  void setAlphaFunction(CompareFunction function) override { keep(firstTarget().alphaFunction, function); }
  void setAlphaToCoverageEnable(bool enable) override { blend().alphaToCoverageEnable = enable; }
  void setAlphaToOneEnable(bool enable) override { blend().alphaToOneEnable = enable; }
  void setDepthTestEnable(bool enable) override { depthStencil().depthTestEnable = enable; }
  void setDepthFunction(CompareFunction function) override { keep(depthStencil().depthFunction, function); }
  void setDepthWriteEnable(bool enable) override { depthStencil().depthWriteEnable = enable; }
  void setStencilTestEnable(bool enable) override { depthStencil().stencilTestEnable = enable; }
  void setStencilWriteEnable(bool enable) override { depthStencil().stencilWriteEnable = enable; }
  void setTwoSidedStencilEnable(bool enable) override { depthStencil().twoSidedStencilEnable = enable; }
  void setStencilFunction(CompareFunction function) override { keep(depthStencil().front.function, function); }
  void setStencilFailOp(StencilOp op) override { keep(depthStencil().front.failOp, op); }
  void setStencilDepthFailOp(StencilOp op) override { keep(depthStencil().front.depthFailOp, op); }
  void setStencilDepthPassOp(StencilOp op) override { keep(depthStencil().front.depthPassOp, op); }
  void setStencilTestMask(u32 mask) override { keepByte(depthStencil().front.testMask, mask); }
  void setStencilWriteMask(u32 mask) override { keepByte(depthStencil().front.writeMask, mask); }
  void setBackStencilFunction(CompareFunction function) override { keep(depthStencil().back.function, function); }
  void setBackStencilFailOp(StencilOp op) override { keep(depthStencil().back.failOp, op); }
  void setBackStencilDepthFailOp(StencilOp op) override { keep(depthStencil().back.depthFailOp, op); }
  void setBackStencilDepthPassOp(StencilOp op) override { keep(depthStencil().back.depthPassOp, op); }
  void setBackStencilTestMask(u32 mask) override { keepByte(depthStencil().back.testMask, mask); }
  void setBackStencilWriteMask(u32 mask) override { keepByte(depthStencil().back.writeMask, mask); }
  void setBlendEnable(u32 target, bool enable) override;
  void setBlendFunction(BlendFunction function) override { keepInEveryTarget(&Target::colorFunction, function); }
  void setBlendSourceFactor(BlendFactor factor) override { keepInEveryTarget(&Target::sourceFactor, factor); }
  void setBlendDestFactor(BlendFactor factor) override { keepInEveryTarget(&Target::destFactor, factor); }
  void setSeparateAlphaBlendEnable(bool enable) override { setInEveryTarget(&Target::separateAlphaEnable, enable); }
  void setBlendAlphaFunction(BlendFunction function) override {
    keepInEveryTarget(&Target::alphaBlendFunction, function);
  }
  void setBlendAlphaSourceFactor(BlendFactor factor) override { keepInEveryTarget(&Target::alphaSourceFactor, factor); }
  void setBlendAlphaDestFactor(BlendFactor factor) override { keepInEveryTarget(&Target::alphaDestFactor, factor); }
  void setPreBlendClampEnable(bool enable) override { blend().preBlendClampEnable = enable; }
  void setPostBlendClampEnable(bool enable) override { blend().postBlendClampEnable = enable; }
  void setColorClampRange(ColorClampRange range) override { keepInEveryTarget(&Target::clampRange, range); }
  void setDitherEnable(bool enable) override { setInEveryTarget(&Target::ditherEnable, enable); }
  void setDitherOffset(u32 x, u32 y) override;
  void setLogicOpEnable(bool enable) override { setInEveryTarget(&Target::logicOpEnable, enable); }
  void setLogicOp(LogicOp op) override { keepInEveryTarget(&Target::logicOp, op); }
  void setColorWriteMask(u32 target, ColorWriteMask mask) override;

  void setEarlyDepthTestEnable(bool enable) override { set(p8::ps::EARLY_DEPTH_TEST, enable); }
  void setAlphaReference(float reference) override;
  void setStencilReference(u32 value) override { keepByte(colorCalc().stencilReference, value); }
  void setBackStencilReference(u32 value) override { keepByte(colorCalc().backStencilReference, value); }
  void setBlendColor(const Float4& color) override { colorCalc().blendColor = color; }

  void setStatisticsEnable(bool enable) override;
  void setStatisticsUnitMask(StatisticsUnits units) override;

 private:
  void initStateShadow(HwStateShadowP8& shadow) const override;
  void updateViewportTransform();
  Status createComponents() override;
  void prepareSampler(SamplerDesc& sampler) const override;
  void prepareView(ResourceView& view) const override;

  std::span<u32> image(PacketP8 packet) { return shadow().packets[packet]; }
  void markIf(bool changed, PacketP8 packet) {
    if (changed) shadow().dirtyPackets |= packet;
  }
  // For the enumerations whose values are the chip's codes.
  template <typename Code>
  void setCode(p8::PacketField field, Code code) {
    if (isValid(code)) set(field, code);
  }
  template <typename Code>
  static void keep(Code& stored, Code code) {
    if (isValid(code)) stored = code;
  }
  template <typename Integer>
  static void keepByte(Integer& stored, u32 value) {
    if (value <= UINT8_MAX) stored = static_cast<Integer>(value);
  }
  BlendDescription& blend() { return shadow().blendDescription; }
  BlendDescription::Target& firstTarget() { return blend().targets[0]; }
  // A blend setter that names no target sets every target alike, as the single blend state of the other families does.
  using Target = BlendDescription::Target;
  template <typename Value>
  void setInEveryTarget(Value Target::*field, Value value) {
    for (Target& target : blend().targets) target.*field = value;
  }
  template <typename Code>
  void keepInEveryTarget(Code Target::*field, Code code) {
    if (isValid(code)) setInEveryTarget(field, code);
  }
  DepthStencilDescription& depthStencil() { return shadow().depthStencilDescription; }
  p8::ColorCalcState& colorCalc() { return shadow().indirect.colorCalc; }
  void setSetupModePair(bool multisample, bool samplePattern);
  void syncStatisticsBits();

  // Validation, in the order in which it runs.
  Status emitVertexElements();
  Status emitVertexBuffers();
  Status describeVertexBuffer(u32 stream, const Resource& buffer, const ResourceView* view);
  Status emitIndexBuffer();
  Status emitDepthBuffer();
  void emitAttributeSetup();
  bool drawsPoints() const;
  u32 routeAttributes(const FragmentTokenProgram* program);
  void emitClipState();
  void chooseClipMode();
  void emitMultisampleState();
  const ResourceView* findWrittenColorTarget() const;  // the first, or null
  const ResourceView* findSampledTarget() const;
  void computeClipViewports();
  void computeScissor();
  Status updateIndirectImages();
  Status emitStateObjects();
  void updatePixelUnit();
  void emitUrbPartition();

  // That of the bound object, or else the setters'. Null when the object is gone.
  const BlendDescription* effectiveBlend() const;
  const DepthStencilDescription* effectiveDepthStencil() const;

  PacketsP8 dueDirtyPackets() const;
  PacketsP8 withoutEmptyElements(PacketsP8 packets) const;
  u32 sizeOf(PacketsP8 packets, u32 vertexBuffers) const;
  void write(u8*& cursor, PacketsP8 packets, u32 vertexBuffers);
};

}  // namespace norl3d
