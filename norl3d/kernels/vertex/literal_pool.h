#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "norl3d/compiler/passes/token/program_code.h"
#include "norl3d/kernels/vertex/resident_value.h"
#include "norl3d/kernels/vertex/vs_native_writer.h"

namespace norl3d {

// The distinct immediate vectors of a program. As many as the budget allows are loaded at its start, two to a register.
class LiteralPool {
 public:
  LiteralPool(VsNativeWriter& code, const TokenCode& program);

  // Leaves `spare` registers of the budget.
  void loadLiteralPool(u32 spare);

  // Counts one read. Nothing if the literal is not in a register, and must be loaded with loadLiteral().
  std::optional<ResidentValue> read(const TokenOperand& literal);
  void loadLiteral(const NativeOperand& target, const TokenOperand& literal);

 private:
  using Vector = std::array<u32, CHANNEL_COUNT>;

  struct LiteralRecord {
    Vector value;
    u32 useCount = 0;
  };

  static Vector vectorOf(const TokenOperand& literal);
  static void emitMoves(const Assembler& a, const NativeOperand& target, const Vector& value);

  VsNativeWriter& code_;
  std::vector<LiteralRecord> records_;  // in the order of their first use
  std::map<Vector, u32> recordOf_;
  u32 loadedCount_ = 0;
  std::vector<Temporary> registers_;  // one for each pair of loaded records
};

}  // namespace norl3d
