// Validation on platform 2: the fields that follow from bound objects, and the two uploads.

#include <algorithm>
#include <bit>

#include "norl3d/device/command_packet_writer.h"
#include "norl3d/device/context/p2/render_context_p2.h"
#include "norl3d/device/context/p2/texture_words_p2.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/state/objects/kernel_state.h"
#include "norl3d/state/p2/state_object_manager_p2.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum SurfaceFormat;

// Read from a default-constructed limits object so that it is a compile-time constant, which the
// array size in ShadingModes needs.
constexpr u32 COORD_SET_COUNT = DeviceLimits::P2{}.texCoordSets;

// The attributes that a vertex can have, in the order in which it must have them. The coordinate sets follow by number.
enum class VertexPart : u32 { POSITION, POSITION_EXTRA, POINT_SIZE, COLOR, SECONDARY_COLOR, FOG, TEX_COORD };

// One accepted pairing of usage and format. The default code of 1 serves the fields that only say
// whether an attribute is there.
struct VertexForm {
  DeclarationKind usage;
  SurfaceFormat format;
  VertexPart part;
  Field field;  // a texture coordinate has that of its set
  u32 code = 1;
};

// A pair that is not in this table makes validateVertexFormat fail. Both fog usages lead to the
// same part and field, so a vertex can carry one or the other.
constexpr VertexForm VERTEX_FORMS[] = {
    {DeclarationKind::POSITION, RGB32_FLOAT, VertexPart::POSITION, p2::POSITION_FORMAT, 1},
    {DeclarationKind::POSITION, RGBA32_FLOAT, VertexPart::POSITION, p2::POSITION_FORMAT, 2},
    {DeclarationKind::POSITION, RG32_FLOAT, VertexPart::POSITION, p2::POSITION_FORMAT, 3},
    {DeclarationKind::POSITION_EXTRA, R32_FLOAT, VertexPart::POSITION_EXTRA, p2::HAS_POSITION_EXTRA},
    {DeclarationKind::POINT_SIZE, R32_FLOAT, VertexPart::POINT_SIZE, p2::HAS_POINT_SIZE},
    {DeclarationKind::COLOR, BGRA8_UNORM, VertexPart::COLOR, p2::HAS_COLOR},
    {DeclarationKind::SECONDARY_COLOR, BGRA8_UNORM, VertexPart::SECONDARY_COLOR, p2::HAS_SECONDARY_COLOR},
    {DeclarationKind::FOG_COORDINATE, R32_FLOAT, VertexPart::FOG, p2::HAS_FOG},
    {DeclarationKind::FOG_FACTOR, R32_FLOAT, VertexPart::FOG, p2::HAS_FOG},
    {DeclarationKind::TEXCOORD, RG32_FLOAT, VertexPart::TEX_COORD, {}, 0},
    {DeclarationKind::TEXCOORD, RGB32_FLOAT, VertexPart::TEX_COORD, {}, 1},
    {DeclarationKind::TEXCOORD, RGBA32_FLOAT, VertexPart::TEX_COORD, {}, 2},
    {DeclarationKind::TEXCOORD, R32_FLOAT, VertexPart::TEX_COORD, {}, 3},
    {DeclarationKind::TEXCOORD, RG16_FLOAT, VertexPart::TEX_COORD, {}, 4},
    {DeclarationKind::TEXCOORD, RGBA16_FLOAT, VertexPart::TEX_COORD, {}, 5},
};
// Must differ from the coordinate codes 0 to 5. Zero cannot mean "absent", because it already
// stands for RG32_FLOAT.
constexpr u32 COORD_SET_ABSENT = 0xF;

struct ColorForm {
  SurfaceFormat format;
  u8 code;
  bool isSrgb = false;
  u8 plane = 0;
};

// Formats may share a code and differ only in the sRGB flag or the plane number. Code 0 has a
// further effect: describeDepthBuffer leaves the early depth test alone when it finds that code in
// the words.
constexpr ColorForm COLOR_FORMS[] = {
    {R8_UNORM, 0},
    {I8_UNORM, 0},
    {VIDEO_PLANE_0, 0, false, 1},
    {VIDEO_PLANE_1, 0, false, 2},
    {VIDEO_PLANE_2, 0, false, 3},
    {B5G6R5_UNORM, 2},
    {BGRA8_UNORM, 3},
    {BGRX8_UNORM, 3},
    {BGRA8_SRGB, 3, true},
    {BGRX8_SRGB, 3, true},
    {VIDEO_PACKED_3, 4},
    {VIDEO_PACKED_0, 5},
    {VIDEO_PACKED_2, 6},
    {VIDEO_PACKED_1, 7},
    {BGRA4_UNORM, 8},
    {VIDEO_PLANE_PAIR, 8},
    {BGR5A1_UNORM, 9},
    {BGR10A2_UNORM, 10},
    {BGR10A2_SRGB, 10, true},
};

// The chip interpolates all colours in one way, fog in one, and each coordinate set in one.
struct ShadingModes {
  InterpolationMode color{};
  InterpolationMode fog{};
  std::array<InterpolationMode, COORD_SET_COUNT> coordSets{};

  // False when the channel asks for what the chip cannot do, or for something other than an earlier one.
  bool add(const Declaration& input, u32 channel) {
    // NONE counts as "nothing asked yet", so the first channel settles the mode and later ones
    // must match it. If COLOR comes first as LINEAR and BACK_COLOR then asks for FLAT, the kept
    // LINEAR differs and the result is false.
    const auto agree = [&](InterpolationMode& kept) {
      if (kept == InterpolationMode::NONE) kept = input.mode;
      return kept == input.mode;
    };
    const u32 set = input.semantics[channel];
    switch (input.kinds[channel]) {
      case DeclarationKind::COLOR:
      case DeclarationKind::BACK_COLOR: return agree(color);
      case DeclarationKind::SECONDARY_COLOR:
      // The W channel of a secondary colour is treated as fog, so it may differ in mode from the
      // other three channels.
      case DeclarationKind::BACK_SECONDARY_COLOR: return agree(channel == CHANNEL_W ? fog : color);
      case DeclarationKind::FOG_FACTOR: return agree(fog);
      case DeclarationKind::TEXCOORD:
        // The range check must stay ahead of agree, which would otherwise index past the end of
        // coordSets. FLAT is refused because a coordinate set has only a linear bit to write, not
        // a flat one.
        return input.mode != InterpolationMode::FLAT && set < COORD_SET_COUNT && agree(coordSets[set]);
      default: return true;
    }
  }

  // Checks channel by channel, since one input register can hold different kinds in its channels.
  // Channels outside the mask are ignored. It stops at the first conflict and leaves the modes
  // half gathered, so the caller must drop them on false.
  bool add(const FragmentTokenProgram& program) {
    for (u32 index : program.getInputSet()) {
      const Declaration input = program.getInputSet()[index];
      for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (hasChannel(input.mask, channel) && !add(input, channel)) return false;
      }
    }
    return true;
  }
};

// Two tables that the chip must be given once; they never change.
constexpr auto STATIC_TABLES = [] {
  // The list fills words 0 to 32 and the loop below the other 32. The first word is the header,
  // whose low byte, 0x3F or 63, is the 65 words less two.
  std::array<u32, 65> words{0x7D9D003F, 0x0AE00290, 0x0AB00250, 0x0AA00220, 0x0A800200, 0x0A6001D0, 0x0A4001B0,
                            0x0A200180, 0x09F00160, 0x09C00140, 0x09800120, 0x09400110, 0x08F00100, 0x08C000E0,
                            0x086000D0, 0x081000C0, 0x07D000B0, 0x07700090, 0x07000080, 0x06B00080, 0x06600070,
                            0x06000060, 0x05B00060, 0x05600050, 0x05100050, 0x04B00050, 0x04700040, 0x04200040,
                            0x03D00040, 0x03900040, 0x03500030, 0x03100030, 0x02D00030};
  constexpr u32 RAMP_LENGTH = 32, RAMP_START = 0x08000400, RAMP_STEP = 0x00200020;
  // Fills words 33 to 64. Each step lowers both halves of the word by 0x20, from 0x08000400
  // through 0x07E003E0 down to 0x04200020. The low half never falls below zero, so it borrows
  // nothing from the high half.
  for (u32 i = 0; i < RAMP_LENGTH; ++i) words[words.size() - RAMP_LENGTH + i] = RAMP_START - i * RAMP_STEP;
  return words;
}();
constexpr u32 PALETTE_HEADER = 0x7D8F000F;
constexpr u32 CONSTANTS_HEADER = 0x7D060000;

}  // namespace

// The fragment program's words depend on nothing but the program. No OpenGL layer links a program for this platform,
// so they are not kept.
Status RenderContextP2::buildLeastPixelKernel(Handle handle, ProgramExcess& excess) {
  // The excess is NONE whatever happens, so the returned status alone tells whether the kernel
  // could be built. The kernel itself goes with the local reference.
  excess = ProgramExcess::NONE;
  RefPtr<KernelProgram> kernel;
  return createFragmentProgramKernel(kernelTargetOf(*this), limits(), findPixelShader(handle), kernel);
}

// Runs each group that is marked or has a changed cause, in table order, and stops at the first
// failure.
Status RenderContextP2::validateAndEmit() {
  using enum BindingChange;
  // Holds the pixel shader too, so a new one also redoes the targets, sampler states and texture
  // states.
  constexpr BindingChanges VIEWS{VS_VIEWS, GS_VIEWS, PS_VIEWS, PIXEL_SHADER};
  constexpr BindingChanges SAMPLERS{VS_SAMPLERS, GS_SAMPLERS, PS_SAMPLERS};
  // Order matters: VERTEX_FORMAT works out the vertexBytes that VERTEX_BUFFER checks and writes.
  // STATIC_STATE has no causes, so it runs only when its group is marked.
  static constexpr struct {
    ValidateGroup group;
    BindingChanges causes;
    Status (*run)(RenderContextP2&);
  } GROUPS[] = {
      {ValidateGroup::VERTEX_FORMAT,
       {VERTEX_ELEMENTS, VERTEX_SHADER, GEOMETRY_SHADER},
       [](auto& context) { return context.validateVertexFormat(); }},
      {ValidateGroup::VERTEX_BUFFER,
       {VERTEX_ELEMENTS, VERTEX_BUFFER_VIEWS, VERTEX_STREAMS, VERTEX_STREAM_STRIDES, VERTEX_STREAM_OFFSETS},
       [](auto& context) { return context.validateVertexBuffer(); }},
      {ValidateGroup::TARGETS, VIEWS | RENDER_TARGETS | DEPTH_STENCIL_VIEW,
       [](auto& context) { return context.validateTargets(); }},
      {ValidateGroup::SAMPLER_STATES, VIEWS | SAMPLERS,
       [](auto& context) { return context.manager().validateSamplerStates(); }},
      {ValidateGroup::TEXTURE_STATES, VIEWS | PS_SAMPLERS | RENDER_TARGETS,
       [](auto& context) { return context.manager().validateTextureStates(); }},
      {ValidateGroup::SHADING_MODES, PIXEL_SHADER, [](auto& context) { return context.validateShadingModes(); }},
      {ValidateGroup::FRAGMENT_KERNEL, PIXEL_SHADER,
       [](auto& context) { return context.manager().validateFragmentKernel(); }},
      {ValidateGroup::FRAGMENT_CONSTANTS, PIXEL_SHADER,
       [](auto& context) { return context.uploadFragmentConstants(); }},
      {ValidateGroup::STATIC_STATE, {}, [](auto& context) { return context.uploadStaticState(); }},
  };

  HwStateShadowP2& s = shadow();
  // These two kinds of change are not binding changes, so they are turned into group marks before
  // the loop looks at them.
  if (s.vertexBufferChangeBits != 0) s.validateGroups |= ValidateGroup::VERTEX_BUFFER;
  if (s.apiChanges.has({ApiChange::COLOR_SHADE_MODE, ApiChange::FOG_SHADE_MODE, ApiChange::TEX_COORD_SHADE_MODE}))
    s.validateGroups |= ValidateGroup::SHADING_MODES;
  for (const auto& [group, causes, run] : GROUPS) {
    if (s.validateGroups.has(group) || s.bindingChanges.has(causes)) RETURN_IF_FAILED(run(*this));
  }
  // Reached only when every due group succeeded. After a failure all marks remain, and the next
  // call repeats the groups that had already passed as well.
  s.validateGroups = {};
  s.bindingChanges = {};
  s.apiChanges = {};
  s.vertexBufferChangeBits = 0;
  return STATUS_OK;
}

// The chip has no vertex elements: it is told which attributes are there, and they lie packed in a fixed order.
Status RenderContextP2::validateVertexFormat() {
  // Clears what an earlier set of elements left behind, as the loop below writes only the
  // attributes that are present. Coordinate rows carry an empty field and are reset by set number
  // instead.
  for (const VertexForm& form : VERTEX_FORMS) {
    if (form.part != VertexPart::TEX_COORD) setField(form.field, 0);
  }
  for (u32 set = 0; set < COORD_SET_COUNT; ++set) setField(p2::coordFormat(set), COORD_SET_ABSENT);

  // A reference into the shadow, because validateVertexBuffer reads the sum later. After a failure
  // it holds only the elements counted so far.
  u32& vertexBytes = shadow().vertexInput.vertexBytes;
  vertexBytes = 0;
  u32 earliestPlace = 0;
  for (const VertexElement& element : shadow().vertexElements) {
    if (!element.enabled) continue;
    const auto form = std::ranges::find_if(VERTEX_FORMS, [&](const VertexForm& known) {
      return known.usage == element.usage && known.format == element.format;
    });
    if (form == std::end(VERTEX_FORMS)) return STATUS_INVALID;
    const bool isCoord = form->part == VertexPart::TEX_COORD;
    // The usage index counts for texture coordinates only.
    const u32 set = isCoord ? element.usageIndex : 0;
    // TEX_COORD is the last part, so adding the set number cannot run into another part: fog is
    // place 5, coordinate set 0 is 6 and set 2 is 8.
    const u32 place = valueOf(form->part) + set;
    if (set >= COORD_SET_COUNT || place < earliestPlace) return STATUS_INVALID;

    // Fog moves the bound past itself, so a second fog attribute, at place 5 against a bound of 6,
    // is refused even if it has the other usage.
    earliestPlace = form->part == VertexPart::FOG ? place + 1 : place;
    setField(isCoord ? p2::coordFormat(set) : form->field, form->code);
    // Attributes lie without gaps, so the size is a plain sum: an RGB32_FLOAT position, a
    // BGRA8_UNORM colour and an RG32_FLOAT coordinate give 12 + 4 + 8 = 24 bytes.
    vertexBytes += bytesPerElement(element.format);
  }
  return STATUS_OK;
}

Status RenderContextP2::validateVertexBuffer() {
  const HwStateShadowP2& s = shadow();
  // Only slot 0 is looked at, and a view there takes precedence over a plain stream.
  const ResourceView* view = findView(s.vertexBufferViews[0]);
  const Resource* buffer = view ? view->resource() : s.vertexStreams[0].get();
  // No buffer is not an error: the fields are zeroed so that no old address stays in them.
  if (!buffer) {
    for (Field field : {p2::VERTEX_ADDRESS, p2::VERTEX_SIZE, p2::VERTEX_PITCH, p2::VERTEX_LIMIT}) setField(field, 0);
    return STATUS_OK;
  }

  // A plain stream supplies just its stride; the other members of the range keep their defaults.
  const BufferRange range = view ? view->buffer() : BufferRange{.elementStride = s.vertexStreamStrides[0]};
  const Range<u32> sizes{2, limits().maxVertexPitch};
  // With a buffer bound, a format without enabled elements fails here, since its size of 0 is
  // below the minimum.
  if (!sizes.contains(s.vertexInput.vertexBytes) || !sizes.contains(range.elementStride)) return STATUS_INVALID;
  // The parts are added in bytes and only then turned into dwords. The stream offset counts even
  // when a view supplies the buffer.
  setField(p2::VERTEX_ADDRESS, (buffer->gpuAddress() + s.vertexStreamOffsets[0] + range.offset) / sizeof(u32));
  setField(p2::VERTEX_SIZE, s.vertexInput.vertexBytes / sizeof(u32));
  setField(p2::VERTEX_PITCH, range.elementStride / sizeof(u32));
  // A count of zero means that none is known, so the limit becomes the largest value the field can
  // hold.
  setField(p2::VERTEX_LIMIT, range.elementCount != 0 ? range.elementCount : p2::VERTEX_LIMIT.maxValue());
  return STATUS_OK;
}

// The two buffers share the packet that has their formats.
Status RenderContextP2::validateTargets() {
  // Resetting first keeps a buffer that is no longer bound from leaving its description behind.
  for (auto packet : {p2::Packet::COLOR_BUFFER, p2::Packet::DEPTH_BUFFER, p2::Packet::DEST_FORMAT}) resetPacket(packet);
  // Colour must come before depth, because describeDepthBuffer reads the colour format back from
  // the words.
  if (const ResourceView* color = findView(shadow().renderTargets[0])) RETURN_IF_FAILED(describeColorBuffer(*color));
  const ResourceView* depth = findView(shadow().depthStencilView);
  return depth ? describeDepthBuffer(*depth) : STATUS_OK;
}

Status RenderContextP2::describeColorBuffer(const ResourceView& view) {
  const auto form = std::ranges::find(COLOR_FORMS, view.format(), &ColorForm::format);
  if (form == std::end(COLOR_FORMS)) return STATUS_INVALID;
  setField(p2::COLOR_FORMAT, form->code);
  setField(p2::COLOR_IS_SRGB, form->isSrgb);
  setField(p2::COLOR_PLANE, form->plane);
  // Views of other kinds keep the line fields as the reset left them.
  if (view.kind() == ResourceKind::TEXTURE) {
    setField(p2::COLOR_SKIPS_LINES, view.surface().skipsLines);
    setField(p2::COLOR_STARTS_ON_ODD_LINE, view.surface().startsOnOddLine);
  }
  return describeBuffer(p2::Packet::COLOR_BUFFER, view);
}

Status RenderContextP2::describeDepthBuffer(const ResourceView& view) {
  constexpr u32 DEPTH_16 = 0, DEPTH_24_STENCIL_8 = 2;
  switch (view.format()) {
    case DEPTH24_X8:
    case X24_STENCIL8: setField(p2::DEPTH_FORMAT, DEPTH_24_STENCIL_8); break;
    case R16_UNORM:
    case VIDEO_PLANE_2: setField(p2::DEPTH_FORMAT, DEPTH_16); break;
    default: return STATUS_INVALID;
  }
  // The early test needs a tiled depth buffer, and colours of more than eight bits.
  if (view.resource()->isTiled() && p2::COLOR_FORMAT.get(shadow().words) != 0)
    setField(p2::EARLY_DEPTH_TEST, api().earlyDepthTestEnable);
  return describeBuffer(p2::Packet::DEPTH_BUFFER, view);
}

// Both buffer packets place address, pitch and tiling alike, so one set of fields is applied to
// whichever packet is given. Address and pitch are written in dwords.
Status RenderContextP2::describeBuffer(p2::Packet packet, const ResourceView& view) {
  // The format fields are already written by now. That does no lasting harm, as a failure keeps
  // the group marked and the next run resets the packets first.
  if (!isTextureKind(view.kind())) return STATUS_INVALID;
  const Resource& resource = *view.resource();
  setField(in(packet, p2::buffer::ADDRESS), resource.gpuAddress() / sizeof(u32));
  setField(in(packet, p2::buffer::PITCH), resource.layout().pitch / sizeof(u32));
  setField(in(packet, p2::buffer::TILING), p2::tilingBits(resource.layout().tiling));
  return STATUS_OK;
}

Status RenderContextP2::validateShadingModes() {
  using enum InterpolationMode;
  ShadingModes modes;
  // Without a pixel shader nothing is declared, and the API's modes decide everything.
  if (const FragmentTokenProgram* program = boundPixelShader(); program && !modes.add(*program)) return STATUS_INVALID;

  const auto declaredOr = [](InterpolationMode declared, InterpolationMode set) {
    // Relies on the order of the enumerators: only a mode above SHADE_MODE is a choice of the
    // program's own.
    return declared > SHADE_MODE ? declared : set;
  };
  // Also a comparison by enumerator order, so a mode below FLAT counts as flat too.
  for (Field bit : p2::FLAT_COLOR_BITS) setField(bit, declaredOr(modes.color, api().colorShadeMode) <= FLAT);
  setField(p2::FLAT_FOG, declaredOr(modes.fog, api().fogShadeMode) <= FLAT);
  for (u32 set = 0; set < COORD_SET_COUNT; ++set) {
    const InterpolationMode mode = declaredOr(modes.coordSets[set], api().texCoordShadeMode);
    // Any other mode clears the bit, including one that an earlier program had set.
    setField(p2::coordIsLinear(set), mode == LINEAR || mode == LINEAR_CENTROID);
  }
  return STATUS_OK;
}

// Only the constants that the program reads are sent, behind a mask of their numbers.
Status RenderContextP2::uploadFragmentConstants() {
  u32 mask = 0;
  if (const FragmentTokenProgram* program = boundPixelShader()) {
    // Each constant takes one bit of a 32-bit mask, so the limit must not exceed 32.
    for (u32 index = 0; index < limits().p2.fragmentConstants; ++index)
      mask |= u32{program->getPushedConstantSet().isUsed(index)} << index;
  }
  // Also the case without a pixel shader. The pointer is emptied so that it does not go on naming
  // an earlier upload.
  if (mask == 0) {
    setIndirectPointer(p2::Packet::FRAGMENT_CONSTANTS, {});
    return STATUS_OK;
  }

  // If constants 0, 2 and 5 are used, the mask is 0x25 and the values take 3 * 16 = 48 bytes. The
  // header then carries 12 dwords, and the upload is 56 bytes with the two words of the head.
  const u32 valueBytes = std::popcount(mask) * sizeof(Float4);
  const u32 head[] = {CONSTANTS_HEADER | static_cast<u32>(valueBytes / sizeof(u32)), mask};
  u8* cursor = nullptr;
  RETURN_IF_FAILED(manager().upload(p2::Packet::FRAGMENT_CONSTANTS, sizeof head + valueBytes, cursor));
  writeWords(cursor, head);
  // Values are packed without gaps, so their count must equal the popcount that sized the upload.
  for (u32 index : SetBits(mask)) {
    const Float4& value = api().constants[ShaderStage::FRAGMENT][index];
    // Copies the bits of the floats unchanged; a conversion to integers would lose the values.
    writeWords(cursor, std::bit_cast<std::array<u32, CHANNEL_COUNT>>(value));
  }
  return STATUS_OK;
}

// The palette travels in the same upload as the constant tables, so a change to it has to mark
// STATIC_STATE to reach the chip.
Status RenderContextP2::uploadStaticState() {
  const auto& palette = shadow().palette;
  u8* cursor = nullptr;
  // The size must cover exactly the three writes below. A block added to one must be added to the
  // other.
  RETURN_IF_FAILED(manager().upload(p2::Packet::STATIC_STATE,
                                    sizeof STATIC_TABLES + sizeof PALETTE_HEADER + sizeof palette, cursor));
  writeWords(cursor, STATIC_TABLES);
  writeWords(cursor, {&PALETTE_HEADER, 1});
  writeWords(cursor, palette);
  return STATUS_OK;
}

}  // namespace norl3d
