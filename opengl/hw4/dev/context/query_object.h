#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"

namespace dev {

// These have no state, so all contexts share them.
QueryObjectFactory& queryObjectFactory();
QueryCountingSwitch& queryFlagSwitch();

// While one lives, the pixels drawn count for no query.
class UncountedDraws {
 public:
  explicit UncountedDraws(DevContext& context) : context_(context) { queryFlagSwitch().clear(context_); }
  ~UncountedDraws() { queryFlagSwitch().set(context_); }
  UncountedDraws(const UncountedDraws&) = delete;
  UncountedDraws& operator=(const UncountedDraws&) = delete;

 private:
  DevContext& context_;
};

}  // namespace dev
