#pragma once

#include "opengl/hw4/dev/abi/gl_context.h"

namespace dev {

// The base of objects that the OpenGL layer names. The layer keeps a record of its own for each, and reads these
// fields.
class GlNamedObject : public LayerObject {
 public:
  static constexpr u32 STATE_WORDS = 11;
  static constexpr u32 TEXTURE_BINDINGS_STALE = 1u << 17;  // in the first of them

  u32 referenceCount = 1;
  u64 name;
  DevContext* creator;
  NamedObjectRecord* layerRecord = nullptr;  // null when the layer could not make one
  u32 stateWords[STATE_WORDS];
  // Three bytes of the layer's layout. The first says there that uniform values changed since they were last sent: the
  // library leaves it at 0, since what a context holds of a program's constants tells it which rows to send.
  u8 uniformsDirty = 0;
  u8 layerFlag = 0;
  u8 registerUniformsAllDirty = 0;  // set by the layer, when another program has used the registers
  u32 drawBufferCount;

 protected:
  GlNamedObject(DevContext& context, u64 objectName, u64 value);
  ~GlNamedObject() = default;

  void releaseLayerRecord(DevContext& context);
};

}  // namespace dev
