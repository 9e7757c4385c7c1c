#include "testkit/gl_layer/arb_assembler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "opengl/hw4/dev/abi/arb_stream.h"
#include "opengl/hw4/dev/abi/fixed_function.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"
#include "testkit/gl_layer/arb_scanner.h"

namespace testkit {

using namespace dev;
using arb::RegisterKind;

namespace {

using V = arb::VertexOpcode;
using F = arb::FragmentOpcode;
constexpr std::nullopt_t NONE = std::nullopt;

struct Mnemonic {
  std::string_view name;
  std::optional<V> vertexOpcode;  // NONE where the stage lacks it
  std::optional<F> fragmentOpcode;
  u32 sourceCount;
  bool isScalar = false;  // each source gives one component

  // The opcode in a program of the one kind or the other.
  std::optional<u32> opcodeIn(bool isVertex) const {
    if (isVertex) return vertexOpcode ? std::optional(static_cast<u32>(*vertexOpcode)) : std::nullopt;
    return fragmentOpcode ? std::optional(static_cast<u32>(*fragmentOpcode)) : std::nullopt;
  }
  // In a fragment program every instruction but KIL has a form that saturates its result.
  bool saturates() const { return fragmentOpcode != F::KIL; }
};

constexpr bool SCALAR = true;
constexpr Mnemonic MNEMONICS[] = {
    {"ABS", V::ABS, F::ABS, 1},         {"ADD", V::ADD, F::ADD, 2},         {"ARL", V::ARL, NONE, 1, SCALAR},
    {"CMP", NONE, F::CMP, 3},           {"COS", NONE, F::COS, 1, SCALAR},   {"DP3", V::DP3, F::DP3, 2},
    {"DP4", V::DP4, F::DP4, 2},         {"DPH", V::DPH, F::DPH, 2},         {"DST", V::DST, F::DST, 2},
    {"EX2", V::EX2, F::EX2, 1, SCALAR}, {"EXP", V::EXP, NONE, 1, SCALAR},   {"FLR", V::FLR, F::FLR, 1},
    {"FRC", V::FRC, F::FRC, 1},         {"KIL", NONE, F::KIL, 1},           {"LG2", V::LG2, F::LG2, 1, SCALAR},
    {"LIT", V::LIT, F::LIT, 1},         {"LOG", V::LOG, NONE, 1, SCALAR},   {"LRP", NONE, F::LRP, 3},
    {"MAD", V::MAD, F::MAD, 3},         {"MAX", V::MAX, F::MAX, 2},         {"MIN", V::MIN, F::MIN, 2},
    {"MOV", V::MOV, F::MOV, 1},         {"MUL", V::MUL, F::MUL, 2},         {"POW", V::POW, F::POW, 2, SCALAR},
    {"RCP", V::RCP, F::RCP, 1, SCALAR}, {"RSQ", V::RSQ, F::RSQ, 1, SCALAR}, {"SCS", NONE, F::SCS, 1, SCALAR},
    {"SGE", V::SGE, F::SGE, 2},         {"SIN", NONE, F::SIN, 1, SCALAR},   {"SLT", V::SLT, F::SLT, 2},
    {"SUB", V::SUB, F::SUB, 2},         {"SWZ", V::SWZ, F::SWZ, 1},         {"TEX", NONE, F::TEX, 1},
    {"TXB", NONE, F::TXB, 1},           {"TXP", NONE, F::TXP, 1},           {"XPD", V::XPD, F::XPD, 2},
};

// Words that no name may take, besides the instructions of the stage.
constexpr std::string_view COMMON_KEYWORDS[] = {"ALIAS", "ATTRIB", "END",     "OPTION", "OUTPUT",
                                                "PARAM", "TEMP",   "program", "result", "state"};
constexpr std::string_view VERTEX_KEYWORDS[] = {"ADDRESS", "vertex"};
constexpr std::string_view FRAGMENT_KEYWORDS[] = {"fragment", "texture",  "CUBE",      "RECT",
                                                  "SHADOW1D", "SHADOW2D", "SHADOWRECT"};

constexpr RegisterKind IN = RegisterKind::ATTRIBUTE;
constexpr RegisterKind OUT = RegisterKind::OUTPUT;

// What each array binding holds is bounded by the register that follows it in the stream.
constexpr u32 COORDINATE_SETS = FIXED_TEXTURE_UNITS;
constexpr u32 COLOR_OUTPUTS = arb::fragment::OUT_ALL_COLORS - arb::fragment::OUT_COLOR0;
static_assert(arb::vertex::IN_TEX_COORD0 + COORDINATE_SETS == arb::vertex::IN_EDGE_FLAG);
static_assert(arb::vertex::OUT_TEX_COORD0 + COORDINATE_SETS == arb::vertex::OUT_CLIP_DISTANCES);
static_assert(arb::fragment::IN_TEX_COORD0 + COORDINATE_SETS == arb::fragment::IN_FOG);
static_assert(GENERIC_ATTRIBUTES == arb::vertex::IN_EDGE_FLAG);

constexpr std::string_view SHADOW_OPTION = "ARB_fragment_program_shadow";
constexpr std::string_view DRAW_BUFFERS_OPTION = "ARB_draw_buffers";

// An array binding picks its element by a number in brackets, which a name that ends in a bracket must have and any
// other may leave out for element 0.
struct Binding {
  std::string_view name;
  RegisterKind kind;
  u32 index;
  u32 arraySize = 0;             // 0 for a single register
  std::string_view option = {};  // that a program must ask for to name it
};

// A generic attribute shares its register with the conventional one that it aliases, which a program may not also
// bind.
constexpr std::string_view GENERIC_ATTRIBUTE = "vertex.attrib[";

// A name stands before those that it starts with.
constexpr Binding VERTEX_BINDINGS[] = {
    {"vertex.position", IN, arb::vertex::IN_POSITION},
    {GENERIC_ATTRIBUTE, IN, 0, GENERIC_ATTRIBUTES},
    {"vertex.normal", IN, arb::vertex::IN_NORMAL},
    {"vertex.color.secondary", IN, arb::vertex::IN_SECONDARY_COLOR},
    {"vertex.color.primary", IN, arb::vertex::IN_COLOR},
    {"vertex.color", IN, arb::vertex::IN_COLOR},
    {"vertex.fogcoord", IN, arb::vertex::IN_FOG},
    {"vertex.texcoord", IN, arb::vertex::IN_TEX_COORD0, COORDINATE_SETS},
    {"result.position", OUT, arb::vertex::OUT_POSITION},
    {"result.color.back.secondary", OUT, arb::vertex::OUT_BACK_SECONDARY_COLOR},
    {"result.color.back.primary", OUT, arb::vertex::OUT_BACK_COLOR},
    {"result.color.back", OUT, arb::vertex::OUT_BACK_COLOR},
    {"result.color.front.secondary", OUT, arb::vertex::OUT_SECONDARY_COLOR},
    {"result.color.front.primary", OUT, arb::vertex::OUT_COLOR},
    {"result.color.front", OUT, arb::vertex::OUT_COLOR},
    {"result.color.secondary", OUT, arb::vertex::OUT_SECONDARY_COLOR},
    {"result.color.primary", OUT, arb::vertex::OUT_COLOR},
    {"result.color", OUT, arb::vertex::OUT_COLOR},
    {"result.fogcoord", OUT, arb::vertex::OUT_FOG},
    {"result.pointsize", OUT, arb::vertex::OUT_POINT_SIZE},
    {"result.texcoord", OUT, arb::vertex::OUT_TEX_COORD0, COORDINATE_SETS},
};

constexpr Binding FRAGMENT_BINDINGS[] = {
    {"fragment.color.secondary", IN, arb::fragment::IN_SECONDARY_COLOR},
    {"fragment.color.primary", IN, arb::fragment::IN_COLOR},
    {"fragment.color", IN, arb::fragment::IN_COLOR},
    {"fragment.texcoord", IN, arb::fragment::IN_TEX_COORD0, COORDINATE_SETS},
    {"fragment.fogcoord", IN, arb::fragment::IN_FOG},
    {"fragment.position", IN, arb::fragment::IN_POSITION},
    {"result.color[", OUT, arb::fragment::OUT_COLOR0, COLOR_OUTPUTS, DRAW_BUFFERS_OPTION},
    // The colour of every draw buffer; under OPTION ARB_draw_buffers, the first's alone.
    {"result.color", OUT, arb::fragment::OUT_ALL_COLORS},
    {"result.depth", OUT, arb::fragment::OUT_DEPTH},
};

struct Option {
  // At most one option of a group other than ALONE.
  enum Group { ALONE, FOG, PRECISION };

  std::string_view name;
  ArbProgramKind kind;
  u32 flag;  // none for those that only change what the reader takes, or what the library may choose
  Group group = ALONE;
};

constexpr Option OPTIONS[] = {
    {"ARB_position_invariant", ArbProgramKind::VERTEX, ArbProgramRecord::POSITION_INVARIANT},
    {"ARB_fog_linear", ArbProgramKind::FRAGMENT, 1, Option::FOG},
    {"ARB_fog_exp", ArbProgramKind::FRAGMENT, 2, Option::FOG},
    {"ARB_fog_exp2", ArbProgramKind::FRAGMENT, 4, Option::FOG},
    {"ARB_precision_hint_fastest", ArbProgramKind::FRAGMENT, 0, Option::PRECISION},
    {"ARB_precision_hint_nicest", ArbProgramKind::FRAGMENT, 0, Option::PRECISION},
    {SHADOW_OPTION, ArbProgramKind::FRAGMENT, 0},
    {DRAW_BUFFERS_OPTION, ArbProgramKind::FRAGMENT, 0},
};

// How far a relative read may reach from the address register.
constexpr i32 LOWEST_OFFSET = -64, HIGHEST_OFFSET = 63;

struct Target {
  std::string_view name;
  TextureTarget target;
  bool isShadow = false;
};

constexpr Target TARGETS[] = {
    {"1D", TextureTarget::ONE_D},
    {"2D", TextureTarget::TWO_D},
    {"RECT", TextureTarget::RECTANGLE},
    {"3D", TextureTarget::VOLUME},
    {"CUBE", TextureTarget::CUBE},
    {"SHADOW1D", TextureTarget::ONE_D, true},
    {"SHADOW2D", TextureTarget::TWO_D, true},
    {"SHADOWRECT", TextureTarget::RECTANGLE, true},
};

constexpr u32 MATRIX_ROWS = 4;

constexpr std::pair<u32, std::string_view> LIGHT_PART_NAMES[] = {
    {ParameterBinding::AMBIENT, "ambient"},         {ParameterBinding::DIFFUSE, "diffuse"},
    {ParameterBinding::SPECULAR, "specular"},       {ParameterBinding::POSITION, "position"},
    {ParameterBinding::ATTENUATION, "attenuation"}, {ParameterBinding::SPOT_DIRECTION, "spot.direction"},
};
constexpr std::pair<u32, std::string_view> MATERIAL_PART_NAMES[] = {
    {ParameterBinding::AMBIENT, "ambient"},     {ParameterBinding::DIFFUSE, "diffuse"},
    {ParameterBinding::SPECULAR, "specular"},   {ParameterBinding::EMISSION, "emission"},
    {ParameterBinding::SHININESS, "shininess"},
};

constexpr std::pair<ParameterBinding::Form, std::string_view> MATRIX_FORMS[] = {
    {ParameterBinding::INVERSE, ".inverse"},
    {ParameterBinding::TRANSPOSE, ".transpose"},
    {ParameterBinding::INVERSE_TRANSPOSE, ".invtrans"},
};

// The layer offers this many parameters to a program, and as many local and environment parameters: far more than
// any family holds, so that the library meets a program beyond its own limits, and few enough that a range is cheap.
constexpr u32 PARAMETER_LIMIT = 1 << 16;

constexpr std::string_view CHANNEL_LETTERS = "xyzwrgba";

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
    readHeader();
    out_.stream = {arb::START_WORD};
    while (in_.peek()) {
      const std::string keyword = in_.word();
      if (keyword == "END") break;
      if (keyword == "OPTION") {
        readOption();
      } else {
        hasStatements_ = true;
        if (!readDeclaration(keyword)) readInstruction(keyword);
      }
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
  };

  // What a declared name stands for.
  struct Name {
    Register named;
    u32 arraySize = 0;  // 0 for a name that is not an array
  };

  // Source operands come in three shapes: a vector, one component, and SWZ's, whose selectors follow it.
  enum class Shape { VECTOR, SCALAR, EXTENDED };

  // ---- The header and the options.

  // A program may leave its header out, but not give the other stage's.
  void readHeader() {
    constexpr std::string_view VERTEX_HEADER = "!!ARBvp1.0", FRAGMENT_HEADER = "!!ARBfp1.0";
    if (!in_.startsWith("!!") || in_.acceptExactly(isVertex_ ? VERTEX_HEADER : FRAGMENT_HEADER)) return;
    if (in_.acceptExactly(isVertex_ ? FRAGMENT_HEADER : VERTEX_HEADER)) {
      in_.refuse(isVertex_ ? "the header of a fragment program in a vertex program"
                           : "the header of a vertex program in a fragment program");
    }
    in_.refuse("unknown program header");
  }

  void readOption() {
    if (hasStatements_) in_.refuse("OPTION after the first statement");
    const std::string name = in_.word();
    const auto* option =
        std::ranges::find_if(OPTIONS, [&](const Option& o) { return o.name == name && o.kind == kind_; });
    if (option == std::end(OPTIONS)) in_.refuse("unknown option " + name);
    for (const Option* chosen : options_) {
      if (option->group != Option::ALONE && chosen->group == option->group && chosen != option) {
        in_.refuse("OPTION " + name + " with " + std::string(chosen->name) + ", which exclude each other");
      }
    }
    options_.push_back(option);
    out_.optionFlags |= option->flag;
  }

  bool hasOption(std::string_view name) const {
    return std::ranges::any_of(options_, [&](const Option* option) { return option->name == name; });
  }

  // ---- Declarations.

  bool readDeclaration(const std::string& keyword) {
    if (keyword == "TEMP" || (keyword == "ADDRESS" && isVertex_)) {
      do {
        const std::string name = in_.word();
        declare(name, {keyword == "TEMP" ? newTemporary() : Register{RegisterKind::ADDRESS, addressCount_++}});
      } while (in_.accept(","));
    } else if (keyword == "PARAM") {
      const std::string name = in_.word();
      if (!in_.accept("[")) {
        in_.expect("=");
        declare(name, {readBound(keyword, RegisterKind::PARAMETER)});
      } else {
        const std::optional<u32> size = in_.accept("]") ? std::nullopt : std::optional(readIndexEnd());
        if (size == 0u) in_.refuse("the array " + name + " declared with no elements");
        in_.expect("=");
        declare(name, readParameterArray(name, size));
      }
    } else if (keyword == "ATTRIB" || keyword == "OUTPUT") {
      const std::string name = in_.word();
      in_.expect("=");
      declare(name, {readBound(keyword, keyword == "ATTRIB" ? IN : OUT)});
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

  // Every kind of declaration shares the one set of names, which the grammar's own words are not part of.
  void declare(const std::string& name, const Name& named) {
    if (isDigit(name[0])) in_.refuse("the name " + name + ", which starts with a digit");
    if (isReserved(name)) in_.refuse("the reserved word " + name + " used as a name");
    if (!names_.emplace(name, named).second) in_.refuse(name + " declared twice");
  }

  bool isReserved(const std::string& name) const {
    using Words = std::span<const std::string_view>;
    const auto isOne = [&](Words words) { return std::ranges::find(words, name) != words.end(); };
    const bool isInstruction = std::ranges::any_of(MNEMONICS, [&](const Mnemonic& m) {
      return m.opcodeIn(isVertex_) &&
             (name == m.name || (!isVertex_ && m.saturates() && name == std::string(m.name) + "_SAT"));
    });
    return isInstruction || isOne(COMMON_KEYWORDS) ||
           isOne(isVertex_ ? Words(VERTEX_KEYWORDS) : Words(FRAGMENT_KEYWORDS));
  }

  // ATTRIB, OUTPUT and a single PARAM take a binding of their own kind, and never a name.
  Register readBound(const std::string& keyword, RegisterKind kind) {
    const std::optional<Register> bound = readBinding();
    if (!bound) in_.refuse(keyword + " bound to a name, which only ALIAS can name again");
    if (bound->kind != kind) in_.refuse(keyword + " bound to " + describe(bound->kind));
    return *bound;
  }

  static std::string describe(RegisterKind kind) {
    return kind == IN ? "an attribute" : kind == OUT ? "an output" : "a parameter";
  }

  Register newTemporary() { return {RegisterKind::TEMPORARY, temporaryCount_++}; }

  u32 readIndexEnd() {
    const u32 index = in_.integer();
    in_.expect("]");
    return index;
  }

  Name readParameterArray(const std::string& name, std::optional<u32> size) {
    const Register first{RegisterKind::PARAMETER, static_cast<u32>(out_.parameters.size())};
    in_.expect("{");
    do {
      const std::vector<ParameterBinding> items = readParameters(Items::MANY);
      if (items.empty()) in_.refuse("expected a parameter");
      if (out_.parameters.size() + items.size() > PARAMETER_LIMIT) {
        in_.refuse("a program of more than " + std::to_string(PARAMETER_LIMIT) + " parameters");
      }
      out_.parameters.insert(out_.parameters.end(), items.begin(), items.end());
    } while (in_.accept(","));
    in_.expect("}");
    const auto count = static_cast<u32>(out_.parameters.size() - first.index);
    if (size && *size != count) {
      in_.refuse("the array " + name + " declared with " + std::to_string(*size) + " elements and given " +
                 std::to_string(count));
    }
    return {first, count};
  }

  // Where one parameter is expected, neither a range nor a whole matrix may stand.
  enum class Items { ONE, MANY };

  // Empty when something else follows.
  std::vector<ParameterBinding> readParameters(Items items) {
    if (in_.accept("program.local[")) return readRange(ParameterBinding::LOCAL, "program.local", items);
    if (in_.accept("program.env[")) return readRange(ParameterBinding::ENVIRONMENT, "program.env", items);
    if (in_.accept("state.matrix.")) return readMatrix(items);
    if (in_.accept("state.texgen")) return {readTexGenPlane()};
    if (in_.accept("state.light")) return {readLightPart()};
    if (in_.accept("state.material")) return {readMaterialPart()};
    if (in_.accept("state.lightmodel.ambient")) return {{.source = ParameterBinding::LIGHT_MODEL_AMBIENT}};
    if (in_.startsWith("state.")) in_.refuse("a state binding that the layer does not keep");

    Vec4 value{0, 0, 0, 1};
    if (in_.accept("{")) {
      u32 count = 0;
      do {
        if (count == value.size()) in_.refuse("a constant of more than four components");
        value[count++] = in_.real();
      } while (in_.accept(","));
      in_.expect("}");
    } else if (in_.startsWithNumber()) {
      value.fill(in_.real());
    } else {
      return {};
    }
    return {{.literal = value}};
  }

  // The rows of a matrix, after "state.matrix.": all four, or those of a range.
  std::vector<ParameterBinding> readMatrix(Items items) {
    ParameterBinding row{.source = ParameterBinding::MATRIX_ROW};
    std::string name = "state.matrix." + in_.word();
    if (name == "state.matrix.texture") {
      row.matrix = ParameterBinding::TEXTURE;
      row.unit = static_cast<u8>(in_.accept("[") ? readElementNumber(name, FIXED_TEXTURE_UNITS) : 0);
    } else if (name == "state.matrix.modelview") {
      row.matrix = ParameterBinding::MODEL_VIEW;
      if (in_.accept("[")) readElementNumber(name, 1);  // the layer blends no vertices
    } else if (name != "state.matrix.mvp") {
      in_.refuse("a state binding that the layer does not keep");
    }
    const auto* form = std::ranges::find_if(MATRIX_FORMS, [&](const auto& f) { return in_.accept(f.second); });
    if (form != std::end(MATRIX_FORMS)) row.form = form->first;
    const bool isRange = in_.accept(".row[");
    if (!isRange && items == Items::ONE) in_.refuse("the matrix " + name + " where one parameter is expected");
    std::vector<ParameterBinding> rows = isRange ? readRange(ParameterBinding::MATRIX_ROW, name + ".row", items)
                                                 : range(ParameterBinding::MATRIX_ROW, 0, MATRIX_ROWS - 1);
    for (ParameterBinding& each : rows) {
      const u32 index = each.index;
      each = row;
      each.index = index;
    }
    return rows;
  }

  // After "state.texgen": a unit's plane of one coordinate, in eye or object space.
  ParameterBinding readTexGenPlane() {
    const u32 unit = in_.accept("[") ? readElementNumber("state.texgen", FIXED_TEXTURE_UNITS) : 0;
    in_.expect(".");
    const std::string space = in_.word();
    if (space != "eye" && space != "object") in_.refuse("a plane state.texgen." + space);
    in_.expect(".");
    const std::string coordinate = in_.word();
    const std::size_t number = coordinate.size() == 1 ? std::string_view("strq").find(coordinate[0]) : 4;
    if (number >= TEX_GEN_COORDINATES) in_.refuse("the coordinate " + coordinate + " of a plane");
    return {.source = ParameterBinding::TEX_GEN_PLANE,
            .index = TEX_GEN_COORDINATES * (2 * unit + (space == "eye")) + static_cast<u32>(number)};
  }

  // After "state.light": one of a light's parts.
  ParameterBinding readLightPart() {
    in_.expect("[");
    const u32 light = readElementNumber("state.light", MAX_LIGHTS);
    in_.expect(".");
    const auto* part = std::ranges::find_if(LIGHT_PART_NAMES, [&](const auto& p) { return in_.accept(p.second); });
    if (part == std::end(LIGHT_PART_NAMES)) in_.refuse("a part of state.light that the layer does not keep");
    return {.source = ParameterBinding::LIGHT, .index = ParameterBinding::LIGHT_PARTS * light + part->first};
  }

  // After "state.material": a part of the front material or the back one.
  ParameterBinding readMaterialPart() {
    in_.expect(".");
    const bool back = in_.accept("back");
    if (back || in_.accept("front")) in_.expect(".");
    const auto* part = std::ranges::find_if(MATERIAL_PART_NAMES, [&](const auto& p) { return in_.accept(p.second); });
    if (part == std::end(MATERIAL_PART_NAMES)) in_.refuse("a part of state.material that the layer does not keep");
    return {.source = ParameterBinding::MATERIAL, .index = part->first + (back ? ParameterBinding::MATERIAL_PARTS : 0)};
  }

  // Checked whole before a single element is built.
  std::vector<ParameterBinding> readRange(ParameterBinding::Source source, std::string_view name, Items items) {
    const u32 first = in_.integer();
    const bool isRange = in_.accept("..");
    const u32 last = isRange ? in_.integer() : first;
    in_.expect("]");
    const std::string text =
        std::string(name) + "[" + std::to_string(first) + (isRange ? ".." + std::to_string(last) : "") + "]";
    if (isRange && items == Items::ONE) in_.refuse("the range " + text + " where one parameter is expected");
    if (last < first) in_.refuse("the reversed range " + text);
    if (source == ParameterBinding::MATRIX_ROW && last >= MATRIX_ROWS) {
      in_.refuse("row " + std::to_string(last) + " of a matrix of " + std::to_string(MATRIX_ROWS));
    }
    if (last >= PARAMETER_LIMIT) in_.refuse(text + " beyond the " + std::to_string(PARAMETER_LIMIT) + " of the layer");
    return range(source, first, last);
  }

  static std::vector<ParameterBinding> range(ParameterBinding::Source source, u32 first, u32 last) {
    std::vector<ParameterBinding> items;
    for (u32 index = first; index <= last; ++index) items.push_back({source, index});
    return items;
  }

  // ---- Operands.

  // A parameter, attribute or output binding; empty where a name follows.
  std::optional<Register> readBinding() {
    if (const auto items = readParameters(Items::ONE); !items.empty()) {
      const auto known = std::ranges::find(out_.parameters, items[0]);
      const Register result{RegisterKind::PARAMETER, static_cast<u32>(known - out_.parameters.begin())};
      if (known == out_.parameters.end()) out_.parameters.push_back(items[0]);
      return result;
    }
    using Bindings = std::span<const Binding>;
    for (const Binding& binding : isVertex_ ? Bindings(VERTEX_BINDINGS) : Bindings(FRAGMENT_BINDINGS)) {
      if (in_.accept(binding.name)) return readBoundElement(binding);
    }
    if (in_.startsWith(isVertex_ ? "fragment." : "vertex.") && !names_.contains(isVertex_ ? "fragment" : "vertex")) {
      in_.refuse(isVertex_ ? "a fragment binding in a vertex program" : "a vertex binding in a fragment program");
    }
    if (in_.startsWith("result.")) in_.refuse("an unknown result binding");
    if (in_.startsWith(isVertex_ ? "vertex." : "fragment.")) in_.refuse("an unknown attribute binding");
    if (in_.startsWith("program.")) in_.refuse("an unknown program binding");
    return std::nullopt;
  }

  Register readBoundElement(const Binding& binding) {
    const std::string name(binding.name.substr(0, binding.name.find('[')));
    const bool isIndexed = binding.name.ends_with('[') || in_.accept("[");
    if (isIndexed && !binding.arraySize) in_.refuse(name + " is not an array");
    const u32 element = isIndexed ? readElementNumber(name, binding.arraySize) : 0;
    if (!binding.option.empty() && !hasOption(binding.option)) {
      in_.refuse(name + "[" + std::to_string(element) + "] without OPTION " + std::string(binding.option));
    }
    if (!isVertex_ && binding.kind == OUT && binding.index == arb::fragment::OUT_ALL_COLORS &&
        hasOption(DRAW_BUFFERS_OPTION)) {
      return {OUT, arb::fragment::OUT_COLOR0};
    }
    const Register bound{binding.kind, binding.index + element};
    if (isVertex_ && bound.kind == IN) noteAttributeForm(bound.index, binding.name == GENERIC_ATTRIBUTE);
    return bound;
  }

  void noteAttributeForm(u32 index, bool isGeneric) {
    u8& forms = attributeForms_.at(index);
    forms |= isGeneric ? GENERIC : CONVENTIONAL;
    if (forms == (GENERIC | CONVENTIONAL)) {
      in_.refuse("vertex.attrib[" + std::to_string(index) + "] with the conventional attribute that it aliases");
    }
  }

  Register readRegister() {
    if (const std::optional<Register> bound = readBinding()) return *bound;
    const std::string name = in_.word();
    const auto named = names_.find(name);
    if (named == names_.end()) in_.refuse("unknown name " + name);
    const Name& found = named->second;
    if (!in_.accept("[")) {
      if (found.arraySize) in_.refuse("the array " + name + " read without an index");
      return found.named;
    }
    if (!found.arraySize) in_.refuse(name + " is not an array");
    return readElement(name, found);
  }

  // A constant index, and the closing bracket.
  u32 readElementNumber(const std::string& array, u32 size) {
    const u32 number = readIndexEnd();
    if (number >= size) {
      in_.refuse(array + "[" + std::to_string(number) + "] beyond its " + std::to_string(size) + " elements");
    }
    return number;
  }

  Register readElement(const std::string& name, const Name& array) {
    Register element = array.named;
    if (isDigit(in_.peek())) {
      element.index += readElementNumber(name, array.arraySize);
      return element;
    }
    refuseRepeatedBinding(name, array);
    element.kind = RegisterKind::RELATIVE_PARAMETER;
    element.address = readAddressComponent();
    out_.readsRelative = true;
    const i32 offset = in_.accept("]") ? 0 : readRelativeOffset();
    // The stream holds the number of the first element that the address counts from, which cannot be negative.
    const i64 first = i64{element.index} + offset;
    shortfall_ = std::max(shortfall_, static_cast<u32>(std::max<i64>(-first, 0)));
    element.index = static_cast<u32>(std::max<i64>(first, 0));
    return element;
  }

  // An array read through the address register holds each parameter, environment or state binding once.
  void refuseRepeatedBinding(const std::string& name, const Name& array) const {
    const auto elements = std::span(out_.parameters).subspan(array.named.index, array.arraySize);
    for (auto item = elements.begin(); item != elements.end(); ++item) {
      if (item->source != ParameterBinding::LITERAL && std::find(elements.begin(), item, *item) != item) {
        in_.refuse("the array " + name + ", read through an address register, binds " + describe(*item) + " twice");
      }
    }
  }

  static std::string describe(const ParameterBinding& binding) {
    const std::string index = "[" + std::to_string(binding.index) + "]";
    switch (binding.source) {
      case ParameterBinding::LOCAL: return "program.local" + index;
      case ParameterBinding::ENVIRONMENT: return "program.env" + index;
      case ParameterBinding::LIGHT:
        return "state.light[" + std::to_string(binding.index / ParameterBinding::LIGHT_PARTS) + "]." +
               std::string(LIGHT_PART_NAMES[binding.index % ParameterBinding::LIGHT_PARTS].second);
      case ParameterBinding::MATERIAL:
        return std::string(binding.index < ParameterBinding::MATERIAL_PARTS ? "state.material."
                                                                            : "state.material.back.") +
               std::string(MATERIAL_PART_NAMES[binding.index % ParameterBinding::MATERIAL_PARTS].second);
      case ParameterBinding::LIGHT_MODEL_AMBIENT: return "state.lightmodel.ambient";
      case ParameterBinding::TEX_GEN_PLANE: {
        const u32 unit = binding.index / (2 * TEX_GEN_COORDINATES);
        const bool isEye = binding.index / TEX_GEN_COORDINATES % 2;
        return "state.texgen[" + std::to_string(unit) + "]." + (isEye ? "eye." : "object.") +
               "strq"[binding.index % TEX_GEN_COORDINATES];
      }
      default: {
        constexpr std::string_view MATRICES[] = {"mvp", "modelview", "texture"};
        std::string name = "state.matrix." + std::string(MATRICES[binding.matrix]);
        if (binding.matrix == ParameterBinding::TEXTURE) name += "[" + std::to_string(binding.unit) + "]";
        for (const auto& [form, spelling] : MATRIX_FORMS) {
          if (form == binding.form) name += spelling;
        }
        return name + ".row" + index;
      }
    }
  }

  // Only the x component of an address register can index an array.
  u32 readAddressComponent() {
    const std::string name = in_.word();
    const auto named = names_.find(name);
    if (named == names_.end() || named->second.named.kind != RegisterKind::ADDRESS) {
      in_.refuse("a relative index through " + name + ", which is not an address register");
    }
    if (!in_.accept(".") || in_.word() != "x") in_.refuse("a relative index through a component other than .x");
    return word(named->second.named) | selectors(0, 0, 0, 0);
  }

  // "+ 3" or "- 3", whose number takes no sign of its own, and the closing bracket.
  i32 readRelativeOffset() {
    const bool subtracts = in_.accept("-");
    if (!subtracts) in_.expect("+");
    if (in_.startsWith("-") || in_.startsWith("+")) in_.refuse("a relative offset with a second sign");
    const u32 size = readIndexEnd();
    const i64 offset = subtracts ? -i64{size} : i64{size};
    if (offset < LOWEST_OFFSET || offset > HIGHEST_OFFSET) {
      in_.refuse("a relative offset of " + std::to_string(offset) + ", outside " + std::to_string(LOWEST_OFFSET) +
                 " to " + std::to_string(HIGHEST_OFFSET));
    }
    return static_cast<i32>(offset);
  }

  // The operand word, whose index field must hold the whole number.
  u32 word(const Register& named) const {
    if (named.index > arb::operand::INDEX.maxValue()) {
      in_.refuse("register " + std::to_string(named.index) + " of its kind, beyond what the stream can number");
    }
    return arb::operand::KIND.encode(named.kind) | arb::operand::INDEX.encode(named.index);
  }

  // The channels of a swizzle, a mask or SWZ's selectors: xyzw, or in a fragment program rgba, never both at once.
  std::vector<u32> readChannels(std::string_view letters, std::string_view what) {
    std::vector<u32> channels;
    std::optional<bool> isColor;
    for (const char letter : letters) {
      const std::size_t place = CHANNEL_LETTERS.find(letter);
      if (place == std::string_view::npos) in_.refuse("expected a channel");
      const bool isColorLetter = place >= 4;
      if (isColorLetter && isVertex_) in_.refuse(std::string(what) + " with rgba in a vertex program");
      if (isColor.value_or(isColorLetter) != isColorLetter) in_.refuse(std::string(what) + " that mixes xyzw and rgba");
      isColor = isColorLetter;
      channels.push_back(place % 4);
    }
    return channels;
  }

  static u32 selectors(u32 x, u32 y, u32 z, u32 w) {
    using arb::operand::SELECTORS;
    return SELECTORS[0].encode(x) | SELECTORS[1].encode(y) | SELECTORS[2].encode(z) | SELECTORS[3].encode(w);
  }

  // A scalar operand names exactly one component, a constant's as much as a register's.
  u32 readSwizzle(Shape shape) {
    if (!in_.accept(".")) {
      if (shape == Shape::SCALAR) in_.refuse("a scalar operand without a component");
      return selectors(0, 1, 2, 3);
    }
    if (shape == Shape::EXTENDED) in_.refuse("a swizzle on the source of SWZ");
    std::vector<u32> channels = readChannels(in_.word(), "a swizzle");
    if (shape == Shape::SCALAR && channels.size() != 1) in_.refuse("a scalar operand with more than one component");
    if (channels.size() == 1) channels.resize(4, channels[0]);
    if (channels.size() != 4) in_.refuse("expected one or four channels");
    return selectors(channels[0], channels[1], channels[2], channels[3]);
  }

  // A destination is a temporary or an output; only ARL writes an address register, and only its x.
  u32 readDestination(bool loadsAddress) {
    const Register target = readRegister();
    if (target.kind == IN) in_.refuse("an attribute written");
    if (target.kind == RegisterKind::PARAMETER || target.kind == RegisterKind::RELATIVE_PARAMETER) {
      in_.refuse("a parameter written");
    }
    if (isVertex_ && (target.kind == RegisterKind::ADDRESS) != loadsAddress) {
      in_.refuse(loadsAddress ? "ARL into a register other than an address register"
                              : "an address register written by an instruction other than ARL");
    }
    if (isVertex_ && target.kind == OUT && target.index == arb::vertex::OUT_POSITION &&
        (out_.optionFlags & ArbProgramRecord::POSITION_INVARIANT)) {
      in_.refuse("result.position written under ARB_position_invariant");
    }

    const std::string letters = in_.accept(".") ? in_.word() : "xyzw";
    if (loadsAddress && letters != "x") in_.refuse("an address register written with a mask other than .x");
    u32 mask = 0;
    for (const u32 channel : readChannels(letters, "a write mask")) {
      if (mask >> channel) in_.refuse("a write mask out of order: ." + letters);
      mask |= 1u << channel;
    }
    return word(target) | arb::operand::WRITE_MASK.encode(mask);
  }

  // Only MOV can read through the address register, so for the others one goes first. Returns whether the source
  // was negated, which SWZ carries in its selectors.
  bool readSource(std::vector<u32>& words, Shape shape, bool isMove) {
    // A number in an operand takes no sign but the operand's.
    const bool negates = !in_.accept("+") && in_.accept("-");
    if (in_.startsWith("+") || in_.startsWith("-")) in_.refuse("an operand with a second sign");
    Register source = readRegister();
    if (source.kind == OUT) in_.refuse("an output read");
    if (source.kind == RegisterKind::ADDRESS && isVertex_) in_.refuse("an address register read outside an index");
    if (source.address && !isMove) {
      const Register copy = newTemporary();
      append(static_cast<u32>(V::MOV),
             {word(copy) | arb::operand::WRITE_MASK.mask(), word(source) | selectors(0, 1, 2, 3), *source.address});
      source = copy;
    }
    const u32 negation = negates && shape != Shape::EXTENDED ? arb::operand::NEGATE.mask() : 0;
    words.push_back(word(source) | readSwizzle(shape) | negation);
    if (source.address) words.push_back(*source.address);
    return negates;
  }

  // ---- Instructions.

  void readInstruction(const std::string& keyword) {
    const std::string name = keyword.substr(0, 3);
    const auto* mnemonic = std::ranges::find(MNEMONICS, name, &Mnemonic::name);
    const bool isKnown = mnemonic != std::end(MNEMONICS);
    const bool saturates = isKnown && !isVertex_ && mnemonic->saturates() && keyword == name + "_SAT";
    const std::optional<u32> opcode =
        isKnown && (saturates || keyword == name) ? mnemonic->opcodeIn(isVertex_) : std::nullopt;
    if (!opcode) in_.refuse("unknown instruction " + keyword);

    const Shape shape = name == "SWZ" ? Shape::EXTENDED : mnemonic->isScalar ? Shape::SCALAR : Shape::VECTOR;
    std::vector<u32> words;
    if (name != "KIL") words.push_back(readDestination(name == "ARL"));
    bool negates = false;
    for (u32 count = 0; count < mnemonic->sourceCount; ++count) {
      if (!words.empty()) in_.expect(",");
      negates = readSource(words, shape, name == "MOV");
    }
    if (name == "SWZ") readExtendedSwizzle(words, negates);
    if (name[0] == 'T') readTexture(words);
    append(*opcode + (saturates ? arb::SATURATE : 0), words);
  }

  // Each selector is 0, 1 or a channel, and may be negated; a negated source negates all four.
  void readExtendedSwizzle(std::vector<u32>& words, bool negatesSource) {
    std::string channels;
    for (u32 count = 0; count < 4; ++count) {
      in_.expect(",");
      const bool negates = (!in_.accept("+") && in_.accept("-")) != negatesSource;
      const std::string selector = in_.word();
      const bool isConstant = selector == "0" || selector == "1";
      if (!isConstant && (selector.size() != 1 || CHANNEL_LETTERS.find(selector[0]) == std::string_view::npos)) {
        in_.refuse("the SWZ selector " + selector + ", which is not 0, 1 or a channel");
      }
      if (!isConstant) channels += selector;
      const u32 value =
          isConstant ? static_cast<u32>(selector[0] - '0') : arb::SELECT_X + readChannels(channels, "an SWZ").back();
      words.push_back(negates ? -value : value);
    }
  }

  void readTexture(std::vector<u32>& words) {
    in_.expect(",");
    if (!in_.accept("texture")) in_.refuse("expected texture");
    const u32 number = in_.accept("[") ? readIndexEnd() : 0;
    in_.expect(",");
    const std::string name = in_.word();
    const auto* target = std::ranges::find(TARGETS, name, &Target::name);
    if (target == std::end(TARGETS)) in_.refuse("unknown texture target " + name);
    if (target->isShadow && !hasOption(SHADOW_OPTION))
      in_.refuse(name + " without OPTION " + std::string(SHADOW_OPTION));
    // A unit has one target in a program, a shadow target counting apart from the plain one.
    const auto [sampled, isFirst] = sampledTargets_.emplace(number, target);
    if (sampled->second != target) {
      in_.refuse("texture[" + std::to_string(number) + "] sampled as " + std::string(sampled->second->name) +
                 " and as " + name);
    }
    words.insert(words.end(), {number, static_cast<u32>(target->target)});

    if (!isFirst || number >= out_.units.size()) return;
    ProgramTextureUnit& unit = out_.units[number];
    unit = {.target = target->target, .used = true, .shadow = target->isShadow};
    if (unit.target == TextureTarget::RECTANGLE) unit.rectScaleSlot = out_.rectangleUnitCount++;
  }

  void append(u32 opcode, const std::vector<u32>& words) {
    out_.stream.push_back(arb::header::OPCODE.encode(opcode));
    out_.stream.insert(out_.stream.end(), words.begin(), words.end());
  }

  const ArbProgramKind kind_;
  const bool isVertex_;
  ArbScanner in_;
  AssembledProgram out_;
  std::map<std::string, Name> names_;
  std::vector<const Option*> options_;  // that the program asked for
  bool hasStatements_ = false;
  std::map<u32, const Target*> sampledTargets_;  // by unit
  enum AttributeForm : u8 { GENERIC = 1, CONVENTIONAL = 2 };
  std::array<u8, arb::vertex::IN_EDGE_FLAG> attributeForms_{};  // the forms that have named each vertex attribute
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
