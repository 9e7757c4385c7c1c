#pragma once

#include "opengl/hw4/dev/context/gen_hook_table.h"

// The writers copy vertices from the OpenGL layer's arrays into the vertex stream, in the current layout.
namespace dev {

// The writer for the current layout of vertices that the OpenGL layer has transformed.
VertexWriter devSelectVertexEmitter(const DevContext& context);

// Writes the attributes as the application gave them, for the chip to transform.
void devHwWriteVertices(const DevContext& context, float* out, VertexSpan span);

}  // namespace dev
