#include "testkit/gl_layer/arb_assembler.h"

#include <stdexcept>

#include <gmock/gmock.h>

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

TEST(ArbAssembler, RefusesWhatArbDoesNotAllowAndNamesIt) {
  const struct {
    ArbProgramKind kind;
    const char* text;
    const char* message;
  } CASES[] = {
      {FRAGMENT, "OPTION ARB_fog_exp3; MOV result.color, 1;", "unknown option ARB_fog_exp3"},
      {FRAGMENT, "OPTION ARB_position_invariant;", "unknown option ARB_position_invariant"},
      {VERTEX, "OPTION ARB_fog_linear;", "unknown option ARB_fog_linear"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x - 65];", "a relative offset of -65"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x + 64];", "a relative offset of 64"},
  };
  for (const auto& [kind, text, message] : CASES) {
    try {
      assembleArbProgram(kind, text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& refusal) {
      EXPECT_THAT(refusal.what(), testing::HasSubstr(message));
    }
  }
}

TEST(ArbAssembler, KnowsTheOptionsOfEachStage) {
  EXPECT_EQ(assembleArbProgram(VERTEX, "OPTION ARB_position_invariant;").optionFlags,
            ArbProgramRecord::POSITION_INVARIANT);
  EXPECT_EQ(assembleArbProgram(FRAGMENT, "OPTION ARB_fog_exp2; OPTION ARB_precision_hint_nicest;").optionFlags, 4u);
}

}  // namespace
}  // namespace testkit
