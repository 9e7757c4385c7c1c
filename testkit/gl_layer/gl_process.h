#pragma once

#include "opengl/hw4/dev/abi/process_record.h"
#include "testkit/support/host_lock.h"

namespace testkit {

// The OpenGL layer's records of the process. Only one may be attached at a time.
class GlProcess {
 public:
  // The settings start as a layer's usual ones, with the vertices transformed in software.
  GlProcess() {
    using enum dev::Setting;
    record.deviceContext = this;
    settings[TEXTURE_UNITS] = 8;
    settings[CACHE_FIXED_VERTEX_PROGRAMS] = settings[CACHE_TEX_ENV_PROGRAMS] = 1;
    settings[SOFTWARE_VERTICES] = 1;
  }
  GlProcess(const GlProcess&) = delete;
  ~GlProcess() { detach(); }

  // The entry is devProcessAttach, linked in or found in the loaded library.
  bool attach(dev::ProcessAttachEntry entry) { return entry(&record, 0, &settings) == 1; }
  void detach() {
    if (record.adapter) record.entries.processDetach(record);
  }

  dev::DevSettings settings{};
  dev::DevProcessRecord record{};
  // Held while a call changes which contexts a drawable's buffers know: making a context current, destroying one, and
  // opening or closing a window. Draws take it not.
  HostLock drawables;
};

}  // namespace testkit
