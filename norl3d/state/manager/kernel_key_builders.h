#pragma once

#include "norl3d/core/kernel_keys.h"
#include "norl3d/core/pixel_mode.h"
#include "norl3d/core/status.h"

// What the kernels of the current draw depend on. Each builder fills a key that has its defaults, and reads nothing but
// the context's current shadow and the objects bound in it.
namespace norl3d {

class FragmentTokenProgram;
class RenderContext;
class RenderContextP3467;
class TokenProgram;
struct ApiState;

// Null without a live one.
const TokenProgram* boundProgram(const RenderContext& context, ShaderStage stage);
// The program whose outputs reach the clipper: the geometry program, or else the vertex program.
const TokenProgram* vertexSideProgram(const RenderContext& context);
// What stands in for SHADE_MODE in a whole attribute of that kind; SHADE_MODE itself for a kind that has none.
InterpolationMode shadeModeOf(const ApiState& api, DeclarationKind kind);

// `kills` counts only the program's own discards.
PixelConditions pixelConditions(const RenderContext& context, const FragmentTokenProgram& program);

FogKey fogKeyOf(const RenderContext& context, const FragmentTokenProgram& program);

// The draws that a pixel key is built for: the one being validated, and the one that a link builds the program's kernel
// for, so that the first draw that asks no more of the kernel takes it. The least draw asks nothing of the kernel but
// that it write its colours: it is under the context's shade modes and early depth testing, and has no fog, test of
// alpha, depth or stencil, counter, smooth line, clip distance, chroma key, second blend source or clear. One builder
// makes both keys, so that each field of a draw's key is worked out once.
enum class PixelDraw : u8 { CURRENT, LEAST };

// The part of a pixel key that platform 8 has too: samplers, shade modes, fog and the clear's replicated colour. The
// least draw's key comes named after its program; the current draw's is named after the bound one.
template <PixelDraw DRAW>
void buildPixelStateKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key);

// Platforms 3 to 7. Only the pixel key can fail: without a program, with too many inputs, or with a mode that is none.
Status buildVsKernelKey(const RenderContextP3467& context, VertexKey& key);
Status buildGsKernelKey(const RenderContextP3467& context, GsKernelKey& key);
Status buildClipKernelKey(const RenderContextP3467& context, ClipKernelKey& key);
Status buildSfKernelKey(const RenderContextP3467& context, const PsKernelKey* pixelKey, SfKernelKey& key);
Status buildPsKernelKey(const RenderContextP3467& context, PsKernelKey& key);
// The least draw's, with PIXEL_INPUTS in `excess` where the program has more inputs than setup routes.
Status buildLeastPixelKey(const RenderContextP3467& context, u32 shader, const FragmentTokenProgram& program,
                          PsKernelKey& key, ProgramExcess& excess);

}  // namespace norl3d
