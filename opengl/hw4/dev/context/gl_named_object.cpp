#include "opengl/hw4/dev/abi/gl_named_object.h"

#include <algorithm>
#include <utility>

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

GlNamedObject::GlNamedObject(DevContext& context, u64 objectName, u64 value)
    : name(objectName), creator(&context), drawBufferCount(context.gl.drawBufferCount) {
  std::ranges::fill(stateWords, ~0u);
  layerRecord = context.gl.createNamedObject(*this, context, name, value);
  if (layerRecord) layerRecord->object = this;
}

void GlNamedObject::releaseLayerRecord(DevContext& context) {
  if (layerRecord) context.gl.deleteNamedObject(std::exchange(layerRecord, nullptr));
}

}  // namespace dev
