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
      {FRAGMENT, "ALIAS c = colour; MOV result.color, c;", "an alias of the unknown name colour"},
      {FRAGMENT, "ALIAS c = fragment.color; MOV result.color, c;", "an alias of the unknown name fragment"},
      {FRAGMENT, "ALIAS u = t; TEMP t;", "an alias of the unknown name t"},
      {FRAGMENT, "TEMP t, u; ALIAS u = t;", "u declared twice"},
      {FRAGMENT, "TEMP t; ALIAS u = t; ALIAS u = t;", "u declared twice"},
      {VERTEX, "TEMP t; TEMP t;", "t declared twice"},
      {VERTEX, "ADDRESS a; PARAM a = 1;", "a declared twice"},
      {VERTEX, "ATTRIB n = vertex.normal; OUTPUT n = result.color;", "n declared twice"},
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

// An alias names what its target names, so the program reads as if the target stood in its place.
TEST(ArbAssembler, ReadsAnAliasAsTheNameItStandsFor) {
  const struct {
    ArbProgramKind kind;
    const char* aliased;
    const char* plain;
  } CASES[] = {
      {FRAGMENT, "TEMP t; ALIAS u = t; ALIAS v = u; MUL v, fragment.color, 2; MOV result.color, u;",
       "TEMP t; MUL t, fragment.color, 2; MOV result.color, t;"},
      {FRAGMENT, "ATTRIB c = fragment.color.secondary; ALIAS s = c; OUTPUT o = result.color; ALIAS p = o; MOV p, s;",
       "MOV result.color, fragment.color.secondary;"},
      {FRAGMENT,
       "PARAM k = {0.5, 1, 2, 4}; ALIAS q = k; TEX result.color, fragment.texcoord[1], texture[2], 2D; "
       "MUL result.color.x, q, q.w;",
       "TEX result.color, fragment.texcoord[1], texture[2], 2D; MUL result.color.x, {0.5, 1, 2, 4}, "
       "{0.5, 1, 2, 4}.w;"},
      {VERTEX,
       "PARAM m[2] = {program.local[0..1]}; ALIAS n = m; ADDRESS a; ALIAS b = a; ARL b.x, vertex.normal.x; "
       "MOV result.color, n[b.x + 1]; DP4 result.position.x, n[0], vertex.position;",
       "PARAM m[2] = {program.local[0..1]}; ADDRESS a; ARL a.x, vertex.normal.x; "
       "MOV result.color, m[a.x + 1]; DP4 result.position.x, m[0], vertex.position;"},
  };
  for (const auto& [kind, aliased, plain] : CASES) {
    SCOPED_TRACE(aliased);
    const AssembledProgram expected = assembleArbProgram(kind, plain);
    const AssembledProgram actual = assembleArbProgram(kind, aliased);
    EXPECT_EQ(actual.stream, expected.stream);
    EXPECT_EQ(actual.parameters, expected.parameters);
    EXPECT_EQ(actual.readsRelative, expected.readsRelative);
  }
}

}  // namespace
}  // namespace testkit
