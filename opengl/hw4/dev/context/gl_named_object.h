#pragma once

#include <algorithm>
#include <utility>

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

// The base of objects that the OpenGL layer names. The layer keeps a record of its own for each, and reads these
// fields.
class GlNamedObject : public LayerObject {
 public:
  static constexpr u32 STATE_WORDS = 11;

  u32 referenceCount = 1;
  u64 name;
  DevContext* creator;
  NamedObjectRecord* layerRecord = nullptr;  // null when the layer could not make one
  u32 stateWords[STATE_WORDS];
  u8 flags[3] = {};
  u32 drawBufferCount;

  void releaseLayerRecord(DevContext& context) {
    if (layerRecord) context.gl.deleteNamedObject(std::exchange(layerRecord, nullptr));
  }

 protected:
  GlNamedObject(DevContext& context, u64 objectName, u64 value)
      : name(objectName), creator(&context), drawBufferCount(context.gl.drawBufferCount) {
    std::fill_n(stateWords, STATE_WORDS, ~0u);
    layerRecord = context.gl.createNamedObject(*this, context, name, value);
    if (layerRecord) layerRecord->object = this;
  }
  ~GlNamedObject() = default;
};

}  // namespace dev
