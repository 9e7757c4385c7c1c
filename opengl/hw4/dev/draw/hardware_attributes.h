#pragma once

#include <algorithm>
#include <bit>

#include "norl3d/core/shader_enums.h"
#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/arb_stream.h"
#include "opengl/hw4/dev/abi/gl_context.h"
#include "opengl/hw4/dev/draw/vertex_formats.h"

// The attributes of a vertex that the chip transforms. Its layout, its writer and the inputs of a vertex program all
// follow this table.
namespace dev {

struct HardwareAttribute {
  static constexpr u32 AS_GIVEN = 0;

  Attribute attribute;
  u32 programAttribute;  // its number in an ARB vertex program
  u32 element;           // the vertex program's input of the same number
  norl3d::DeclarationKind usage;
  u32 words;

  // 0 when the vertices lack the attribute.
  u32 wordsIn(const GlContext& gl) const {
    if (!(gl.attributeMask >> attribute & 1)) return 0;
    if (words != AS_GIVEN) return words;
    const i32 components = gl.attributes[attribute].components;
    return components > 0 ? std::clamp(components, 2, 4) : 0;
  }
};

constexpr HardwareAttribute texCoordAttribute(u32 unit) {
  return {Attribute{ATTRIBUTE_TEX_COORD0 + unit}, arb::vertex::IN_TEX_COORD0 + unit, FIRST_TEX_COORD_ELEMENT + unit,
          norl3d::DeclarationKind::TEXCOORD, HardwareAttribute::AS_GIVEN};
}

// A generic attribute that aliases no conventional one keeps its number in both the layer and the program.
constexpr HardwareAttribute genericAttribute(arb::vertex::Attribute number, u32 element) {
  return {Attribute{number}, number, element, norl3d::DeclarationKind::GENERIC, HardwareAttribute::AS_GIVEN};
}

// In the order in which they lie in the vertex.
inline constexpr HardwareAttribute HARDWARE_ATTRIBUTES[] = {
    {ATTRIBUTE_POSITION, arb::vertex::IN_POSITION, POSITION_ELEMENT, norl3d::DeclarationKind::POSITION, 4},
    {ATTRIBUTE_NORMAL, arb::vertex::IN_NORMAL, 13, norl3d::DeclarationKind::NORMAL, 3},
    {ATTRIBUTE_COLOR, arb::vertex::IN_COLOR, COLOR_ELEMENT, norl3d::DeclarationKind::COLOR, 4},
    {ATTRIBUTE_SECONDARY_COLOR, arb::vertex::IN_SECONDARY_COLOR, SECONDARY_COLOR_ELEMENT,
     norl3d::DeclarationKind::SECONDARY_COLOR, 4},
    {ATTRIBUTE_FOG, arb::vertex::IN_FOG, FOG_COORDINATE_ELEMENT, norl3d::DeclarationKind::FOG_COORDINATE, 1},
    texCoordAttribute(0),
    texCoordAttribute(1),
    texCoordAttribute(2),
    texCoordAttribute(3),
    texCoordAttribute(4),
    texCoordAttribute(5),
    texCoordAttribute(6),
    texCoordAttribute(7),
    genericAttribute(arb::vertex::IN_GENERIC1, 1),
    genericAttribute(arb::vertex::IN_GENERIC6, 14),
    genericAttribute(arb::vertex::IN_GENERIC7, 16),
    {ATTRIBUTE_EDGE_FLAG, arb::vertex::IN_EDGE_FLAG, 15, norl3d::DeclarationKind::EDGE_FLAG, 1},
};

// One bit for each vertex element that the table fills.
inline constexpr u32 HARDWARE_ELEMENTS = [] {
  u32 elements = 0;
  for (const HardwareAttribute& source : HARDWARE_ATTRIBUTES) elements |= 1u << source.element;
  return elements;
}();
static_assert(std::popcount(HARDWARE_ELEMENTS) == std::ssize(HARDWARE_ATTRIBUTES), "two attributes share an element");
static_assert(HARDWARE_ELEMENTS >> norl3d::MAX_VERTEX_ELEMENTS == 0, "an attribute lies beyond the vertex elements");

// Null for a number that names no attribute.
constexpr const HardwareAttribute* findProgramAttribute(u32 number) {
  const auto* found = std::ranges::find(HARDWARE_ATTRIBUTES, number, &HardwareAttribute::programAttribute);
  return found == std::end(HARDWARE_ATTRIBUTES) ? nullptr : found;
}

}  // namespace dev
