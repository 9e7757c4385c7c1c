/*
 * Turns a texture access and a request into the fields of a sampler message, and adds the access
 * to an expression key. The surface index is translated to a binding table index by the emitter,
 * while the sampler index is used as it stands.
 */
#include "norl3d/compiler/il/sampler_access.h"

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "norl3d/compiler/native/message_descriptor.h"

namespace norl3d {

SamplerMessage SamplerAccess::describe(KernelCodeEmitter& emitter, const Request& request) const {
  SamplerReturnFormat format = request.unsignedSizes ? SamplerReturnFormat::UNSIGNED : SamplerReturnFormat::FLOAT;
  // Before platform 7 a load takes its return format from the surface's data type. If that is
  // unknown, the failure is noted and the default format only completes the descriptor.
  if (request.operation == SamplerOperation::LOAD && emitter.platform() < PlatformId::P7) {
    const auto ofSurface = loadReturnFormat(emitter.surfaceReturnType(surfaceIndex_));
    if (!ofSurface) emitter.noteStatus(STATUS_INVALID);
    format = ofSurface.value_or(format);
  }
  return {
      .messageLength = request.messageLength,
      .responseLength = request.responseLength,
      .simdMode = static_cast<u32>(request.mode),
      .type = samplerMessageType(emitter.platform(), request.operation, request.mode),
      .returnFormat = static_cast<u32>(format),
      .samplerIndex = samplerIndex_,
      .bindingTableIndex =
          request.ofRenderTarget ? emitter.extraBindingTableIndex(0) : emitter.bindingTableIndex(surfaceIndex_),
  };
}

// Two accesses that differ in any of these fields must not get equal keys.
void SamplerAccess::appendAccessKey(ExpressionKey& key) const {
  key.append(surfaceIndex_, samplerIndex_, channelMask_);
  key.append(offsets_);
}

}  // namespace norl3d
