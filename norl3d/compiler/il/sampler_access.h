#pragma once

#include <array>

#include "norl3d/compiler/native/sampler_message.h"

namespace norl3d {

class ExpressionKey;
class KernelCodeEmitter;
struct SamplerMessage;

// Which texture a sample instruction or node reads, and how. The setters ignore an index that no message can hold.
class SamplerAccess {
 public:
  static constexpr u32 MAX_SURFACES = 256;
  static constexpr u32 MAX_SAMPLERS = 16;

  void setSurfaceIndex(u32 index) {
    if (index < MAX_SURFACES) surfaceIndex_ = index;
  }
  void setSamplerIndex(u32 index) {
    if (index < MAX_SAMPLERS) samplerIndex_ = index;
  }
  void setOffsets(u32 u, u32 v, u32 r) { offsets_ = {u, v, r}; }

  u32 surfaceIndex() const { return surfaceIndex_; }
  u32 samplerIndex() const { return samplerIndex_; }
  ChannelMask channelMask() const { return channelMask_; }

 protected:
  struct Request {
    SamplerOperation operation;
    SamplerSimdMode mode;
    u32 messageLength;
    u32 responseLength;
    bool unsignedSizes = false;  // of a resource query
    bool ofRenderTarget = false;
  };

  // Fails the emitter for a load from a surface whose data type the platform cannot be told.
  SamplerMessage describe(KernelCodeEmitter& emitter, const Request& request) const;

  // Without either, the thread's own header will do as the message's.
  bool hasOffsets() const { return offsets_ != std::array<u32, 3>{}; }
  bool masksChannels() const { return channelMask_ != MASK_XYZW; }
  u32 headerControl() const { return sampler_header::control(offsets_, channelMask_); }

  void appendAccessKey(ExpressionKey& key) const;

  ChannelMask channelMask_ = MASK_XYZW;

 private:
  u32 surfaceIndex_ = 0;
  u32 samplerIndex_ = 0;
  std::array<u32, 3> offsets_{};
};

}  // namespace norl3d
