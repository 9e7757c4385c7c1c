/*
 * Checks which channels and registers liveness finds to be needed, and what follows from it: dead
 * writes go, partial writes shrink or turn into copies, and values read before any write get a
 * definition. The programs are short and straight, and each ends in a store that keeps its result
 * alive.
 */
#include "norl3d/compiler/passes/liveness.h"

#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/nodes/alu_node.h"
#include "tests/compiler/passes/program_rig.h"

namespace norl3d {
namespace {

// The scratch write has an effect outside the registers, so value counts as read.
void store(ProgramRig& rig, u32 value) {
  rig.add<IlMoveInstruction>({}, {0, value}, MoveOpcode::WRITEDUALSCRATCHREG_I, 8);
}

AluNode& write(ProgramRig& rig, u32 to, ChannelMask mask, u32 from, Swizzle swizzle = {}) {
  AluNode& move = rig.add<AluNode>({to}, {from}, NodeOpcode::FMOV, 8);
  move.destination(0).writeMask = mask;
  move.source(0).swizzle = swizzle;
  // For a partial mask this adds the old value of the register as source 1, which the tests
  // inspect or replace.
  move.addPartialWriteSources();
  return move;
}

TEST(Liveness, FollowsSingleChannels) {
  ProgramRig rig;
  const AluNode& overwritten = write(rig, 10, MASK_XYZW, 1);
  const AluNode& writesZ = write(rig, 10, MASK_Z | MASK_W, 2);
  const AluNode& unread = write(rig, 10, MASK_Y, 3);
  const AluNode& writesX = write(rig, 10, MASK_X, 1);
  // Reads only x and z of register 10. Going backwards, x comes from writesX and z from writesZ,
  // so the y write and the first full write have no reader left.
  write(rig, 11, MASK_XYZW, 10, "xzzx");
  store(rig, 11);
  rig.link();
  solveLiveRegisters(rig.program, ChannelNarrowing::ON);

  EXPECT_TRUE(overwritten.isRemoved());
  EXPECT_TRUE(unread.isRemoved());
  EXPECT_EQ(writesZ.destination(0).effectiveMask(), MASK_Z);
  EXPECT_EQ(writesZ.source(1).span, 0) << "nothing needs the channels that it leaves alone";
  EXPECT_EQ(writesX.source(1).preserveMask, MASK_Z);
}

TEST(Liveness, AWriteThatOnlyCarriesTheOldValueAcrossBecomesACopy) {
  ProgramRig rig;
  write(rig, 10, MASK_XYZW, 1);
  write(rig, 11, MASK_XYZW, 2);
  // Writes y, but only x is read afterwards, and x comes from the old value in register 10. What
  // remains is a copy from 10 to 12, and the write of 11 is dead, leaving four of the five
  // instructions.
  write(rig, 12, MASK_Y, 11).setSource(1, 10);
  write(rig, 13, MASK_XYZW, 12, "xxxx");
  store(rig, 13);
  rig.link();
  solveLiveRegisters(rig.program, ChannelNarrowing::ON);
  removeDeadInstructions(rig.program);

  ASSERT_EQ(rig.code().size(), 4u);
  const IlInstruction& copy = *rig.code()[1];
  EXPECT_TRUE(copy.isCopy());
  EXPECT_EQ(std::pair(copy.getDestComponent(0), copy.getSourceComponent(0)), std::pair(12u, 10u));
}

TEST(Liveness, WhatIsReadFirstGetsADefinitionUnlessItIsPayload) {
  ProgramRig rig;
  // Flag 20 and register 12 have no definition, so each gets one ahead of the select. Register 3
  // is payload and gets none.
  rig.add<AluNode>({10}, {20, 12, 3}, NodeOpcode::FSEL, 8);
  store(rig, 10);
  rig.link();
  solveLiveRegisters(rig.program, ChannelNarrowing::OFF);
  insertInitInstructions(rig.program);

  ASSERT_EQ(rig.code().size(), 4u);
  EXPECT_EQ(rig.code()[0]->getDestComponent(0), 12u);
  EXPECT_EQ(rig.code()[1]->getDestFlag(0), 20u);
}

}  // namespace
}  // namespace norl3d
