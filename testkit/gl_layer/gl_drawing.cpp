#include "testkit/gl_layer/gl_drawing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "norl3d/mlib/set_bits.h"
#include "testkit/gl_layer/user_clipping.h"

namespace testkit {

using namespace dev;

namespace {

// Where a vertex keeps an attribute, and its size in bytes.
std::span<u8> fieldOf(GlVertex& vertex, u32 attribute) {
  const auto bytes = [](auto& field) { return std::span(reinterpret_cast<u8*>(&field), sizeof(field)); };
  switch (attribute) {
    case ATTRIBUTE_POSITION: return bytes(vertex.position);
    case ATTRIBUTE_NORMAL: return bytes(vertex.normal);
    case ATTRIBUTE_COLOR: return bytes(vertex.color);
    case ATTRIBUTE_SECONDARY_COLOR: return bytes(vertex.secondaryColor);
    case ATTRIBUTE_FOG: return bytes(vertex.fogCoordinate);
    case ATTRIBUTE_EDGE_FLAG: return bytes(vertex.edgeFlag);
    default:
      if (attribute < GENERIC_ATTRIBUTES) return bytes(vertex.generic[attribute]);
      return bytes(vertex.texCoords.at(attribute - ATTRIBUTE_TEX_COORD0));
  }
}

// Of a triangle of transformed vertices, whose y goes upwards as OpenGL's window coordinates do.
bool isBackFacing(const GlContext& gl, u32 first) {
  const auto at = [&](u32 corner) { return gl.arrays.position.element(first + corner); };
  const float* a = at(0);
  const float* b = at(1);
  const float* c = at(2);
  const float area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  return (area > 0) != (gl.frontFace == FrontFaceIndex::COUNTER_CLOCKWISE);
}

}  // namespace

GlDrawing::GlDrawing(GlLayer& layer) : layer_(layer), gl_(layer.gl()) {
  for (u32 i = 0; i < lists_.size(); ++i) lists_[i] = {listWords_[i].data(), listWords_[i].data()};
  gl_.replayList = &lists_[0];
  gl_.fillingList = &lists_[1];
  gl_.batchRanges = &batchRange_;
  gl_.storeCapacity = gl_.batchCapacity = STORE_CAPACITY;
}

// ---- Transformed vertices.

template <typename Value>
void GlDrawing::loadArray(VertexArrayRecord& array, u32 count, Value valueOf) {
  const OutsideLibrary outside;
  std::vector<Vec4>& values = transformed_[&array];
  values.resize(count);
  for (u32 i = 0; i < count; ++i) values[reversedMap_.at(i)] = valueOf(i);
  array = {reinterpret_cast<u8*>(values.data()), reversedMap_.data(), sizeof(Vec4), 4};
}

void GlDrawing::loadTransformed(std::span<const GlVertex> vertices, u32 format) {
  const OutsideLibrary outside;
  const auto count = static_cast<u32>(vertices.size());
  reversedMap_.resize(count);
  std::iota(reversedMap_.rbegin(), reversedMap_.rend(), 0);
  const auto load = [&](VertexArrayRecord& array, auto field) {
    loadArray(array, count, [&](u32 i) { return Vec4{std::invoke(field, vertices[i])}; });
  };

  FixedVertexArrays& arrays = gl_.arrays;
  load(arrays.position, [](const GlVertex& v) {
    return Vec4{v.position[0] + WINDOW_BIAS, v.position[1] + WINDOW_BIAS, v.position[2], v.position[3]};
  });
  load(primaryColor_, &GlVertex::color);
  load(secondaryColor_, &GlVertex::secondaryColor);
  load(arrays.fogFactor, &GlVertex::fogFactor);
  load(arrays.pointSize, &GlVertex::pointSize);
  load(arrays.depthOffset, [](const GlVertex&) { return 0.0f; });
  load(arrays.edgeFlag, [](const GlVertex& v) { return std::bit_cast<float>(u32{v.edgeFlag}); });
  load(arrays.fogCoordinate, [](const GlVertex& v) {
    return Vec4{v.fogCoordinate, 0, v.clipDistances[4], v.clipDistances[5]};
  });
  load(arrays.clipDistances, [](const GlVertex& v) {
    return Vec4{v.clipDistances[0], v.clipDistances[1], v.clipDistances[2], v.clipDistances[3]};
  });
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    load(arrays.texCoords[unit], [&](const GlVertex& v) { return v.texCoords[unit]; });
  }
  arrays.primaryColor = gl_.programArrays.primaryColor = &primaryColor_;
  arrays.secondaryColor = gl_.programArrays.secondaryColor = &secondaryColor_;
  gl_.vertexFormat = format;
  gl_.texCoordSizes = format & FORMAT_TEX_COORDS;
}

void GlDrawing::loadVarying(u32 attribute, std::span<const Vec4> values) {
  ProgramVertexArrays& arrays = gl_.programArrays;
  VertexArrayRecord& array = attribute < GENERIC_ATTRIBUTES ? arrays.generic[attribute]
                             : attribute < 18               ? arrays.attributes16And17[attribute - 16]
                                                            : arrays.attributes19To21[attribute - 19];
  loadArray(array, static_cast<u32>(values.size()), [&](u32 i) { return values[i]; });
}

DrawResult GlDrawing::dispatchRun(Mode mode, u32 first, u32 count, u32 drawBits) {
  const RunEntry entry = gl_.dispatch.runs[std::ranges::find(RUN_MODES, mode) - RUN_MODES];
  return entry(layer_.context(), first, count, static_cast<u32>(mode) | drawBits);
}

DrawResult GlDrawing::drawRun(Mode mode, u32 first, u32 count, u32 drawBits) {
  const auto dispatch = [&] { return dispatchRun(mode, first, count, drawBits); };
  return layer_.processVertices(mode, std::ref(dispatch));
}

DrawResult GlDrawing::drawIndexedPolygon(std::span<const u32> indices, u32 colorVertex, u32 drawBits) {
  const auto dispatch = [&] {
    return gl_.dispatch.polygon(layer_.context(), static_cast<u32>(indices.size()), indices.data(), colorVertex,
                                static_cast<u32>(Mode::POLYGON) | drawBits);
  };
  return layer_.processVertices(Mode::POLYGON, std::ref(dispatch));
}

DrawResult GlDrawing::drawTransformed(Mode mode, std::span<const GlVertex> vertices, u32 format) {
  loadTransformed(vertices, format);
  return drawRun(mode, 0, static_cast<u32>(vertices.size()));
}

// ---- The application's vertices.

void GlDrawing::setArray(u32 attribute, const void* data, i32 components, i32 stride) {
  gl_.attributes[attribute] = {
      .base = static_cast<u8*>(const_cast<void*>(data)), .stride = stride, .components = components};
  gl_.attributeMask = (gl_.attributeMask & ~(1u << attribute)) | u32{data != nullptr} << attribute;
  if (TEX_COORD_ATTRIBUTES >> attribute & 1) {
    const u32 unit = attribute - ATTRIBUTE_TEX_COORD0;
    arrayTexCoordSizes_ &= ~texCoordField(unit, TEX_COORD_COUNT_MASK);
    if (data) arrayTexCoordSizes_ |= texCoordField(unit, static_cast<u32>(components));
  }
}

void GlDrawing::setBufferArray(u32 attribute, std::span<const float> contents, i32 components) {
  const OutsideLibrary outside;
  bufferObjects_[attribute].assign(contents.begin(), contents.end());
  setArray(attribute, bufferObjects_[attribute].data(), components, components * static_cast<i32>(sizeof(float)));
}

void GlDrawing::loadStores(std::span<const GlVertex> vertices, u32 attributes) {
  if (vertices.size() > STORE_CAPACITY) throw std::length_error("more vertices than the stores hold");
  layer_.procs().tryHardwareVertexPath(layer_.context());
  const OutsideLibrary outside;
  gl_.attributeMask = 0;
  arrayTexCoordSizes_ = 0;
  gl_.batchVertexCount = static_cast<u32>(vertices.size());
  for (u32 attribute : norl3d::SetBits(attributes)) {
    AttributeArrayRecord& store = gl_.attributeStores[attribute];
    store.stride = store.currentValueStride = attribute == ATTRIBUTE_EDGE_FLAG ? 1 : sizeof(Vec4);
    ownStores_[attribute].resize(STORE_CAPACITY);
    u8* base = store.base ? store.base : reinterpret_cast<u8*>(ownStores_[attribute].data());
    for (i32 i = 0; GlVertex vertex : vertices)
      std::ranges::copy(fieldOf(vertex, attribute), base + store.stride * i++);
    setArray(attribute, base, attribute == ATTRIBUTE_EDGE_FLAG || attribute == ATTRIBUTE_FOG ? 1 : 4, store.stride);
  }
}

void GlDrawing::queue(Mode mode, u32 first, u32 count) {
  PrimitiveList& list = *gl_.fillingList;
  if (list.writePosition + PrimitiveList::ENTRY_WORDS >= list.start + listWords_[0].size()) {
    throw std::length_error("more primitives than the list holds");
  }
  for (u32 word : {static_cast<u32>(mode), first, count}) *list.writePosition++ = word;
  if (first + count <= identityMap_.size()) return;
  const OutsideLibrary outside;
  identityMap_.resize(first + count);
  std::iota(identityMap_.begin(), identityMap_.end(), 0);
}

DrawResult GlDrawing::drawArrays(Mode mode, u32 first, u32 count) {
  queue(mode, first, count);
  return drawQueued(mode, identityMap_.data());
}

DrawResult GlDrawing::drawElements(Mode mode, std::span<const u32> indices) {
  queue(mode, 0, static_cast<u32>(indices.size()));
  return drawQueued(mode, indices.data());
}

DrawResult GlDrawing::draw(Mode mode, std::span<const GlVertex> vertices, u32 attributes) {
  loadStores(vertices, attributes);
  return drawArrays(mode, 0, static_cast<u32>(vertices.size()));
}

DrawResult GlDrawing::drawQueued(Mode lastMode, const u32* indexMap) {
  for (u32 attribute : norl3d::SetBits(gl_.attributeMask)) gl_.attributes[attribute].indexMap = indexMap;
  gl_.texCoordSizes = arrayTexCoordSizes_;
  const DrawResult result = layer_.processVertices(lastMode, [this] { return transformQueued(); });
  gl_.fillingList->writePosition = gl_.fillingList->start;
  return result;
}

GlVertex GlDrawing::fetchAndShade(u32 index) const {
  GlVertex vertex;
  vertex.texCoords.fill({0, 0, 0, 1});
  for (u32 attribute : norl3d::SetBits(gl_.attributeMask)) {
    const AttributeArrayRecord& array = gl_.attributes[attribute];
    const std::span<u8> field = fieldOf(vertex, attribute);
    const std::size_t given = std::min(field.size(), array.components * sizeof(float));
    std::memcpy(field.data(), array.base + i64{array.indexMap[index]} * array.stride, given);
  }
  if (vertexStage) vertexStage(vertex);
  return vertex;
}

void GlDrawing::moveIntoWindow(GlVertex& vertex) const {
  const auto [x, y, z, w] = vertex.position;
  const auto map = [w = w](float clip, double start, double extent) {
    return static_cast<float>(start + (clip / w + 1.0) * 0.5 * extent);
  };
  const Box& box = gl_.viewport;
  vertex.position = {map(x, box.x, box.width), map(y, box.y, box.height),
                     map(z, gl_.depthNear, gl_.depthFar - gl_.depthNear), 1.0f / w};
}

DrawResult GlDrawing::transformQueued() {
  u32 format = COLORED;
  if (gl_.attributeMask >> ATTRIBUTE_SECONDARY_COLOR & 1) format |= FORMAT_SECONDARY_COLOR;
  if (layer_.computesFog()) {
    format |= FORMAT_FOG_FACTOR;
  } else if (gl_.attributeMask >> ATTRIBUTE_FOG & 1) {
    format |= FORMAT_FOG_COORDINATE;
  }
  format |= arrayTexCoordSizes_;

  DrawResult result = DrawResult::DRAWN;
  const PrimitiveList& list = *gl_.fillingList;
  const u32 planes = gl_.enabledClipPlanes & norl3d::lowBits(std::min<u32>(gl_.clipPlaneCount, CLIP_PLANES));
  for (const u32* entry = list.start; entry != list.writePosition; entry += PrimitiveList::ENTRY_WORDS) {
    const Mode mode = primitiveMode(entry[0]);
    const u32 first = entry[1], count = entry[2];
    std::vector<ClippedRun> runs;
    {
      const OutsideLibrary outside;
      std::vector<GlVertex> vertices;
      for (u32 i = 0; i < count; ++i) vertices.push_back(fetchAndShade(first + i));
      std::optional<std::vector<ClippedRun>> clipped = clipByUserPlanes(mode, vertices, planes, gl_.smoothShading == 0);
      if (clipped) {
        runs = std::move(*clipped);
      } else {
        runs.push_back({mode, std::move(vertices)});
      }
    }
    for (ClippedRun& run : runs) {
      {
        const OutsideLibrary outside;
        for (GlVertex& vertex : run.vertices) moveIntoWindow(vertex);
        loadTransformed(run.vertices, format);
      }
      const auto size = static_cast<u32>(run.vertices.size());
      if (dispatchByFace(run.mode, size) == DrawResult::FAILED) result = DrawResult::FAILED;
    }
  }
  return result;
}

// Outlines have the face of their polygon, so a list of outlined triangles goes over in runs of one face each.
DrawResult GlDrawing::dispatchByFace(Mode mode, u32 count) {
  const bool outlines = gl_.frontPolygonMode != PolygonMode::FILL || gl_.backPolygonMode != PolygonMode::FILL;
  if (mode != Mode::TRIANGLES || !outlines) return dispatchRun(mode, 0, count, 0);
  constexpr u32 CORNERS = 3;
  const auto faceOf = [&](u32 first) { return isBackFacing(gl_, first) ? u32{DRAW_BACK_FACING} : 0; };
  DrawResult result = DrawResult::DRAWN;
  for (u32 first = 0, end = 0; first + CORNERS <= count; first = end) {
    const u32 face = faceOf(first);
    for (end = first + CORNERS; end + CORNERS <= count && faceOf(end) == face;) end += CORNERS;
    if (dispatchRun(mode, first, end - first, face) == DrawResult::FAILED) result = DrawResult::FAILED;
  }
  return result;
}

}  // namespace testkit
