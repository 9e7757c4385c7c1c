#pragma once

#include "opengl/hw4/dev/abi/glsl_objects.h"

namespace dev {

// Shared by all contexts.
ShaderCodeGenFactory& shaderCodeGenFactory();

}  // namespace dev
