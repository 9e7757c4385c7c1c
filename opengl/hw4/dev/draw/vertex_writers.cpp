#include "opengl/hw4/dev/draw/vertex_writers.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/hardware_attributes.h"
#include "opengl/hw4/dev/draw/vertex_formats.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"

// The stream's memory is write-combined, so every writer stores a vertex from front to back and never reads it.
namespace dev {
namespace {

using norl3d::DeclarationKind;

// What stands in for the components that an array lacks.
constexpr float DEFAULT_VECTOR[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// An application's array need not be aligned.
float loadWord(const u8* source, u32 index) {
  float word;
  std::memcpy(&word, source + index * sizeof(float), sizeof(word));
  return word;
}

// Writes up to four words, of which the source has the first few. The fixed sizes keep the copies inline.
[[gnu::always_inline]] inline void putWords(float*& out, const u8* source, u32 available, u32 words) {
  if (words == 4 && available >= 4) {
    std::memcpy(out, source, 4 * sizeof(float));
  } else {
#pragma GCC unroll 4
    for (u32 i = 0; i < 4; ++i) {
      if (i < words) out[i] = i < available ? loadWord(source, i) : DEFAULT_VECTOR[i];
    }
  }
  out += words;
}

// From the OpenGL layer's biased window coordinates to the chip's, whose rows count as the buffer stores them.
class WindowTransform {
 public:
  explicit WindowTransform(const DevContext& context)
      : biasX_(context.dev.vertexBiasX),
        flipBaseY_(context.dev.vertexFlipBaseY),
        heightY_(context.dev.vertexHeightY),
        topFirst_(rowOrderOf(context.framebuffer()) == norl3d::RowOrder::TOP_FIRST) {}

  [[gnu::always_inline]] void put(float*& out, const u8* position, u32 words) const {
    const float fromTop = flipBaseY_ - loadWord(position, 1);
    if (words > 0) *out++ = loadWord(position, 0) + biasX_;
    if (words > 1) *out++ = topFirst_ ? fromTop : heightY_ - fromTop;
    if (words > 2) *out++ = loadWord(position, 2);
    if (words > 3) *out++ = loadWord(position, 3);
  }

 private:
  float biasX_, flipBaseY_, heightY_;
  bool topFirst_;
};

u32 colorVertexOf(const VertexSpan& span, u32 i) { return span.firstColor + (i | span.colorMask); }

// A primary colour has at least red, green and blue.
u32 colorWordsOf(const VertexArrayRecord& colors) { return colors.components < 4 ? 3 : 4; }

// ---- Fixed-function vertices.

// Planes 4 and 5 have no room in the array of distances, and ride behind the fog coordinate.
float clipDistance(const FixedVertexArrays& arrays, u32 vertex, u32 plane) {
  return plane < 4 ? arrays.clipDistances.element(vertex)[plane] : arrays.fogCoordinate.element(vertex)[plane - 2];
}

// With a constant format and flags every test on them folds away.
[[gnu::always_inline]] inline void writeFixed(const DevContext& context, float* out, VertexSpan span, u32 format,
                                              u32 flags) {
  const FixedVertexArrays& arrays = context.gl.arrays;
  const WindowTransform window(context);
  const u32 clipPlanes = flags & VERTEX_CLIP_DISTANCES ? context.dev.vertexClipPlanes : 0;
  for (u32 i = 0; i < span.count; ++i) {
    const u32 vertex = span.first + i;
    const u32 colorVertex = colorVertexOf(span, i);
    window.put(out, arrays.position.element<u8>(vertex), positionWords(format, flags));
    if (format & FORMAT_POINT_SIZE) *out++ = *arrays.pointSize.element(vertex);
    if (format & FORMAT_COLOR) {
      putWords(out, arrays.primaryColor->element<u8>(colorVertex), colorWordsOf(*arrays.primaryColor), 4);
    }
    if (hasSecondaryVector(format)) {
      const bool hasColor = format & FORMAT_SECONDARY_COLOR;
      putWords(out, hasColor ? arrays.secondaryColor->element<u8>(colorVertex) : nullptr, hasColor ? 3 : 0, 3);
      *out++ = format & FORMAT_FOG_FACTOR ? *arrays.fogFactor.element(vertex) : 1.0f;
    }
    if (format & FORMAT_FOG_COORDINATE) *out++ = *arrays.fogCoordinate.element(vertex);
    for (u32 plane : norl3d::SetBits(clipPlanes)) *out++ = clipDistance(arrays, vertex, plane);
#pragma GCC unroll 8
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      const u32 words = texCoordWords(format, unit);
      if (words != 0) putWords(out, arrays.texCoords[unit].element<u8>(vertex), words, words);
    }
  }
}

void devWriteVerticesFixed(const DevContext& context, float* __restrict out, VertexSpan span) {
  writeFixed(context, out, span, context.dev.vertexFormatCode, context.dev.vertexFlags);
}

template <u32 FORMAT>
void devWriteVerticesOfFormat(const DevContext& context, float* __restrict out, VertexSpan span) {
  writeFixed(context, out, span, FORMAT, 0);
}

template <u32... FORMATS>
VertexWriter specialisedWriterAmong(u32 format) {
  VertexWriter writer = devWriteVerticesFixed;
  ((writer = format == FORMATS ? devWriteVerticesOfFormat<FORMATS> : writer), ...);
  return writer;
}

// The coordinate counts of the first units.
constexpr u32 units(std::initializer_list<u32> counts) {
  u32 format = 0;
  for (u32 unit = 0; u32 count : counts) format |= texCoordField(unit++, count);
  return format;
}

// The formats that applications use most get a writer of their own. A vertex with texture coordinates has its w
// whether or not the format names it, so the two spellings share the writer.
VertexWriter fixedWriterFor(u32 format) {
  static_assert(positionWords(FORMAT_TEX_COORDS, 0) == positionWords(FORMAT_TEX_COORDS | FORMAT_W, 0));
  if (format & FORMAT_TEX_COORDS) format &= ~FORMAT_W;
  constexpr u32 FLAT = FORMAT_COLOR;
  constexpr u32 DEEP = FORMAT_COLOR | FORMAT_Z;
  constexpr u32 SPECULAR = DEEP | FORMAT_SECONDARY_COLOR;
  constexpr u32 FOGGED = DEEP | FORMAT_FOG_FACTOR;
  return specialisedWriterAmong<FLAT, DEEP, DEEP | FORMAT_W, SPECULAR, FOGGED,                                     //
                                FLAT | units({2}), DEEP | units({2}), SPECULAR | units({2}), FOGGED | units({2}),  //
                                FLAT | units({4}), DEEP | units({4}),                                              //
                                DEEP | units({2, 2}), FOGGED | units({2, 2}), DEEP | units({4, 2}),                //
                                DEEP | units({3, 4, 4, 4, 4, 4, 4})>(format);
}

// ---- Vertices whose attributes a table names.

// How one attribute gets from its array into the vertex.
struct AttributeCopy {
  enum Kind : u8 { OF_VERTEX, OF_COLOR_VERTEX, WINDOW_POSITION, EDGE_FLAG, DEFAULTS };

  const u8* base;
  const u32* indexMap;
  i32 stride;
  Kind kind;
  u8 available;
  u8 words;

  const u8* element(u32 vertex) const { return base + i64{indexMap[vertex]} * stride; }
};

template <class Record>
AttributeCopy copyFrom(const Record& array, AttributeCopy::Kind kind, i32 available, u32 words) {
  return {array.base,
          array.indexMap,
          array.stride,
          kind,
          static_cast<u8>(std::clamp(available, 0, 4)),
          static_cast<u8>(words)};
}

AttributeCopy defaults(u32 words) { return copyFrom(VertexArrayRecord{}, AttributeCopy::DEFAULTS, 0, words); }

// The table is read once for a span, not once for each vertex.
class CopyPlan {
 public:
  void add(const AttributeCopy& copy) { copies_[count_++] = copy; }

  void run(const DevContext& context, float* __restrict start, VertexSpan span) const {
    float* out = start;
    constexpr u32 IS_EDGE = ~0u;
    const WindowTransform window(context);
    for (u32 i = 0; i < span.count; ++i) {
      const u32 vertex = span.first + i;
      for (const AttributeCopy& copy : std::span(copies_, count_)) {
        if (copy.kind == AttributeCopy::OF_VERTEX) [[likely]] {
          putWords(out, copy.element(vertex), copy.available, copy.words);
        } else if (copy.kind == AttributeCopy::OF_COLOR_VERTEX) {
          putWords(out, copy.element(colorVertexOf(span, i)), copy.available, copy.words);
        } else if (copy.kind == AttributeCopy::WINDOW_POSITION) {
          window.put(out, copy.element(vertex), copy.words);
        } else if (copy.kind == AttributeCopy::EDGE_FLAG) {
          *out++ = std::bit_cast<float>(*copy.element(vertex) ? IS_EDGE : 0);
        } else {
          putWords(out, nullptr, 0, copy.words);
        }
      }
    }
  }

 private:
  // One for each entry of a program's table, or of the chip's.
  AttributeCopy copies_[std::max(std::size_t{GENERIC_ATTRIBUTES}, std::size(HARDWARE_ATTRIBUTES))];
  u32 count_ = 0;
};

const VertexArrayRecord& devAttributeArrayRecord(const ProgramVertexArrays& arrays, u32 attribute) {
  if (attribute == 16 || attribute == 17) return arrays.attributes16And17[attribute - 16];
  if (attribute >= 19 && attribute <= 21) return arrays.attributes19To21[attribute - 19];
  return arrays.generic[attribute < GENERIC_ATTRIBUTES ? attribute : 0];
}

// What the vertex stage of a GLSL program has put out.
AttributeCopy programOutput(const GlContext& gl, const AttributeEntry& entry, u32 words) {
  using enum AttributeCopy::Kind;
  const ProgramVertexArrays& arrays = gl.programArrays;
  switch (entry.kind) {
    case VaryingKind::POSITION: return copyFrom(gl.arrays.position, WINDOW_POSITION, 4, words);
    case VaryingKind::COLOR:
    case VaryingKind::BACK_COLOR: return copyFrom(*arrays.primaryColor, OF_COLOR_VERTEX, 4, words);
    case VaryingKind::SECONDARY_COLOR:
    case VaryingKind::BACK_SECONDARY_COLOR: return copyFrom(*arrays.secondaryColor, OF_COLOR_VERTEX, 4, words);
    default: return copyFrom(devAttributeArrayRecord(arrays, entry.array), OF_VERTEX, 4, words);
  }
}

// What fixed-function vertex processing has put out for a program that has only a fragment stage.
AttributeCopy builtinOutput(const GlContext& gl, const AttributeEntry& entry, u32 words) {
  using enum AttributeCopy::Kind;
  const ProgramVertexArrays& colors = gl.programArrays;
  switch (entry.kind) {
    case VaryingKind::POSITION: return copyFrom(gl.arrays.position, WINDOW_POSITION, 4, words);
    case VaryingKind::FOG_COORDINATE: return copyFrom(gl.arrays.fogCoordinate, OF_VERTEX, 1, words);
    case VaryingKind::POINT_SIZE: return copyFrom(gl.arrays.pointSize, OF_VERTEX, 1, words);
    case VaryingKind::COLOR:
      return copyFrom(*colors.primaryColor, OF_COLOR_VERTEX, colorWordsOf(*colors.primaryColor), words);
    case VaryingKind::SECONDARY_COLOR: return copyFrom(*colors.secondaryColor, OF_COLOR_VERTEX, 3, words);
    default:
      if (entry.kind < VaryingKind::TEX_COORD0 || entry.kind > VaryingKind::TEX_COORD7) return defaults(words);
      const VertexArrayRecord& coordinates = gl.arrays.texCoords[usageOf(entry.kind)->index];
      return copyFrom(coordinates, OF_VERTEX, coordinates.components, words);
  }
}

// Each attribute gets exactly the words that the layout has given it.
void devWriteVerticesProgram(const DevContext& context, float* out, VertexSpan span) {
  const AttributeTable& table = devCurrentAttributeTable(context);
  const bool hasVertexStage = devProgramHasVertexStage(context);
  CopyPlan plan;
  for (u32 index = 0; index < GENERIC_ATTRIBUTES; ++index) {
    const AttributeEntry& entry = table.entries[index];
    const u32 words = varyingWords(entry);
    if (words == 0) continue;
    if (!hasVertexStage) {
      plan.add(builtinOutput(context.gl, entry, words));
    } else {
      plan.add(index <= table.lastEntry ? programOutput(context.gl, entry, words) : defaults(words));
    }
  }
  plan.run(context, out, span);
}

}  // namespace

VertexWriter devSelectVertexEmitter(const DevContext& context) {
  const DevicePart& dev = context.dev;
  if (dev.vertexFormatCode == DevicePart::NO_VERTEX_FORMAT) return devWriteVerticesProgram;
  return dev.vertexFlags == 0 ? fixedWriterFor(dev.vertexFormatCode) : devWriteVerticesFixed;
}

// The layout is the one that preparing the draw declared to the chip and installed this writer with.
void devHwWriteVertices(const DevContext& context, float* out, VertexSpan span) {
  const HardwareLayout& layout = *context.dev.hardwareLayout;
  assert(layout == HardwareLayout(context.gl));
  CopyPlan plan;
  for (u32 entry : norl3d::SetBits(layout.entries())) {
    const HardwareAttribute& source = HARDWARE_ATTRIBUTES[entry];
    const AttributeArrayRecord& array = context.gl.attributes[source.attribute];
    const auto kind = source.usage == DeclarationKind::EDGE_FLAG ? AttributeCopy::EDGE_FLAG : AttributeCopy::OF_VERTEX;
    plan.add(copyFrom(array, kind, std::max(array.components, 1), layout.wordsOf(entry)));
  }
  plan.run(context, out, span);
}

}  // namespace dev
