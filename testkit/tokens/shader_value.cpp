/*
 * Copies, compares and prints shader registers channel by channel, with the defined mask deciding
 * which bits count.
 */
#include "testkit/tokens/shader_value.h"

#include <cmath>
#include <ostream>

namespace testkit {

using namespace norl3d;

void ShaderValue::copyChannel(u32 channel, const ShaderValue& from, u32 fromChannel) {
  const ChannelMask bit = channelBit(channel);
  bits[channel] = from.bits[fromChannel];
  // The bit is cleared as well as set, so copying an undefined channel makes a defined destination
  // undefined.
  defined = static_cast<ChannelMask>(from.isDefined(fromChannel) ? defined | bit : defined & ~bit);
}

bool ShaderValue::operator==(const ShaderValue& other) const {
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (isDefined(channel) && bits[channel] != other.bits[channel]) return false;
  }
  // A channel defined only in the other value passes the loop and fails here.
  return defined == other.defined;
}

bool isClose(const ShaderValue& expected, const ShaderValue& actual, float tolerance) {
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // Equal bits pass before any arithmetic, because two equal infinities differ by NaN.
    if (!expected.isDefined(channel) || expected.bits[channel] == actual.bits[channel]) continue;
    // Negated so that a NaN difference, which fails every comparison, counts as not close.
    if (!(std::fabs(expected.f(channel) - actual.f(channel)) <= tolerance)) return false;
  }
  return actual.covers(expected.defined);
}

std::ostream& operator<<(std::ostream& out, const ShaderValue& value) {
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    out << (channel == 0 ? "(" : ", ");
    if (value.isDefined(channel)) {
      out << value.f(channel) << " [" << std::hex << value.bits[channel] << std::dec << "]";
    } else {
      out << "undefined";
    }
  }
  return out << ")";
}

}  // namespace testkit
