#include "testkit/tokens/token_listing.h"

#include <bit>
#include <cmath>
#include <sstream>

namespace norl3d {
namespace {

// By opcode, each followed by a space.
constexpr std::string_view OPCODE_NAMES =
    "none move compare_select_f compare_select_i compare_select_u select_on_zero assemble add arc_cos arc_sin arc_tan "
    "clamp cos cross divide dot2 dot3 dot4 dot_homogeneous exp2 exp_e fraction lerp log2 log_e reserved_25 reserved_26 "
    "reserved_27 reserved_28 reserved_29 mul_add max min mul normalize2 normalize3 normalize4 pow rcp round_even floor "
    "ceil trunc rsq sign sin sin_cos_vector sin_cos_pair sqrt tan derivative_x derivative_y i_add i_divide i_mul_add "
    "i_max i_min i_mul i_negate u_divide u_mul_add u_max u_min u_mul f_to_i f_to_u i_to_f u_to_f and not or "
    "shift_right_signed shift_left shift_right xor compare_mask_f compare_mask_i compare_mask_u if_compare_f "
    "if_compare_i if_compare_u if_test else end_if loop end_loop continue continue_test break break_test break_compare "
    "call call_test function return return_test switch case default end_switch while end_while repeat until for "
    "end_for load sample sample_bias sample_gradient sample_level sample_proj sample_compare sample_compare_level0 "
    "sample_compare_bias sample_compare_level sample_proj_compare sample_proj_bias sample_proj_level "
    "sample_proj_compare_bias sample_proj_compare_level resource_size_float resource_size_uint resource_size_rcp "
    "sample_count_float sample_count_uint sample_position load_multisample reserved_128 reserved_129 discard_compare_f "
    "discard_compare_i discard_compare_u discard_test end_primitive emit_vertex emit_vertex_end_primitive end ";

std::string_view nameOf(TokenOpcode opcode) {
  if (opcode > TokenOpcode::END) return "unknown";
  std::string_view rest = OPCODE_NAMES;
  for (u32 skipped = 0; skipped < static_cast<u32>(opcode); ++skipped) rest.remove_prefix(rest.find(' ') + 1);
  return rest.substr(0, rest.find(' '));
}

constexpr const char* FILE_NAMES[] = {"none", "r", "in",  "out", "sampler", "resource",  "cb",
                                      "c",    "p", "imm", "aux", "null",    "rasterizer"};
constexpr const char* CONDITION_NAMES[] = {"", ".gt", ".eq", ".ge", ".lt", ".ne", ".le", ".7"};
constexpr const char* MODE_NAMES[] = {"", ".z", ".nz", ".3"};
constexpr const char* CHANNEL_NAMES = "xyzw";

void printName(std::ostream& out, const TokenRegister& operand) {
  out << (operand.negate ? "-" : "") << (operand.absolute ? "abs " : "")
      << (operand.file <= FILE_RASTERIZER ? FILE_NAMES[static_cast<u32>(operand.file)] : "unknown") << operand.index;
  if (operand.offset) out << '[' << *operand.offset << ']';
}

void printSwizzle(std::ostream& out, Swizzle swizzle) {
  if (swizzle.isIdentity()) return;
  out << '.';
  for (u32 c = 0; c < (swizzle.isReplicate() ? 1 : CHANNEL_COUNT); ++c) out << CHANNEL_NAMES[swizzle[c]];
}

void printRegister(std::ostream& out, const char* before, const std::optional<TokenRegister>& operand,
                   const char* after) {
  if (!operand) return;
  printName(out << before, *operand);
  printSwizzle(out, operand->swizzle);
  out << after;
}

// A move carries integers too, so there the bits decide how a value is shown.
void printImmediate(std::ostream& out, const TokenOperand& operand, TokenDataType type) {
  for (u32 n = 0; n < std::min(operand.index, CHANNEL_COUNT); ++n) {
    const auto number = std::bit_cast<float>(operand.immediates[n]);
    out << (n == 0 ? "(" : " ");
    if (type == TokenDataType::FLOAT && std::isnormal(number)) {
      out << number << 'f';
    } else {
      out << static_cast<i32>(operand.immediates[n]);
    }
  }
  out << ')';
}

void printOperand(std::ostream& out, const TokenOperand& operand, TokenDataType type) {
  if (operand.isImmediate()) return printImmediate(out, operand, type);
  printName(out, operand);
  printRegister(out, "[", operand.address, "]");
  if (operand.vertex) out << '{' << *operand.vertex << '}';
  printRegister(out, "{", operand.vertexAddress, "}");
  printSwizzle(out, operand.swizzle);
  if (operand.writeMask != MASK_XYZW) {
    out << '.';
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) out << (operand.writes(c) ? CHANNEL_NAMES[c] : '_');
  }
  if (operand.saturate) out << " sat";
}

}  // namespace

void PrintTo(const TokenInstruction& instruction, std::ostream* out) {
  printRegister(*out, "(", instruction.predicate, ") ");
  *out << nameOf(instruction.opcode)
       << CONDITION_NAMES[static_cast<u32>(instruction.condition) % std::size(CONDITION_NAMES)]
       << MODE_NAMES[static_cast<u32>(instruction.mode) % std::size(MODE_NAMES)];
  const char* separator = " ";
  for (const auto operands : {instruction.usedDestinations(), instruction.usedSources()}) {
    for (const TokenOperand& operand : operands) {
      printOperand(*out << std::exchange(separator, ", "), operand, instruction.getDataType());
    }
  }
  if (hasLabel(instruction.opcode)) *out << " @" << instruction.label;
  if (instruction.texelOffsets != TexelOffsets{}) {
    for (i32 offset : instruction.texelOffsets) *out << std::showpos << ' ' << offset << std::noshowpos;
  }
}

}  // namespace norl3d

namespace testkit {

std::string listTokens(std::span<const norl3d::TokenInstruction> code) {
  std::ostringstream out;
  std::size_t depth = 0;
  for (const norl3d::TokenInstruction& instruction : code) {
    if (closesBlock(instruction.opcode) && depth > 0) --depth;
    PrintTo(instruction, &(out << std::string(2 * depth, ' ')));
    out << '\n';
    if (opensBlock(instruction.opcode)) ++depth;
  }
  return out.str();
}

}  // namespace testkit
