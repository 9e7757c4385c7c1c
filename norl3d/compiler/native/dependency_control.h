#pragma once

#include <span>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/core/feature_words.h"

namespace norl3d {

// The chip makes an instruction wait for an earlier write to its destination register. Where two neighbours write
// the same register and the second doesn't read it, NoDDClr on the first and NoDDChk on the second spare that wait.
void addDependencyHints(PlatformId platform, const FeatureWords& features, std::span<NativeInstruction> code);

}  // namespace norl3d
