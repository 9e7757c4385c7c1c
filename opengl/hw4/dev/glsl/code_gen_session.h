#pragma once

#include "opengl/hw4/dev/abi/glsl_objects.h"

namespace dev {

// Null when memory runs out.
ShaderCodeGenFactory* createShaderCodeGenFactory();

}  // namespace dev
