#pragma once

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/resource.h"
#include "norl3d/device/resource_view.h"

namespace dev {

struct DevContext;

// Enters a view of all slices of a surface, from its first level to `lastLevel`. NO_HANDLE on failure.
norl3d::Handle devCreateSurfaceView(DevContext& context, norl3d::ResourceKind kind, u32 deviceAddress,
                                    const norl3d::SurfaceLayout& layout, norl3d::SurfaceFormat format, u32 lastLevel);
// The same of the levels and slices of a range.
norl3d::Handle devCreateSurfaceView(DevContext& context, norl3d::ResourceKind kind, u32 deviceAddress,
                                    const norl3d::SurfaceLayout& layout, norl3d::SurfaceFormat format,
                                    const norl3d::SurfaceRange& range);

}  // namespace dev
