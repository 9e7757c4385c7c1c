/*
 * Makes shaders through the rendering context, with the overload chosen by token type, and empties
 * a shader chain across contexts.
 */
#include "opengl/hw4/dev/programs/program_translations.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

void devReleaseShadersOfEveryContext(ContextValueChain& shaders, DevContext& context) {
  while (DevContext* user = shaders.anyContext()) {
    // The calling context gets no flag here, so choosing its program again is left to the caller.
    if (user != &context) user->gl.flags |= GL_FLAG_REVALIDATE_TEXTURES;
    shaders.remove(*user);
  }
}

Status devCreateShader(DevContext& context, VertexTokenProgram& tokens, Handle& out) {
  return context.renderContext().createVertexShader(&tokens, out);
}

Status devCreateShader(DevContext& context, FragmentTokenProgram& tokens, Handle& out) {
  return context.renderContext().createPixelShader(&tokens, out);
}

}  // namespace dev
