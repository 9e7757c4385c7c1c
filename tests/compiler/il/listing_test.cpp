// What the executor cannot see: the bits that only keep the chip's errata and dependency rules.
#include <sstream>

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/kinds/sample_instruction.h"
#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/native/disassembler.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {
namespace {

using enum PlatformId;
using enum MoveOpcode;

// One line for each instruction, with single spaces.
std::string listingOf(const IlRig& rig) {
  std::string text;
  for (const testkit::Step& step : rig.steps()) {
    // The steps exist only after rig.thread has emitted the list, so the caller must do that
    // first.
    std::istringstream line(std::string(disassemble(rig.code.platform(), NativeInstruction{step.words}).view()));
    for (std::string word; line >> word;) text += word + ' ';
    // Turns the space after the last word into the line's end. This needs at least one word in the
    // disassembly, or back() would act on the wrong character.
    text.back() = '\n';
  }
  return text;
}

void addAccess(IlInstructionList& list, MoveOpcode opcode, u32 count) {
  // The tests leave source 0 at its default, register 0, which is the r0 that the listings show as
  // the header.
  auto& move = list.add<IlMoveInstruction>(opcode, 8, count);
  move.setMessageWord(0, 1);
  // The immediate counts units that depend on the opcode. In the listings 2 becomes 0x20 for
  // constants (2 * 16 bytes), 0x40 for block scratch access (2 * 32), and 0x8 on P8, where
  // scattered constants are addressed in dwords (32 / 4).
  move.setImmediate(0, 2);
  // Writes have a side effect and take r10 as data after the header; reads have none and return
  // their value in r10.
  move.hasSideEffect() ? move.setSource(1, 10) : move.setDestination(0, 10);
}

void addSquareRoot(IlInstructionList& list, bool predicated) {
  auto& root = list.add<IlAluInstruction>(AluOpcode::FSQRT, 8, 1, predicated);
  root.setSource(0, 4);
  root.setDestination(0, 6);
  root.setMessageWord(0, 2);
  // Adds the old value as a trailing source if the instruction is predicated. Source 1 does not
  // exist before this call, so it can be set only afterwards.
  root.addPartialWriteSources();
  // The old value is in r8 and the result goes to r6, so a mov has to bring r8 to r6 before the
  // predicated send, which leaves the disabled channels alone.
  if (predicated) root.setSource(1, 8);
}

// Writes x and y only; the other channels are in `oldValue`.
void addPartialMathNode(IlInstructionList& list, NodeOpcode opcode, u32 oldValue) {
  auto& node = list.add<AluNode>(opcode, 8);
  // FRCP gets r4 alone; FPOW gets r4 and r5, and its second operand shows up in the listing as a
  // mov to m3.
  for (u32 i = 0; i < node.registerSourceCount(); ++i) node.setSource(i, 4 + i);
  node.setDestination(0, 6);
  // The mask must be narrowed before addPartialWriteSources, which adds a source only for channels
  // that the instruction leaves unwritten.
  node.destination(0).writeMask = MASK_XY;
  node.setMessageWord(0, 2);
  node.addPartialWriteSources();
  // An old value in r8 needs a mov of z and w into r6. One that is already in r6 needs no such
  // copy, and the FPOW row shows none.
  node.setSource(node.getTrailingSourceIndex(0), oldValue);
}

void placeSample(IlInstruction& sample) {
  sample.setSource(0, 4);
  sample.setDestination(0, 10);
  // m2 is the start of the message and holds the header, so the coordinate from r4 lands in m3.
  sample.setMessageWord(0, 2);
}

TEST(IlListing, KeepsTheRulesOfEachChip) {
  const struct {
    PlatformId platform;
    FeatureWords features;
    void (*build)(IlInstructionList&);
    const char* listing;
  } CASES[] = {
      {P4,
       {Feature::SEND_DEST_DEPENDENCY},
       [](auto& list) { addSquareRoot(list, true); },
       "mov (8) r6.0<1>:f r8.0<8;8,1>:f { Align1, NoDDClr }\n"
       "(+f0.0.xyzw ) send (8) r6.0<1>:f m2 r4.0<8;8,1>:f 0x01110004 { Align1 }\n"},
      {P7,
       {},
       [](auto& list) { addSquareRoot(list, false); },
       "send (8) r6.0<1>:f m2 r4.0<8;8,1>:f 0x01 0x02100004 { Align1 }\n"},
      {P4,
       {Feature::READ_SEND_RESPONSE},
       [](auto& list) { addAccess(list, LOADDUALCONSTANT_I, 1); },
       "mov (8) m2.0<1>:d 0x00000020:d { Align1, NoMask }\n"
       "send (8) r10.0<1>:ud m1 r0.0<8;8,1>:ud 0x04219000 { Align1 }\n"
       "mov (8) null.0<1>:ud r10.0<8;8,1>:ud { Align1 }\n"},
      {P4,
       {Feature::CONSTANTS_THROUGH_RENDER_CACHE},
       [](auto& list) { addAccess(list, LOADSCATTEREDCONSTANT_I, 1); },
       "mov (8) m2.0<1>:ud 0x00000020:d { Align1 }\n"
       "send (8) r10.0<1>:ud m1 r0.0<8;8,1>:ud 0x04217200 { Align1 }\n"},
      {P8,
       {},
       [](auto& list) { addAccess(list, LOADSCATTEREDCONSTANT_I, 1); },
       "mov (8) m2.0<1>:ud 0x00000008:d { Align1, Q1 }\n"
       "mov (8) m1.0<1>:ud r0.0<8;8,1>:ud { Align1, Q1, NoMask }\n"
       "send (8) r10.0<1>:ud m1.0<8;8,1>:ud 0x09 0x0418C200 { Align1, Q1 }\n"},
      {P3,
       {Feature::SCRATCH_WRITE_COMMIT},
       [](auto& list) { addAccess(list, WRITEBLOCKSCRATCHREG_SPILL_I, 1); },
       "mov (8) m1.0<1>:ud r0.0<8;8,1>:ud { Align1, NoMask }\n"
       "mov (1) m1.2<1>:d 0x00000040:d { Align1, NoMask }\n"
       "mov (8) m2.0<1>:ud r10.0<8;8,1>:ud { Align1 }\n"
       "send (8) r0.0<1>:ud m1 null 0x052182FF { Align1 }\n"},
      {P3,
       {Feature::SCRATCH_WRITE_COMMIT},
       [](auto& list) { addAccess(list, READBLOCKSCRATCHREG_I, 2); },
       "mov (8) m1.0<1>:ud r0.0<8;8,1>:ud { Align1, NoMask }\n"
       "mov (1) m1.2<1>:d 0x00000040:d { Align1, NoMask }\n"
       "send (16) r10.0<1>:uw m1 null 0x041243FF { Align1 }\n"
       "mov (8) r11.0<1>:ud r11.0<8;8,1>:ud { Align1 }\n"},
      {P4,
       {},
       [](IlInstructionList& list) {
         // These settings show in the predicate (-f0.1.z ): the inversion gives the minus, flag 1
         // the f0.1, and the swizzle the z.
         auto& test = list.add<IlFlowInstruction>(FlowOpcode::IF_F, 8);
         test.setSourceFlag(0, 1);
         test.flagSource(0).swizzle = "zzzz";
         test.setPredicateInverse(true);
         // The if needs a matching endif, because emit ends by resolving jump targets. The endif
         // follows directly, and the if carries the value 1.
         list.add<IlFlowInstruction>(FlowOpcode::ENDIF, 8);
       },
       "(-f0.1.z ) if (8) ip:d ip:d 0x00000001:d { Align16 }\n"
       "endif (8) null.0<1>:d null null { Align1, Switch }\n"},
      {P4,
       {Feature::SEND_DEST_DEPENDENCY, Feature::READ_SEND_RESPONSE},
       [](auto& list) { addPartialMathNode(list, NodeOpcode::FRCP, 8); },
       "mov (8) r6.0.zw:f r8.0<4>.xyzw:f { Align16, NoDDClr }\n"
       "send (8) r6.0.xy:f m2 r4.0<4>.xyzw:f 0x01110001 { Align16 }\n"
       "mov (8) null.0:ud r6.0<4>.xyzw:ud { Align16 }\n"},
      {P4,
       {Feature::SEND_DEST_DEPENDENCY},
       [](auto& list) { addPartialMathNode(list, NodeOpcode::FPOW, 6); },
       "mov (8) null.0:ud r6.0<4>.xyzw:ud { Align16 }\n"
       "mov (8) m3.0.xyzw:f r5.0<4>.xyzw:f { Align16 }\n"
       "send (8) r6.0.xy:f m2 r4.0<4>.xyzw:f 0x0121000A { Align16 }\n"},
      {P4,
       {Feature::READ_SEND_RESPONSE},
       [](IlInstructionList& list) { placeSample(list.add<IlSampleInstruction>(SampleOpcode::SAMPLE1, 8, 1)); },
       "mov (8) m3.0<1>:f r4.0<8;8,1>:f { Align1 }\n"
       "send (8) r10.0<1>:ud m2 r0.0<8;8,1>:ud 0x02440000 { Align1 }\n"
       "mov (8) null.0<1>:f r13.0<8;8,1>:f { Align1 }\n"},
      {P8,
       {},
       [](IlInstructionList& list) {
         // The closing mov reads r14, the fifth register counted from r10, while the plain SAMPLE1
         // row stops at the fourth, r13.
         placeSample(list.add<IlSampleInstructionP8>(SampleOpcodeP8::SAMPLE_KILLPIX, 1, false, 8, 1));
       },
       "mov (8) m3.0<1>:f r4.0<8;8,1>:f { Align1, Q1 }\n"
       "mov (8) m2.0<1>:ud r0.0<8;8,1>:ud { Align1, Q1, NoMask }\n"
       "send (8) r10.0<1>:ud m2.0<8;8,1>:ud 0x02 0x0459C000 { Align1, Q1 }\n"
       "mov (8) null.0<1>:f r14.0<8;8,1>:f { Align1, Q1 }\n"},
  };
  for (const auto& [platform, features, build, listing] : CASES) {
    IlRig rig(platform, 8, features);
    // The list must be complete before the thread is requested, since the rig emits once and keeps
    // that kernel.
    build(rig.list);
    // Called for its emission alone; the returned thread is dropped and nothing is run.
    rig.thread(0xFF);
    EXPECT_EQ(listingOf(rig), listing);
  }
}

}  // namespace
}  // namespace norl3d
