#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "norl3d/tokens/token_program.h"
#include "testkit/tokens/shader_value.h"
#include "testkit/tokens/texture_request.h"

namespace testkit {

// The program did something that has no meaning: its flow is unbalanced, it indexes out of range, it branches on
// an undefined value, or it does not end.
class TokenFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers by index. One that is absent is undefined.
using ShaderRegisters = std::map<u32, ShaderValue>;

// Everything that one invocation can read.
struct ShaderInputs {
  ShaderRegisters inputs;                 // of a vertex or a fragment
  std::vector<ShaderRegisters> vertices;  // of a geometry program, in place of `inputs`
  ShaderRegisters constants;
  std::map<u32, ShaderRegisters> constantBuffers;
  u32 primitiveId = 0;
  std::function<ShaderValue(const TextureRequest&)> texture = syntheticTexture;
  // Kernels only: binds each 1D texture as a 2D one a row high, as the GL layer does, so that the chip reads v.
  bool bindsOneDimensionalAsRows = false;
};

struct EmittedVertex {
  ShaderRegisters outputs;
  bool endsPrimitive = false;

  bool operator==(const EmittedVertex&) const = default;
};

struct ShaderOutputs {
  ShaderRegisters outputs;  // empty for a discarded fragment
  bool discarded = false;
  std::vector<EmittedVertex> vertices;

  bool operator==(const ShaderOutputs&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShaderOutputs& outputs);

// Runs a token program for one vertex, primitive or fragment, in plain scalar arithmetic. It works from what the
// opcodes mean and shares no logic with the compiler, whose oracle it is.
class TokenInterpreter {
 public:
  // The pixels of a quad: top left, top right, bottom left, bottom right.
  static constexpr u32 QUAD_SIZE = 4;

  // Takes a copy of the program as it is now: of its functions when it has been split, else of its stream.
  explicit TokenInterpreter(norl3d::TokenProgram& program);

  // A lone fragment has no neighbours, so its derivatives are zero.
  ShaderOutputs run(const ShaderInputs& inputs) const;

  // A quad has one derivative, taken from its top left pixel. All four pixels must pass the same derivatives.
  std::array<ShaderOutputs, QUAD_SIZE> runQuad(const std::array<ShaderInputs, QUAD_SIZE>& inputs) const;

  // The functions one after the other.
  const std::vector<norl3d::TokenInstruction>& instructions() const { return code_; }

 private:
  class Invocation;

  // How an instruction is tied to the flow around it.
  struct Link {
    u32 partner = 0;    // of an opener or ELSE: the next part of its construct; of a closer: the opener
    u32 construct = 0;  // of a break, a continue or a switch label: the opener it belongs to
  };

  void append(const norl3d::TokenStream& stream);
  void linkFlow();

  std::vector<norl3d::TokenInstruction> code_;
  std::vector<Link> links_;
  std::map<u32, u32> functionStarts_;
  std::map<u32, u32> arrayLengths_;
  std::map<u32, norl3d::ResourceDimension> dimensions_;
  norl3d::ComponentMap promotedConstants_;
};

}  // namespace testkit
