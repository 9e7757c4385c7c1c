#pragma once

namespace norl3d {
class RenderContext;
struct ColorWriteMask;
}  // namespace norl3d

// The state of what happens to a shaded pixel: the tests, blending and the writes.
namespace dev {

struct DevContext;
struct GlContext;
struct StencilFace;

void devUpdateAlphaFunc(DevContext& context);
// Closes the gate where the chip cannot test alpha as OpenGL does, by the test, the buffers and the clamp word.
void devUpdateAlphaTestGate(DevContext& context);
void devSwitchAlphaTest(DevContext& context, bool on);
void devUpdateDepthFunc(DevContext& context);
void devUpdateDepthMask(DevContext& context);
void devUpdateBlendState(DevContext& context);
// OpenGL blends every draw buffer or none, and the chip keeps a switch for each.
void devSetBlendEnable(norl3d::RenderContext& renderContext, bool enable);
void devUpdateBlendColor(DevContext& context);
void devUpdateLogicOp(DevContext& context);
// The logic operation's switch alone, and with the blending that it switches.
void devSendLogicOpEnable(DevContext& context);
void devUpdateLogicOpEnable(DevContext& context);
// Sends again what depends on the formats of the buffers that the draw buffers name, where they have changed: after the
// context takes its drawable, and after a change of the draw buffers.
void devFollowDrawnFormats(DevContext& context);
void devUpdateColorMask(DevContext& context);
// Gives each draw-buffer slot the channels of the mask when it names a buffer, and none when it names none, though the
// chip may still have a target there. True when a slot names a buffer.
bool devSetDrawBufferMasks(norl3d::RenderContext& renderContext, const GlContext& gl,
                           const norl3d::ColorWriteMask& mask);
void devUpdateDrawBuffers(DevContext& context);
// As the validation of the colour buffers' state places them, before it sends the operations that depend on what they
// store: it follows no change of what they store but in the gate.
void devValidateDrawBuffers(DevContext& context);

// Which face is which depends on the primitive, so the stencil state is only marked here, and sent by the draw.
void devMarkStencilDirty(DevContext& context);
void devSendStencilState(DevContext& context, bool swapFaces);
void devSendStencilFaces(norl3d::RenderContext& renderContext, const StencilFace& front, const StencilFace& back);

}  // namespace dev
