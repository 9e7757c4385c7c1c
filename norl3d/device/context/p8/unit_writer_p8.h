#pragma once

#include "norl3d/device/context/p8/render_context_p8.h"

namespace norl3d {

// Fills in the fields of one stage's packets that depend on its kernel and on heap addresses. A value outside its
// range, or an address that is not aligned, leaves the field as it was.
class UnitWriterP8 {
 public:
  UnitWriterP8(RenderContextP8& context, ShaderStage stage) : context_(context), stage_(stage) {}

  // Only the pixel unit has more than one kernel. Address 0 disables the vertex unit.
  void setKernelStart(u32 address, u32 kernel = 0);
  void setDispatchStartRegister(u32 number, u32 kernel = 0);
  void setSingleProgramFlow(bool single) { set(p8::unit::SINGLE_PROGRAM_FLOW, single); }
  void setBindingTableEntryCount(u32 count);
  void setSamplerCount(u32 count);
  void setScratchBase(u32 address);
  void setScratchSize(u32 bytesPerThread);
  void setMaxThreads(u32 threads);
  // The length counts registers. Address 0 disables the buffer.
  void setConstantBuffer(u32 buffer, u64 address, u32 length);

  // The vertex and geometry units.
  void setUrbRead(u32 offset, u32 length);
  // The vertex unit.
  void setVertexCacheEnable(bool enable);

  Range<u32> threadRange() const;
  // As many threads as the stage's budget of scratch space holds, each with that much.
  u32 threadCount(u32 scratchBytesPerThread) const;

 private:
  p8::PacketField inUnit(Field field) const;
  void set(Field field, u32 value) { context_.set(inUnit(field), value); }
  bool hasKernel(u32 kernel) const;
  const DeviceLimits& limits() const { return context_.limits(); }

  RenderContextP8& context_;
  const ShaderStage stage_;
};

}  // namespace norl3d
