#pragma once

#include "norl3d/tokens/stream_output_declaration.h"
#include "testkit/shading/geometry_shader.h"
#include "testkit/support/expect.h"
#include "testkit/tokens/written_program.h"
#include "tests/kernels/lowering/lowering_cases.h"

namespace norl3d {

class GeometryKernel : public testing::TestWithParam<KernelTarget> {
 protected:
  PlatformId platform() const { return GetParam().platform; }
  // Whether the vertices are saved and replayed when the program ends.
  bool replays() const { return platform() >= PlatformId::P7; }
  KernelTarget targetWith(Feature feature) const {
    KernelTarget target = GetParam();
    target.features.set(feature);
    return target;
  }
};

struct GeometryShape {
  Topology topology = Topology::TRIANGLE_STRIP;
  u32 maxVertices = 64;
  u32 outputs = 2;  // the first is the position
  InputPrimitive primitive = InputPrimitive::TRIANGLE;
};

// With one input.
inline RefPtr<GeometryTokenProgram> makeGeometryProgram(const std::vector<TokenInstruction>& code,
                                                        const GeometryShape& shape = {}) {
  const auto program = testkit::writeProgram<GeometryTokenProgram>(code);
  program->setInputPrimitive(shape.primitive);
  program->setOutputTopology(shape.topology);
  program->setMaxOutputVertices(shape.maxVertices);
  program->declareInputComponents(0, DeclarationKind::GENERIC, MASK_XYZW);
  for (u32 k = 0; k < shape.outputs; ++k) {
    program->declareOutput(k, k == 0 ? DeclarationKind::POSITION : DeclarationKind::GENERIC, 0, MASK_XYZW);
  }
  return program;
}

// Every vertex has this value in its input.
inline testkit::GeometryScene sceneWith(const testkit::ShaderValue& value, u32 vertices = 3) {
  return {.inputs = {.vertices = std::vector<testkit::ShaderRegisters>(vertices, {{0, value}})}};
}

inline RefPtr<StreamOutputDeclaration> declareStreamOutput(
    std::initializer_list<StreamOutputDeclaration::Entry> entries) {
  RefPtr<StreamOutputDeclaration> declaration;
  EXPECT_OK(StreamOutputDeclaration::create(static_cast<u32>(entries.size()), 0, declaration));
  u32 index = 0;
  for (const auto& entry : entries) {
    EXPECT_OK(declaration->setEntry(index++, entry.target, entry.outputRegister, entry.componentMask));
  }
  return declaration;
}

// Programs in short, one letter for each step. `v` emits a new vertex, `c` cuts and `V` does both. `x` to `w` open a
// conditional on that channel of the input, an integer, `|` is its else and `)` closes it. `[` and `]` enclose a loop
// of three passes, which `b` leaves and `k` continues. `f` calls the subroutine, which starts at `:`; `r` returns.
std::vector<TokenInstruction> scriptedCode(std::string_view script);

}  // namespace norl3d
