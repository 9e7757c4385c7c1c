#pragma once

#include "opengl/hw4/dev/abi/process_record.h"
#include "platform/display.h"

namespace testkit {

// The library, loaded as the OpenGL layer loads it, with its imports redirected. Windows only, and one at a time.
class LoadedLibrary {
 public:
  // Throws when the file or its export is not there.
  explicit LoadedLibrary(const char* path);
  LoadedLibrary(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  dev::ProcessAttachEntry attachEntry() const { return attachEntry_; }

  // From now on the library's calls of the window system go here.
  void redirectDisplay(platform::DisplayApi& display);

  // The memory blocks, thread-local slots and real device contexts that it has taken since it was loaded and still has.
  i64 heldResources() const;

 private:
  void* module_;
  dev::ProcessAttachEntry attachEntry_;
};

}  // namespace testkit
