#pragma once

#include "opengl/hw4/dev/programs/tex_env_parameters.h"

namespace dev {

// The longest program takes less than half of this.
constexpr u32 TEX_ENV_STREAM_WORDS = 1024;

// Writes the texture environment as a parsed ARB fragment program: the stream, the units that it samples and its
// counts. Nothing stays of what the record held before.
void devWriteTexEnvInstructions(ArbFragmentProgramRecord& record, const TexEnvKey& key,
                                const TexEnvParameters& parameters);

}  // namespace dev
