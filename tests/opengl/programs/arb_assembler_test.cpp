/*
 * Checks assembleArbProgram from both sides: text that it must refuse, with the reason given, and
 * text that it must read, with the stream, parameter bindings and option flags that come out.
 * Refusals go through expectRefusal, which wants a std::invalid_argument whose message holds a
 * given fragment. Accepted text is, depending on the test, simply read, loaded into a ProgramRig,
 * compared with a plainer spelling of the same program, or compared with values written out by
 * hand. Each text is assembled by a call of its own, so a name declared in one is free again in
 * the next.
 */
#include "testkit/gl_layer/arb_assembler.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

// Reading without a throw is recorded as a failure that does not stop the caller, so one wrong row
// leaves the rest of its table tested. Only std::invalid_argument is caught here; an exception of
// another type leaves this function and ends the test that called it. The fragment may stand
// anywhere in the message, so the reason for the refusal has to be right as well as the fact of
// it.
void expectRefusal(ArbProgramKind kind, const std::string& text, const char* message) {
  try {
    assembleArbProgram(kind, text);
    // Reached only if the call above returned. The text is printed because all rows fail at this
    // same place and could not be told apart otherwise.
    ADD_FAILURE() << "read: " << text;
  } catch (const std::invalid_argument& refusal) {
    // The program text is added as context, since the matcher by itself would show the message and
    // the fragment but not what led to them.
    EXPECT_THAT(refusal.what(), testing::HasSubstr(message)) << text;
  }
}

// Rows near each other often differ in one detail, which marks where a rule begins. Offsets of -65
// and 64 from the address register are refused, and the table of accepted programs further down
// holds -64 and 63. The index 99999999999 does not fit 32 bits and is no index at all, while
// 4000000000 fits and is refused by the limit of 65536. The range from 4294967295 to itself must
// meet that limit too, although one added to its end in 32 bits would wrap to 0.
TEST(ArbAssembler, RefusesWhatArbDoesNotAllowAndNamesIt) {
  // Arrays are checked after expansion: a range gives one element per parameter and a matrix one
  // per row. So {program.local[0..2], 1, program.local[1]} has five elements, with
  // program.local[1] at 1 and again at 4, and {state.matrix.mvp, state.matrix.mvp.row[2]} holds
  // row 2 at 2 and at 4. The message takes the name used by the reading instruction: the first of
  // these arrays is declared as p but read through its alias, and q is what is reported.
  const struct {
    // The same words can be legal in one stage and not in the other, so the stage belongs to the
    // case. Swizzles with rgba are refused in vertex programs, for instance, and
    // ARB_position_invariant in fragment programs.
    ArbProgramKind kind;
    // The header and END may be left out, and the rows do so unless the header is their subject.
    // Where a declaration is at fault, as in TEMP MOV, it can stand alone without an instruction
    // that uses it.
    const char* text;
    // A part of the message is enough, so some entries stop early, such as the one for
    // state.material.back.shine. An entry that quotes the program also checks what was quoted: .yx
    // and .xx are both masks out of order, but each row wants its own mask named.
    const char* message;
  } CASES[] = {
      // The header and the options.
      {VERTEX, "!!ARBfp1.0 MOV result.color, 1; END", "the header of a fragment program in a vertex program"},
      {FRAGMENT, "!!ARBvp1.0\nMOV result.color, 1;\nEND", "the header of a vertex program in a fragment program"},
      {FRAGMENT, "!!ARBfp2.0 MOV result.color, 1; END", "unknown program header"},
      {VERTEX, "!!ARBvp 1.0 MOV result.color, 1; END", "unknown program header"},
      {FRAGMENT, "OPTION ARB_fog_exp3; MOV result.color, 1;", "unknown option ARB_fog_exp3"},
      {FRAGMENT, "OPTION ARB_position_invariant;", "unknown option ARB_position_invariant"},
      {VERTEX, "OPTION ARB_fog_linear;", "unknown option ARB_fog_linear"},
      {FRAGMENT, "OPTION ARB_fog_exp; OPTION ARB_fog_exp2;", "OPTION ARB_fog_exp2 with ARB_fog_exp"},
      {FRAGMENT, "OPTION ARB_fog_exp2; OPTION ARB_fog_linear;", "OPTION ARB_fog_linear with ARB_fog_exp2"},
      {FRAGMENT, "OPTION ARB_fog_linear; OPTION ARB_precision_hint_nicest; OPTION ARB_fog_exp;",
       "OPTION ARB_fog_exp with ARB_fog_linear"},
      {FRAGMENT, "OPTION ARB_precision_hint_fastest; OPTION ARB_precision_hint_nicest;",
       "OPTION ARB_precision_hint_nicest with ARB_precision_hint_fastest"},
      {FRAGMENT, "MOV result.color, 1; OPTION ARB_fog_exp;", "OPTION after the first statement"},
      {FRAGMENT, "ADDRESS a;", "unknown instruction ADDRESS"},
      {VERTEX, "OPTION ARB_draw_buffers;", "unknown option ARB_draw_buffers"},
      {FRAGMENT, "KIL_SAT fragment.color;", "unknown instruction KIL_SAT"},

      // Samples.
      {FRAGMENT, "TEX result.color, fragment.texcoord, texture[1], SHADOW2D;",
       "SHADOW2D without OPTION ARB_fragment_program_shadow"},
      {FRAGMENT, "OPTION ARB_fragment_program_shadow; TEX result.color, fragment.texcoord, texture, SHADOWCUBE;",
       "unknown texture target SHADOWCUBE"},
      {FRAGMENT, "TEMP t; TEX t, fragment.texcoord, texture[2], 2D; TXP result.color, t, texture[2], CUBE;",
       "texture[2] sampled as 2D and as CUBE"},
      {FRAGMENT,
       "OPTION ARB_fragment_program_shadow; TEMP t; TEX t, fragment.texcoord, texture, 2D; "
       "TXB result.color, t, texture[0], SHADOW2D;",
       "texture[0] sampled as 2D and as SHADOW2D"},
      {FRAGMENT, "TEMP t; TEX t, fragment.texcoord, texture[20], 1D; TEX t, t, texture[20], 3D;",
       "texture[20] sampled as 1D and as 3D"},

      // Swizzles, masks and SWZ's selectors.
      {VERTEX, "SWZ result.color, vertex.color, x, y, 2, w;", "the SWZ selector 2, which is not 0, 1 or a channel"},
      {FRAGMENT, "SWZ result.color, fragment.color, xy, 0, 0, 1;", "the SWZ selector xy"},
      {FRAGMENT, "SWZ result.color, fragment.color, x, -g, 0, 1;", "an SWZ that mixes xyzw and rgba"},
      {VERTEX, "SWZ result.color, vertex.color, r, g, 0, 1;", "an SWZ with rgba in a vertex program"},
      {FRAGMENT, "SWZ result.color, fragment.color.wzyx, x, y, z, w;", "a swizzle on the source of SWZ"},
      {FRAGMENT, "MOV result.color, fragment.color.xgba;", "a swizzle that mixes xyzw and rgba"},
      {VERTEX, "MOV result.color, vertex.color.bgra;", "a swizzle with rgba in a vertex program"},
      {FRAGMENT, "MOV result.color.yx, 1;", "a write mask out of order: .yx"},
      {FRAGMENT, "MOV result.color.xx, 1;", "a write mask out of order: .xx"},
      {FRAGMENT, "MOV result.color.rgw, 1;", "a write mask that mixes xyzw and rgba"},
      {VERTEX, "MOV result.color.rgb, vertex.color;", "a write mask with rgba in a vertex program"},

      // The address register.
      {VERTEX, "ADDRESS a; ARL a, vertex.color.x;", "an address register written with a mask other than .x"},
      {VERTEX, "ADDRESS a; ARL a.y, vertex.color.x;", "an address register written with a mask other than .x"},
      {VERTEX, "TEMP t; ARL t.x, vertex.color.x;", "ARL into a register other than an address register"},
      {VERTEX, "ADDRESS a; MOV a.x, vertex.color;", "an address register written by an instruction other than ARL"},
      {VERTEX, "ADDRESS a; ARL a.x, 1.x; MOV result.color, a.x;", "an address register read outside an index"},
      {VERTEX, "ADDRESS a; PARAM p[2] = {1, 2}; MOV result.color, p[a.y];",
       "a relative index through a component other than .x"},
      {VERTEX, "ADDRESS a; PARAM p[2] = {1, 2}; MOV result.color, p[a + 1];",
       "a relative index through a component other than .x"},
      {VERTEX, "TEMP t; PARAM p[2] = {1, 2}; MOV result.color, p[t.x];",
       "a relative index through t, which is not an address register"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x - 65];", "a relative offset of -65"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x + 64];", "a relative offset of 64"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x + -1];",
       "a relative offset with a second sign"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x - -1];",
       "a relative offset with a second sign"},
      {VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; MOV result.color, t[a.x - +1];",
       "a relative offset with a second sign"},
      {VERTEX, "ADDRESS a; PARAM p[2] = {program.env[0], program.env[0]}; ARL a.x, 1.x; MOV result.color, p[a.x];",
       "the array p, read through an address register, binds program.env[0] twice"},
      {VERTEX,
       "ADDRESS a; PARAM p[] = {program.local[0..2], 1, program.local[1]}; ALIAS q = p; ARL a.x, 1.x; "
       "MOV result.color, p[1]; ADD result.color, q[a.x + 2], 1;",
       "the array q, read through an address register, binds program.local[1] twice"},
      {VERTEX,
       "ADDRESS a; PARAM m[] = {state.matrix.mvp, state.matrix.mvp.row[2]}; ARL a.x, 1.x; "
       "MOV result.color, m[a.x - 1];",
       "the array m, read through an address register, binds state.matrix.mvp.row[2] twice"},

      // Arrays and their elements.
      {VERTEX, "PARAM p[2] = {1, 2}; MOV result.color, p[2];", "p[2] beyond its 2 elements"},
      {VERTEX, "PARAM p[2] = {1, 2}; ALIAS q = p; MOV result.color, q[5];", "q[5] beyond its 2 elements"},
      {VERTEX, "PARAM p = 1; MOV result.color, p[0];", "p is not an array"},
      {FRAGMENT, "TEMP t; MOV result.color, t[0];", "t is not an array"},
      {VERTEX, "MOV result.color, vertex.normal[0];", "vertex.normal is not an array"},
      {FRAGMENT, "MOV result.depth[0], 1;", "result.depth is not an array"},
      {VERTEX, "PARAM p[2] = {1, 2}; MOV result.color, p;", "the array p read without an index"},
      {VERTEX, "PARAM p[3] = {1, 2};", "the array p declared with 3 elements and given 2"},
      {FRAGMENT, "PARAM p[1] = {program.local[0..1]};", "the array p declared with 1 elements and given 2"},
      {VERTEX, "PARAM p[0] = {1};", "the array p declared with no elements"},
      {VERTEX, "PARAM p[] = {program.local[3..1]};", "the reversed range program.local[3..1]"},
      {FRAGMENT, "PARAM p[] = {1, program.env[7..6]};", "the reversed range program.env[7..6]"},
      {VERTEX, "PARAM p = program.local[0..1];", "the range program.local[0..1] where one parameter is expected"},
      {FRAGMENT, "PARAM p = program.env[2..2];", "the range program.env[2..2] where one parameter is expected"},
      {VERTEX, "PARAM p = state.matrix.mvp;", "the matrix state.matrix.mvp where one parameter is expected"},
      {FRAGMENT, "MOV result.color, program.env[0..1];", "the range program.env[0..1] where one parameter is expected"},
      {VERTEX, "MOV result.color, state.matrix.mvp.row[1..1];",
       "the range state.matrix.mvp.row[1..1] where one parameter is expected"},
      {VERTEX, "MOV result.color, state.matrix.mvp.row[4];", "row 4 of a matrix of 4"},
      {VERTEX, "MOV result.color, vertex.attrib[16];", "vertex.attrib[16] beyond its 16 elements"},
      {VERTEX, "MOV result.color, vertex.texcoord[8];", "vertex.texcoord[8] beyond its 8 elements"},
      {VERTEX, "MOV result.texcoord[8], vertex.color;", "result.texcoord[8] beyond its 8 elements"},
      {FRAGMENT, "MOV result.color, fragment.texcoord[8];", "fragment.texcoord[8] beyond its 8 elements"},
      {FRAGMENT, "OPTION ARB_draw_buffers; MOV result.color[8], 1;", "result.color[8] beyond its 8 elements"},
      {FRAGMENT, "MOV result.color[0], 1;", "result.color[0] without OPTION ARB_draw_buffers"},
      {FRAGMENT, "OPTION ARB_fog_exp; OUTPUT o = result.color[3];", "result.color[3] without OPTION ARB_draw_buffers"},
      {VERTEX, "PARAM p[2000] = {program.local[0..1999]}; MOV result.color, p[1500];",
       "register 1500 of its kind, beyond what the stream can number"},
      {VERTEX, "PARAM p[] = {program.local[0..4000000000]};",
       "program.local[0..4000000000] beyond the 65536 of the layer"},
      {FRAGMENT, "PARAM p[] = {1, program.env[4294967295..4294967295]};",
       "program.env[4294967295..4294967295] beyond the 65536 of the layer"},
      {VERTEX, "MOV result.color, program.env[65536];", "program.env[65536] beyond the 65536 of the layer"},
      {FRAGMENT, "PARAM p[] = {program.local[0..65535]}; PARAM q[] = {program.env[0]};",
       "a program of more than 65536 parameters"},

      // Bindings.
      {VERTEX, "OUTPUT o = vertex.color;", "OUTPUT bound to an attribute"},
      {FRAGMENT, "OUTPUT o = program.local[1];", "OUTPUT bound to a parameter"},
      {VERTEX, "ATTRIB a = result.color;", "ATTRIB bound to an output"},
      {FRAGMENT, "ATTRIB a = {1, 2, 3, 4};", "ATTRIB bound to a parameter"},
      {FRAGMENT, "PARAM p = fragment.color;", "PARAM bound to an attribute"},
      {VERTEX, "PARAM p = result.pointsize;", "PARAM bound to an output"},
      {FRAGMENT, "TEMP t; ATTRIB a = t;", "ATTRIB bound to a name, which only ALIAS can name again"},
      {VERTEX, "ATTRIB c = fragment.color;", "a fragment binding in a vertex program"},
      {FRAGMENT, "MOV result.color, vertex.color;", "a vertex binding in a fragment program"},
      {VERTEX, "MOV result.depth, 1;", "an unknown result binding"},
      {FRAGMENT, "OUTPUT p = result.position;", "an unknown result binding"},
      {VERTEX, "MOV result.color, vertex.weight;", "an unknown attribute binding"},
      {FRAGMENT, "MOV result.color, program.global[0];", "an unknown program binding"},
      {VERTEX, "MOV result.color, state.light[0].half;", "a part of state.light that the layer does not keep"},
      {VERTEX, "MOV result.color, state.material.back.shine;", "a part of state.material that the layer"},
      {VERTEX, "MOV result.color, state.lightprod[0].ambient;", "a state binding that the layer does not keep"},
      {VERTEX, "MOV result.color, state.light[16].ambient;", "state.light[16] beyond its 16 elements"},
      {VERTEX, "PARAM m[4] = {state.matrix.projection};", "a state binding that the layer does not keep"},
      {VERTEX, "PARAM m[4] = {state.matrix.modelview[1]};", "state.matrix.modelview[1] beyond its 1 elements"},
      {VERTEX, "MOV result.color, state.matrix.texture[1];", "the matrix state.matrix.texture where one parameter"},
      {VERTEX, "MOV result.color, state.texgen[8].eye.s;", "state.texgen[8] beyond its 8 elements"},
      {VERTEX, "MOV result.color, state.texgen.eye.u;", "the coordinate u of a plane"},
      {VERTEX, "MOV result.color, state.texgen[1].world.s;", "a plane state.texgen.world"},
      {VERTEX, "MOV result.color, vertex.attrib[3]; MOV result.color.secondary, vertex.color;",
       "vertex.attrib[3] with the conventional attribute that it aliases"},
      {VERTEX, "ATTRIB t = vertex.texcoord[1]; MOV result.color, vertex.attrib[9];",
       "vertex.attrib[9] with the conventional attribute that it aliases"},
      {VERTEX, "MOV vertex.color, 1;", "an attribute written"},
      {FRAGMENT, "ATTRIB c = fragment.color; MOV c.x, 1;", "an attribute written"},
      {FRAGMENT, "MOV program.local[0], 1;", "a parameter written"},
      {VERTEX, "PARAM p = 2; MOV p, vertex.color;", "a parameter written"},
      {VERTEX, "MOV result.color, result.position;", "an output read"},
      {FRAGMENT, "OUTPUT o = result.color; MOV result.depth, o;", "an output read"},
      {VERTEX, "OPTION ARB_position_invariant; MOV result.position, vertex.position;",
       "result.position written under ARB_position_invariant"},
      {VERTEX, "OPTION ARB_position_invariant; OUTPUT p = result.position; MOV p.xy, vertex.position;",
       "result.position written under ARB_position_invariant"},

      // Names.
      {VERTEX, "TEMP MOV;", "the reserved word MOV used as a name"},
      {FRAGMENT, "TEMP t, ADD_SAT;", "the reserved word ADD_SAT used as a name"},
      {VERTEX, "TEMP vertex;", "the reserved word vertex used as a name"},
      {FRAGMENT, "ATTRIB fragment = fragment.color;", "the reserved word fragment used as a name"},
      {FRAGMENT, "PARAM texture = 1;", "the reserved word texture used as a name"},
      {VERTEX, "ADDRESS result;", "the reserved word result used as a name"},
      {FRAGMENT, "PARAM state[] = {1};", "the reserved word state used as a name"},
      {VERTEX, "TEMP t; ALIAS program = t;", "the reserved word program used as a name"},
      {FRAGMENT, "TEMP SHADOW2D;", "the reserved word SHADOW2D used as a name"},
      {VERTEX, "TEMP OUTPUT;", "the reserved word OUTPUT used as a name"},
      {FRAGMENT, "TEMP 2D;", "the name 2D, which starts with a digit"},
      {FRAGMENT, "ALIAS c = colour; MOV result.color, c;", "an alias of the unknown name colour"},
      {FRAGMENT, "ALIAS c = fragment.color; MOV result.color, c;", "an alias of the unknown name fragment"},
      {FRAGMENT, "ALIAS u = t; TEMP t;", "an alias of the unknown name t"},
      {FRAGMENT, "TEMP t, u; ALIAS u = t;", "u declared twice"},
      {FRAGMENT, "TEMP t; ALIAS u = t; ALIAS u = t;", "u declared twice"},
      {VERTEX, "TEMP t; TEMP t;", "t declared twice"},
      {VERTEX, "ADDRESS a; PARAM a = 1;", "a declared twice"},
      {VERTEX, "ATTRIB n = vertex.normal; OUTPUT n = result.color;", "n declared twice"},

      // Numbers.
      {FRAGMENT, "MOV result.color, {1, 2, 3, 4, 5};", "a constant of more than four components"},
      {FRAGMENT, "MOV result.color, {};", "expected a number"},
      {FRAGMENT, "MOV result.color, 1e99;", "a number beyond the range of a float"},
      {FRAGMENT, "MOV result.color, 1e;", "expected the digits of an exponent"},
      {FRAGMENT, "MOV result.color, - -1;", "an operand with a second sign"},
      {VERTEX, "MOV result.color, +-1.5;", "an operand with a second sign"},
      {FRAGMENT, "MOV result.color, -+{1, 2};", "an operand with a second sign"},
      {FRAGMENT, "RCP result.color, --2;", "an operand with a second sign"},
      {FRAGMENT, "COS result.color, 3.14159;", "a scalar operand without a component"},
      {VERTEX, "POW result.color, vertex.color.x, -2;", "a scalar operand without a component"},
      {VERTEX, "MOV result.color, program.local[99999999999];", "a number that is not an index"},
      {VERTEX, "MOV result.color, program.local[2x];", "a number that is not an index"},
      {VERTEX, "MOV result.color, program.local[2", "expected ]"},
      {VERTEX, "PARAM p[] = {program.local[0. .1]};", "expected ]"},
      {VERTEX, "MOV result.color, vertex.colorx;", "an unknown attribute binding"},
  };
  // Some rules need the whole program and not one statement. vertex.attrib[3] is refused because
  // vertex.color appears as well, and vertex.attrib[9] because a declaration binds
  // vertex.texcoord[1], even though nothing reads it. Likewise the 65536 elements of
  // program.local[0..65535] are allowed by themselves, and the single element of the second array
  // makes 65537, one too many.
  for (const auto& [kind, text, message] : CASES) expectRefusal(kind, text, message);
}

// A scalar operand names exactly one component, even where it is a number.
TEST(ArbAssembler, ReadsAScalarOperandOnlyWithOneComponent) {
  // ARL has a row of its own because it must write an address register, which the other vertex
  // instructions may not do. SIN, COS and SCS are listed for the fragment stage alone.
  const struct {
    ArbProgramKind kind;
    std::vector<std::string> instructions;
    // This has to be legal for every instruction of its row. A fault in the destination would
    // bring a different message and hide the one about the operand.
    std::string destination;
    // An attribute of the stage itself, since a vertex binding in a fragment program, or the
    // reverse, is refused for that reason and not for its components.
    std::string attribute;
  } STAGES[] = {
      {VERTEX, {"EX2", "EXP", "LG2", "LOG", "RCP", "RSQ", "POW"}, "result.color", "vertex.color"},
      {VERTEX, {"ARL"}, "a.x", "vertex.color"},
      {FRAGMENT,
       {"COS", "EX2", "LG2", "RCP", "RSQ", "SIN", "SCS", "POW", "POW_SAT"},
       "result.color.xy",
       "fragment.color"},
  };
  for (const auto& [kind, instructions, destination, attribute] : STAGES) {
    for (const std::string& instruction : instructions) {
      // The check of the legal operands prints only the operand when it fails, so the trace has to
      // say which instruction was being tried.
      SCOPED_TRACE(instruction);
      // The prefix takes in POW_SAT too. These are the instructions in the lists that read two
      // scalars, and without a second operand their text would be incomplete.
      const bool isPower = instruction.starts_with("POW");
      // Puts one operand into an otherwise complete program. For RCP in a vertex program, p.z
      // gives "ADDRESS a; PARAM p = {1, 2, 3, 4}; RCP result.color, p.z;", and for POW the same
      // text ends in "p.z, 2;". The second operand is ignored unless the instruction is a power.
      // The lambda refers to the loop's variables, so it must not outlive the current instruction.
      const auto program = [&](const std::string& operand, const std::string& second = "2") {
        // The address register is declared for every vertex instruction although only ARL writes
        // it. A fragment program must go without, because ADDRESS is an unknown instruction there.
        std::string text = kind == VERTEX ? "ADDRESS a; " : "";
        text += "PARAM p = {1, 2, 3, 4}; " + instruction + " " + destination + ", " + operand;
        return text + (isPower ? ", " + second : "") + ";";
      };
      // An attribute, a negated name, a number in braces and a bare number all count as vectors
      // until a component is chosen, and a sign does not change that. With POW the default second
      // operand is a bare 2, which is refused with the same message, so these four calls alone do
      // not show which operand was at fault.
      expectRefusal(kind, program(attribute), "a scalar operand without a component");
      expectRefusal(kind, program("-p"), "a scalar operand without a component");
      expectRefusal(kind, program("{2}"), "a scalar operand without a component");
      expectRefusal(kind, program("-2.5"), "a scalar operand without a component");
      // What counts is the number of letters, not the number of different values: .yyyy repeats a
      // single component and is still refused. For POW these calls also fix the order of the
      // checks. The second operand is a bare 2, which lacks a component, yet the message must be
      // the one about more than one component, so the first operand has to be reported first.
      for (const char* swizzle : {".xyzw", ".yyyy", ".xy", ".zzz"}) {
        expectRefusal(kind, program(attribute + swizzle), "a scalar operand with more than one component");
      }
      // With p.x the first operand is legal, so here and in the next check the refusal can come
      // only from the second one.
      if (isPower) expectRefusal(kind, program("p.x", "p.xxxx"), "a scalar operand with more than one component");
      if (isPower) expectRefusal(kind, program("p.x", "p"), "a scalar operand without a component");
      // The std::string wrappers are needed because a braced list in a range-based for must have
      // elements of one type, and the first two are already strings. In -2.5.x the first point
      // belongs to the number and the second starts the component, and the sign applies to the
      // whole operand.
      for (const std::string& legal : {attribute + ".w", "-" + attribute + ".y", std::string("p.z"),
                                       std::string("-2.5.x"), std::string("{2}.x")}) {
        // The second operand is given here because the default 2 has no component and would make
        // POW refuse an otherwise legal program. The check does not stop at a failure, so the
        // remaining spellings are still tried.
        EXPECT_NO_THROW(assembleArbProgram(kind, program(legal, "p.w"))) << legal;
      }
    }
  }
}

// The neighbours of what is refused, at the edges that ARB draws. The library must take each of them too.
TEST(ArbAssembler, ReadsWhatArbAllowsBesideWhatItRefuses) {
  // Several rows stand right at a limit. The array p[130] takes 128 elements from
  // program.local[0..127], one from program.env[0] and one matrix row, so p[129] is its last
  // element, and its relative reads use -64 and +63, the outermost offsets. The range
  // program.local[65532..65535] ends at the last parameter below 65536. vertex.attrib[3] may be
  // read twice, as long as vertex.color does not appear in the same program.
  const std::pair<ArbProgramKind, const char*> CASES[] = {
      {VERTEX, "!!ARBvp1.0\nOPTION ARB_position_invariant; MOV result.color, vertex.position;\nEND"},
      {VERTEX,
       "ADDRESS a; PARAM p[130] = {program.local[0..127], program.env[0], state.matrix.mvp.row[3]}; "
       "ARL a.x, vertex.normal.y; MOV result.color, p[a.x - 64]; MOV result.color.secondary, p[a.x + 63]; "
       "MOV result.position, p[129];"},
      {VERTEX,
       "PARAM m[4] = {state.matrix.mvp}; PARAM r = state.matrix.mvp.row[3]; DP4 result.position.x, m[3], r; "
       "DP4 result.position.yzw, m[0], vertex.attrib[0]; MOV result.color, vertex.attrib[15];"},
      {VERTEX,
       "ATTRIB c = vertex.attrib[3]; MOV result.color, c; MOV result.color.secondary, vertex.attrib[3]; "
       "MOV result.texcoord[7], vertex.texcoord[7]; MOV result.color.back, vertex.attrib[1]; "
       "MOV result.position, vertex.position;"},
      {VERTEX,
       "OUTPUT o = result.color.front; OUTPUT s = result.color.front.secondary; MOV o, vertex.color; "
       "MOV s.xyw, +vertex.color.secondary.wzyx; MOV result.position, vertex.position;"},
      {VERTEX,
       "TEMP temp, Mov, vertex_1, $d, _x; MOV temp, vertex.color; MOV Mov, temp; MOV vertex_1, Mov; MOV $d, vertex_1; "
       "MOV _x, $d; MOV result.color, _x; MOV result.position, vertex.position;"},
      {VERTEX, "SWZ result.color, -vertex.color, -x, +0, 1, -w; MOV result.position, vertex.position;"},
      {FRAGMENT,
       "!!ARBfp1.0\n# samples\nOPTION ARB_fog_exp2; OPTION ARB_precision_hint_nicest; "
       "OPTION ARB_fragment_program_shadow;\nTEMP t; TEX t, fragment.texcoord[7], texture[1], SHADOW2D; "
       "TXP t, t, texture[1], SHADOW2D; TEX t, t, texture[2], SHADOWRECT; TXB result.color, t, texture[15], "
       "CUBE;\nEND"},
      {FRAGMENT,
       "OPTION ARB_precision_hint_fastest; OPTION ARB_draw_buffers; OPTION ARB_fog_linear; "
       "MOV result.color[6], fragment.color.rgba; MOV result.color[0].rga, fragment.fogcoord.x; "
       "OUTPUT o = result.color[7]; MOV o, 1;"},
      {FRAGMENT, "SWZ result.color, -fragment.color, r, -g, 0, +a; SCS result.color.xy, fragment.texcoord.b;"},
      {FRAGMENT,
       "TEMP t, KIL_SAT; SCS t.x, fragment.color.x; SCS_SAT t.y, -t.x; SCS t.rg, t.g; MOV KIL_SAT, -t; "
       "KIL KIL_SAT; MOV result.color, t;"},
      {VERTEX,
       "ADDRESS a; PARAM p[] = {program.local[65532..65535]}; ARL a.x, vertex.normal.x; "
       "MOV result.color, p[a.x - 0]; MOV result.color.back, p[a.x + 0]; MOV result.color.secondary, -p[a.x-3]; "
       "MOV result.pointsize, program.env[65535]; MOV result.position, vertex.position;"},
      {FRAGMENT,
       "PARAM p = -1.5; PARAM q[] = {+2, -3, {-1, +0.5}}; PARAM r = {-4, 5}; MAD result.color, -p, +q[2], -1; "
       "ADD result.color.w, r, -{2}.x;"},
      {FRAGMENT,
       "PARAM p[] = {program.env[0..3]}; PARAM q[2] = {{+1.5, -.5, 2e-1, 3.}, 1}; "
       "MAD result.color, p[3], q[1], q[0];"},
      {FRAGMENT, "TEMP t; MOV t, 0; KIL -fragment.position.wzyx; MOV result.depth.z, t.x;"},
      // SCS leaves z and w undefined, which a program may still write; a number is a vector where a vector goes.
      {FRAGMENT,
       "TEMP t; SCS result.color, fragment.color.x; SCS_SAT t.w, fragment.color.x; SCS t.gb, 3.14159.x; "
       "SCS t.xyz, t.y; MAD result.color, t, 0.5, -0.5;"},
      // Only an array read through the address register must hold each binding once.
      {VERTEX,
       "ADDRESS a; PARAM p[3] = {program.env[0], program.env[0], state.matrix.mvp.row[1]}; "
       "PARAM q[] = {program.env[0], 2, 2, state.matrix.mvp}; ARL a.x, vertex.color.x; MOV result.color, p[1]; "
       "ADD result.color, q[a.x], p[2]; MOV result.position, vertex.position;"},
  };
  // One rig takes all the programs in turn, vertex and fragment mixed, so each must also load
  // after those before it.
  ProgramRig rig;
  for (const auto& [kind, text] : CASES) {
    SCOPED_TRACE(text);
    // Declared outside the macro because the assignment happens in a block of its own, while the
    // load below needs the result.
    AssembledProgram program;
    // A text that cannot be read leaves nothing to load, so this check is fatal and the rows after
    // it are not tried. The load is checked without stopping, so a program refused there does not
    // hide the others.
    ASSERT_NO_THROW(program = assembleArbProgram(kind, text));
    EXPECT_EQ(rig.load(kind, program), ARB_OK);
  }
}

// Spellings that ARB gives the same meaning are read into the same program. A negated source of SWZ negates every
// selector, since the stream keeps the sign of each.
TEST(ArbAssembler, ReadsEachSpellingOfOneProgramAlike) {
  // The sign of an SWZ source is multiplied into each selector: -fragment.color with -x, 0, +1, w
  // reads as x, 0, -1, -w. A zero comes out as plain 0 whether it was written 0 or -0. The letters
  // r, g, b, a stand for x, y, z, w in that order, so .abgr is .wzyx. In numbers, 2.x is 2 with
  // the component x, while 2.e1.y is 20 with the component y, since e1 is still read as an
  // exponent.
  const struct {
    ArbProgramKind kind;
    const char* text;
    // The same program in the form the text is measured against. Both sides go through the
    // assembler, so a row shows that two spellings agree and not that their common result is
    // right.
    const char* plain;
  } CASES[] = {
      {FRAGMENT, "SWZ result.color, -fragment.color, -x, 0, +1, w;", "SWZ result.color, fragment.color, x, 0, -1, -w;"},
      {VERTEX, "TEMP t; SWZ t, -vertex.color, y, -z, 1, -0; MOV result.color, t;",
       "TEMP t; SWZ t, vertex.color, -y, z, -1, 0; MOV result.color, t;"},
      {VERTEX, "ADDRESS a; PARAM p[2] = {1, 2}; ARL a.x, 1.x; SWZ result.color, -p[a.x], x, 0, 0, 1;",
       "ADDRESS a; PARAM p[2] = {1, 2}; ARL a.x, 1.x; SWZ result.color, p[a.x], -x, 0, 0, -1;"},
      {FRAGMENT, "SWZ result.color, fragment.color, r, -g, 0, a;", "SWZ result.color, fragment.color, x, -y, 0, w;"},
      {FRAGMENT, "RCP result.color, fragment.color.b;", "RCP result.color, fragment.color.z;"},
      // A point between a number and a letter other than an exponent's starts the component.
      {FRAGMENT, "RCP result.color, 2.x; POW result.color.w, 2.e1.y, .5.z;",
       "RCP result.color, 2.0.x; POW result.color.w, 20.0.y, 0.5.z;"},
      {FRAGMENT, "MOV result.color.rgb, +fragment.color.abgr;", "MOV result.color.xyz, fragment.color.wzyx;"},
      {VERTEX, "MOV result.color.front.secondary, vertex.color;", "MOV result.color.secondary, vertex.color;"},
      {VERTEX, "MOV result.color.front.primary, vertex.texcoord;", "MOV result.color, vertex.texcoord[0];"},
      {FRAGMENT, "MOV result.color, {+1.5, -.5, 2e-1, 3.};", "MOV result.color, {1.5, -0.5, 0.2, 3};"},
      {FRAGMENT, "!!ARBfp1.0 # a comment\nMOV result.color, 1;\nEND", "MOV result.color, 1;"},
      // Under ARB_draw_buffers, the colour result is the first draw buffer's.
      {FRAGMENT, "OPTION ARB_draw_buffers; OUTPUT o = result.color; MOV result.color, 1; MOV o.x, 0;",
       "OPTION ARB_draw_buffers; MOV result.color[0], 1; MOV result.color[0].x, 0;"},
      // Space and comments may stand between any two tokens.
      {VERTEX,
       "PARAM p [ ] = { program . local [ 1 .. 2 ] , state . matrix . mvp . row [ 3 ] } ; ADDRESS a; "
       "ARL a . x, vertex . attrib [ 6 ] . y; MOV result . color . back . secondary, p [ a . x - 1 ] . wzyx; "
       "MOV result.texcoord # the set\n [ 2 ] . xy, - vertex . texcoord [ 1 ] ;",
       "PARAM p[] = {program.local[1..2], state.matrix.mvp.row[3]}; ADDRESS a; ARL a.x, vertex.attrib[6].y; "
       "MOV result.color.back.secondary, p[a.x - 1].wzyx; MOV result.texcoord[2].xy, -vertex.texcoord[1];"},
      {FRAGMENT,
       "OPTION ARB_draw_buffers; PARAM k[] = {- 2.5, { + 1, - .5 } }; "
       "TEX result . color [ 1 ], fragment . texcoord, texture [ 3 ], 2D; "
       "MAD result . color . w, fragment . color . secondary, program . env [ 0 ] . x, - k [ 1 ];",
       "OPTION ARB_draw_buffers; PARAM k[] = {-2.5, {1, -0.5}}; TEX result.color[1], fragment.texcoord, texture[3], "
       "2D; "
       "MAD result.color.w, fragment.color.secondary, program.env[0].x, -k[1];"},
  };
  for (const auto& [kind, text, plain] : CASES) {
    SCOPED_TRACE(text);
    // The plain form is read first and outside any check, so if it were refused the exception
    // would end the test under the trace of this row.
    const AssembledProgram expected = assembleArbProgram(kind, plain);
    const AssembledProgram actual = assembleArbProgram(kind, text);
    // A program carries its parameter bindings beside its stream, so equal instructions are not
    // enough: the bindings have to agree as well, in number and in order.
    EXPECT_EQ(actual.stream, expected.stream);
    EXPECT_EQ(actual.parameters, expected.parameters);
  }
}

// Each row of a matrix and each plane is a parameter of its own, which the layer evaluates in the form named.
TEST(ArbAssembler, ReadsTheStateOfTheFixedFunctionStage) {
  using P = ParameterBinding;
  // Where the text leaves out a unit or a side, unit 0 and the front are meant.
  // state.matrix.texture.row[0] and state.texgen.object.s therefore belong to unit 0, and
  // state.material.emission to the front material. A matrix without a modifier has the form PLAIN.
  // The array m mixes a range of rows with a whole matrix, so its elements come from two different
  // matrices.
  const AssembledProgram program = assembleArbProgram(
      VERTEX,
      "PARAM m[] = {state.matrix.texture[3].invtrans.row[1..2], state.matrix.modelview[0].transpose}; "
      "DP4 result.color, state.texgen[2].eye.q, m[5]; DP4 result.texcoord, state.texgen.object.s, "
      "state.matrix.mvp.inverse.row[3]; MOV result.position, state.matrix.texture.row[0]; "
      "MAD result.color.secondary, state.light[3].spot.direction, state.material.front.shininess, "
      "state.lightmodel.ambient; MUL result.color.back, state.material.back.diffuse, state.material.emission;");
  // The arguments follow the order of the words in the program text, with the row number last,
  // whereas the initializer must keep the order in which the members of ParameterBinding are
  // declared.
  const auto row = [](P::Matrix matrix, u8 unit, P::Form form, u32 index) {
    return P{.source = P::MATRIX_ROW, .index = index, .matrix = matrix, .unit = unit, .form = form};
  };
  // The order is that in which the program binds its parameters: first the array, expanded at its
  // declaration into two texture rows and four model-view rows, then the operands from left to
  // right, instruction by instruction. The operand m[5] is the last of those six rows and adds no
  // entry. Planes are numbered by unit, then object before eye, then coordinate:
  // state.texgen[2].eye.q is 4 * (2 * 2 + 1) + 3 = 23. Parts of lights and materials are counted
  // alike, so those of light 3 start at LIGHT_PARTS * 3 and those of the back material at
  // MATERIAL_PARTS.
  const std::vector<P> expected = {
      row(P::TEXTURE, 3, P::INVERSE_TRANSPOSE, 1),
      row(P::TEXTURE, 3, P::INVERSE_TRANSPOSE, 2),
      row(P::MODEL_VIEW, 0, P::TRANSPOSE, 0),
      row(P::MODEL_VIEW, 0, P::TRANSPOSE, 1),
      row(P::MODEL_VIEW, 0, P::TRANSPOSE, 2),
      row(P::MODEL_VIEW, 0, P::TRANSPOSE, 3),
      {.source = P::TEX_GEN_PLANE, .index = 4 * (2 * 2 + 1) + 3},
      {.source = P::TEX_GEN_PLANE, .index = 0},
      row(P::MVP, 0, P::INVERSE, 3),
      row(P::TEXTURE, 0, P::PLAIN, 0),
      {.source = P::LIGHT, .index = P::LIGHT_PARTS * 3 + P::SPOT_DIRECTION},
      {.source = P::MATERIAL, .index = P::SHININESS},
      {.source = P::LIGHT_MODEL_AMBIENT},
      {.source = P::MATERIAL, .index = P::MATERIAL_PARTS + P::DIFFUSE},
      {.source = P::MATERIAL, .index = P::EMISSION},
  };
  // The vectors are equal only if they have the same length and the same bindings at the same
  // places, so a parameter bound twice or out of turn fails here too.
  EXPECT_EQ(program.parameters, expected);
}

// Options alone make a program that can be read, so no instruction is needed. The flags are
// compared as a whole and not bit by bit, so an option that set a flag beyond the expected ones
// would fail.
TEST(ArbAssembler, KnowsTheOptionsOfEachStage) {
  EXPECT_EQ(assembleArbProgram(VERTEX, "OPTION ARB_position_invariant;").optionFlags,
            ArbProgramRecord::POSITION_INVARIANT);
  // Two options of different sorts may stand together, unlike two fog options or two precision
  // hints, which the table of refusals rejects.
  EXPECT_EQ(assembleArbProgram(FRAGMENT, "OPTION ARB_fog_exp2; OPTION ARB_precision_hint_nicest;").optionFlags, 4u);
  EXPECT_EQ(assembleArbProgram(FRAGMENT, "OPTION ARB_draw_buffers; OPTION ARB_fog_linear;").optionFlags, 1u);
}

// An alias names what its target names, so the program reads as if the target stood in its place.
TEST(ArbAssembler, ReadsAnAliasAsTheNameItStandsFor) {
  // The rows put aliases on each kind of name: a temporary, an attribute, an output, a constant,
  // an array and an address register. In the first, v is an alias of u, which is itself an alias
  // of t, so writing v and reading u must both reach t. In the third, the constant is read once
  // whole and once through .w, and must give the same program as the four numbers written out in
  // both places.
  const struct {
    ArbProgramKind kind;
    const char* aliased;
    // Written without any alias, and in some rows without the declared names behind them either.
    // So ATTRIB, OUTPUT and a constant PARAM must leave no trace in the result beyond the bindings
    // that they stand for.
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
  // The declarations may be interleaved, as in the last row, where an array, its alias, an address
  // register and its alias follow each other. An alias must come after its target, since a name
  // not yet declared is refused as unknown.
  for (const auto& [kind, aliased, plain] : CASES) {
    SCOPED_TRACE(aliased);
    const AssembledProgram expected = assembleArbProgram(kind, plain);
    const AssembledProgram actual = assembleArbProgram(kind, aliased);
    EXPECT_EQ(actual.stream, expected.stream);
    EXPECT_EQ(actual.parameters, expected.parameters);
    // Compared here because the last row reads the array n through b.x, where both the array and
    // the address register are aliases. The result must record that read just as it does for m[a.x
    // + 1].
    EXPECT_EQ(actual.readsRelative, expected.readsRelative);
  }
}

}  // namespace
}  // namespace testkit
