#pragma once

#include "opengl/hw4/dev/abi/layout.h"

// The vertex data of the OpenGL layer, on both vertex paths.
namespace dev {

struct AttributeBuffer;

constexpr u32 FIXED_TEXTURE_UNITS = 8;
constexpr u32 GENERIC_ATTRIBUTES = 16;

// The layer's window coordinates carry this bias, which fixes their number of fraction bits.
constexpr float WINDOW_BIAS = 49152.0f;

// An array of vertices that the OpenGL layer has transformed.
struct VertexArrayRecord {
  ABI_FIELD(0, u8*, base);
  ABI_FIELD(8, const u32*, indexMap);
  ABI_FIELD(16, i32, stride);
  ABI_FIELD(20, i32, components);
  ABI_GAP(24, 32);

  template <class T = float>
  T* element(u32 vertex) const {
    return reinterpret_cast<T*>(base + i64{indexMap[vertex]} * stride);
  }
};

struct FixedVertexArrays {
  ABI_FIELD(0, VertexArrayRecord, position);
  ABI_GAP(32, 160);
  ABI_FIELD(160, VertexArrayRecord, fogFactor);
  ABI_FIELD(192, VertexArrayRecord, fogCoordinate);  // its third and fourth words are clip distances 4 and 5
  ABI_FIELD(224, VertexArrayRecord, depthOffset);
  ABI_FIELD(256, VertexArrayRecord, pointSize);
  ABI_ARRAY(288, VertexArrayRecord, texCoords, FIXED_TEXTURE_UNITS);
  ABI_FIELD(544, VertexArrayRecord, edgeFlag);
  ABI_FIELD(576, VertexArrayRecord, clipDistances);
  ABI_FIELD(608, const VertexArrayRecord*, primaryColor);
  ABI_FIELD(616, const VertexArrayRecord*, secondaryColor);
};

// What a GLSL vertex stage of the layer has put out.
struct ProgramVertexArrays {
  ABI_FIELD(0, const VertexArrayRecord*, primaryColor);
  ABI_GAP(8, 24);
  ABI_FIELD(24, const VertexArrayRecord*, secondaryColor);
  ABI_GAP(32, 64);
  ABI_ARRAY(64, VertexArrayRecord, generic, GENERIC_ATTRIBUTES);
  ABI_ARRAY(576, VertexArrayRecord, attributes19To21, 3);
  ABI_GAP(672, 704);
  ABI_ARRAY(704, VertexArrayRecord, attributes16And17, 2);
  ABI_GAP(768, 800);
};

// Bits of the vertex format word; from bit 8 on it holds the coordinate count of each texture unit.
enum VertexFormatBit : u32 {
  FORMAT_Z = 0x1,
  FORMAT_W = 0x2,
  FORMAT_COLOR = 0x4,
  FORMAT_SECONDARY_COLOR = 0x8,
  FORMAT_FOG_COORDINATE = 0x10,
  FORMAT_FOG_FACTOR = 0x20,
  FORMAT_POINT_SIZE = 0x40,
  FORMAT_LAYER_PRIVATE = 0x80,
  FORMAT_TEX_COORDS = 0xFFFFFF00,
};

constexpr u32 texCoordField(u32 unit, u32 count) { return count << (8 + 3 * unit); }
constexpr u32 TEX_COORD_COUNT_MASK = 7;
constexpr u32 PROJECTIVE_COUNT = 4;  // a set with a fourth coordinate is divided by it
constexpr u32 texCoordCount(u32 format, u32 unit) { return (format >> (8 + 3 * unit)) & TEX_COORD_COUNT_MASK; }

// An array of attributes as the application gave them, for the chip to transform.
struct AttributeArrayRecord {
  ABI_FIELD(0, AttributeBuffer*, buffer);
  ABI_FIELD(8, u8*, base);
  ABI_FIELD(16, u8*, currentValue);
  ABI_FIELD(24, const u32*, indexMap);
  ABI_FIELD(32, i32, stride);
  ABI_FIELD(36, i32, components);
  ABI_FIELD(40, i32, arrayStride);
  ABI_FIELD(44, i32, currentValueStride);
};

// Numbers of the attribute records, and bits of the attribute masks. Those below ATTRIBUTE_NORMAL are generic.
enum Attribute : u32 {
  ATTRIBUTE_POSITION = 0,
  ATTRIBUTE_NORMAL = 16,
  ATTRIBUTE_COLOR = 17,
  ATTRIBUTE_SECONDARY_COLOR = 18,
  ATTRIBUTE_FOG = 19,
  ATTRIBUTE_TEX_COORD0 = 20,
  ATTRIBUTE_EDGE_FLAG = 28,
  ATTRIBUTE_COUNT = 30,
};

constexpr u32 TEX_COORD_ATTRIBUTES = ((1u << FIXED_TEXTURE_UNITS) - 1) << ATTRIBUTE_TEX_COORD0;

constexpr u32 MATERIAL_ARRAYS = 10;

// For each attribute, the last vertex of the batch that set it.
struct LastSetVertices {
  ABI_ARRAY(0, u32, generic, GENERIC_ATTRIBUTES);
  ABI_FIELD(64, u32, color);
  ABI_FIELD(68, u32, secondaryColor);
  ABI_FIELD(72, u32, fog);
  ABI_ARRAY(76, u32, texCoords, FIXED_TEXTURE_UNITS);
  ABI_FIELD(108, u32, edgeFlag);
  ABI_GAP(112, 116);
  ABI_FIELD(116, u32, material);
};

// The low bits of a draw word.
enum class PrimitiveMode : u32 {
  POINTS,
  LINES,
  LINE_LOOP,
  LINE_STRIP,
  TRIANGLES,
  TRIANGLE_STRIP,
  TRIANGLE_FAN,
  QUADS,
  QUAD_STRIP,
  POLYGON,
  TRIANGLE_STRIP_REVERSED = 13,
  END_OF_LIST = 15,
};

enum DrawWordBit : u32 {
  DRAW_MODE_MASK = 0xF,
  DRAW_BACK_FACING = 0x10,
  DRAW_CONTINUES = 0x20,    // the outline, and its stipple, was started by an earlier call
  DRAW_LEAVES_OPEN = 0x40,  // a later call closes the outline
  DRAW_ALL_EDGES = 0x80,
};

constexpr PrimitiveMode primitiveMode(u32 drawWord) { return static_cast<PrimitiveMode>(drawWord & DRAW_MODE_MASK); }

// Entries are a draw word, a first vertex and a vertex count; the single word END_OF_LIST ends the list.
struct PrimitiveList {
  static constexpr u32 ENTRY_WORDS = 3;

  u32* start;
  u32* writePosition;
};

struct BatchRange {
  u32 first, count;
};

}  // namespace dev
