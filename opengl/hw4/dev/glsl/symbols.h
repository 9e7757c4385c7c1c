#pragma once

#include "opengl/hw4/dev/abi/glsl_constructs.h"
#include "opengl/hw4/dev/abi/glsl_symbols.h"

// Questions about the OpenGL layer's symbol table, and the one change that this library makes to it.
namespace dev {

// Null for an id that names no symbol.
const VariableDesc* lookupSymbol(const ShaderSymbolTable& symbols, u32 id);

// Of a whole variable, with all its array dimensions.
struct RegisterExtent {
  u32 count;
  bool indexed;  // at run time
};
RegisterExtent countRegisters(const ShaderSymbolTable& symbols, const VariableDesc& desc);

// A rectangle texture is addressed in texels, which the sampler does not know. So each rectangle sampler has a hidden
// uniform that holds (1 / width, 1 / height).
constexpr u32 RECT_SIZE_LOCATION_BASE = 0x20038;  // plus the sampler's number

// Finds that uniform or appends it, which may move the uniforms. It stays in the table, which then owns it. Throws
// std::bad_alloc, with the table as it was, where the layer's memory runs out.
GlslResult devAddTexRectSizeUniforms(ShaderSymbolTable& symbols, u32 samplerNumber, u32& id);

}  // namespace dev
