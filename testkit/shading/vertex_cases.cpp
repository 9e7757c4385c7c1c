/*
 * Turns bare lists of token instructions into vertex programs and checks their kernels against the
 * interpreter. Declarations are derived from the operands that the code names, and the inputs and
 * constants are drawn from a seed, so a failure can be repeated. A check compiles a case once,
 * runs it on four fixed pairs of vertices and returns the first difference as text.
 */
#include "testkit/shading/vertex_cases.h"

#include "testkit/support/seeds.h"
#include "testkit/tokens/written_program.h"

namespace testkit {

using namespace norl3d;
using namespace vertex_case;

namespace {

constexpr u32 GROUP_SIZE = 4;

void declare(TokenProgram& program, const TokenOperand& operand) {
  // Indexed by resource number, so the order must match the TEXTURE constants of vertex_case, and
  // a case may name resources 0 to 3 only.
  constexpr ResourceDimension DIMENSIONS[] = {ResourceDimension::TEXTURE_2D, ResourceDimension::CUBE,
                                              ResourceDimension::TEXTURE_3D, ResourceDimension::TEXTURE_1D};
  const u32 first = operand.index + operand.offset.value_or(0);
  // An indexed operand may reach four registers, as many as the index input has values. Input 4
  // with an address and no offset declares inputs 4 to 7.
  const u32 last = first + (operand.address ? GROUP_SIZE - 1 : 0);
  switch (operand.file) {
    case FILE_TEMP:
      // Only temporaries that are not plain need a declaration; the operand's index is then the
      // number of the array.
      if (!operand.isPlainTemp()) program.declareTempArray(operand.index, ARRAY_LENGTH);
      break;
    case FILE_INPUT:
      for (u32 k = first; k <= last; ++k) program.declareInputComponents(k, DeclarationKind::GENERIC, MASK_XYZW);
      if (operand.address) program.markInputRange(first, last);
      break;
    case FILE_OUTPUT:
      for (u32 k = first; k <= last; ++k) {
        program.declareOutput(k, k == 0 ? DeclarationKind::POSITION : DeclarationKind::GENERIC, 0, MASK_XYZW);
      }
      if (operand.address) program.markOutputRange(first, last);
      break;
    case FILE_CONSTANT: program.markPushedConstantUsed(operand.index); break;
    case FILE_CONSTANT_BUFFER: program.markConstantBufferUsed(operand.index); break;
    case FILE_SAMPLER: program.markSamplerUsed(operand.index); break;
    case FILE_RESOURCE: program.declareResource(operand.index, DIMENSIONS[operand.index]); break;
    default: break;
  }
}

// From so few values that comparisons for equality hold now and then. The halves are for the roundings.
ShaderValue drawValue(Random& random, u32 index) {
  ShaderValue value = ShaderValue::all(0u);
  for (u32& bits : value.bits) {
    // Registers 4 to 7 are always positive: for index 6, 6 / 4 equals 4 / 4. Elsewhere each
    // channel draws its own sign.
    const i32 sign = index / GROUP_SIZE == POSITIVE_FLOATS / GROUP_SIZE || random.oneIn(2) ? 1 : -1;
    // Negative integers are stored in two's complement, so -3 becomes 0xFFFFFFFD.
    bits = index >= INTEGERS ? static_cast<u32>(sign * random.pick({1, 2, 3, 7, 100, 70001}))
                             : std::bit_cast<u32>(float(sign) * random.pick({0.25f, 0.5f, 0.75f, 1.25f, 1.5f, 2.5f}));
  }
  return value;
}

ShaderRegisters drawGroups(Random& random) {
  ShaderRegisters registers;
  // The loop stops short of the index input, whose values are not free and are set by
  // makeCaseVertices.
  for (u32 index = 0; index < INDEX_INPUT; ++index) registers[index] = drawValue(random, index);
  return registers;
}

}  // namespace

void declareWhatIsNamed(TokenProgram& program, const std::vector<TokenInstruction>& code) {
  for (const TokenInstruction& instruction : code) {
    for (const TokenOperand& operand : instruction.usedSources()) declare(program, operand);
    for (const TokenOperand& operand : instruction.usedDestinations()) declare(program, operand);
  }
}

RefPtr<TokenProgram> makeVertexProgram(const std::vector<TokenInstruction>& code) {
  const RefPtr<TokenProgram> program = writeProgram<VertexTokenProgram>(code, PROFILE_EXTENDED);
  declareWhatIsNamed(*program, code);
  return program;
}

std::array<ShaderInputs, 2> makeCaseVertices(u64 seed) {
  Random random(seed);
  // Braced initialisers are evaluated in order, so the constants are drawn before buffer 0. Adding
  // or moving a draw changes every later value for the same seed.
  ShaderInputs uniforms{.constants = drawGroups(random), .constantBuffers = {{0, drawGroups(random)}}};
  for (u32 element = 0; element < LONG_BUFFER_LENGTH; ++element) {
    const float base = static_cast<float>(element);
    // The value shows which element and channel were read: element 7 is (7, 7.25, 7.5, -7).
    uniforms.constantBuffers[LONG_BUFFER][element] = ShaderValue::of(base, base + 0.25f, base + 0.5f, -base);
  }

  // As the GL layer does.
  uniforms.bindsOneDimensionalAsRows = true;
  uniforms.texture = [](const TextureRequest& request) {
    return request.resource == TEXTURE_1D ? rowOf1DTexture(request) : syntheticTexture(request);
  };
  std::array<ShaderInputs, 2> vertices{uniforms, uniforms};
  // Only the inputs are drawn for each vertex; everything uniform was copied above and stays the
  // same for both.
  for (ShaderInputs& vertex : vertices) {
    vertex.inputs = drawGroups(random);
    vertex.inputs[INDEX_INPUT] = ShaderValue::all(0u);
  }
  // Channel x goes through every number in turn, so that a test of it sends each vertex each way.
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // For seed 3, channel x is 3 in the first vertex and (3 + 1) % 4 = 0 in the second. The other
    // channels draw a distance from 1 to 3, which is never a multiple of 4, so the two vertices
    // always differ.
    const u32 first = channel == CHANNEL_X ? static_cast<u32>(seed) % GROUP_SIZE : random.below(GROUP_SIZE);
    const u32 distance = channel == CHANNEL_X ? 1 : 1 + random.below(GROUP_SIZE - 1);
    vertices[0].inputs[INDEX_INPUT].bits[channel] = first;
    vertices[1].inputs[INDEX_INPUT].bits[channel] = (first + distance) % GROUP_SIZE;
  }
  return vertices;
}

std::string checkVertexCase(const KernelTarget& target, const VertexCase& each) {
  // Made once and shared by all cases. The seeds 0 to 3 take channel x of the first vertex through
  // all four numbers.
  static const std::array PAIRS{makeCaseVertices(0), makeCaseVertices(1), makeCaseVertices(2), makeCaseVertices(3)};
  try {
    const VertexShader shader(target, *makeVertexProgram(each.code));
    for (const auto& vertices : PAIRS) {
      const std::string report = shader.compareWithInterpreter(vertices, each.tolerance);
      if (!report.empty()) return each.name + ": " + report;
    }
  } catch (const std::runtime_error& fault) {
    // A failed compile or a fault becomes a report with the case's name, so a caller can go on to
    // its next case.
    return each.name + ": " + fault.what();
  }
  return {};
}

}  // namespace testkit
