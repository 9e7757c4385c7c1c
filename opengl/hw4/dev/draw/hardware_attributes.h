#pragma once

#include <algorithm>

#include "norl3d/core/shader_enums.h"
#include "opengl/hw4/dev/abi/gl_context.h"
#include "opengl/hw4/dev/draw/vertex_formats.h"

// The attributes of a vertex that the chip transforms. Its layout and its writer both follow this table.
namespace dev {

struct HardwareAttribute {
  static constexpr u32 AS_GIVEN = 0;

  Attribute attribute;
  u32 element;  // the vertex program's input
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
  return {Attribute{ATTRIBUTE_TEX_COORD0 + unit}, FIRST_TEX_COORD_ELEMENT + unit, norl3d::DeclarationKind::TEXCOORD,
          HardwareAttribute::AS_GIVEN};
}

// In the order in which they lie in the vertex.
inline constexpr HardwareAttribute HARDWARE_ATTRIBUTES[] = {
    {ATTRIBUTE_POSITION, POSITION_ELEMENT, norl3d::DeclarationKind::POSITION, 4},
    {ATTRIBUTE_NORMAL, 13, norl3d::DeclarationKind::NORMAL, 3},
    {ATTRIBUTE_COLOR, COLOR_ELEMENT, norl3d::DeclarationKind::COLOR, 4},
    {ATTRIBUTE_SECONDARY_COLOR, SECONDARY_COLOR_ELEMENT, norl3d::DeclarationKind::SECONDARY_COLOR, 4},
    {ATTRIBUTE_FOG, FOG_COORDINATE_ELEMENT, norl3d::DeclarationKind::FOG_COORDINATE, 1},
    texCoordAttribute(0),
    texCoordAttribute(1),
    texCoordAttribute(2),
    texCoordAttribute(3),
    texCoordAttribute(4),
    texCoordAttribute(5),
    texCoordAttribute(6),
    texCoordAttribute(7),
    {ATTRIBUTE_EDGE_FLAG, 15, norl3d::DeclarationKind::EDGE_FLAG, 1},
};

}  // namespace dev
