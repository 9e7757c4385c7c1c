// Loads the library on Windows, first on a display without a kernel driver and then with the stand-in behind it.

#include <cstdio>
#include <stdexcept>

#include "testkit/gl_layer/gl_layer.h"
#include "testkit/kernel_driver/kernel_driver.h"
#include "testkit/windows/loaded_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using namespace testkit;
using norl3d::PlatformId;

// The condition is variadic so that commas outside parentheses, as in a braced list, still reach
// the test whole.
#define CHECK(...) \
  if (!(__VA_ARGS__)) throw std::runtime_error("does not hold: " #__VA_ARGS__)

void attachWithoutKernelDriver(const LoadedLibrary& library) {
  GlProcess process;
  const HDC screen = GetDC(nullptr);
  process.record.deviceContext = screen;
  CHECK(screen != nullptr);
  CHECK(!process.attach(library.attachEntry()));
  // A refused attach must leave the record empty and, by the next check, the library holding
  // nothing.
  CHECK(!process.record.adapter && !process.record.processPrivate && !process.record.entries.createContext);
  CHECK(library.heldResources() == 0);
  ReleaseDC(nullptr, screen);
}

void useContext(LoadedLibrary& library, PlatformId family) {
  KernelDriver kernel(family);
  library.redirectDisplay(kernel);
  kernel.displayFormatCount = 40;
  {
    // The inner block destroys the layer, the window and the process, in that order, while the
    // kernel still lives, so the leak checks below see what remains after teardown.
    GlProcess process;
    CHECK(process.attach(library.attachEntry()));
    // The merged count is the display's 40 formats and six more.
    CHECK(process.record.entries.describePixelFormatMerged(nullptr, &process, 0, 0, nullptr) == 46);
    GlWindow window(process);
    GlLayer layer(process);
    CHECK(window.open() && layer.createContext() && layer.makeCurrent(window));
    CHECK(library.heldResources() > 0);
    u32 draws = 0;
    // Counting starts after the setup, so only draws from here on count.
    kernel.onDraw = [&](const Packet&) { ++draws; };
    layer.drawTriangle();
    layer.finish();
    CHECK(draws == 1);
  }
  // Printed first, since the exception of a failed check carries only the condition's text.
  for (const std::string& problem : kernel.problems()) std::puts(problem.c_str());
  CHECK(kernel.problems().empty() && kernel.leaks().empty());
  CHECK(library.heldResources() == 0);
}

}  // namespace

int main() try {
  LoadedLibrary library("vx4dev64.dll");
  // This must come before any `redirectDisplay`, as it expects the attach to fail.
  attachWithoutKernelDriver(library);
  for (PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7})
    useContext(library, family);
  std::puts("vx4dev64.dll works in a Windows process");
  return 0;
} catch (const std::exception& error) {
  std::printf("vx4dev64.dll: %s\n", error.what());
  return 1;
}
