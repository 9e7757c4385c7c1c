#pragma once

#include <optional>

#include "opengl/hw4/dev/abi/layer_containers.h"
#include "opengl/hw4/dev/abi/texture_object.h"

// The symbols and operands in which the OpenGL layer's GLSL front end describes a shader.
namespace dev {

enum class GlslTypeCode : i32 {
  NONE = -1,
  INT = 5124,
  FLOAT = 5126,
  BOOL = 5127,
  SAMPLER_1D = 5129,
  SAMPLER_2D = 5130,
  SAMPLER_3D = 5131,
  SAMPLER_CUBE = 5132,
  SAMPLER_1D_SHADOW = 5133,
  SAMPLER_2D_SHADOW = 5134,
  SAMPLER_RECT = 5135,
  SAMPLER_RECT_SHADOW = 5136,
};

// Nothing for a type that is no sampler.
constexpr std::optional<TextureTarget> samplerTarget(GlslTypeCode type) {
  using enum GlslTypeCode;
  switch (type) {
    case SAMPLER_1D:
    case SAMPLER_1D_SHADOW: return TextureTarget::ONE_D;
    case SAMPLER_2D:
    case SAMPLER_2D_SHADOW: return TextureTarget::TWO_D;
    case SAMPLER_RECT:
    case SAMPLER_RECT_SHADOW: return TextureTarget::RECTANGLE;
    case SAMPLER_3D: return TextureTarget::VOLUME;
    case SAMPLER_CUBE: return TextureTarget::CUBE;
    default: return std::nullopt;
  }
}

// A matrix has one register for each of its mathematical rows. The layer calls such a register a column, so GLSL's m[j]
// is component j of every column.
struct TypeDesc {
  ABI_FIELD(0, GlslTypeCode, baseType);
  ABI_FIELD(4, u32, components);
  ABI_FIELD(8, u32, columns);
  ABI_FIELD(12, u32, arrayLength);   // of the innermost dimension; 1 for what is no array
  ABI_FIELD(16, u32, outerArrayId);  // the symbol that describes the next dimension, or 0
  ABI_FIELD(20, u8, dynamicallyIndexed);
};

enum class SymbolIdKind : u32 { UNIFORM = 0, VARYING = 1, ATTRIBUTE = 2, TEMPORARY = 3, OUTPUT = 4, OTHER = 6 };

// The id of each table's first record. A table's ids end where the next range starts.
constexpr u32 LITERAL_ID = 0;
constexpr u32 FIRST_ATTRIBUTE_ID = 1;
constexpr u32 FIRST_VARYING_ID = 17;
constexpr u32 FIRST_OUTPUT_ID = 81;
constexpr u32 FIRST_UNIFORM_ID = 90;
constexpr u32 FIRST_TEMPORARY_ID = 0x40000000;
constexpr u32 FIRST_OTHER_ID = 0x7FFFFFFF;
constexpr u32 SYMBOL_ID_LIMIT = 0xBFFFFFFE;

// What every symbol starts with.
struct VariableDesc {
  ABI_FIELD(0, const void*, operations);  // the layer's virtual table
  ABI_FIELD(8, TypeDesc, type);
  ABI_FIELD(32, SymbolIdKind, kind);
  ABI_FIELD(36, u8, dynamicallyIndexed);

  bool isIndexedAtRunTime() const { return dynamicallyIndexed || type.dynamicallyIndexed; }
};
static_assert(sizeof(VariableDesc) == 40);

struct NamedVariableDesc {
  ABI_FIELD(0, VariableDesc, desc);
  ABI_FIELD(40, LayerString, name);
};
static_assert(sizeof(NamedVariableDesc) == 72);

struct UniformSymbol {
  ABI_FIELD(0, VariableDesc, desc);
  ABI_FIELD(40, LayerString, name);
  ABI_FIELD(72, LayerVector<u32>, locations);  // one for each innermost array
  ABI_FIELD(104, GlslTypeCode, valueType);
};
static_assert(sizeof(UniformSymbol) == 112);

// Some of the values of VaryingSymbol::interpolationIndex.
enum InterpolationIndex : u32 {
  INTERPOLATE_GENERIC = 0,
  INTERPOLATE_POSITION = 2,
  INTERPOLATE_TEX_COORD = 3,
  INTERPOLATE_FOG = 4,
  INTERPOLATE_COLOR = 5,
  INTERPOLATE_SECONDARY_COLOR = 17,
  INTERPOLATE_FRONT_FACING = 19,
};

struct VaryingSymbol {
  ABI_FIELD(0, VariableDesc, desc);
  ABI_FIELD(40, LayerString, name);
  ABI_FIELD(72, LayerVector<u32>, locations);  // of each element: four times its input register, plus its component
  ABI_FIELD(104, u32, interpolationIndex);
  ABI_GAP(108, 120);
};

// Any other value stands for depth too.
enum class OutputKind : u32 { FRAG_COLOR = 1, FRAG_DEPTH = 2, FRAG_DATA = 3 };

struct OutputSymbol {
  ABI_FIELD(0, VariableDesc, desc);
  ABI_FIELD(40, LayerString, name);
  ABI_FIELD(72, OutputKind, outputKind);
};
static_assert(sizeof(OutputSymbol) == 80);

struct ShaderSymbolTable {
  ABI_GAP(0, 8);
  ABI_FIELD(8, LayerVector<UniformSymbol>, uniforms);
  ABI_FIELD(40, LayerVector<VaryingSymbol>, varyings);
  ABI_FIELD(72, LayerVector<VaryingSymbol>, attributes);
  ABI_FIELD(104, LayerVector<OutputSymbol>, outputs);
  ABI_FIELD(136, LayerVector<VariableDesc>, temporaries);
  ABI_FIELD(168, LayerVector<NamedVariableDesc>, others);
  ABI_GAP(200, 224);
  ABI_FIELD(224, u32, nextTemporaryId);
};

// A symbol or a literal as one construct uses it. Sources are swizzled by destination channel, with scalars replicated.
// An index is an operand too.
struct CodeGenOperand {
  ABI_FIELD(0, const void*, operations);
  ABI_FIELD(8, LayerString, name);
  ABI_FIELD(40, u32, symbolId);
  ABI_FIELD(48, const CodeGenOperand*, arrayIndex);
  ABI_FIELD(56, const CodeGenOperand*, columnIndex);
  ABI_FIELD(64, const CodeGenOperand*, componentIndex);
  ABI_FIELD(72, const CodeGenOperand*, outerIndex);  // the next dimension: its symbol and its array index
  ABI_ARRAY(80, u32, swizzle, 4);                    // of a matrix, also which register each column is
  ABI_FIELD(96, GlslTypeCode, literalType);
  ABI_ARRAY(100, u32, literal, 4);  // a boolean has one byte for each component, all in the first word
  ABI_ARRAY(116, u8, writeMask, 4);
  ABI_FIELD(120, u32, componentCount);
};
static_assert(sizeof(CodeGenOperand) == 128);

using CodeGenOperandList = LayerVector<CodeGenOperand>;

}  // namespace dev
