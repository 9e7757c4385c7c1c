#pragma once

#include <initializer_list>

#include "norl3d/compiler/passes/il_program.h"
#include "testkit/support/expect.h"

namespace norl3d {

// Names the operands of an instruction by their first numbers, flags first. Numbers left over are ignored.
template <typename Kind>
Kind& with(Kind& instruction, std::initializer_list<u32> destinations, std::initializer_list<u32> sources) {
  const auto fill = [](auto operands, std::span<u32> list, const u32* first) {
    for (const auto& operand : operands) {
      for (u32 i = 0; i < operand.span; ++i) list[operand.offset + i] = *first + i;
      ++first;
    }
  };
  fill(instruction.destinationOperands(), instruction.destinationList(), destinations.begin());
  fill(instruction.sourceOperands(), instruction.sourceList(), sources.begin());
  return instruction;
}

// A program of hand-written IL, for trying one pass by itself.
struct ProgramRig {
  static constexpr u32 PAYLOAD = 4;

  explicit ProgramRig(u32 width = 8, CompileOptions options = DEFAULT_COMPILE_OPTIONS) : program(options) {
    program.executionWidth = width;
    program.span = width == 8 ? 1 : 2;
    program.baseRegister = program.numberCount = PAYLOAD;
  }

  template <typename Kind, typename... Args>
  Kind& add(std::initializer_list<u32> destinations, std::initializer_list<u32> sources, Args... args) {
    return with(program.functions.back().instructions.add<Kind>(args...), destinations, sources);
  }

  void link() { ASSERT_OK(program.link(false)); }
  std::vector<IlInstruction*>& code() { return main.entryBlock().instructions; }

  IlProgram program;
  IlFunction& main = program.addFunction(0);
};

}  // namespace norl3d
