/*
 * Manages the vertex stores that the OpenGL layer fills, both their kernel memory and the values
 * inside. Setup gives each store an allocation, a mapping and a typed view, and release undoes
 * this. Propagation spreads the value last set for an attribute to the end of the batch, or lets
 * one value serve all vertices through a stride of 0. Carrying over moves the vertices that an
 * open primitive still needs to the front. The two meet in the lastSet records, which say from
 * which vertex a value has to be spread.
 */
#include "opengl/hw4/dev/draw/attribute_stores.h"

#include <cstring>
#include <utility>

#include "norl3d/device/context/render_context.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u32 STORE_COUNT = ATTRIBUTE_EDGE_FLAG + 1;
constexpr u32 VECTOR_BYTES = 4 * sizeof(float);

// ---- Memory.

class DeviceBlockFactory final : public Shared<AttributeBufferFactory> {
 public:
  AttributeBuffer* create() override { return new (std::nothrow) AttributeBuffer(); }
  void destroyObject(AttributeBuffer* block) override { delete block; }

  AttributeBuffer* clear(AttributeBuffer* block) override {
    if (block) *block = {};
    return block;
  }
};

constinit DeviceBlockFactory sharedFactory;

// Also clears up after a createAttributeBuffer that failed halfway, hence the checks on view and
// mapping.
void devReleaseAttributeBuffer(DevContext& context, AttributeArrayRecord& store) {
  AttributeBuffer& buffer = *store.buffer;
  if (buffer.view != NO_HANDLE) context.renderContext().destroyView(buffer.view);
  if (buffer.mapping) buffer.allocation->unlock(context);
  devReleaseAllocationRef(context, buffer.allocation);
  // Compared before the buffer is reset, which forgets the mapping. A base that points elsewhere
  // is kept.
  if (store.base == buffer.mapping) store.base = nullptr;
  buffer = {};
}

Handle createViewOf(DevContext& context, const KernelBuffer& memory, u32 elementBytes) {
  // Both references are dropped on return; the caller keeps only the handle.
  RefPtr<Resource> resource;
  RefPtr<ResourceView> view;
  if (createBufferResource(ResourceKind::TYPED_BUFFER, memory.deviceAddress(), memory.size(), resource).failed() ||
      createTypedBufferView(elementBytes, 0, memory.size() / elementBytes, resource.get(), view).failed()) {
    return NO_HANDLE;
  }
  return context.renderContext().createView(view.get());
}

// The buffer always has room for a current value. A store that the OpenGL layer has pointed elsewhere stays there.
bool createAttributeBuffer(DevContext& context, AttributeArrayRecord& store, u32 elementBytes) {
  AttributeBufferFactory* factory = context.gl.attributeBufferFactory;
  if (!store.buffer && factory) store.buffer = factory->create();
  // Multiplied in 64 bits, so that a size too large for u32 is refused below and does not wrap. A
  // capacity of 10 edge flags needs 10 bytes and gets 16.
  const u64 bytes = std::max<u64>(u64{context.gl.storeCapacity} * elementBytes, VECTOR_BYTES);
  if (!store.buffer || !std::in_range<u32>(bytes)) return false;

  AttributeBuffer& buffer = *store.buffer;
  buffer.allocation = KernelBuffer::allocate(context, static_cast<u32>(bytes));
  if (buffer.allocation) buffer.mapping = buffer.allocation->lock(context, LOCK_NOW);
  if (buffer.mapping) buffer.view = createViewOf(context, *buffer.allocation, elementBytes);
  // Each step runs only if the one before it worked, so a missing view stands for a failure of any
  // of them.
  if (buffer.view == NO_HANDLE) {
    devReleaseAttributeBuffer(context, store);
    return false;
  }
  if (!store.base) store.base = buffer.mapping;
  return true;
}

// ---- Values.

// The values of one attribute for the vertices of the batch.
class Column {
 public:
  using Value = std::array<u8, VECTOR_BYTES>;

  // A store without a base gets 0 bytes: it reads as zeros and ignores writes. A positive stride
  // limits the value, so that writing one vertex leaves the next intact: 16 bytes at a stride of
  // 12 copy 12.
  template <class Record>
  Column(const Record& store, u32 valueBytes)
      : base_(store.base),
        stride_(store.stride),
        bytes_(!base_        ? 0
               : stride_ > 0 ? std::min<u32>(valueBytes, stride_)
                             : valueBytes) {}

  Value get(u32 vertex) const {
    Value value{};
    // The offset is worked out in 64 bits, so a high vertex number does not wrap and a negative
    // stride steps backwards.
    if (bytes_ != 0) std::memcpy(value.data(), base_ + i64{vertex} * stride_, bytes_);
    return value;
  }

  void set(u32 vertex, const Value& value) const {
    if (bytes_ != 0) std::memcpy(base_ + i64{vertex} * stride_, value.data(), bytes_);
  }

  // Copies the value of `vertex` to those after it, up to but without `end`: from 3 with an end of
  // 6 it fills 4 and 5. With a stride of 0 all vertices already read the same place.
  void repeat(u32 vertex, u32 end) const {
    if (bytes_ == 0 || stride_ == 0 || vertex + 1 >= end) return;
    const Value value = get(vertex);
    while (++vertex < end) set(vertex, value);
  }

 private:
  // The order of these members matters, because the constructor works out bytes_ from the two
  // before it.
  u8* base_;
  i32 stride_;
  u32 bytes_;
};

Column columnOf(const GlContext& gl, u32 attribute) {
  const u32 bytes = attribute == ATTRIBUTE_EDGE_FLAG ? 1 : attribute == ATTRIBUTE_FOG ? sizeof(float) : VECTOR_BYTES;
  return {gl.attributeStores[attribute], bytes};
}

// Null for the normal, of which the OpenGL layer keeps no such record.
u32* lastSetOf(GlContext& gl, u32 attribute) {
  LastSetVertices& lastSet = gl.lastSet;
  switch (attribute) {
    case ATTRIBUTE_NORMAL: return nullptr;
    case ATTRIBUTE_COLOR: return &lastSet.color;
    case ATTRIBUTE_SECONDARY_COLOR: return &lastSet.secondaryColor;
    case ATTRIBUTE_FOG: return &lastSet.fog;
    case ATTRIBUTE_EDGE_FLAG: return &lastSet.edgeFlag;
    default:
      return attribute < GENERIC_ATTRIBUTES ? &lastSet.generic[attribute]
                                            : &lastSet.texCoords[attribute - ATTRIBUTE_TEX_COORD0];
  }
}

bool isPropagated(const GlContext& gl, u32 attribute) {
  constexpr u32 TEX_GEN_BITS = 4;
  if (attribute == ATTRIBUTE_POSITION || attribute == ATTRIBUTE_NORMAL) return false;
  if (!(gl.propagatedAttributes >> attribute & 1)) return false;
  if (attribute < GENERIC_ATTRIBUTES) return attribute < gl.genericAttributeCount;
  // The edge flag has to leave here, as it has no texture unit to work out below.
  if (attribute < ATTRIBUTE_TEX_COORD0 || attribute == ATTRIBUTE_EDGE_FLAG) return true;
  const u32 unit = attribute - ATTRIBUTE_TEX_COORD0;
  // Each unit has four bits, those of unit 2 being 8 to 11. One set bit is enough to leave the
  // unit's coordinates out.
  const bool isGenerated = gl.texGenEnables >> (unit * TEX_GEN_BITS) & lowBits(TEX_GEN_BITS);
  return static_cast<i32>(unit) < gl.textureUnitCount && !isGenerated;
}

// The record from which the vertices are drawn follows, if it reads the store.
void setStride(GlContext& gl, u32 attribute, i32 stride) {
  gl.attributeStores[attribute].stride = stride;
  if (gl.attributes[attribute].base == gl.attributeStores[attribute].base) gl.attributes[attribute].stride = stride;
}

// Undoes the stride of 0 that propagation may have left.
void resetStride(GlContext& gl, u32 attribute) {
  const AttributeArrayRecord& store = gl.attributeStores[attribute];
  setStride(gl, attribute, gl.arrayAttributes >> attribute & 1 ? store.arrayStride : store.currentValueStride);
}

// The vertices of the open primitive that its next ones are joined to.
struct KeptVertices {
  u32 count = 0;
  u32 vertices[2] = {};
};

KeptVertices keptVerticesOf(const GlContext& gl) {
  // With no vertex in the open primitive nothing is kept, and the subtraction below cannot wrap.
  if (gl.batchVertexCount <= gl.openPrimitiveStart) return {};
  const u32 first = gl.openPrimitiveStart;
  const u32 last = gl.batchVertexCount - 1;
  const auto lastAfter = [&](u32 vertex) {
    return first == last ? KeptVertices{1, {last}} : KeptVertices{2, {vertex, last}};
  };
  // For a primitive open from vertex 4 in a batch of 10, a line strip keeps 9, a triangle strip 8
  // and 9, and a fan 4 and 9.
  switch (primitiveMode(gl.flags)) {
    case PrimitiveMode::LINE_STRIP: return {1, {last}};
    case PrimitiveMode::TRIANGLE_STRIP:
    case PrimitiveMode::QUAD_STRIP: return lastAfter(last - 1);
    case PrimitiveMode::LINE_LOOP:
    case PrimitiveMode::TRIANGLE_FAN:
    case PrimitiveMode::POLYGON: return lastAfter(first);
    default: return {};
  }
}

// The value last set moves too, to behind the kept vertices, from where the next propagation spreads it.
void carryOver(const Column& from, const Column& to, const KeptVertices& kept, const u32* lastSet) {
  // Read before the loop, which may overwrite the place it comes from. The loop itself can go
  // forwards, since the second kept vertex is never vertex 0, the only one written by then.
  const Column::Value current = lastSet ? from.get(*lastSet) : Column::Value{};
  for (u32 i = 0; i < kept.count; ++i) to.set(i, from.get(kept.vertices[i]));
  if (lastSet) to.set(kept.count, current);
}

}  // namespace

AttributeBufferFactory& deviceBlockFactory() { return sharedFactory; }

bool devSetupAttributeBuffers(DevContext& context) {
  for (u32 attribute = 0; attribute < STORE_COUNT; ++attribute) {
    AttributeArrayRecord& store = context.gl.attributeStores[attribute];
    if (!store.buffer || store.buffer->view == NO_HANDLE) [[unlikely]] {
      if (!createAttributeBuffer(context, store, attribute == ATTRIBUTE_EDGE_FLAG ? 1 : VECTOR_BYTES)) return false;
    }
    // Done on every call, as the current value may have changed. It fits even the edge flag's
    // buffer, which is never smaller than one vector.
    if (store.base && store.base == store.currentValue) std::memmove(store.buffer->mapping, store.base, VECTOR_BYTES);
  }
  return true;
}

void devReleaseAttributeBuffers(DevContext& context) {
  for (AttributeArrayRecord& store : context.gl.attributeStores) {
    if (!store.buffer) continue;
    // The memory goes first, because the block about to be destroyed holds the only record of it
    // here.
    devReleaseAttributeBuffer(context, store);
    context.gl.attributeBufferFactory->destroyObject(std::exchange(store.buffer, nullptr));
  }
}

void devPropagateCurrentAttributes(GlContext& gl) {
  for (u32 attribute : SetBits(gl.propagatedAttributes & lowBits(STORE_COUNT))) {
    if (!isPropagated(gl, attribute)) continue;
    // Never null here: isPropagated has turned the normal away.
    const u32 lastSet = *lastSetOf(gl, attribute);
    const bool isColor = attribute == ATTRIBUTE_COLOR || attribute == ATTRIBUTE_SECONDARY_COLOR;
    // A value set at vertex 0 and not since holds for the whole batch, so nothing is copied. The
    // two colours are spread out even then.
    if (lastSet == 0 && !isColor) {
      setStride(gl, attribute, 0);
    } else {
      // Must come before columnOf, which copies the stride into the column.
      resetStride(gl, attribute);
      columnOf(gl, attribute).repeat(lastSet, gl.batchVertexCount);
    }
  }
  for (const VertexArrayRecord& store : gl.materialStores) {
    Column(store, VECTOR_BYTES).repeat(gl.lastSet.material, gl.batchVertexCount);
  }
}

void devCarryOverOpenPrimitive(GlContext& gl) {
  const KeptVertices kept = keptVerticesOf(gl);
  for (u32 attribute = 0; attribute < STORE_COUNT; ++attribute) {
    // One value may have served the whole batch, but need not serve the next.
    const Column from = columnOf(gl, attribute);
    const bool propagated = isPropagated(gl, attribute);
    if (propagated) resetStride(gl, attribute);
    u32* lastSet = lastSetOf(gl, attribute);
    carryOver(from, columnOf(gl, attribute), kept, propagated ? lastSet : nullptr);
    // With two vertices kept, the value now lies at vertex 2, and the next propagation starts
    // there.
    if (lastSet) *lastSet = kept.count;
  }
  for (const VertexArrayRecord& store : gl.materialStores) {
    const Column column(store, VECTOR_BYTES);
    carryOver(column, column, kept, &gl.lastSet.material);
  }
  // Set only after the loop, since all material stores share this one record and each reads its
  // old value.
  gl.lastSet.material = gl.batchVertexCount = kept.count;
  gl.flags |= GL_FLAG_PRIMITIVE_CARRIED;
}

}  // namespace dev
