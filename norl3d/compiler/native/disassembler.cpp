#include "norl3d/compiler/native/disassembler.h"

#include <cstdio>
#include <span>

#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/opcode_table.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using namespace isa;
using namespace isa::field;

// Texts by field value. A value beyond its table, or with a null entry, has no text.
using Texts = std::span<const char* const>;

constexpr const char* NO_TEXT = "ERROR";
constexpr const char* PREDICATES_ALIGN1[] = {nullptr,     "xyzw   ) ", "anyv   ) ", "allv   ) ",
                                             "any2h  ) ", "all2h  ) ", "any4h  ) ", "all4h  ) ",
                                             "any8h  ) ", "all8h  ) ", "any16h ) ", "all16h ) "};
constexpr const char* PREDICATES_ALIGN16[] = {nullptr,     "xyzw   ) ", "x      ) ", "y      ) ",
                                              "z      ) ", "w      ) ", "any4h  ) ", "all4h  ) "};
constexpr const char* CONDITIONS[] = {"", ".z", ".nz", ".g", ".ge", ".l", ".le", ".r", ".o"};
constexpr const char* EXEC_SIZES[] = {"  (1) ", "  (2) ", "  (4) ", "  (8) ", " (16) ", " (32) "};
constexpr const char* DESTINATION_TYPES[] = {":ud ", ":d  ", ":uw ", ":w  ", ":ub ", ":b  ", ":hf ", ":f  "};
constexpr const char* SOURCE_TYPES[] = {":ud ", ":d  ", ":uw ", ":w  ", ":ub ", ":b  ", nullptr, ":f  "};
constexpr const char* IMMEDIATE_TYPES[] = {":ud ", ":d  ", ":uw ", ":w  ", nullptr, ":vf ", ":v  ", ":f  "};
constexpr const char* CHANNELS[] = {"x", "y", "z", "w"};
constexpr const char* MATH_FUNCTIONS[] = {nullptr, " 0x01", " 0x02", " 0x03", " 0x04", " 0x05", " 0x06",
                                          " 0x07", " 0x08", nullptr, " 0x0A", " 0x0B", " 0x0C", " 0x0D"};
constexpr const char* COMPRESSIONS[] = {"", ", SecHalf", ", Compr"};
constexpr const char* QUARTERS_P8[] = {", Q1", ", Q2"};
constexpr const char* HALVES_P8[] = {", H1", ", H1", ", H2", ", H2"};
constexpr const char* THREAD_CONTROLS[] = {"", ", Atomic", ", Switch"};
constexpr const char* MASK_CONTROLS[] = {"", ", NoMask", ", NoCMask"};

constexpr u32 END_OF_THREAD_IN_TARGET = 0x20;

// What follows the name of an architecture register.
enum Suffix : u8 {
  INDEX = 1 << 0,
  SUB_REGISTER = 1 << 1,
  LAYOUT = 1 << 2,         // stride or region
  CHANNELS_USED = 1 << 3,  // write mask or swizzle
  TYPE = 1 << 4,
  ALL_SUFFIXES = INDEX | SUB_REGISTER | LAYOUT | CHANNELS_USED | TYPE,
};

struct ArfSyntax {
  ArfKind kind;
  const char* name;  // null: told by the sub-register
  u8 suffixes;
};

constexpr ArfSyntax ARF_SYNTAX[] = {
    {ArfKind::NULL_REGISTER, "null", SUB_REGISTER | LAYOUT | TYPE},
    {ArfKind::ADDRESS, "a", ALL_SUFFIXES},
    {ArfKind::ACCUMULATOR, "acc", ALL_SUFFIXES},
    {ArfKind::FLAG, "f", ALL_SUFFIXES},
    {ArfKind::MASK, nullptr, LAYOUT | CHANNELS_USED | TYPE},
    {ArfKind::MASK_STACK, nullptr, LAYOUT | CHANNELS_USED | TYPE},
    {ArfKind::MASK_STACK_DEPTH, nullptr, LAYOUT | CHANNELS_USED | TYPE},
    {ArfKind::STATE, "sr", INDEX | TYPE},
    {ArfKind::CONTROL, "cr", INDEX | TYPE},
    {ArfKind::NOTIFICATION, "n", INDEX},
    {ArfKind::IP, "ip", TYPE},
};

constexpr struct {
  ArfKind kind;
  u8 byteOffset;
  const char* name;
} MASK_REGISTERS[] = {
    {ArfKind::MASK, 0, "amask"},
    {ArfKind::MASK, 2, "imask"},
    {ArfKind::MASK, 4, "lmask"},
    {ArfKind::MASK, 6, "cmask"},
    {ArfKind::MASK_STACK, 0, "istack"},
    {ArfKind::MASK_STACK, 16, "lstack"},
    {ArfKind::MASK_STACK_DEPTH, 0, "imsd"},
    {ArfKind::MASK_STACK_DEPTH, 2, "lmsd"},
};

const ArfSyntax* findArfSyntax(ArfKind kind) {
  for (const ArfSyntax& syntax : ARF_SYNTAX) {
    if (syntax.kind == kind) return &syntax;
  }
  return nullptr;
}

const char* maskRegisterName(ArfKind kind, i32 byteOffset) {
  for (const auto& row : MASK_REGISTERS) {
    if (row.kind == kind && row.byteOffset == byteOffset) return row.name;
  }
  return NO_TEXT;
}

class Printer {
 public:
  Printer(PlatformId platform, const NativeInstruction& instruction, ListingLine& line)
      : decoder_(platform, instruction), instruction_(instruction), line_(line) {}

  void printLine() {
    const OpcodeInfo* info = findOpcode(decoder_.platform(), decoder_.getOpcode());
    if (info == nullptr) return print("*** UNKNOWN INSTRUCTION, opcode = %d\n", instruction_.get(OPCODE));
    printHead(*info);
    printOperands(*info);
    if (info->format != OpcodeFormat::WAIT) printOptions();
    put("\n");
  }

 private:
  void printHead(const OpcodeInfo& info) {
    using enum OpcodeFormat;
    if (info.format != BARE && info.format != STACK) printPredicate();
    if ((info.format == MATH_P8 || info.format == THREE_SOURCES_P8) && decoder_.getAccumulatorWriteControl()) {
      put("AccWrCtrl   ");
    }
    print("%9s", info.name);
    switch (info.format) {
      case BARE:
      case WAIT: return;
      case ONE_SOURCE:
      case TWO_SOURCES:
      case THREE_SOURCES_P8: printCondition(true); [[fallthrough]];
      case SEND:
      case BRANCH:
      case STACK:
      case BREAK_P8:
      case MATH_P8: put(decoder_.getSaturate() ? ".sat " : "     "); break;
      case FLOW_P8:
        printCondition(false);
        if (info.opcode == NativeOpcode::ENDIF) return;
        break;
      case CALL_P8:
      case RETURN_P8: break;
    }
    pick(EXEC_SIZES, instruction_.get(EXEC_SIZE));
  }

  void printOperands(const OpcodeInfo& info) {
    using enum OpcodeFormat;
    switch (info.format) {
      case BARE: return;
      case WAIT: return printSource(0);
      case ONE_SOURCE:
      case STACK:
      case RETURN_P8: return printDestinationAndSources(1);
      case TWO_SOURCES:
      case BRANCH: return printDestinationAndSources(2);
      case SEND: return printSendOperands();
      case MATH_P8: printDestinationAndSources(2); return pick(MATH_FUNCTIONS, valueOf(decoder_.getMathFunction()));
      case THREE_SOURCES_P8: return printThreeSourceOperands();
      case CALL_P8: printDestinationAndSources(1); break;
      case FLOW_P8:
        if (info.sourceCount == 2) put(" null ");
        for (u32 i = 0; i < info.sourceCount; ++i) printSource(i);
        break;
      case BREAK_P8: break;
    }
    for (Field jump : jumpFields(decoder_.platform(), info.opcode)) print("  %d  ", instruction_.getSigned(jump));
  }

  void printPredicate() {
    const NativePredicate predicate = decoder_.getPredicate();
    if (predicate.control == PredicateControl::NONE) return;
    print("(%cf0.%d.", predicate.inverse ? '-' : '+', predicate.flag);
    pick(decoder_.isAlign16() ? Texts(PREDICATES_ALIGN16) : Texts(PREDICATES_ALIGN1), valueOf(predicate.control));
  }

  // Short names are padded, so that the columns line up.
  void printCondition(bool withFlag) {
    const u32 condition = instruction_.get(CONDITION);
    pick(CONDITIONS, condition);
    if (condition == 0 || condition >= std::size(CONDITIONS)) return;
    if (withFlag) print(".f0.%d", decoder_.getPredicate().flag);
    put(std::string_view(CONDITIONS[condition]).size() == 2 ? "  " : " ");
  }

  void printDestinationAndSources(u32 count) {
    printDestination();
    for (u32 i = 0; i < count; ++i) printSource(i);
  }

  bool hasSeparateMessageTarget() const { return decoder_.platform() >= PlatformId::P7; }

  void printSendOperands() {
    printDestination();
    if (!decoder_.usesPlatform8Encoding()) print("m%d", decoder_.getMessageRegister());
    printSource(0);
    if (hasSeparateMessageTarget()) {
      print("0x%02X ",
            valueOf(decoder_.getMessageTarget()) | (decoder_.getEndOfThread() ? END_OF_THREAD_IN_TARGET : 0));
    }
    printSource(1);
  }

  // The operands as if their address mode were direct, which is how architecture registers get their names.
  InstructionDecoder directReading() const {
    NativeInstruction direct = instruction_;
    direct.set(DST_INDIRECT, false);
    for (const SourceFields& fields : SOURCE) direct.set(fields.indirect, false);
    return {decoder_.platform(), direct};
  }

  void printDestination() {
    NativeOperand operand = decoder_.getDestination();
    u8 suffixes = ALL_SUFFIXES;
    if (operand.isImmediate()) return put(NO_TEXT);
    if (operand.file == NativeRegisterFile::ARF) {
      operand = directReading().getDestination();
      suffixes = printArfRegister(operand);
    } else if (operand.isIndirect) {
      printFile(operand);
      printAddress(operand, operand.byteOffset);
    } else {
      printDestinationRegister(operand);
    }
    if ((suffixes & LAYOUT) != 0 && !decoder_.isAlign16()) print("<%d>", operand.destinationStride);
    if ((suffixes & CHANNELS_USED) != 0 && decoder_.isAlign16()) printWriteMask(operand.writeMask);
    if ((suffixes & TYPE) != 0) pick(DESTINATION_TYPES, valueOf(operand.type));
  }

  void printSource(u32 index) {
    const NativeOperand operand = decoder_.getSource(index);
    if (operand.isImmediate()) return printImmediate(operand);
    printModifiers(operand);
    const SourceFields& fields = SOURCE[index];
    const u32 addressOffset = instruction_.get(decoder_.isAlign16() ? fields.addressOffset16 : fields.addressOffset);
    u8 suffixes = ALL_SUFFIXES;
    const bool isArf = operand.file == NativeRegisterFile::ARF;
    if (operand.isNull()) return put("null ");
    if (operand.isIndirect) {
      isArf ? printIndirectArfName(index) : printFile(operand);
      printAddress(operand, addressOffset);
      if (isArf) return pick(IMMEDIATE_TYPES, valueOf(operand.type));
    } else if (isArf) {
      suffixes = printArfRegister(operand);
    } else {
      printRegister(operand);
    }
    if ((suffixes & LAYOUT) != 0) printRegion(operand.shape);
    if ((suffixes & CHANNELS_USED) != 0 && decoder_.isAlign16()) printSwizzle(operand.selectors);
    if ((suffixes & TYPE) != 0) pick(SOURCE_TYPES, valueOf(operand.type));
  }

  // An indirect source 0 keeps its kind in the address offset.
  void printIndirectArfName(u32 index) {
    const NativeOperand direct = directReading().getSource(index);
    const ArfKind kind = arfKindOf(index == 0 ? instruction_.get<u8>(SOURCE[0].addressOffset) : direct.number);
    if (kind != ArfKind::ADDRESS) printArfName(kind, direct);
  }

  void printArfName(ArfKind kind, const NativeOperand& operand) {
    const ArfSyntax* syntax = findArfSyntax(kind);
    if (syntax == nullptr) return put(NO_TEXT);
    if (syntax->name != nullptr) return put(syntax->name);
    if ((operand.number & ARF_INDEX_MASK) != 0) put(NO_TEXT);
    put(maskRegisterName(kind, operand.byteOffset));
  }

  // Returns the suffixes of its kind.
  u8 printArfRegister(const NativeOperand& operand) {
    const ArfKind kind = arfKindOf(operand.number);
    printArfName(kind, operand);
    const ArfSyntax* syntax = findArfSyntax(kind);
    if (syntax == nullptr) {
      put(NO_TEXT);
      return 0;
    }
    if ((syntax->suffixes & INDEX) != 0) print("%d", operand.number & ARF_INDEX_MASK);
    if ((syntax->suffixes & SUB_REGISTER) != 0) print(".%d", operand.element());
    return syntax->suffixes;
  }

  void printFile(const NativeOperand& operand) { put(operand.isMrf() ? "m" : "r"); }
  void printAddress(const NativeOperand& operand, u32 offset) { print("[a0.%d,%d]", operand.number, offset); }

  void printRegister(const NativeOperand& operand) {
    printFile(operand);
    print("%d.%d", operand.number, operand.element());
  }

  void printDestinationRegister(NativeOperand operand) {
    if (operand.isMrf()) operand.number &= ~MRF_COMPR4;
    printRegister(operand);
  }

  void printModifiers(const NativeOperand& operand) {
    put(operand.isNegated ? " -" : " ");
    if (operand.isAbsolute) put("(abs)");
  }

  void printRegion(NativeRegion region) {
    const bool hasVerticalStride = region.verticalStride != NativeRegion::NO_VERTICAL_STRIDE;
    hasVerticalStride ? printCount("<%d", region.verticalStride) : put("<");
    if (decoder_.isAlign16()) return put(">");
    if (hasVerticalStride) put(";");
    printCount("%d,", region.width);
    printCount("%d>", region.horizontalStride);
  }

  void printCount(const char* format, u16 count) {
    count == NativeRegion::UNSPECIFIED ? put(NO_TEXT) : print(format, count);
  }

  void printWriteMask(ChannelMask mask) {
    put(".");
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (hasChannel(mask, channel)) put(CHANNELS[channel]);
    }
  }

  void printSwizzle(Swizzle swizzle) {
    put(".");
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) put(CHANNELS[swizzle[channel]]);
  }

  // Where a send's target is printed, its end-of-thread bit goes with that.
  void printImmediate(const NativeOperand& operand) {
    const bool isDescriptor = decoder_.getOpcode() == NativeOpcode::SEND;
    u32 value = operand.immediate;
    if (isDescriptor && hasSeparateMessageTarget()) value = END_OF_THREAD.replace(value, false);
    switch (operand.type) {
      case NativeDataType::UW:
      case NativeDataType::W: print("0x%04X", static_cast<u16>(value)); break;
      case NativeDataType::UB: put(NO_TEXT); break;
      default: print("0x%08X", value); break;
    }
    if (!isDescriptor) pick(IMMEDIATE_TYPES, valueOf(operand.type));
  }

  void printThreeSourceOperands() {
    const NativeOperand destination = decoder_.getDestination();
    printDestinationRegister(destination);
    printWriteMask(destination.writeMask);
    pick(DESTINATION_TYPES, valueOf(destination.type));
    for (u32 i = 0; i < std::size(SOURCE3); ++i) printThreeSourceSource(decoder_.getSource(i));
  }

  void printThreeSourceSource(const NativeOperand& operand) {
    printModifiers(operand);
    printRegister(operand);
    if (decoder_.isAlign16()) {
      printRegion(operand.shape);
      operand.shape.verticalStride == 0 ? put(".r") : printSwizzle(operand.selectors);
    } else {
      put(NO_TEXT);  // for the region
      put(NO_TEXT);  // for the swizzle
    }
    pick(SOURCE_TYPES, valueOf(operand.type));
  }

  void printOptions() {
    put(decoder_.isAlign16() ? " { Align16" : " { Align1");
    printCompression();
    if (instruction_.isCompacted()) put(", Compct");
    pick(THREAD_CONTROLS, valueOf(decoder_.getThreadControl()));
    if (instruction_.get<bool>(NO_DD_CLEAR)) put(", NoDDClr");
    if (instruction_.get<bool>(NO_DD_CHECK)) put(", NoDDChk");
    pick(MASK_CONTROLS, valueOf(decoder_.getMaskControl()));
    if (instruction_.get<bool>(BREAKPOINT)) put(", Breakpoint");
    put(" }");
  }

  void printCompression() {
    const CompressionControl compression = decoder_.getCompressionControl();
    if (decoder_.usesPlatform8Encoding()) {
      if (decoder_.getExecSize() == MAX_EXEC_SIZE / 4) pick(QUARTERS_P8, valueOf(compression));
      if (decoder_.getExecSize() == MAX_EXEC_SIZE / 2) pick(HALVES_P8, valueOf(compression));
      return;
    }
    pick(COMPRESSIONS, valueOf(compression));
    const NativeOperand destination = directReading().getDestination();
    if (compression == CompressionControl::COMPRESSED && destination.isMrf() &&
        (destination.number & MRF_COMPR4) != 0) {
      put("4");
    }
  }

  void put(const char* text) { line_.append(text); }
  void pick(Texts texts, u32 value) { put(value < texts.size() && texts[value] != nullptr ? texts[value] : NO_TEXT); }

  template <typename... Values>
  void print(const char* format, Values... values) {
    constexpr size_t LONGEST_PIECE = 48;
    char piece[LONGEST_PIECE];
    std::snprintf(piece, sizeof piece, format, values...);
    put(piece);
  }

  InstructionDecoder decoder_;
  const NativeInstruction& instruction_;
  ListingLine& line_;
};

}  // namespace

void ListingLine::append(std::string_view piece) { length_ += piece.copy(text_ + length_, CAPACITY - length_); }

ListingLine disassemble(PlatformId platform, const NativeInstruction& instruction) {
  ListingLine line;
  Printer(platform, instruction, line).printLine();
  return line;
}

}  // namespace norl3d
