#pragma once

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/state/heap/linear_upload_buffer.h"

namespace norl3d {

class FragmentTokenProgram;
class RenderContextP3467;
class StreamOutputDeclaration;
class TokenProgram;
struct HwStateShadow;
struct SurfaceState;
struct UnitFacts;

// Writes one unit's binding table, and behind it the surface states that it points at, where the kernel expects them.
// An empty slot gets a null surface; a slot whose object was destroyed, or could not be bound, gets no surface.
class BindingTableBuilder {
 public:
  BindingTableBuilder(const RenderContextP3467& context, LinearUploadBuffer& space, HwUnit unit,
                      const UnitFacts& kernel);

  Status build(Handle auxScratchView, u32& heapOffset);

 private:
  Status bindProgramSurfaces(ShaderStage stage, const TokenProgram& program);
  Status bindRenderTargets(const FragmentTokenProgram& program);
  Status bindRenderTargetSurface(u32 index, u32 target);
  Status bindNullTarget(u32 index);
  Status bindGeometrySurfaces();
  Status bindStreamOutBuffers(const StreamOutputDeclaration& declaration);
  Status bindStreamOutTargets(const StreamOutputDeclaration& declaration);
  Status bindView(u32 index, Handle view);
  Status bindSurface(u32 index, const SurfaceState& surface);

  const RenderContextP3467& context_;
  const HwStateShadow& shadow_;
  LinearUploadBuffer& space_;
  HwUnit unit_;
  const UnitFacts& kernel_;
  u8* entries_ = nullptr;
};

}  // namespace norl3d
