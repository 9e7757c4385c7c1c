#pragma once

#include <vector>

#include "norl3d/core/status.h"
#include "norl3d/core/token_opcode.h"

namespace norl3d {

class TokenStream;

// What can be told about the emissions of one function of a geometry program from its opcodes alone.
class EmissionScan {
 public:
  // The emission that follows another at run time.
  struct Sequel {
    enum Kind : u8 {
      VERTEX,
      CUT,
      NOTHING,  // the program ends first
      UNKNOWN,  // it depends on the path that is taken
    };
    Kind kind;
    u32 index = 0;  // of a VERTEX or a CUT, which no other emission can come right before
  };

  Status init(const TokenStream& stream, bool isMain);

  bool emitsUnderFlowControl() const { return emitsUnderFlowControl_; }
  Sequel sequelOf(u32 index) const;

  // For a function that emits nothing under flow control.
  u32 countVertices() const;
  u32 countStaticPrimitives(u32 verticesPerPrimitive, bool inStrips) const;

 private:
  std::vector<TokenOpcode> opcodes_;
  bool isMain_ = false;
  bool emitsUnderFlowControl_ = false;
};

}  // namespace norl3d
