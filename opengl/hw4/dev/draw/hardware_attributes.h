#pragma once

#include <algorithm>
#include <array>
#include <bit>

#include "norl3d/core/shader_enums.h"
#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/set_bits.h"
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

// The entry of HARDWARE_ATTRIBUTES that each bit of the attribute mask names, for the bits that name one.
inline constexpr std::array<u8, ATTRIBUTE_COUNT> HARDWARE_ENTRY_OF = [] {
  std::array<u8, ATTRIBUTE_COUNT> entries{};
  for (u8 entry = 0; entry < std::size(HARDWARE_ATTRIBUTES); ++entry)
    entries[HARDWARE_ATTRIBUTES[entry].attribute] = entry;
  return entries;
}();
inline constexpr u32 HARDWARE_ATTRIBUTE_BITS = [] {
  u32 attributes = 0;
  for (const HardwareAttribute& source : HARDWARE_ATTRIBUTES) attributes |= 1u << source.attribute;
  return attributes;
}();
static_assert(HARDWARE_ATTRIBUTE_BITS >> ATTRIBUTE_COUNT == 0, "an attribute lies beyond the mask");

// Which entries of the table the vertices carry, and the words of each. It is worked out from the attributes that the
// OpenGL layer has enabled alone, so that a draw whose layout has not changed costs little more than a comparison.
class HardwareLayout {
 public:
  explicit HardwareLayout(const GlContext& gl) {
    for (u32 attribute : norl3d::SetBits(gl.attributeMask & HARDWARE_ATTRIBUTE_BITS)) {
      const u32 entry = HARDWARE_ENTRY_OF[attribute];
      const u32 words = HARDWARE_ATTRIBUTES[entry].wordsIn(gl);
      if (words == 0) continue;
      entries_ |= 1u << entry;
      words_ |= u64{words} << (WORD_BITS * entry);
      vertexWords_ += words;
    }
  }

  // One bit for each entry of HARDWARE_ATTRIBUTES that a vertex has; walked from the lowest, in the vertex's order.
  u32 entries() const { return entries_; }
  // 0 for an entry that the vertices lack.
  u32 wordsOf(u32 entry) const { return static_cast<u32>(words_ >> (WORD_BITS * entry)) & norl3d::lowBits(WORD_BITS); }
  u32 vertexWords() const { return vertexWords_; }

  bool operator==(const HardwareLayout&) const = default;

 private:
  static constexpr u32 WORD_BITS = 3;
  static_assert(std::size(HARDWARE_ATTRIBUTES) * WORD_BITS <= 64);

  u64 words_ = 0;
  u32 entries_ = 0;
  u32 vertexWords_ = 0;
};

// Null for a number that names no attribute.
constexpr const HardwareAttribute* findProgramAttribute(u32 number) {
  const auto* found = std::ranges::find(HARDWARE_ATTRIBUTES, number, &HardwareAttribute::programAttribute);
  return found == std::end(HARDWARE_ATTRIBUTES) ? nullptr : found;
}

}  // namespace dev
