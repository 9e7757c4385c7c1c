#include "norl3d/state/binder/stage_binder_p3467.h"

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/state/binder/binding_table_builder.h"
#include "norl3d/state/binder/constant_sections.h"
#include "norl3d/state/manager/state_object_manager_p3467.h"

namespace norl3d {
namespace {

constexpr u32 CONSTANT_ALLOCATION_BYTES = 32768;

// Every unit that runs has a table, if only for its scratch surface, and the five must share a heap that may not
// grow. A pixel kernel's fullest table, with a surface for each of its entries, still fits in one allocation, so a
// build that finds its allocation part full spreads over two at most.
constexpr u32 TABLE_ALLOCATION_BYTES = 16384;
constexpr u32 UPLOAD_REQUEST_ALIGNMENT = 64;  // each request of an upload buffer starts on a cache line
constexpr u32 FULLEST_PIXEL_TABLE = 1 + MAX_SHADER_VIEWS + MAX_CONSTANT_BUFFERS + MAX_RENDER_TARGETS;
static_assert(HEAP_RESERVED_BYTES + UPLOAD_REQUEST_ALIGNMENT +
                  FULLEST_PIXEL_TABLE * (sizeof(u32) + UPLOAD_REQUEST_ALIGNMENT) <=
              TABLE_ALLOCATION_BYTES);

LinearUploadBuffer uploadSpaceIn(const StateObjectManager& manager, u32 heap, u32 allocationBytes) {
  return {manager.heapAllocator(), heap, allocationBytes};
}

}  // namespace

StageBinderP3467::StageBinderP3467(RenderContextP3467& context)
    : context_(context),
      manager_(static_cast<StateObjectManagerP3467&>(*context.stateManager())),
      constantSpace_(uploadSpaceIn(manager_, GENERAL_HEAP, CONSTANT_ALLOCATION_BYTES)),
      tables_{{{{uploadSpaceIn(manager_, SURFACE_HEAP, TABLE_ALLOCATION_BYTES)},
                {uploadSpaceIn(manager_, SURFACE_HEAP, TABLE_ALLOCATION_BYTES)},
                {uploadSpaceIn(manager_, SURFACE_HEAP, TABLE_ALLOCATION_BYTES)},
                {uploadSpaceIn(manager_, SURFACE_HEAP, TABLE_ALLOCATION_BYTES)},
                {uploadSpaceIn(manager_, SURFACE_HEAP, TABLE_ALLOCATION_BYTES)}}}} {}

Status StageBinderP3467::bindStages() {
  const auto last = manager_.constantRange(KERNEL_UNITS.back());
  const u32 bytes = (last.start + last.count) * CONSTANT_GROUP_BYTES;
  constantsInUse_ = bytes != 0;
  if (constantsInUse_) {
    const Status status = uploadConstants(bytes);
    return status.ok() ? status : manager_.relieveShortage(status);
  }
  context_.setConstantBufferValid(false);
  context_.setConstantBufferAddress(0, 0);
  context_.setConstantUrbState(0, context_.limits().constantUrbEntrySize.min);
  return STATUS_OK;
}

Status StageBinderP3467::uploadConstants(u32 bytes) {
  const DeviceLimits& limits = context_.limits();
  UploadSpace space;
  RETURN_IF_FAILED(constantSpace_.allocate(bytes, limits.constantBufferAlignment, space));
  for (HwUnit unit : KERNEL_UNITS) {
    const auto [start, count] = manager_.constantRange(unit);
    if (count == 0) continue;
    RETURN_IF_FAILED(writeConstantSection(context_, unit, manager_.currentKernel(unit)->facts(),
                                          space.cpuAddress + start * CONSTANT_GROUP_BYTES));
  }

  // The chip copies the buffer into one URB entry; several entries let draws overlap.
  const u32 entryBytes = alignUp(bytes, limits.urbRowBytes);
  context_.setConstantBufferValid(true);
  context_.setConstantBufferAddress(space.heapOffset, bytes);
  context_.setConstantUrbState(limits.constantUrbEntries.clamp(context_.shadow().urbRegionSizes.constants / entryBytes),
                               limits.constantUrbEntrySize.clamp(entryBytes / limits.urbSizeUnit));
  return STATUS_OK;
}

Status StageBinderP3467::bindBindingTables() {
  for (HwUnit unit : KERNEL_UNITS) {
    if (!context_.shadow().pointerGroups.has(bindingTableGroup(unit))) continue;
    if (const Status status = buildBindingTable(unit); status.failed()) [[unlikely]] {
      if (status.has(STATUS_HEAP_FULL)) releaseIdleTables();
      return manager_.limitAttempts(status);
    }
  }
  for (HwUnit unit : KERNEL_UNITS) context_.setBindingTablePointer(unit, tables_[unit].heapOffset);
  return STATUS_OK;
}

// A device that writes no addresses has no surface heap.
Status StageBinderP3467::buildBindingTable(HwUnit unit) {
  BindingTable& table = tables_[unit];
  const UnitKernel* kernel = manager_.currentKernel(unit);
  table.heapOffset = 0;
  table.inUse = kernel && kernel->facts().bindingTableEntryCount != 0 && context_.device().writesAddresses();
  if (!table.inUse) return STATUS_OK;
  table.space.freeRetired();
  return BindingTableBuilder(context_, table.space, unit, kernel->facts())
      .build(manager_.auxScratchView(), table.heapOffset);
}

void StageBinderP3467::retainForBatch() {
  if (constantsInUse_) constantSpace_.markUsed();
  for (BindingTable& table : tables_) {
    if (table.inUse) table.space.markUsed();
  }
}

bool StageBinderP3467::releaseIdleSpace() {
  releaseUploadSpace();
  releaseIdleTables();
  return false;
}

void StageBinderP3467::releaseUploadSpace() {
  if (!constantsInUse_) constantSpace_.release();
}

void StageBinderP3467::releaseIdleTables() {
  for (BindingTable& table : tables_) {
    if (!table.inUse) table.space.release();
  }
}

Status createStageBinder(RenderContextP3467& context, RefPtr<StageBinderP3467>& out) {
  return createObject<StageBinderP3467>(out, context);
}

}  // namespace norl3d
