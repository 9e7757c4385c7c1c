#pragma once

#include <span>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "opengl/hw4/dev/programs/constants_owner.h"

namespace dev {

// Where the parameters of a translated ARB program of either stage live: the slots that the translation gave them, the
// buffer when they are in one, and which values each rendering context holds.
class LoadedProgram {
 public:
  explicit LoadedProgram(norl3d::ShaderStage stage) : stage_(stage), constants_(stage) {}

  // False when memory runs out. Every context lacks the values of the new layout.
  [[nodiscard]] bool setParameterLayout(ParameterLayout layout);

  // Takes the values of the parameters marked changed as the program's, in every context, and sends the context every
  // value that it lacks, with the `appended` ones, which are the context's own and numbered behind the records. Notes
  // in each record where it went.
  norl3d::Status update(DevContext& context, std::span<ProgramParameter> parameters,
                        std::span<const float* const> appended = {});

  // Whether the context has every value that the program reads. A program that reads no constants sends none, and
  // leaves the chip's as they are.
  bool isCurrentIn(const DevContext& context) const { return !sendsConstants_ || constants_.isHeldBy(context); }
  // Whether the last update in the context failed, which leaves it lacking every value.
  bool failedIn(const DevContext& context) const { return constants_.failedIn(context); }

  // Gives up the buffer, in every context, and lays the parameters out as none.
  void release(DevContext& context);

 private:
  void send(DevContext& context, u32 slot, const float* value);

  norl3d::ShaderStage stage_;
  ParameterLayout layout_;
  bool sendsConstants_ = false;  // the layout has a slot, or a buffer
  ConstantsOwner constants_;
};

}  // namespace dev
