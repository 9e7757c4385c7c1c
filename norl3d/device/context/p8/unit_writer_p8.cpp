/*
 * Fills in the kernel-dependent fields of the vertex, geometry or pixel unit's packet, and of the
 * constants packet beside it. A table looked up by stage supplies the packets, limits and field
 * positions in which the units differ, while the fields under `unit::` serve all three. Setters
 * check an argument against the limits, encode it and hand it to the context, which holds the
 * packet images. A rejected argument is dropped without a report to the caller.
 */
#include "norl3d/device/context/p8/unit_writer_p8.h"

#include "norl3d/device/context/unit_codes.h"

namespace norl3d {
namespace {

using namespace p8;

// Where the three units differ.
struct UnitTraits {
  PacketP8 packet;
  PacketP8 constantsPacket;
  // Members of DeviceLimits rather than values, so that the table stays constant while the numbers
  // come from the context's own device.
  Range<u32> DeviceLimits::*threads;
  u32 DeviceLimits::*scratchBudget;
  Field maxThreads;
  // The vertex and geometry rows fill in only the first entry, so an index has to pass hasKernel
  // before it is used here.
  std::array<Field, 3> dispatchStartRegisters;  // one for each kernel
};

constexpr PerStage<UnitTraits> UNIT_TRAITS{{{
    {PacketP8::VS,
     PacketP8::VS_CONSTANTS,
     &DeviceLimits::vsThreads,
     &DeviceLimits::vsScratchBudget,
     {5, 31, 25},
     {{{4, 24, 20}}}},
    {PacketP8::GS,
     PacketP8::GS_CONSTANTS,
     &DeviceLimits::gsThreads,
     &DeviceLimits::gsScratchBudget,
     {5, 29, 25},
     {{{4, 3, 0}}}},
    {PacketP8::PS,
     PacketP8::PS_CONSTANTS,
     &DeviceLimits::psThreads,
     &DeviceLimits::psScratchBudget,
     {5, 31, 25},
     {{{4, 22, 16}, {4, 14, 8}, {4, 6, 0}}}},
}}};

constexpr std::array<Field, 3> KERNEL_STARTS{{unit::KERNEL_START, {7, 31, 6}, {8, 31, 6}}};

}  // namespace

PacketField UnitWriterP8::inUnit(Field field) const { return {UNIT_TRAITS[stage_].packet, field}; }

// The answer guards the index into KERNEL_STARTS and dispatchStartRegisters, so
// psKernelPointerCount must not exceed their three entries.
bool UnitWriterP8::hasKernel(u32 kernel) const {
  return kernel < (stage_ == ShaderStage::FRAGMENT ? limits().psKernelPointerCount : 1);
}

Range<u32> UnitWriterP8::threadRange() const { return limits().*UNIT_TRAITS[stage_].threads; }

u32 UnitWriterP8::threadCount(u32 scratchBytesPerThread) const {
  return threadsWithinScratchBudget(threadRange(), limits().*UNIT_TRAITS[stage_].scratchBudget, scratchBytesPerThread);
}

void UnitWriterP8::setKernelStart(u32 address, u32 kernel) {
  // The enable bit is touched only once setAddress has returned true, so a refused address cannot
  // switch the vertex unit on or off.
  if (!hasKernel(kernel) || !context_.setAddress(inUnit(KERNEL_STARTS[kernel]), address)) return;
  if (stage_ == ShaderStage::VERTEX) context_.set(vs::ENABLE, address != 0);
}

void UnitWriterP8::setDispatchStartRegister(u32 number, u32 kernel) {
  if (hasKernel(kernel) && number <= limits().maxDispatchStartRegister)
    set(UNIT_TRAITS[stage_].dispatchStartRegisters[kernel], number);
}

void UnitWriterP8::setBindingTableEntryCount(u32 count) {
  if (count < limits().maxBindingTableEntries)
    set(unit::BINDING_TABLE_ENTRIES, bindingTableCountCode(count, context_.features()));
}

void UnitWriterP8::setSamplerCount(u32 count) {
  if (count <= limits().maxSamplers) set(unit::SAMPLER_COUNT, samplerCountCode(count, context_.features()));
}

void UnitWriterP8::setScratchBase(u32 address) { context_.setAddress(inUnit(unit::SCRATCH_BASE), address); }

void UnitWriterP8::setScratchSize(u32 bytesPerThread) {
  const bool pixel = stage_ == ShaderStage::FRAGMENT;
  // A size that isScratchSize turns down still writes code 0 for the pixel unit; the other two
  // write 0 only for a size of 0, and otherwise keep their field.
  if (isScratchSize(bytesPerThread, limits().kernel)) {
    const bool linear = pixel && context_.features().has(Feature::LINEAR_SCRATCH_SIZE);
    set(unit::SCRATCH_SIZE, scratchSizeCode(bytesPerThread, limits().kernel, linear));
  } else if (bytesPerThread == 0 || pixel) {
    set(unit::SCRATCH_SIZE, 0);
  }
}

void UnitWriterP8::setMaxThreads(u32 threads) {
  // The field holds the count less one: 32 threads are stored as 31.
  if (threadRange().contains(threads)) set(UNIT_TRAITS[stage_].maxThreads, threads - 1);
}

void UnitWriterP8::setConstantBuffer(u32 buffer, u64 address, u32 length) {
  if (buffer >= limits().p8.pushConstantBuffers || !limits().p8.pushConstantLength.contains(length)) return;
  const PacketP8 packet = UNIT_TRAITS[stage_].constantsPacket;
  const u64 row = address / limits().p8.pushConstantAlignment;
  // The valid bits lie side by side from VALID.low upwards, so buffer 2 has the bit two places
  // above it. Address 0 gives row 0, which clears the bit.
  context_.set({packet, bitField(constants::VALID.dword, static_cast<u8>(constants::VALID.low + buffer))}, row != 0);
  context_.set({packet, constants::ADDRESS.shiftedBy(buffer)}, row);
  // The field names the last register: a length of 8 stores 7. Lengths 0 and 1 both store 0,
  // because 0 - 1 would wrap.
  context_.set({packet, constants::LAST_REGISTER.shiftedBy(buffer)}, std::max(length, 1u) - 1);
}

void UnitWriterP8::setUrbRead(u32 offset, u32 length) {
  // Both are checked before either is written, so a bad length cannot leave a new offset beside an
  // old length.
  if (!limits().urbReadOffset.contains(offset) || !limits().urbReadLength.contains(length)) return;
  set(unit::URB_READ_OFFSET, offset);
  set(unit::URB_READ_LENGTH, length);
}

void UnitWriterP8::setVertexCacheEnable(bool enable) {
  // The bit disables, hence the negation. On chips with the DISABLE_VERTEX_CACHE feature the call
  // does nothing, so no caller can alter the bit here.
  if (!context_.features().has(Feature::DISABLE_VERTEX_CACHE)) context_.set(vs::VERTEX_CACHE_DISABLE, !enable);
}

}  // namespace norl3d
