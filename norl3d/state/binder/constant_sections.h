#pragma once

#include <array>

#include "norl3d/core/status.h"

// The constants that are pushed to kernels, in the layouts that the kernels expect.
namespace norl3d {

class RenderContext;
class RenderContextP3467;
enum class HwUnit : u8;
struct ApiState;
struct UnitFacts;

// One register of a kernel's payload.
using ConstantGroup = std::array<u32, 8>;
constexpr u32 CONSTANT_GROUP_BYTES = sizeof(ConstantGroup);

// The driver's own groups that platform 8 pushes too.
ConstantGroup windowRowsGroup(const RenderContext& context);
ConstantGroup fogGroup(const ApiState& api);

// Writes the groups that the unit's kernel reads, one after another. STATUS_NOT_READY when a stream-output counter
// must be read first and cannot be yet.
Status writeConstantSection(const RenderContextP3467& context, HwUnit unit, const UnitFacts& kernel, u8* destination);

}  // namespace norl3d
