/*
 * Draws primitives through the library's dispatch table, either from vertices that are already in
 * window coordinates or from the application's attribute arrays. For the latter, primitives are
 * queued as mode, first and count, and a draw call then points the enabled attributes at one index
 * map and has the layer process the queue. Where the layer transforms the vertices itself, each is
 * fetched, shaded, clipped, mapped to the window and split by face where needed before it is
 * dispatched. Both ways end in loadTransformed, which overwrites the same vertex arrays in the
 * context, so each load has to be dispatched before the next one.
 */
#include "testkit/gl_layer/gl_drawing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "norl3d/mlib/set_bits.h"
#include "testkit/gl_layer/gl_programs.h"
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
      // The attributes with a field of their own are picked out by the cases above, so what is
      // left below GENERIC_ATTRIBUTES goes by its number.
      if (attribute < GENERIC_ATTRIBUTES) return bytes(vertex.generic[attribute]);
      // An attribute outside the texture coordinates makes at() throw; one below the first unit
      // wraps round to a huge index and throws too.
      return bytes(vertex.texCoords.at(attribute - ATTRIBUTE_TEX_COORD0));
  }
}

// The faces of a polygon primitive, each as the vertices from `first` to `last` (and vertex 0 for a fan's), of which
// the polygon's own corners are `corners`.
struct Face {
  u32 first, last;
  std::vector<u32> corners;
};

// Faces come in drawing order, with the corners in the order that gives each its winding. Vertices
// left over at the end, such as the fourth and fifth of TRIANGLES, make no face, and fewer than
// three vertices give an empty list.
std::vector<Face> facesOf(PrimitiveMode mode, u32 count) {
  using enum PrimitiveMode;
  std::vector<Face> faces;
  if (mode == POLYGON && count >= 3) {
    faces.push_back({0, count - 1, {}});
    for (u32 v = 0; v < count; ++v) faces.back().corners.push_back(v);
  }
  for (u32 last = 2; last < count; ++last) {
    const u32 odd = last % 2;
    if (mode == TRIANGLES && last % 3 == 2) faces.push_back({last - 2, last, {last - 2, last - 1, last}});
    // Odd triangles of a strip swap their first two corners to keep the winding of the even ones:
    // for last = 3 the corners are 2, 1, 3.
    if (mode == TRIANGLE_STRIP) faces.push_back({last - 2, last, {last - 2 + odd, last - 1 - odd, last}});
    if (mode == TRIANGLE_FAN) faces.push_back({last - 1, last, {0, last - 1, last}});
    if (mode == QUADS && last % 4 == 3) faces.push_back({last - 3, last, {last - 3, last - 2, last - 1, last}});
    // A quad strip gives its vertices in zigzag, so the last two change places to go round the
    // outline: 0, 1, 3, 2 for the first quad.
    if (mode == QUAD_STRIP && odd) faces.push_back({last - 3, last, {last - 3, last - 2, last, last - 1}});
  }
  return faces;
}

// Of a polygon of transformed vertices, whose y goes upwards as OpenGL's window coordinates do.
bool isBackFacing(const GlContext& gl, std::span<const GlVertex> vertices, const Face& face) {
  // Sums the cross products of neighbouring corners, which gives twice the signed area; only its
  // sign matters. The corners (0, 0), (1, 0), (0, 1) give 1, which is counter-clockwise.
  double area = 0;
  for (u32 k = 0; k < face.corners.size(); ++k) {
    const Vec4& a = vertices[face.corners[k]].position;
    const Vec4& b = vertices[face.corners[(k + 1) % face.corners.size()]].position;
    area += double{a[0]} * b[1] - double{b[0]} * a[1];
  }
  // A face without area counts as clockwise, so it is a back face when counter-clockwise is the
  // front.
  return (area > 0) != (gl.frontFace == FrontFaceIndex::COUNTER_CLOCKWISE);
}

// When the culled face is not BACK the last comparison is with false, so front faces are the ones
// culled.
bool isCulled(const GlContext& gl, bool isBackFacing) {
  if (!gl.isEnabled(ENABLE_CULL_FACE)) return false;
  return gl.cullFace == CullFaceIndex::FRONT_AND_BACK || (gl.cullFace == CullFaceIndex::BACK) == isBackFacing;
}

}  // namespace

// The context gets pointers into this object, to its lists and its batch range, so the object must
// stay where it is while the context draws. Both lists start empty, with the write position at the
// start.
GlDrawing::GlDrawing(GlLayer& layer) : layer_(layer), gl_(layer.gl()), programs_(layer.part<GlPrograms>()) {
  for (u32 i = 0; i < lists_.size(); ++i) lists_[i] = {listWords_[i].data(), listWords_[i].data()};
  gl_.replayList = &lists_[0];
  gl_.fillingList = &lists_[1];
  gl_.batchRanges = &batchRange_;
  gl_.storeCapacity = gl_.batchCapacity = STORE_CAPACITY;
}

// ---- Transformed vertices.

template <typename Value>
void GlDrawing::loadArray(VertexArrayRecord& array, u32 count, Value valueOf) {
  // The vectors are the layer's own memory, not the library's, so they are allocated under this
  // guard.
  const OutsideLibrary outside;
  std::vector<Vec4>& values = transformed_[&array];
  values.resize(count);
  // Stores the values back to front, and gives the record the map that undoes it: with three
  // vertices, vertex 0 lies in slot 2 and the map's entry 0 is 2. Whoever reads the array must go
  // through the map. The record points into the vector kept under its address, which holds until
  // the next load of the same record.
  for (u32 i = 0; i < count; ++i) values[reversedMap_.at(i)] = valueOf(i);
  array = {reinterpret_cast<u8*>(values.data()), reversedMap_.data(), sizeof(Vec4), 4};
}

// Fills the context's arrays for vertices whose position is in window coordinates with 1 / w in
// the fourth component, as moveIntoWindow leaves it. The map must have its new size before the
// first load, because loadArray places each value by it.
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
  // The flag's integer bits are kept, not its value as a number: a set flag is stored as the word
  // 1, not as 1.0f.
  load(arrays.edgeFlag, [](const GlVertex& v) { return std::bit_cast<float>(u32{v.edgeFlag}); });
  // The last two clip distances travel in the spare components of the fog coordinate; the first
  // four have an array of their own.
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

// Comes after loadTransformed and takes exactly as many values as it had vertices, since the
// reversed map was made for that count. Attribute 18 has no record here and must not be passed: 18
// - 19 would wrap round.
void GlDrawing::loadVarying(u32 attribute, std::span<const Vec4> values) {
  ProgramVertexArrays& arrays = gl_.programArrays;
  VertexArrayRecord& array = attribute < GENERIC_ATTRIBUTES ? arrays.generic[attribute]
                             : attribute < 18               ? arrays.attributes16And17[attribute - 16]
                                                            : arrays.attributes19To21[attribute - 19];
  loadArray(array, static_cast<u32>(values.size()), [&](u32 i) { return values[i]; });
}

// The entry's place in the dispatch table is the mode's place in RUN_MODES, so the two must keep
// the same order, and the mode must be one of those listed. The table is read at each call, so an
// entry that the library has replaced takes effect.
DrawResult GlDrawing::dispatchRun(Mode mode, u32 first, u32 count, u32 drawBits) {
  const RunEntry entry = gl_.dispatch.runs[std::ranges::find(RUN_MODES, mode) - RUN_MODES];
  return entry(layer_.context(), first, count, static_cast<u32>(mode) | drawBits);
}

// Draws from the arrays as they stand, so they must be loaded first. The lambda goes over by
// reference and lives only until this call returns.
DrawResult GlDrawing::drawRun(Mode mode, u32 first, u32 count, u32 drawBits) {
  const auto dispatch = [&] { return dispatchRun(mode, first, count, drawBits); };
  return layer_.processVertices(mode, std::ref(dispatch));
}

// The indices count vertices as they were loaded, before the reversed map is applied.
DrawResult GlDrawing::drawIndexedPolygon(std::span<const u32> indices, u32 colorVertex, u32 drawBits) {
  const auto dispatch = [&] {
    return gl_.dispatch.polygon(layer_.context(), static_cast<u32>(indices.size()), indices.data(), colorVertex,
                                static_cast<u32>(Mode::POLYGON) | drawBits);
  };
  return layer_.processVertices(Mode::POLYGON, std::ref(dispatch));
}

DrawResult GlDrawing::drawIndexedTriangle(const std::array<u32, 3>& corners, u32 colorVertex, u32 drawBits) {
  const auto dispatch = [&] {
    return gl_.dispatch.triangle(layer_.context(), corners[0], corners[1], corners[2], colorVertex,
                                 static_cast<u32>(Mode::TRIANGLES) | drawBits);
  };
  return layer_.processVertices(Mode::TRIANGLES, std::ref(dispatch));
}

DrawResult GlDrawing::drawTransformed(Mode mode, std::span<const GlVertex> vertices, u32 format) {
  loadTransformed(vertices, format);
  return drawRun(mode, 0, static_cast<u32>(vertices.size()));
}

// ---- The application's vertices.

void GlDrawing::setArray(u32 attribute, const void* data, i32 components, i32 stride) {
  // The index map is not given here; drawQueued sets it for the enabled attributes before each
  // draw.
  gl_.attributes[attribute] = {
      .base = static_cast<u8*>(const_cast<void*>(data)), .stride = stride, .components = components};
  // A null pointer turns the attribute off, and for a texture unit also leaves its coordinate
  // count at 0.
  gl_.attributeMask = (gl_.attributeMask & ~(1u << attribute)) | u32{data != nullptr} << attribute;
  if (TEX_COORD_ATTRIBUTES >> attribute & 1) {
    const u32 unit = attribute - ATTRIBUTE_TEX_COORD0;
    arrayTexCoordSizes_ &= ~texCoordField(unit, TEX_COORD_COUNT_MASK);
    if (data) arrayTexCoordSizes_ |= texCoordField(unit, static_cast<u32>(components));
  }
}

// Copies the contents, so the caller's array may go after the call. Values are packed: three
// components make a stride of 12 bytes.
void GlDrawing::setBufferArray(u32 attribute, std::span<const float> contents, i32 components) {
  const OutsideLibrary outside;
  bufferObjects_[attribute].assign(contents.begin(), contents.end());
  setArray(attribute, bufferObjects_[attribute].data(), components, components * static_cast<i32>(sizeof(float)));
}

void GlDrawing::loadStores(std::span<const GlVertex> vertices, u32 attributes) {
  if (vertices.size() > STORE_CAPACITY) throw std::length_error("more vertices than the stores hold");
  layer_.procs().tryHardwareVertexPath(layer_.context());
  const OutsideLibrary outside;
  // Attributes enabled by earlier calls are turned off, so that the draw reads just those loaded
  // here. The sizes are cleared too, because setArray changes only the field of its own unit.
  gl_.attributeMask = 0;
  arrayTexCoordSizes_ = 0;
  gl_.batchVertexCount = static_cast<u32>(vertices.size());
  for (u32 attribute : norl3d::SetBits(attributes)) {
    AttributeArrayRecord& store = gl_.attributeStores[attribute];
    // Edge flags are packed one byte to a vertex; other attributes take four floats each, even the
    // fog coordinate, which fills just the first.
    store.stride = store.currentValueStride = attribute == ATTRIBUTE_EDGE_FLAG ? 1 : sizeof(Vec4);
    ownStores_[attribute].resize(STORE_CAPACITY);
    // The library's own store is used where it has one. The substitute is always sized for the
    // full capacity, so it does not move between loads.
    u8* base = store.base ? store.base : reinterpret_cast<u8*>(ownStores_[attribute].data());
    // Each vertex is copied because fieldOf needs one that it may write to.
    for (i32 i = 0; GlVertex vertex : vertices)
      std::ranges::copy(fieldOf(vertex, attribute), base + store.stride * i++);
    setArray(attribute, base, attribute == ATTRIBUTE_EDGE_FLAG || attribute == ATTRIBUTE_FOG ? 1 : 4, store.stride);
  }
}

// Adds one entry to the filling list, where it waits for the next drawArrays or drawElements. That
// call draws the earlier entries too, and through its own index map, so each range counts
// positions in that map.
void GlDrawing::queue(Mode mode, u32 first, u32 count) {
  PrimitiveList& list = *gl_.fillingList;
  if (list.writePosition + PrimitiveList::ENTRY_WORDS >= list.start + listWords_[0].size()) {
    throw std::length_error("more primitives than the list holds");
  }
  for (u32 word : {static_cast<u32>(mode), first, count}) *list.writePosition++ = word;
  // The identity map only grows. Growing may move it, which does no harm because the draw takes
  // its address after queueing.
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
  gl_.texCoordSizes = texCoordSizes();
  const DrawResult result = layer_.processVertices(lastMode, [this] { return transformQueued(); });
  // The list is emptied whether or not the draw succeeded, so a failed primitive is not drawn
  // again with the next.
  gl_.fillingList->writePosition = gl_.fillingList->start;
  return result;
}

u32 GlDrawing::texCoordSizes() const {
  if (!programs_.runsFixedFunctionVertices()) return arrayTexCoordSizes_;
  u32 sizes = arrayTexCoordSizes_;
  // A generated or matrix-transformed coordinate can fill all four components whatever the array
  // gave, so its unit is sent with the projective count even if the array had two.
  for (u32 unit : norl3d::SetBits(computedTexCoordUnits(gl_))) {
    sizes = (sizes & ~texCoordField(unit, TEX_COORD_COUNT_MASK)) | texCoordField(unit, PROJECTIVE_COUNT);
  }
  return sizes;
}

// Empty when the application's own program handles the vertices. Otherwise fog is on even if the
// layer works no factor out, because the fog coordinate is still needed; fogMode then stays empty.
GlDrawing::FixedVertexWork GlDrawing::fixedVertexWork() const {
  if (!programs_.runsFixedFunctionVertices()) return {};
  FixedVertexWork work{.attributes = computesAttributes(gl_), .fog = true};
  // Under a fragment program, its option says the mode.
  const bool byProgram = gl_.programEnables & ENABLE_FRAGMENT_PROGRAM;
  if (layer_.computesFog())
    work.fogMode = byProgram ? gl_.fragmentProgram->fogOption : static_cast<FogModeIndex>(gl_.fogMode);
  return work;
}

GlVertex GlDrawing::fetchAndShade(u32 index, const FixedVertexWork& work) const {
  GlVertex vertex;
  // Components that an array leaves out keep these values, so a unit given two components gets r =
  // 0 and q = 1.
  vertex.texCoords.fill({0, 0, 0, 1});
  for (u32 attribute : norl3d::SetBits(gl_.attributeMask)) {
    const AttributeArrayRecord& array = gl_.attributes[attribute];
    const std::span<u8> field = fieldOf(vertex, attribute);
    // The smaller of the field and what the array holds: an edge flag copies 1 byte although its
    // one component counts as 4, and a position of three components copies 12 and leaves w alone.
    const std::size_t given = std::min(field.size(), array.components * sizeof(float));
    std::memcpy(field.data(), array.base + i64{array.indexMap[index]} * array.stride, given);
  }
  // Lighting and coordinate generation need the position in object space, so they run before
  // vertexStage, which may change the vertex.
  if (work.attributes) computeAttributes(gl_, programs_.fixedFunction, vertex);
  if (work.fog) computeFog(gl_, programs_.fixedFunction, work.fogMode, vertex);
  if (vertexStage) vertexStage(vertex);
  // The vertex clamp holds what the stage gives, the application's program's colours among them.
  if (layer_.clampsVertexColors()) {
    for (Vec4* color : {&vertex.color, &vertex.secondaryColor, &vertex.backColor, &vertex.backSecondaryColor})
      clampColor(*color);
  }
  return vertex;
}

// Expects clip coordinates with w not 0. With x = 1, w = 2 and a viewport from 0 of width 640, x
// becomes (0.5 + 1) * 0.5 * 640 = 480, and w becomes 0.5.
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
  const FixedVertexWork work = fixedVertexWork();
  // Lighting counts only where the fixed-function stage runs; its result may put the specular part
  // in the secondary colour, so that colour is sent even if no array gives it.
  const bool lights = work.attributes && gl_.isEnabled(ENABLE_LIGHTING);
  if (lights || gl_.attributeMask >> ATTRIBUTE_SECONDARY_COLOR & 1) format |= FORMAT_SECONDARY_COLOR;
  if (layer_.computesFog()) {
    format |= FORMAT_FOG_FACTOR;
  } else if (gl_.attributeMask >> ATTRIBUTE_FOG & 1) {
    format |= FORMAT_FOG_COORDINATE;
  }
  // Read before the first dispatch, since loadTransformed writes this field.
  format |= gl_.texCoordSizes;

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
      for (u32 i = 0; i < count; ++i) vertices.push_back(fetchAndShade(first + i, work));
      // Clipping works on clip coordinates, where attributes still vary linearly along an edge;
      // after the division by w they would not. No value means that the primitive goes over as it
      // is, while an empty list means that nothing of it is left to draw.
      std::optional<std::vector<ClippedRun>> clipped =
          clipPrimitive(mode, vertices, planes, gl_.smoothShading == 0,
                        [this](std::span<const GlVertex> corners) { return drawsUnfilled(corners); });
      if (clipped) {
        runs = std::move(*clipped);
      } else {
        runs.push_back({mode, std::move(vertices)});
      }
      for (ClippedRun& run : runs) {
        for (GlVertex& vertex : run.vertices) moveIntoWindow(vertex);
      }
    }
    // The guard's scope has ended, so the library's own code runs without it. A failure is
    // remembered, but the remaining runs and primitives are still drawn.
    for (const ClippedRun& run : runs) {
      if (dispatchByFace(run.mode, run.vertices, format, lights && twoSidedLighting(gl_)) == DrawResult::FAILED)
        result = DrawResult::FAILED;
    }
  }
  return result;
}

bool GlDrawing::drawsUnfilled(std::span<const GlVertex> corners) const {
  const bool front = gl_.frontPolygonMode != PolygonMode::FILL, back = gl_.backPolygonMode != PolygonMode::FILL;
  // The orientation matters only when one face is filled and the other is not.
  if (front == back) return front;
  std::vector<GlVertex> projected(corners.begin(), corners.end());
  for (GlVertex& vertex : projected) {
    // Dividing by w is enough to find the orientation, as the viewport's scale does not change the
    // area's sign. The corners must have a w other than 0.
    for (const u32 c : {0, 1}) vertex.position[c] /= vertex.position[3];
  }
  Face face{0, static_cast<u32>(corners.size()) - 1, {}};
  for (u32 k = 0; k < corners.size(); ++k) face.corners.push_back(k);
  return isBackFacing(gl_, projected, face) ? back : front;
}

// The library outlines whatever polygons it is given with the mode of the face that the draw word names, and culls
// nothing that it outlines. So while a face is outlined, a primitive goes over in runs of faces of one orientation,
// each marked with its face, and the faces that OpenGL culls are left out. So it goes too under two-sided lighting,
// where the runs of back faces take the back colours.
DrawResult GlDrawing::dispatchByFace(Mode mode, std::span<const GlVertex> vertices, u32 format, bool hasBackColors) {
  const bool outlines = gl_.frontPolygonMode != PolygonMode::FILL || gl_.backPolygonMode != PolygonMode::FILL;
  // Relies on the polygon modes lying together from TRIANGLES to POLYGON. Points and lines have no
  // faces and go over whole.
  if (mode < Mode::TRIANGLES || mode > Mode::POLYGON || !(outlines || hasBackColors)) {
    loadTransformed(vertices, format);
    return dispatchRun(mode, 0, static_cast<u32>(vertices.size()), 0);
  }
  const std::vector<Face> faces = facesOf(mode, static_cast<u32>(vertices.size()));
  DrawResult result = DrawResult::DRAWN;
  for (std::size_t start = 0, end = 0; start < faces.size(); start = end) {
    const bool isBack = isBackFacing(gl_, vertices, faces[start]);
    // Extends the run over the neighbouring faces of the same orientation. In a strip of six
    // vertices whose faces 1 and 2 are back faces, start is 1 and end is 3, and the run takes
    // vertices 1 to 4, reversed because it starts on an odd face.
    for (end = start + 1; end < faces.size() && isBackFacing(gl_, vertices, faces[end]) == isBack;) ++end;
    if (isCulled(gl_, isBack)) continue;
    // A strip that starts on an odd triangle starts with the other winding; a fan keeps its centre.
    std::vector<GlVertex> run;
    {
      const OutsideLibrary outside;
      if (mode == Mode::TRIANGLE_FAN) run.push_back(vertices[0]);
      run.insert(run.end(), vertices.begin() + faces[start].first, vertices.begin() + faces[end - 1].last + 1);
      // The run holds copies, so the swap leaves the caller's vertices with their front colours
      // for other faces that share them.
      for (GlVertex& vertex : hasBackColors&& isBack ? std::span(run) : std::span<GlVertex>()) {
        vertex.color = vertex.backColor;
        vertex.secondaryColor = vertex.backSecondaryColor;
      }
    }
    const Mode runMode = mode == Mode::TRIANGLE_STRIP && start % 2 ? Mode::TRIANGLE_STRIP_REVERSED : mode;
    loadTransformed(run, format);
    const u32 face = isBack ? u32{DRAW_BACK_FACING} : 0;
    if (dispatchRun(runMode, 0, static_cast<u32>(run.size()), face) == DrawResult::FAILED) result = DrawResult::FAILED;
  }
  return result;
}

}  // namespace testkit
