/*
 * Keeps a platform 2 context's state as a ready-made image of its command packets, so that
 * emitting state is mostly a matter of sending the packets that changed. Setters write through
 * setField() into the shadow's `words`, which also notes the touched packet in `dirtyPackets`.
 * What a setter cannot settle alone it leaves to validation, noted in `validateGroups` or as a
 * binding change. The validate, describe and upload methods serve that later step, and the emit
 * methods take a cursor into the output. A setter given an unusable value mostly keeps the old
 * state and reports nothing.
 */
#pragma once

#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/p2/packet_template_p2.h"
#include "norl3d/device/context/render_context.h"

namespace norl3d {

// Declared and not included, since manager() merely returns a reference. A source file that calls
// into the manager needs the full definition.
class StateObjectManagerP2;

// What validation rebuilds as a whole, in the order in which it does so.
enum class ValidateGroup : u32 {
  VERTEX_FORMAT = 1u << 0,
  VERTEX_BUFFER = 1u << 1,
  TARGETS = 1u << 2,
  SAMPLER_STATES = 1u << 3,
  TEXTURE_STATES = 1u << 4,
  SHADING_MODES = 1u << 5,
  FRAGMENT_KERNEL = 1u << 6,
  FRAGMENT_CONSTANTS = 1u << 7,
  STATIC_STATE = 1u << 8,

  // The sums nest: CACHED is 8 + 16 + 64 = 88, and IN_HEAP adds 128 and 256 to make 472. A new
  // group that lives in the heap must be added to one of the two.
  CACHED = SAMPLER_STATES | TEXTURE_STATES | FRAGMENT_KERNEL,
  IN_HEAP = CACHED | FRAGMENT_CONSTANTS | STATIC_STATE,
  // Nine groups give 0x1FF. A tenth needs the shift raised here, or ALL would leave it out.
  ALL = (1u << 9) - 1,
};

// A new shadow matches the layout's defaults with no packet dirty and no group noted. Whoever
// needs the defaults on the chip must therefore mark packets explicitly, since setting a field to
// its default value changes nothing and marks nothing.
struct HwStateShadowP2 final : StateShadow {
  static constexpr u32 PALETTE_ENTRIES = 16;

  p2::PacketTemplate words = p2::LAYOUT.defaults;
  p2::Packets dirtyPackets = 0;
  // Setters add groups with `|=`, so a request stays noted however many other setters run before
  // validation.
  Flags<ValidateGroup> validateGroups;
  // Held apart from `words` because it does not travel as a packet field: a new palette is noted
  // as STATIC_STATE, one of the IN_HEAP groups.
  std::array<u32, PALETTE_ENTRIES> palette{};
};

// State in the heap, as one of the indirect pointers names it. Without bytes, the pointer names nothing.
struct IndirectState {
  u32 offset = 0;
  u32 bytes = 0;
  bool forceLoad = false;
};

// The rendering context of the oldest chip, which has no units and runs no kernels. Nearly all of its state travels
// in the batch, so most setters write their field at once; only textures, the fragment program and its constants lie
// in a heap.
class RenderContextP2 final : public FamilyRenderContext<HwStateShadowP2> {
 public:
  explicit RenderContextP2(HalDevice& device) : FamilyRenderContext(device) {}

  Status validateAndEmit() override;
  Status buildLeastPixelKernel(Handle handle, ProgramExcess& excess) override;
  // Looks at packets alone. Groups and binding changes that still wait for validation do not
  // count, so a setter such as loadPaletteEntries() does not by itself make this true.
  bool hasPendingState() const override { return shadow().dirtyPackets != 0; }
  void pruneUnchangedState() override;
  u32 getDirtyStateSize() const override;
  // A constant: the size of the whole packet image, whatever is dirty.
  u32 getFullStateSize() const override { return sizeof(p2::PacketTemplate); }
  // The cursor is a reference to the caller's pointer, so that writing can move it on for whatever
  // follows.
  bool emitDirtyState(u8*& cursor) override;
  bool emitAllState(u8*& cursor) override;
  void invalidateAllState() override;

  // ---- For the state-object manager.

  // `packet` is one of the six that follow the indirect header.
  void setIndirectPointer(p2::Packet packet, const IndirectState& state);
  void setHeapBaseRegister(u32 address);

  // ---- Setters.

  bool bindPixelShader(Handle handle) override;
  void setVertexAttributeMapping(u32 index, u32 attribute) override;
  void setPixelShaderConstant(u32 index, const Float4& value) override;
  void setStateFloatA(float replacementDepth) override;
  void setVertexBypassFlag(bool ignoresVertexPointSize) override;
  void setStateColorA(const Float4& color0) override;
  void setStateColorB(const Float4& color1) override;
  void setStateFlagC(bool usesConstantColor0) override;
  void setStateFlagD(bool usesConstantColor1) override;
  void setStateColorC(const Float4& blendFactorColor) override;
  // Shares its storage with setPixelShaderConstant(), so for one index the later call of the two
  // wins.
  void setIndexedColor(u32 index, const Float4& color) override;
  void setTextureUnitCoordSet(u32 unit, u32 set) override;
  void setTexCoordWrapMode(u32 set, bool wrapX, bool wrapY, bool wrapZ) override;

  void setFogEnable(bool enable) override;
  void setFogMode(FogMode mode) override;
  void setFogSource(FogSource source) override;
  void setFogColor(const Float4& color) override;
  void setFogLinearCoefficients(float offset, float scale) override;
  void setFogDensity(float density) override;

  void setScissorEnable(bool enable) override;
  void setScissorRectangle(u32 index, const PixelRect& rect) override;
  void setDrawingRectangle(const PixelRect& rect) override;
  void setDrawingOrigin(i32 x, i32 y) override;
  void setLegacyStateFlag(bool depthFollowsDrawingOrigin) override;

  void setCullMode(CullMode mode) override;
  void setFrontFaceWinding(Winding winding) override;
  void setPointSize(float size) override;
  void setPointSpriteCoordReplace(u32 unit, bool replace) override;
  void setLineWidth(float width) override;
  void setLineLastPixelEnable(bool enable) override;
  void setLineAntialiasEnable(bool enable) override;
  void setLineAaRegionWidth(AaRegionWidth width) override;
  void setLineEndCapAaRegionWidth(AaRegionWidth width) override;
  void setPlatform2FlagA(bool stippleEnable) override;
  void setPlatform2ValueA(u16 stipplePattern) override;
  void setDepthBiasEnable(bool enable) override;
  void setDepthBiasConstant(float constant) override;
  void setDepthBiasScale(float scale) override;

  void setChromaKey(u32 index, const Float4& low, const Float4& high) override;
  void loadPaletteEntries(std::span<const u32> entries) override;

  void setAlphaTestEnable(bool enable) override;
  void setAlphaFunction(CompareFunction function) override;
  void setAlphaReference(float reference) override;
  void setDepthTestEnable(bool enable) override;
  void setDepthFunction(CompareFunction function) override;
  void setDepthWriteEnable(bool enable) override;
  void setEarlyDepthTestEnable(bool enable) override;
  void setStencilTestEnable(bool enable) override;
  void setStencilWriteEnable(bool enable) override;
  void setTwoSidedStencilEnable(bool enable) override;
  void setStencilFunction(CompareFunction function) override;
  void setStencilFailOp(StencilOp op) override;
  void setStencilDepthFailOp(StencilOp op) override;
  void setStencilDepthPassOp(StencilOp op) override;
  void setStencilReference(u32 value) override;
  void setStencilTestMask(u32 mask) override;
  void setStencilWriteMask(u32 mask) override;
  void setBackStencilFunction(CompareFunction function) override;
  void setBackStencilFailOp(StencilOp op) override;
  void setBackStencilDepthFailOp(StencilOp op) override;
  void setBackStencilDepthPassOp(StencilOp op) override;
  void setBackStencilReference(u32 value) override;
  void setBackStencilTestMask(u32 mask) override;
  void setBackStencilWriteMask(u32 mask) override;

  void setBlendEnable(u32 target, bool enable) override;
  void setBlendFunction(BlendFunction function) override;
  void setBlendSourceFactor(BlendFactor factor) override;
  void setBlendDestFactor(BlendFactor factor) override;
  void setSeparateAlphaBlendEnable(bool enable) override;
  void setBlendAlphaFunction(BlendFunction function) override;
  void setBlendAlphaSourceFactor(BlendFactor factor) override;
  void setBlendAlphaDestFactor(BlendFactor factor) override;
  void setBlendColor(const Float4& color) override;
  void setDitherEnable(bool enable) override;
  void setDitherOffset(u32 x, u32 y) override;
  void setLogicOpEnable(bool enable) override;
  void setLogicOp(LogicOp op) override;
  void setColorWriteEnable(bool enable) override;
  void setColorWriteMask(u32 target, ColorWriteMask mask) override;

 private:
  void initStateShadow(HwStateShadowP2& shadow) const override;
  Status createComponents() override;
  StateObjectManagerP2& manager() const;

  // Each marks the packet that holds the field when that changes it. The second ignores a code that is not valid,
  // and the third a number that does not fit.
  template <FieldValue T>
  void setField(Field field, T value) {
    // The owner is looked up by dword and not by field, so fields that share a dword dirty the
    // same packet. Setting a value that is already there leaves the packet clean, which keeps
    // redundant calls out of the batch.
    if (updateField(shadow().words, field, value)) shadow().dirtyPackets |= bitOf(p2::LAYOUT.owners[field.dword]);
  }
  // The body stands in setters_p2.cpp, so other source files cannot instantiate this template.
  // Move the body here before using it elsewhere.
  template <typename Code>
  void setValidCode(Field field, Code code);
  void setFittingNumber(Field field, u32 value);
  void setBlendFactor(Field field, BlendFactor factor);
  void setFogCoefficient(Field field, float value);
  // Derives one chip field from two shadowed values, the cull mode and the front-face winding, so
  // it must run after either changes.
  void updateCulling();
  void resetPacket(p2::Packet packet);

  Status validateVertexFormat();
  Status validateVertexBuffer();
  Status validateTargets();
  Status describeColorBuffer(const ResourceView& view);
  Status describeDepthBuffer(const ResourceView& view);
  Status describeBuffer(p2::Packet packet, const ResourceView& view);
  Status validateShadingModes();
  Status uploadFragmentConstants();
  Status uploadStaticState();

  void write(u8*& cursor, p2::Packets packets);
};

}  // namespace norl3d
