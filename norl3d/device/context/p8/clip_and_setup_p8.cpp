// Platform 8's fixed functions between the last vertex stage and the pixel kernel: which primitives are clipped, and
// where each of a pixel's attributes comes from.

#include <algorithm>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using namespace p8;
using enum DeclarationKind;

// The setup unit reads a vertex in pairs of rows. The first pair holds the header and the position, and a program that
// writes clip or cull distances puts them into the second.
u32 firstAttributePair(const TokenProgram* source) { return source && source->writesClipOrCullDistance() ? 2 : 1; }

// Answers where a pixel's inputs lie among the attributes of a vertex. These are all of a program's outputs, the
// position among them, or else the elements that follow the position.
class InputRouter {
 public:
  explicit InputRouter(const RenderContext& context)
      : shadow_(context.currentShadow()), api_(shadow_.api), source_(vertexSideProgram(context)) {}

  // An input that no vertex brings is a constant; its source then stays its own number.
  u32 routeOf(u32 attribute, u32 index, const Declaration& input) const {
    const DeclarationKind kind = input.kinds[CHANNEL_X];
    std::optional<u32> slot;
    if (kind == TEXCOORD && shadow_.matchesTexCoordSemantics) {
      slot = findTexCoordSlot(coordinateSet(input, CHANNEL_X));
    } else if (!isColor(kind) || !api_.usesConstantColor[colorIndex(kind)]) {
      slot = findOutputSlot(shadow_.usesAttributeMap ? shadow_.vertexAttributeMap[index] : index);
    }
    return routeFrom(slot, attribute, kind);
  }

  // A factor that the vertices do not bring as such is the w of their secondary colour.
  u32 routeOfFog(u32 attribute, FogMode mode) const {
    const DeclarationKind kind = mode == FogMode::NONE ? FOG_FACTOR : FOG_COORDINATE;
    std::optional<u32> slot = findSlotOfKind(kind);
    if (!slot && kind == FOG_FACTOR) slot = findSlotOfKind(SECONDARY_COLOR);
    return routeFrom(slot, attribute, kind);
  }

  bool isFlat(const Declaration& input) const {
    const InterpolationMode mode =
        input.mode == InterpolationMode::SHADE_MODE ? shadeModeOf(api_, input.kinds[CHANNEL_X]) : input.mode;
    return mode == InterpolationMode::FLAT;
  }

  bool takesSpriteCoordinate(const Declaration& input) const {
    const u32 set = coordinateSet(input, CHANNEL_X);
    return input.kinds[CHANNEL_X] == TEXCOORD && set < MAX_TEX_COORD_SETS && api_.spriteCoordReplace[set];
  }

  u32 wrapModeOf(const Declaration& input) const {
    u32 mode = 0;
    for (u32 channel : {CHANNEL_X, CHANNEL_Y, CHANNEL_Z}) {
      const u32 set = coordinateSet(input, channel);
      if (input.kinds[channel] == TEXCOORD && set < MAX_TEX_COORD_SETS) mode |= api_.texCoordWrap[set] & 1u << channel;
    }
    return mode;
  }

 private:
  static bool isColor(DeclarationKind kind) { return kind == COLOR || kind == SECONDARY_COLOR; }
  static u32 colorIndex(DeclarationKind kind) { return kind == SECONDARY_COLOR; }

  u32 routeFrom(std::optional<u32> slot, u32 attribute, DeclarationKind kind) const {
    if (!slot) return sf::withConstant(attribute, constantFor(kind));
    return *slot <= sf::ROUTE_SOURCE.maxValue() ? *slot : attribute;
  }

  sf::RouteConstant constantFor(DeclarationKind kind) const {
    if (isColor(kind)) {
      const Float4& color = api_.constantColors[colorIndex(kind)];
      if (color == Float4{}) return sf::RouteConstant::ZEROS;
      if (color == filledArray<4>(1.0f)) return sf::RouteConstant::ONES;
    }
    return sf::RouteConstant::OPAQUE_BLACK;
  }

  u32 coordinateSet(const Declaration& input, u32 channel) const {
    const u32 unit = input.semantics[channel];
    return shadow_.matchesTexCoordSemantics && unit < MAX_TEX_COORD_SETS ? api_.unitCoordSets[unit] : unit;
  }

  std::optional<u32> findOutputSlot(u32 wanted) const {
    return findSlot([&](u32 index, const ComponentKinds&, u32) { return index == wanted; });
  }

  std::optional<u32> findSlotOfKind(DeclarationKind kind) const {
    return findSlot([&](u32, const ComponentKinds& kinds, u32) { return kinds.contains(kind); });
  }

  std::optional<u32> findTexCoordSlot(u32 set) const {
    return findSlot([&](u32, const ComponentKinds& kinds, u32 semantic) {
      return kinds[CHANNEL_X] == TEXCOORD && semantic == set;
    });
  }

  template <typename Predicate>
  std::optional<u32> findSlot(Predicate matches) const {
    u32 slot = 0;
    if (source_) {
      for (u32 index : source_->getOutputSet()) {
        const Declaration output = source_->getOutputSet()[index];
        if (matches(index, ComponentKinds{output.kinds}, output.semantics[CHANNEL_X])) return slot;
        ++slot;
      }
      return std::nullopt;
    }
    for (u32 index = 0; index < MAX_VERTEX_ELEMENTS; ++index) {
      const VertexElement& element = shadow_.vertexElements[index];
      if (!followsPosition(element)) continue;
      if (matches(index, ComponentKinds::all(element.usage), element.usageIndex)) return slot;
      ++slot;
    }
    return std::nullopt;
  }

  const StateShadow& shadow_;
  const ApiState& api_;
  const TokenProgram* source_;
};

// A vertex's distances are numbered together, in the order in which they are declared.
struct DistanceMasks {
  u32 clip = 0;
  u32 cull = 0;
  u32 nextBit = 1;

  void add(DeclarationKind kind) {
    if (kind != CLIP_DISTANCE && kind != CULL_DISTANCE) return;
    (kind == CLIP_DISTANCE ? clip : cull) |= nextBit;
    nextBit <<= 1;
  }
};

DistanceMasks distanceMasksOf(const RenderContext& context) {
  DistanceMasks masks;
  if (const TokenProgram* source = vertexSideProgram(context)) {
    if (!source->writesClipOrCullDistance()) return masks;
    for (u32 index : source->getOutputSet()) {
      const Declaration output = source->getOutputSet()[index];
      for (DeclarationKind kind : output.kinds) masks.add(kind);
    }
  } else {
    for (const VertexElement& element : context.currentShadow().vertexElements) {
      if (element.enabled) masks.add(element.usage);
    }
  }
  return masks;
}

}  // namespace

void RenderContextP8::emitAttributeSetup() {
  constexpr u32 HEADER_ELEMENTS = 2;
  const TokenProgram* source = vertexSideProgram(*this);
  const u32 rows = source ? source->getOutputSet().getUsedCount() : shadow().vertexInput.elementCount - HEADER_ELEMENTS;
  const u32 pairs = divideRoundingUp(rows, 2u);
  if (limits().p8.sfUrbReadLength.contains(pairs)) set(sf::URB_READ_LENGTH, pairs);
  set(sf::URB_READ_OFFSET, firstAttributePair(source));

  // Points are as wide without a pixel program, whose depths and stencils they still write.
  const VertexTokenProgram* vertex = boundVertexShader();
  const bool verticesHaveSizes =
      shadow().vertexInput.hasPointSize || (vertex && vertex->getOutputSet().declares(POINT_SIZE));
  set(sf::POINT_WIDTH_FROM_STATE, !(drawsPoints() && verticesHaveSizes));

  const FragmentTokenProgram* program = boundPixelShader();
  const u32 count = routeAttributes(program);
  set(sf::ROUTES_ATTRIBUTES, program != nullptr);
  set(sf::ATTRIBUTE_COUNT, count);
  set(ps::ATTRIBUTE_COUNT, count);
}

// Points, or polygons of which a face is drawn as its corners, which are points like any other.
bool RenderContextP8::drawsPoints() const {
  const PrimitiveClass primitiveClass = classOf(effectiveTopology());
  if (primitiveClass == PrimitiveClass::POINTS) return true;
  const u32 points = sf::FILL_MODE_CODES[valueOf(FillMode::POINTS)];
  return primitiveClass == PrimitiveClass::TRIANGLES &&
         (get(sf::FRONT_FILL_MODE) == points || get(sf::BACK_FILL_MODE) == points);
}

// A pixel's attributes are the program's inputs in order, but for the position, which the payload brings, and then
// the value that fog reads. Returns how many there are.
u32 RenderContextP8::routeAttributes(const FragmentTokenProgram* program) {
  const u32 routed = limits().p8.attributeEntries;
  const bool drawnAsPoints = drawsPoints();
  const InputRouter router(*this);
  u32 count = 0;
  u32 flat = 0;
  u32 sprite = 0;
  if (program) {
    for (u32 index : program->getInputSet()) {
      const Declaration input = program->getInputSet()[index];
      if (input.has(POSITION)) continue;
      const u32 attribute = count++;
      flat |= u32{router.isFlat(input)} << attribute;
      sprite |= u32{drawnAsPoints && router.takesSpriteCoordinate(input)} << attribute;
      if (attribute >= routed) continue;
      set(sf::route(attribute), router.routeOf(attribute, index, input));
      set(sf::wrapMode(attribute), router.wrapModeOf(input));
    }
    if (const FogKey fog = fogKeyOf(*this, *program); fog.readsInput() && count < routed) {
      flat |= u32{api().fogShadeMode == InterpolationMode::FLAT} << count;
      set(sf::route(count), router.routeOfFog(count, fog.mode));
      set(sf::wrapMode(count++), 0);
    }
  }
  for (u32 attribute = count; attribute < routed; ++attribute) {
    set(sf::route(attribute), attribute);
    set(sf::wrapMode(attribute), 0);
  }
  set(sf::FLAT_ATTRIBUTES, flat);
  set(sf::SPRITE_ATTRIBUTES, sprite);
  return count;
}

void RenderContextP8::emitClipState() {
  chooseClipMode();
  set(clip::MIN_POINT_WIDTH, toFixedPoint(shadow().pointSizeMin, sf::POINT_WIDTH_FRACTION_BITS));
  set(clip::MAX_POINT_WIDTH, toFixedPoint(shadow().pointSizeMax, sf::POINT_WIDTH_FRACTION_BITS));
  const GeometryTokenProgram* geometry = boundGeometryShader();
  set(clip::FIRST_SLICE_ONLY, !geometry || !geometry->writesRenderTargetIndex());

  const DistanceMasks masks = distanceMasksOf(*this);
  set(clip::CLIP_DISTANCES, masks.clip);
  set(clip::CULL_DISTANCES, masks.cull);
}

// The guard-band and depth tests turn the clipper on only for positions that a program computes. It cannot cut a
// rectangle, and has nothing to do for positions that are in the window already.
void RenderContextP8::chooseClipMode() {
  const bool drawsPixels =
      isBound(shadow().pixelShader) || depthStencil().depthTestEnable || depthStencil().stencilTestEnable;
  bool enable = get(clip::VIEWPORT_XY_TEST);
  ClipMode mode = ClipMode::NORMAL;
  if (drawsPixels && classOf(effectiveTopology()) == PrimitiveClass::OTHER) {
    if (enable) mode = ClipMode::REJECT_ALL;
  } else if (drawsPixels && isBound(shadow().vertexShader)) {
    enable |= get(clip::GUARD_BAND_TEST) || get(clip::VIEWPORT_Z_TEST);
  }
  if (enable && get(clip::SCREEN_SPACE_POSITIONS)) mode = ClipMode::ACCEPT_ALL;
  set(clip::ENABLE, enable);
  set(clip::MODE, mode);
}

}  // namespace norl3d
