#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"

// The stores in which the OpenGL layer collects vertices for the chip to transform.
namespace dev {

struct GlContext;

// Shared by all contexts.
AttributeBufferFactory& deviceBlockFactory();

// Gives kernel memory to each store that has none yet. False when one cannot be served.
bool devSetupAttributeBuffers(DevContext& context);
void devReleaseAttributeBuffers(DevContext& context);

// Gives each vertex of the batch the attributes that the application last set before it.
void devPropagateCurrentAttributes(GlContext& gl);

// Starts the next batch with the vertices that a primitive still open needs to go on.
void devCarryOverOpenPrimitive(GlContext& gl);

}  // namespace dev
