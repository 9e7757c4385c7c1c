#include "testkit/gl_layer/arb_assembler.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "opengl/hw4/dev/abi/arb_stream.h"

namespace testkit {

using namespace dev;
using arb::RegisterKind;

namespace {

struct Mnemonic {
  std::string_view name;
  int vertexOpcode;  // NONE where the stage lacks it
  int fragmentOpcode;
  u32 sourceCount;
};

constexpr int NONE = -1;
constexpr Mnemonic MNEMONICS[] = {
    {"ABS", 6, 0, 1},    {"ADD", 12, 24, 2},   {"ARL", 25, NONE, 1}, {"CMP", NONE, 50, 3}, {"COS", NONE, 10, 1},
    {"DP3", 13, 26, 2},  {"DP4", 14, 28, 2},   {"DPH", 15, 30, 2},   {"DST", 16, 32, 2},   {"EX2", 0, 12, 1},
    {"EXP", 1, NONE, 1}, {"FLR", 7, 2, 1},     {"FRC", 8, 4, 1},     {"KIL", NONE, 64, 1}, {"LG2", 2, 14, 1},
    {"LIT", 9, 6, 1},    {"LOG", 3, NONE, 1},  {"LRP", NONE, 52, 3}, {"MAD", 24, 54, 3},   {"MAX", 17, 34, 2},
    {"MIN", 18, 36, 2},  {"MOV", 10, 8, 1},    {"MUL", 19, 38, 2},   {"POW", 11, 48, 2},   {"RCP", 4, 16, 1},
    {"RSQ", 5, 18, 1},   {"SCS", NONE, 20, 1}, {"SGE", 20, 40, 2},   {"SIN", NONE, 22, 1}, {"SLT", 21, 42, 2},
    {"SUB", 22, 44, 2},  {"SWZ", 26, 56, 1},   {"TEX", NONE, 58, 1}, {"TXB", NONE, 62, 1}, {"TXP", NONE, 60, 1},
    {"XPD", 23, 46, 2},
};

// A number in brackets may follow the name, and is added to the index.
struct Binding {
  std::string_view name;
  RegisterKind kind;
  u32 index;
};

constexpr RegisterKind IN = RegisterKind::ATTRIBUTE;
constexpr RegisterKind OUT = RegisterKind::OUTPUT;

// A name stands before those that it starts with.
constexpr Binding VERTEX_BINDINGS[] = {
    {"vertex.position", IN, arb::vertex::IN_POSITION},
    {"vertex.attrib", IN, 0},
    {"vertex.normal", IN, arb::vertex::IN_NORMAL},
    {"vertex.color.secondary", IN, arb::vertex::IN_SECONDARY_COLOR},
    {"vertex.color.primary", IN, arb::vertex::IN_COLOR},
    {"vertex.color", IN, arb::vertex::IN_COLOR},
    {"vertex.fogcoord", IN, arb::vertex::IN_FOG},
    {"vertex.texcoord", IN, arb::vertex::IN_TEX_COORD0},
    {"result.position", OUT, arb::vertex::OUT_POSITION},
    {"result.color.back.secondary", OUT, arb::vertex::OUT_BACK_SECONDARY_COLOR},
    {"result.color.back.primary", OUT, arb::vertex::OUT_BACK_COLOR},
    {"result.color.back", OUT, arb::vertex::OUT_BACK_COLOR},
    {"result.color.secondary", OUT, arb::vertex::OUT_SECONDARY_COLOR},
    {"result.color.primary", OUT, arb::vertex::OUT_COLOR},
    {"result.color", OUT, arb::vertex::OUT_COLOR},
    {"result.fogcoord", OUT, arb::vertex::OUT_FOG},
    {"result.pointsize", OUT, arb::vertex::OUT_POINT_SIZE},
    {"result.texcoord", OUT, arb::vertex::OUT_TEX_COORD0},
};

constexpr Binding FRAGMENT_BINDINGS[] = {
    {"fragment.color.secondary", IN, arb::fragment::IN_SECONDARY_COLOR},
    {"fragment.color.primary", IN, arb::fragment::IN_COLOR},
    {"fragment.color", IN, arb::fragment::IN_COLOR},
    {"fragment.texcoord", IN, arb::fragment::IN_TEX_COORD0},
    {"fragment.fogcoord", IN, arb::fragment::IN_FOG},
    {"fragment.position", IN, arb::fragment::IN_POSITION},
    {"result.color[", OUT, arb::fragment::OUT_COLOR0},
    {"result.color", OUT, arb::fragment::OUT_ALL_COLORS},
    {"result.depth", OUT, arb::fragment::OUT_DEPTH},
};

struct Option {
  std::string_view name;
  ArbProgramKind kind;
  u32 flag;  // the precision hints have none
};

constexpr Option OPTIONS[] = {
    {"ARB_position_invariant", ArbProgramKind::VERTEX, ArbProgramRecord::POSITION_INVARIANT},
    {"ARB_fog_linear", ArbProgramKind::FRAGMENT, 1},
    {"ARB_fog_exp", ArbProgramKind::FRAGMENT, 2},
    {"ARB_fog_exp2", ArbProgramKind::FRAGMENT, 4},
    {"ARB_precision_hint_fastest", ArbProgramKind::FRAGMENT, 0},
    {"ARB_precision_hint_nicest", ArbProgramKind::FRAGMENT, 0},
    {"ARB_fragment_program_shadow", ArbProgramKind::FRAGMENT, 0},
};

// How far a relative read may reach from the address register.
constexpr i32 LOWEST_OFFSET = -64, HIGHEST_OFFSET = 63;

constexpr std::string_view TARGETS[] = {"1D", "2D", "RECT", "3D", "CUBE"};  // by TextureTarget

class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  [[noreturn]] void refuse(const std::string& what) const {
    throw std::invalid_argument(what + " before \"" + std::string(rest_.substr(0, 40)) + '"');
  }

  // Zero at the end.
  char peek() {
    while (!rest_.empty() && (std::isspace(rest_[0]) || rest_[0] == '#' || rest_.starts_with("!!"))) {
      rest_.remove_prefix(std::isspace(rest_[0]) ? 1 : std::min(rest_.find('\n'), rest_.size()));
    }
    return rest_.empty() ? '\0' : rest_[0];
  }

  bool accept(std::string_view text) {
    if (!peek() || !rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  void expect(std::string_view text) {
    if (!accept(text)) refuse("expected " + std::string(text));
  }

  std::string word() {
    peek();
    const auto end = std::ranges::find_if(rest_, [](char c) { return !std::isalnum(c) && c != '_'; });
    const std::string result(rest_.begin(), end);
    if (result.empty()) refuse("expected a name");
    rest_.remove_prefix(result.size());
    return result;
  }

  u32 integer() { return static_cast<u32>(std::stoul(word())); }

  float real() {
    peek();
    std::size_t length = 0;
    const float value = std::stof(std::string(rest_.substr(0, rest_.find_first_of(",;}"))), &length);
    rest_.remove_prefix(length);
    return value;
  }

 private:
  std::string_view rest_;
};

class Assembler {
 public:
  // The parameters are numbered from `padding` on.
  Assembler(ArbProgramKind kind, std::string_view text, u32 padding)
      : kind_(kind), isVertex_(kind == ArbProgramKind::VERTEX), in_(text) {
    out_.parameters.resize(padding);
  }

  // How many parameters would have to lie before the first for every element that is read to have a number.
  u32 shortfall() const { return shortfall_; }

  AssembledProgram run() {
    out_.stream = {arb::START_WORD};
    while (in_.peek()) {
      const std::string keyword = in_.word();
      if (keyword == "END") break;
      if (!readDeclaration(keyword)) readInstruction(keyword);
      in_.expect(";");
    }
    out_.stream.push_back(arb::END_WORD);
    return out_;
  }

 private:
  struct Register {
    RegisterKind kind;
    u32 index;
    std::optional<u32> address;  // the word of the address operand

    u32 word() const { return arb::operand::KIND.encode(kind) | arb::operand::INDEX.encode(index); }
  };

  // ---- Declarations.

  bool readDeclaration(const std::string& keyword) {
    if (keyword == "OPTION") {
      const std::string name = in_.word();
      const auto* option =
          std::ranges::find_if(OPTIONS, [&](const Option& o) { return o.name == name && o.kind == kind_; });
      if (option == std::end(OPTIONS)) in_.refuse("unknown option " + name);
      out_.optionFlags |= option->flag;
    } else if (keyword == "TEMP" || keyword == "ADDRESS") {
      do {
        const std::string name = in_.word();
        declare(name, keyword == "TEMP" ? newTemporary() : Register{RegisterKind::ADDRESS, addressCount_++});
      } while (in_.accept(","));
    } else if (keyword == "ATTRIB" || keyword == "OUTPUT" || keyword == "PARAM") {
      const std::string name = in_.word();
      const bool isArray = keyword == "PARAM" && in_.accept("[");
      if (isArray && !in_.accept("]")) readIndexEnd();
      in_.expect("=");
      declare(name, isArray ? readParameterArray() : readRegister());
    } else if (keyword == "ALIAS") {
      // Only a name that the program has declared can be named again, not a binding.
      const std::string name = in_.word();
      in_.expect("=");
      const std::string other = in_.word();
      const auto named = names_.find(other);
      if (named == names_.end()) in_.refuse("an alias of the unknown name " + other);
      declare(name, named->second);
    } else {
      return false;
    }
    return true;
  }

  // Every kind of declaration shares the one set of names.
  void declare(const std::string& name, const Register& named) {
    if (!names_.emplace(name, named).second) in_.refuse(name + " declared twice");
  }

  Register newTemporary() { return {RegisterKind::TEMPORARY, temporaryCount_++}; }

  u32 readIndexEnd() {
    const u32 index = in_.integer();
    in_.expect("]");
    return index;
  }

  Register readParameterArray() {
    const Register first{RegisterKind::PARAMETER, static_cast<u32>(out_.parameters.size())};
    in_.expect("{");
    do {
      const std::vector<ParameterBinding> items = readParameters();
      if (items.empty()) in_.refuse("expected a parameter");
      out_.parameters.insert(out_.parameters.end(), items.begin(), items.end());
    } while (in_.accept(","));
    in_.expect("}");
    return first;
  }

  // Empty when something else follows.
  std::vector<ParameterBinding> readParameters() {
    if (in_.accept("program.local[")) return readRange(ParameterBinding::LOCAL);
    if (in_.accept("program.env[")) return readRange(ParameterBinding::ENVIRONMENT);
    if (in_.accept("state.matrix.mvp.row[")) return readRange(ParameterBinding::MATRIX_ROW);
    if (in_.accept("state.matrix.mvp")) return range(ParameterBinding::MATRIX_ROW, 0, 3);

    Vec4 value{0, 0, 0, 1};
    if (in_.accept("{")) {
      u32 count = 0;
      do value.at(count++) = in_.real();
      while (in_.accept(","));
      in_.expect("}");
    } else if (std::isdigit(in_.peek()) || in_.peek() == '.' || in_.peek() == '-') {
      value.fill(in_.real());
    } else {
      return {};
    }
    return {{.literal = value}};
  }

  std::vector<ParameterBinding> readRange(ParameterBinding::Source source) {
    const u32 first = in_.integer();
    const u32 last = in_.accept("..") ? in_.integer() : first;
    in_.expect("]");
    return range(source, first, last);
  }

  static std::vector<ParameterBinding> range(ParameterBinding::Source source, u32 first, u32 last) {
    std::vector<ParameterBinding> items;
    for (u32 index = first; index <= last; ++index) items.push_back({source, index});
    return items;
  }

  // ---- Operands.

  Register readRegister() {
    if (const auto items = readParameters(); !items.empty()) {
      const auto known = std::ranges::find(out_.parameters, items[0]);
      const Register result{RegisterKind::PARAMETER, static_cast<u32>(known - out_.parameters.begin())};
      if (known == out_.parameters.end()) out_.parameters.push_back(items[0]);
      return result;
    }
    using Bindings = std::span<const Binding>;
    for (const auto& [name, kind, index] : isVertex_ ? Bindings(VERTEX_BINDINGS) : Bindings(FRAGMENT_BINDINGS)) {
      if (in_.accept(name)) return {kind, index + (name.ends_with('[') || in_.accept("[") ? readIndexEnd() : 0)};
    }
    const auto named = names_.find(in_.word());
    if (named == names_.end()) in_.refuse("unknown name");
    return in_.accept("[") ? readElement(named->second) : named->second;
  }

  Register readElement(Register array) {
    if (std::isdigit(in_.peek())) {
      array.index += readIndexEnd();
      return array;
    }
    array.kind = RegisterKind::RELATIVE_PARAMETER;
    array.address = readRegister().word() | readSwizzle();
    out_.readsRelative = true;
    const i32 offset = in_.accept("]") ? 0 : readRelativeOffset();
    // The stream holds the number of the first element that the address counts from, which cannot be negative.
    const i64 first = i64{array.index} + offset;
    shortfall_ = std::max(shortfall_, static_cast<u32>(std::max<i64>(-first, 0)));
    array.index = static_cast<u32>(std::max<i64>(first, 0));
    return array;
  }

  // "+ 3", "- 3" or "+ -3", and the closing bracket.
  i32 readRelativeOffset() {
    const bool subtracts = in_.accept("-");
    if (!subtracts) in_.expect("+");
    const bool isNegative = in_.accept("-") != subtracts;
    const u32 size = readIndexEnd();
    const i64 offset = isNegative ? -i64{size} : i64{size};
    if (offset < LOWEST_OFFSET || offset > HIGHEST_OFFSET) {
      in_.refuse("a relative offset of " + std::to_string(offset) + ", outside " + std::to_string(LOWEST_OFFSET) +
                 " to " + std::to_string(HIGHEST_OFFSET));
    }
    return static_cast<i32>(offset);
  }

  u32 channelOf(char letter) const {
    const std::size_t place = std::string_view("xyzwrgba").find(letter);
    if (place == std::string_view::npos) in_.refuse("expected a channel");
    return place % 4;
  }

  static u32 selectors(u32 x, u32 y, u32 z, u32 w) {
    using arb::operand::SELECTORS;
    return SELECTORS[0].encode(x) | SELECTORS[1].encode(y) | SELECTORS[2].encode(z) | SELECTORS[3].encode(w);
  }

  u32 readSwizzle() {
    std::string letters = in_.accept(".") ? in_.word() : "xyzw";
    if (letters.size() == 1) letters.resize(4, letters[0]);
    if (letters.size() != 4) in_.refuse("expected one or four channels");
    return selectors(channelOf(letters[0]), channelOf(letters[1]), channelOf(letters[2]), channelOf(letters[3]));
  }

  u32 readDestination() {
    u32 word = readRegister().word();
    for (char letter : in_.accept(".") ? in_.word() : "xyzw")
      word |= arb::operand::WRITE_MASK.encode(1 << channelOf(letter));
    return word;
  }

  // Only MOV can read through the address register, so for the others one goes first.
  void readSource(std::vector<u32>& words, bool isMove) {
    const u32 negation = in_.accept("-") ? arb::operand::NEGATE.mask() : 0;
    Register source = readRegister();
    if (source.address && !isMove) {
      const Register copy = newTemporary();
      append(static_cast<u32>(arb::VertexOpcode::MOV),
             {copy.word() | arb::operand::WRITE_MASK.mask(), source.word() | selectors(0, 1, 2, 3), *source.address});
      source = copy;
    }
    words.push_back(source.word() | readSwizzle() | negation);
    if (source.address) words.push_back(*source.address);
  }

  // ---- Instructions.

  void readInstruction(const std::string& keyword) {
    const std::string name = keyword.substr(0, 3);
    const bool saturates = !isVertex_ && keyword == name + "_SAT";
    const auto* mnemonic = std::ranges::find(MNEMONICS, name, &Mnemonic::name);
    const bool isKnown = mnemonic != std::end(MNEMONICS) && (saturates || keyword == name);
    const int opcode = !isKnown ? NONE : isVertex_ ? mnemonic->vertexOpcode : mnemonic->fragmentOpcode;
    if (opcode == NONE) in_.refuse("unknown instruction " + keyword);

    std::vector<u32> words;
    if (name != "KIL") words.push_back(readDestination());
    for (u32 count = 0; count < mnemonic->sourceCount; ++count) {
      if (!words.empty()) in_.expect(",");
      readSource(words, name == "MOV");
    }
    if (name == "SWZ") readExtendedSwizzle(words);
    if (name[0] == 'T') readTexture(words);
    append(static_cast<u32>(opcode) + saturates, words);
  }

  void readExtendedSwizzle(std::vector<u32>& words) {
    for (u32 count = 0; count < 4; ++count) {
      in_.expect(",");
      const bool negates = !in_.accept("+") && in_.accept("-");
      const char letter = in_.word()[0];
      const u32 selector = std::isdigit(letter) ? letter - '0' : arb::SELECT_X + channelOf(letter);
      words.push_back(negates ? -selector : selector);
    }
  }

  void readTexture(std::vector<u32>& words) {
    in_.expect(",");
    in_.expect("texture");
    const u32 number = in_.accept("[") ? readIndexEnd() : 0;
    in_.expect(",");
    const bool isShadow = in_.accept("SHADOW");
    const auto target = static_cast<u32>(std::ranges::find(TARGETS, in_.word()) - TARGETS);
    if (target == std::size(TARGETS)) in_.refuse("unknown texture target");
    words.insert(words.end(), {number, target});

    if (number >= out_.units.size() || out_.units[number].used) return;
    ProgramTextureUnit& unit = out_.units[number];
    unit = {.target = TextureTarget{target}, .used = true, .shadow = isShadow};
    if (unit.target == TextureTarget::RECTANGLE) unit.rectScaleSlot = out_.rectangleUnitCount++;
  }

  void append(u32 opcode, const std::vector<u32>& words) {
    out_.stream.push_back(arb::header::OPCODE.encode(opcode));
    out_.stream.insert(out_.stream.end(), words.begin(), words.end());
  }

  const ArbProgramKind kind_;
  const bool isVertex_;
  Scanner in_;
  AssembledProgram out_;
  std::map<std::string, Register> names_;
  u32 temporaryCount_ = 0;
  u32 addressCount_ = 0;
  u32 shortfall_ = 0;
};

}  // namespace

// A relative read may reach below the start of the parameters, where its array lies first. Then the program is read
// again with as many unused parameters in front as it lacks.
AssembledProgram assembleArbProgram(ArbProgramKind kind, std::string_view text) {
  Assembler first(kind, text, 0);
  AssembledProgram program = first.run();
  return first.shortfall() == 0 ? program : Assembler(kind, text, first.shortfall()).run();
}

}  // namespace testkit
