#pragma once

#include <optional>

#include "norl3d/core/shader_enums.h"
#include "opengl/hw4/dev/abi/program_records.h"
#include "opengl/hw4/dev/context/device_flags.h"

// What the layouts and the writers of vertices that the OpenGL layer has transformed must agree on.
namespace dev {

// The elements of a fixed-function vertex. A pixel program finds each in the input of the same number.
enum FixedElement : u32 {
  POSITION_ELEMENT,
  POINT_SIZE_ELEMENT,
  COLOR_ELEMENT,
  SECONDARY_COLOR_ELEMENT,
  FOG_COORDINATE_ELEMENT,
  FIRST_TEX_COORD_ELEMENT,
  FIRST_CLIP_ELEMENT = 16,
};

// Texture coordinates are interpolated with the perspective, and so need w.
constexpr u32 positionWords(u32 format, u32 flags) {
  if ((format & (FORMAT_W | FORMAT_TEX_COORDS)) || (flags & VERTEX_FULL_POSITION)) return 4;
  return format & FORMAT_Z ? 3 : 2;
}

// The fog factor travels as the alpha of the secondary colour.
constexpr bool hasSecondaryVector(u32 format) { return format & (FORMAT_SECONDARY_COLOR | FORMAT_FOG_FACTOR); }

// 0 for a unit without coordinates.
constexpr u32 texCoordWords(u32 format, u32 unit) {
  const u32 count = texCoordCount(format, unit);
  return count == 0 ? 0 : std::clamp(count, 2u, 4u);
}

struct VaryingUsage {
  norl3d::DeclarationKind usage;
  u32 index = 0;
};

// Nothing for a kind that takes no room in the vertex.
constexpr std::optional<VaryingUsage> usageOf(VaryingKind kind) {
  using Usage = norl3d::DeclarationKind;
  switch (kind) {
    case VaryingKind::GENERIC:
    case VaryingKind::CLIP_DISTANCES: return VaryingUsage{Usage::GENERIC};
    case VaryingKind::POSITION: return VaryingUsage{Usage::POSITION};
    case VaryingKind::FOG_COORDINATE: return VaryingUsage{Usage::FOG_COORDINATE};
    case VaryingKind::POINT_SIZE: return VaryingUsage{Usage::POINT_SIZE};
    case VaryingKind::COLOR: return VaryingUsage{Usage::COLOR};
    case VaryingKind::SECONDARY_COLOR: return VaryingUsage{Usage::SECONDARY_COLOR};
    case VaryingKind::BACK_COLOR: return VaryingUsage{Usage::BACK_COLOR};
    case VaryingKind::BACK_SECONDARY_COLOR: return VaryingUsage{Usage::BACK_SECONDARY_COLOR};
    default:
      if (kind < VaryingKind::TEX_COORD0 || kind > VaryingKind::POINT_COORD) return std::nullopt;
      return VaryingUsage{Usage::TEXCOORD, static_cast<u32>(kind) - static_cast<u32>(VaryingKind::TEX_COORD0)};
  }
}

constexpr u32 varyingWords(const AttributeEntry& entry) {
  return usageOf(entry.kind) ? std::min(entry.components, 4u) : 0;
}

}  // namespace dev
