#pragma once

#include <span>

#include "norl3d/core/device_limits.h"
#include "norl3d/device/context/p3467/hw_state_shadow.h"

namespace norl3d {

// Fills in the fields of one unit's record that depend on its kernel and on heap addresses. The record lies in the
// shadow, beside the fields that setters write, and whoever builds it copies it out afterwards. A value outside its
// range, or an address that is not aligned, leaves the field as it was.
class UnitWriter {
 public:
  UnitWriter(HwStateShadow& shadow, HwUnit unit, PlatformId platform, const DeviceLimits& limits,
             const FeatureWords& features)
      : shadow_(shadow),
        words_(shadow.units[unit]),
        unit_(unit),
        platform_(platform),
        limits_(limits),
        features_(features) {}

  std::span<const u32> words() const { return {words_.data(), UNIT_WORD_COUNTS[unit_]}; }

  // For the fields of unit_fields.h that every platform has and that take any value.
  template <FieldValue T>
  void set(Field field, T value) {
    field.set(words_, value);
  }

  // Only platform 7's pixel unit has more than one kernel. Address 0 disables the vertex unit.
  void setKernelStart(u32 address, u32 kernel = 0);
  void setRegisterCount(u32 count, u32 kernel = 0);
  void setBindingTableEntryCount(u32 count);
  void setScratchBase(u32 address);
  void setScratchSize(u32 bytesPerThread);
  void setDispatchStartRegister(u32 number);
  void setVertexUrbRead(u32 offset, u32 length);
  void setConstantUrbRead(u32 offset, u32 length);
  // The size counts urbSizeUnit bytes. The vertex unit's count is rounded down to one that it accepts.
  void setUrbEntries(u32 count, u32 size);
  void setMaxThreads(u32 threads);

  // The vertex, geometry and pixel units. The surface flag is also noted for the stage binder.
  void setSurfaceFlag(bool callsAuxKernel);
  void setSamplerStatePointer(u32 address);
  void setSamplerCount(u32 count);
  // The clip, setup and colour-calculator units.
  void setViewportPointer(u32 address);

  // Each of these belongs to the unit in its name, and does nothing on a platform that lacks the field.
  void setVsVertexCacheEnable(bool enable);
  void setGsMaxViewportIndex(u32 index);
  void setGsStreamIndicesInPayload(bool enable);
  void setGsRenderingEnable(bool enable);
  void setClipMode(u32 mode);
  void setPsDepthResolve(bool resolvesDepth, bool resolvesSummary);

  // The ranges that the setters above accept.
  Range<u32> threadRange() const;
  Range<u32> urbEntryCountRange() const;
  Range<u32> urbEntrySizeRange() const;
  Range<u32> vertexReadLengthRange() const;

 private:
  bool isP7() const { return platform_ == PlatformId::P7; }
  bool hasKernel(u32 kernel) const { return kernel < (unit_ == HwUnit::PS ? limits_.psKernelPointerCount : 1); }
  Field threadField() const;

  HwStateShadow& shadow_;
  UnitWords& words_;
  const HwUnit unit_;
  const PlatformId platform_;
  const DeviceLimits& limits_;
  const FeatureWords& features_;
};

}  // namespace norl3d
