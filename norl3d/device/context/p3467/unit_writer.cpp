/*
 * Turns plain values such as addresses, byte sizes and thread counts into the codes that a unit's
 * record holds, and writes them into the shadow. Each setter first checks its value against the
 * device limits or the platform and picks the field by unit, since the units keep some of the same
 * values in different places. Setters that take a pair check both values before writing either.
 * The range functions supply the limits for those checks and are public, so that a caller can ask
 * beforehand what will be accepted.
 */
#include "norl3d/device/context/p3467/unit_writer.h"

#include <algorithm>

#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/unit_codes.h"

namespace norl3d {
namespace {

constexpr u32 VS_ENTRIES_PER_COUNT_P7 = 4;

// The same field of another of the pixel unit's kernels.
Field ofKernel(Field field, u32 kernel) {
  // Kernel 0 uses the common field in word 0, kernel 1 the same bits in word 8 and kernel 2 those
  // in word 9.
  return kernel == 0 ? field : field.shiftedBy(ps::SECOND_KERNEL_DWORD + kernel - 1);
}

}  // namespace

void UnitWriter::setKernelStart(u32 address, u32 kernel) {
  if (!hasKernel(kernel) || !setAlignedAddress(words_, ofKernel(unit::KERNEL_START, kernel), address)) return;
  // Reached only when the address was accepted, so a misaligned one changes neither the start nor
  // the enable bit.
  if (unit_ == HwUnit::VS) set(vs::ENABLE, address != 0);
}

void UnitWriter::setRegisterCount(u32 count, u32 kernel) {
  // The count is stored as blocks less one, so 0 has no code and is refused. With blocks of 16
  // registers, 33 registers need 3 blocks and are stored as 2.
  if (!hasKernel(kernel) || count == 0 || count > limits_.kernel.maxGrfRegisters) return;
  set(ofKernel(unit::REGISTER_BLOCKS, kernel), divideRoundingUp(count, limits_.kernel.grfBlockSize) - 1);
}

void UnitWriter::setBindingTableEntryCount(u32 count) {
  if (count > limits_.maxBindingTableEntries) return;
  set(unit::BINDING_TABLE_ENTRIES, bindingTableCountCode(count, features_));
}

void UnitWriter::setScratchBase(u32 address) { setAlignedAddress(words_, unit::SCRATCH_BASE, address); }

void UnitWriter::setScratchSize(u32 bytesPerThread) {
  const KernelLimits& kernel = limits_.kernel;
  const bool pixel = unit_ == HwUnit::PS;
  // The pixel unit's old code is cleared even when the new size is then refused. The other units
  // clear theirs only for 0 and otherwise keep it.
  if (bytesPerThread == 0 || pixel) set(unit::SCRATCH_SIZE, 0);
  if (!isScratchSize(bytesPerThread, kernel)) return;
  set(unit::SCRATCH_SIZE,
      scratchSizeCode(bytesPerThread, kernel, pixel && features_.has(Feature::LINEAR_SCRATCH_SIZE)));
}

void UnitWriter::setDispatchStartRegister(u32 number) {
  if (number <= limits_.maxDispatchStartRegister) set(unit::DISPATCH_START_REGISTER, number);
}

void UnitWriter::setVertexUrbRead(u32 offset, u32 length) {
  if (!limits_.urbReadOffset.contains(offset) || !vertexReadLengthRange().contains(length)) return;
  set(unit::VERTEX_READ_OFFSET, offset);
  set(unit_ == HwUnit::PS ? ps::VERTEX_READ_LENGTH : unit::VERTEX_READ_LENGTH, length);
}

void UnitWriter::setConstantUrbRead(u32 offset, u32 length) {
  if (!limits_.urbReadOffset.contains(offset) || !limits_.constReadLength.contains(length)) return;
  set(unit::CONSTANT_READ_OFFSET, offset);
  set(unit::CONSTANT_READ_LENGTH, length);
}

void UnitWriter::setUrbEntries(u32 count, u32 size) {
  if (!urbEntryCountRange().contains(count) || !urbEntrySizeRange().contains(size)) return;
  if (unit_ == HwUnit::VS) {
    // Finds the largest accepted count that does not exceed the request, which needs the list to
    // be in ascending order. If it held 8, 12 and 16, a request for 14 would give 12, stored as 3
    // on platform 7. The range check above guarantees that an element precedes the one upper_bound
    // finds.
    count = *(std::upper_bound(limits_.vsUrbEntryCounts.begin(), limits_.vsUrbEntryCounts.end(), count) - 1);
    if (isP7()) count /= VS_ENTRIES_PER_COUNT_P7;
  }
  set(unit_ == HwUnit::SF ? sf::URB_ENTRY_COUNT : unit::URB_ENTRY_COUNT, count);
  set(unit::URB_ENTRY_SIZE, divideRoundingUp(size * limits_.urbSizeUnit, limits_.urbRowBytes) - 1);
}

void UnitWriter::setMaxThreads(u32 threads) {
  // Stored less one, so a range that began at 0 would let the subtraction wrap.
  if (threadRange().contains(threads)) set(threadField(), threads - 1);
}

void UnitWriter::setSurfaceFlag(bool callsAuxKernel) {
  const bool pixel = unit_ == HwUnit::PS;
  set(pixel ? ps::AUX_KERNEL_ENABLE : unit::AUX_KERNEL_ENABLE, callsAuxKernel);
  // Any unit other than the pixel and geometry units counts as the vertex stage here, so a call
  // for the clip or setup unit would overwrite the vertex stage's flag.
  const ShaderStage stage = pixel                 ? ShaderStage::FRAGMENT
                            : unit_ == HwUnit::GS ? ShaderStage::GEOMETRY
                                                  : ShaderStage::VERTEX;
  shadow_.extraSurfaceFlags[stage] = callsAuxKernel;
}

void UnitWriter::setSamplerStatePointer(u32 address) {
  setAlignedAddress(words_, unit_ == HwUnit::PS ? ps::SAMPLER_POINTER : unit::SAMPLER_POINTER, address);
}

void UnitWriter::setSamplerCount(u32 count) {
  if (count > limits_.maxSamplers) return;
  set(unit_ == HwUnit::PS ? ps::SAMPLER_COUNT : unit::SAMPLER_COUNT, samplerCountCode(count, features_));
}

void UnitWriter::setViewportPointer(u32 address) {
  const Field field = unit_ == HwUnit::CLIP ? clip::VIEWPORT_POINTER
                      : unit_ == HwUnit::SF ? sf::VIEWPORT_POINTER
                                            : cc::VIEWPORT_POINTER;
  setAlignedAddress(words_, field, address);
}

void UnitWriter::setVsVertexCacheEnable(bool enable) {
  // The field disables the cache, so the request is inverted, and on chips with either feature the
  // cache stays off whatever the caller asks.
  const bool broken = features_.has(Feature::DISABLE_VERTEX_CACHE) || features_.has(Feature::REDUCED_THREADS);
  set(vs::VERTEX_CACHE_DISABLE, broken || !enable);
}

void UnitWriter::setGsMaxViewportIndex(u32 index) {
  if (index < limits_.maxViewports) set(gs::MAX_VIEWPORT_INDEX, index);
}

void UnitWriter::setGsStreamIndicesInPayload(bool enable) {
  if (platform_ != PlatformId::P3) set(gs::STREAM_INDICES_IN_PAYLOAD, enable);
}

void UnitWriter::setGsRenderingEnable(bool enable) {
  if (isP7()) set(gs::RENDERING_ENABLE_P7, enable);
}

void UnitWriter::setClipMode(u32 mode) {
  // Only the normal mode is replaced; any other mode is written as given.
  const bool byKernel = mode == clip::MODE_NORMAL && isP7() && features_.has(Feature::KERNEL_CLIP_MODE);
  set(clip::MODE, byKernel ? clip::MODE_KERNEL_CLIP_P7 : mode);
}

void UnitWriter::setPsDepthResolve(bool resolvesDepth, bool resolvesSummary) {
  if (!isP7()) return;
  set(ps::DEPTH_RESOLVE_P7, resolvesDepth);
  set(ps::SUMMARY_RESOLVE_P7, resolvesSummary);
}

Field UnitWriter::threadField() const {
  switch (unit_) {
    case HwUnit::VS: return vs::MAX_THREADS;
    case HwUnit::SF: return sf::MAX_THREADS;
    case HwUnit::PS: return ps::MAX_THREADS;
    // The geometry and clip units. Before platform 7 the field is a single bit.
    default: return isP7() ? unit::THREADS_P7 : unit::ONE_OR_TWO_THREADS;
  }
}

Range<u32> UnitWriter::threadRange() const {
  switch (unit_) {
    case HwUnit::VS: return limits_.vsThreads;
    case HwUnit::GS: return limits_.gsThreads;
    case HwUnit::CLIP: return limits_.clipThreads;
    case HwUnit::SF: return limits_.sfThreads;
    // The colour calculator also ends up here, although it runs no threads and has no thread
    // field.
    default: return limits_.psThreads;
  }
}

Range<u32> UnitWriter::urbEntryCountRange() const {
  switch (unit_) {
    case HwUnit::VS: return {limits_.vsUrbEntryCounts.front(), limits_.vsUrbEntryCounts.back()};
    case HwUnit::GS: return limits_.gsUrbEntries;
    case HwUnit::CLIP: return limits_.clipUrbEntries;
    default: return limits_.sfUrbEntries;
  }
}

Range<u32> UnitWriter::urbEntrySizeRange() const {
  switch (unit_) {
    case HwUnit::VS: return limits_.vsUrbEntrySize;
    case HwUnit::GS: return limits_.gsUrbEntrySize;
    case HwUnit::CLIP: return limits_.clipUrbEntrySize;
    default: return limits_.sfUrbEntrySize;
  }
}

Range<u32> UnitWriter::vertexReadLengthRange() const {
  return unit_ == HwUnit::PS ? limits_.psUrbReadLength : limits_.urbReadLength;
}

}  // namespace norl3d
