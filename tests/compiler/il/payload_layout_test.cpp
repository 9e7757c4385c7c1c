/*
 * Checks the numbers handed out by the compile layouts and the binding table layout: registers,
 * scratch rows, attribute slots and table entries. A compile layout is first filled through its
 * take, number, map or reserve calls and then read back. The order of those calls matters, since a
 * number depends on what was taken before it.
 */
#include <set>

#include <gtest/gtest.h>

#include "norl3d/compiler/il/pixel_layout.h"
#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/core/binding_table_layout.h"

namespace norl3d {
namespace {

TEST(PayloadLayout, EveryStagingEntryHasARegisterOfItsOwnBehindThePayload) {
  PixelCompileLayout layout(2, 7, {.temporaries = 2});
  EXPECT_EQ(layout.span, 2u);
  layout.takePayloadRegister(5);
  layout.numberStagingRegisters();
  layout.temporaryRegisters.set(1, layout.nextValue());

  std::set<u32> seen;
  // Ten slots reach past the two temporaries asked for, so a lookup out of range must not bring in
  // a new number either.
  for (u32 slot = 0; slot < 10; ++slot) {
    for (u32 k = 0; k < 16; ++k) {
      const u32 component = k / 4, half = k / 2 % 2, group = k % 2;
      seen.insert({layout.sourceStaging(slot, component, half, group), layout.flagStaging(slot, half),
                   layout.destinationStaging(slot, component, half, group), layout.addressStaging(half, group),
                   layout.temporaryRegisters[slot](component, half, group)});
    }
  }
  EXPECT_EQ(seen.erase(0), 1u) << "what was never numbered is register 0";
  // Together with the two bounds below, this shows a range without duplicates or holes: as many
  // distinct numbers as were counted, from 5 upwards.
  EXPECT_EQ(seen.size(), layout.extraRegisterCount);
  EXPECT_EQ(*seen.begin(), 5u);
  EXPECT_EQ(*seen.rbegin(), 5 + layout.extraRegisterCount - 1);
  EXPECT_EQ(layout.sourceStaging(0, 0, 0, 1), layout.sourceStaging(0, 0, 0, 0) + 1);
}

TEST(PayloadLayout, SingleHalfModeKeepsTheSecondHalfsPayload) {
  PixelCompileLayout layout(2, 2, {});
  layout.headerRegister = layout.takePayloadRegister();
  for (const u32 half : {0, 1}) layout.takeBarycentricRegisters(3, half);
  layout.secondHalfHeaderRegister = layout.nextRegister();
  EXPECT_EQ(layout.halfHeaderRegister(1), 9u);

  layout.enterSingleHalfMode();
  layout.fixedHalfIndex = 1;
  // The header and two groups of four take registers 0 to 8. The second half's group therefore
  // starts at 5, and its component 3 is 8.
  EXPECT_EQ(layout.barycentricRegisters(3, layout.getEffectiveHalf(0))(3), 8u);
  EXPECT_EQ(layout.barycentricRegisters(2, 1)(0), 0u);
  EXPECT_EQ(layout.halfHeaderRegister(1), layout.headerRegister);
}

TEST(PayloadLayout, TemporaryArraysFollowTheOtherScratchRows) {
  VertexCompileLayout layout({.tempArrays = 3});
  layout.inputScratchRows = 1;
  layout.outputScratchRows = 2;
  layout.extraScratchRows = 10;
  layout.spillScratchRows = 100;
  layout.reserveTempArray(0, 3);
  layout.reserveTempArray(1, 4);
  // Array 0 starts after 1 + 2 + 10 = 13 rows, and arrays 1 and 2 after 3 and then 4 more. The 100
  // spill rows count in the total but not here.
  for (const auto& [array, rows] : {std::pair{0u, 13u}, {1, 16}, {2, 20}, {9, 20}, {4096, 13}}) {
    EXPECT_EQ(layout.getRowsBefore(array), rows);
  }
  EXPECT_EQ(layout.getScratchRowTotal(), 120u);
}

TEST(PayloadLayout, ReturnSlotsAreFoundByLabel) {
  PayloadLayout layout(1, {});
  layout.mapAttribute(9, 5, 10);
  layout.mapAttribute(2, 6, 4);
  // Of the mask 10, binary 1010, the slot keeps the lowest bit, 2.
  EXPECT_EQ(layout.findAttribute(9), (RegisterSlot{5, 2}));
  EXPECT_EQ(layout.findAttribute(2), (RegisterSlot{6, 4}));
  EXPECT_EQ(layout.findAttribute(3), RegisterSlot{});
}

TEST(BindingTableLayout, TheErratumLeavesEverySixteenthEntryFree) {
  const BindingTableLayout layout{.base = 0, .skipsEvery16th = true};
  // Entries 0, 16 and 32 stay free, so resource 15 lands on 15 + 15 / 15 + 1 = 17.
  for (const auto& [resource, index] : {std::pair{0u, 1u}, {14, 15}, {15, 17}, {30, 33}}) {
    EXPECT_EQ(layout.bindingIndex(resource), index);
  }
}

}  // namespace
}  // namespace norl3d
