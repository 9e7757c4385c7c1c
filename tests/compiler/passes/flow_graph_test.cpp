/*
 * Checks how linking cuts a program into blocks, and the dominator trees and frontiers computed
 * from blocks. The flow tests spell programs as short texts that build() turns into instructions
 * and links. The dominator tests use random graphs and compare the results with the bare
 * definitions, worked out by plain searches in isReached.
 */
#include <sstream>

#include <gmock/gmock.h>

#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "testkit/support/seeds.h"
#include "tests/compiler/passes/program_rig.h"

namespace norl3d {
namespace {

using Direction = DominatorTree::Direction;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Words such as "if", "break:2" and "label:2".
Status build(ProgramRig& rig, const char* text) {
  const std::map<std::string, FlowOpcode> OPCODES = {{"if", FlowOpcode::IF_F},       {"else", FlowOpcode::ELSE},
                                                     {"endif", FlowOpcode::ENDIF},   {"loop", FlowOpcode::LOOP},
                                                     {"break", FlowOpcode::BREAK_F}, {"endloop", FlowOpcode::ENDLOOP}};
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::string name = word.substr(0, word.find(':'));
    // Labels are one digit, the last character. For a word without a colon this is meaningless and
    // stays unused.
    const u32 label = static_cast<u32>(word.back() - '0');
    if (name == "label") {
      rig.add<IlLabelInstruction>({}, {}, label);
    } else if (name == "call") {
      rig.main.instructions.add<IlCallInstruction>(CallOpcode::CALL, 8, label);
    } else {
      // The flow instructions all read flag 9; a label becomes immediate 0 only if the word has
      // one.
      IlInstruction& flow = rig.add<IlFlowInstruction>({}, {9}, OPCODES.at(name), 8);
      if (name != word) flow.setImmediate(0, label);
    }
  }
  return rig.program.link(false);
}

TEST(Blocks, FallThroughAndKnowWhereChannelsWait) {
  ProgramRig rig;
  // Blocks:           0    1          2       3    4     5         6
  ASSERT_OK(build(rig, "loop label:1 if break:2 else endif endloop:1 label:2"));
  const std::vector<IlBlock>& blocks = rig.main.blocks;
  ASSERT_EQ(blocks.size(), 7u);
  // Block 1 is entered from the loop instruction and again from the endloop in block 5.
  EXPECT_THAT(blocks[1].predecessors, ElementsAre(0, 5));
  EXPECT_THAT(blocks[2].successors, ElementsAre(3, 6));
  // The if skips past the else to block 4, and the else jumps behind the endif to block 5.
  EXPECT_THAT(blocks[4].predecessors, UnorderedElementsAre(1, 3));
  EXPECT_THAT(blocks[5].predecessors, ElementsAre(4, 3));

  // Channels wait only inside a construct. In block 2 those that failed the if resume at 4 and
  // those that broke out at 6. Behind the else the first place becomes 5. Blocks 0 and 6 are
  // outside the loop.
  EXPECT_THAT(blocks[0].resumeBlocks, IsEmpty());
  EXPECT_THAT(blocks[1].resumeBlocks, ElementsAre(6));
  EXPECT_THAT(blocks[2].resumeBlocks, ElementsAre(4, 6));
  EXPECT_THAT(blocks[4].resumeBlocks, ElementsAre(5, 6));
  EXPECT_THAT(blocks[6].resumeBlocks, IsEmpty());
}

TEST(Blocks, RefuseFlowThatLeadsNowhere) {
  // In order: an else without an if, an endif too many, a break and an endloop to labels that
  // don't exist, a break outside a loop, and a call to a function that doesn't exist.
  for (const char* text : {"else", "if endif endif", "loop label:1 break:2 endloop:1", "loop label:1 endloop:3",
                           "label:0 break:0", "call:4"}) {
    ProgramRig rig;
    EXPECT_EQ(build(rig, text), STATUS_INVALID) << text;
  }
}

std::vector<IlBlock> randomGraph(testkit::Random& random) {
  std::vector<IlBlock> blocks(2 + random.below(9));
  for (u32 from = 0; from < blocks.size(); ++from) {
    for (u32 to = 0; to < blocks.size(); ++to) {
      // The edge to the next block is kept seven times in eight and any other, including one to
      // itself, once in eight. This gives long chains with some jumps and now and then a gap.
      if (to == from + 1 ? random.oneIn(8) : !random.oneIn(8)) continue;
      blocks[from].successors.push_back(to);
      blocks[to].predecessors.push_back(from);
    }
  }
  return blocks;
}

// Searches from the first block, or from the last one against the edges, as if the avoided block
// were not there. A block dominates another exactly when avoiding it makes the other unreachable;
// avoiding the start reaches nothing.
bool isReached(std::span<const IlBlock> blocks, Direction direction, u32 target, u32 avoided = NO_BLOCK) {
  const bool forward = direction == Direction::FORWARD;
  std::vector<bool> seen(blocks.size());
  for (std::vector<u32> open{forward ? 0 : static_cast<u32>(blocks.size() - 1)}; !open.empty();) {
    const u32 block = open.back();
    open.pop_back();
    if (block == avoided || seen[block]) continue;
    seen[block] = true;
    for (const u32 next : forward ? blocks[block].successors : blocks[block].predecessors) open.push_back(next);
  }
  return seen[target];
}

// The graphs have unreachable blocks, and edges into the entry.
TEST(Dominators, AgreeWithThePathsOfRandomGraphs) {
  testkit::Random random(1);
  for (u32 round = 0; round < testkit::seedCount(60); ++round) {
    const std::vector<IlBlock> blocks = randomGraph(random);
    for (const Direction direction : {Direction::FORWARD, Direction::BACKWARD}) {
      const DominatorTree tree(blocks, direction);
      std::vector<u32> path;
      u32 entered = 0;
      // During the walk, path holds the blocks entered and not yet left. It must be exactly the
      // dominators of the current block, each once and the block itself among them.
      const auto checkPath = [&](u32 block) {
        path.push_back(block);
        ++entered;
        for (u32 other = 0; other < blocks.size(); ++other) {
          const bool dominates = !isReached(blocks, direction, block, other);
          EXPECT_EQ(tree.dominates(other, block), dominates) << round;
          EXPECT_EQ(std::ranges::count(path, other), dominates) << round;
        }
      };
      tree.walk(checkPath, [&](u32) { path.pop_back(); });
      // Takes off one for each reachable block, so zero means that the walk entered as many blocks
      // as can be reached.
      for (u32 block = 0; block < blocks.size(); ++block) entered -= isReached(blocks, direction, block);
      EXPECT_EQ(entered, 0u) << round;
    }

    const DominatorTree tree(blocks);
    const auto frontiers = computeDominanceFrontiers(blocks, tree);
    for (const u32 block : tree.reversePostorder()) {
      // The entry is left out as a join, although edges may lead into it.
      for (const u32 join : tree.reversePostorder().subspan(1)) {
        // A join is in the frontier of a block that dominates one of its predecessors but not the
        // join itself, unless the two are the same block, as in a loop. Comparing with a count
        // also rules out duplicates.
        const bool endsThere =
            std::ranges::any_of(blocks[join].predecessors, [&](u32 from) { return tree.dominates(block, from); }) &&
            (block == join || !tree.dominates(block, join));
        EXPECT_EQ(std::ranges::count(frontiers[block], join), endsThere) << round;
      }
    }
  }
}

}  // namespace
}  // namespace norl3d
