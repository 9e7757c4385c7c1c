/*
 * Maps symbol ids to descriptions: the range that an id falls in picks the table, and its distance
 * from the range's base is the index there. Counting registers follows nested arrays through those
 * ids, and rectangle size uniforms are found by location, so asking twice for one sampler gives
 * the same id.
 */
#include "opengl/hw4/dev/glsl/symbols.h"

#include <cstdio>
#include <new>

namespace dev {

namespace {

template <typename Symbol>
const VariableDesc* symbolAt(const LayerVector<Symbol>& table, u32 index) {
  if (index >= table.items().size()) return nullptr;
  if constexpr (std::is_same_v<Symbol, VariableDesc>) {
    return &table.first[index];
  } else {
    return &table.first[index].desc;
  }
}

// An array too large to count must not wrap round into one that fits.
u32 saturatingProduct(u32 a, u32 b) { return static_cast<u32>(std::min<u64>(u64{a} * b, ~0u)); }

}  // namespace

const VariableDesc* lookupSymbol(const ShaderSymbolTable& symbols, u32 id) {
  if (id == LITERAL_ID || id >= SYMBOL_ID_LIMIT) return nullptr;
  // The bases are tested from the highest down, so the first one that the id reaches is its
  // table's. The order of the tests must match that of the bases.
  if (id >= FIRST_OTHER_ID) return symbolAt(symbols.others, id - FIRST_OTHER_ID);
  if (id >= FIRST_TEMPORARY_ID) return symbolAt(symbols.temporaries, id - FIRST_TEMPORARY_ID);
  if (id >= FIRST_UNIFORM_ID) return symbolAt(symbols.uniforms, id - FIRST_UNIFORM_ID);
  if (id >= FIRST_OUTPUT_ID) return symbolAt(symbols.outputs, id - FIRST_OUTPUT_ID);
  if (id >= FIRST_VARYING_ID) return symbolAt(symbols.varyings, id - FIRST_VARYING_ID);
  return symbolAt(symbols.attributes, id - FIRST_ATTRIBUTE_ID);
}

RegisterExtent countRegisters(const ShaderSymbolTable& symbols, const VariableDesc& desc) {
  RegisterExtent extent{desc.type.columns, false};
  for (const VariableDesc* level = &desc; level; level = lookupSymbol(symbols, level->type.outerArrayId)) {
    // A matrix of 3 columns in an array of 4 inside an array of 2 gives 3 * 4 * 2 = 24. A length
    // of 0 at one level makes the total 0.
    extent.count = saturatingProduct(extent.count, level->type.arrayLength);
    extent.indexed |= level->isIndexedAtRunTime();
  }
  return extent;
}

GlslResult devAddTexRectSizeUniforms(ShaderSymbolTable& symbols, u32 samplerNumber, u32& id) {
  const u32 location = RECT_SIZE_LOCATION_BASE + samplerNumber;
  const std::span uniforms = symbols.uniforms.items();
  const auto found = std::ranges::find_if(uniforms, [&](const UniformSymbol& uniform) {
    return !uniform.locations.items().empty() && *uniform.locations.first == location;
  });
  // Without a match, found is the end, so this is the id that an appended uniform will get.
  id = FIRST_UNIFORM_ID + static_cast<u32>(found - uniforms.begin());
  if (found != uniforms.end()) return GLSL_OK;
  // An id from here on would be looked up as a temporary.
  if (id >= FIRST_TEMPORARY_ID) return GLSL_TOO_MANY_UNIFORMS;

  char name[48];
  std::snprintf(name, sizeof(name), "gl_Vexel_TexRect_Size_Unit%u", samplerNumber);
  UniformSymbol size{};
  size.desc.operations = uniforms.front().desc.operations;  // the layer destroys it like the uniforms that it made
  size.desc.type = {.baseType = GlslTypeCode::FLOAT, .components = 2, .columns = 1, .arrayLength = 1};
  size.desc.kind = SymbolIdKind::UNIFORM;
  size.name = LayerString::of(name);
  size.valueType = GlslTypeCode::FLOAT;
  if (size.name.characters && size.locations.append(location) && symbols.uniforms.append(size)) return GLSL_OK;
  // The table owns the name and locations only once the append succeeds, so a failure releases
  // them here.
  size.name.release();
  size.locations.release();
  throw std::bad_alloc();
}

}  // namespace dev
