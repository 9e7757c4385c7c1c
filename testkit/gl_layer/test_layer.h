#pragma once

#include <stdexcept>

#include <gtest/gtest.h>

#include "testkit/gl_layer/gl_layer.h"
#include "testkit/kernel_driver/kernel_driver.h"

namespace testkit {

// A kernel driver and a process. At its end it checks that nothing was misused, and that the kernel driver has
// everything back.
class TestSystem {
 public:
  explicit TestSystem(norl3d::PlatformId family = norl3d::PlatformId::P4) : kernel(family) {}
  ~TestSystem() {
    process.detach();
    const OutsideLibrary outside;
    EXPECT_EQ(kernel.problems(), std::vector<std::string>{});
    EXPECT_EQ(kernel.leaks(), std::vector<std::string>{});
  }

  bool attach() { return process.attach(devProcessAttach); }

  KernelDriver kernel;
  GlProcess process;
};

struct TestSetup {
  norl3d::PlatformId family = norl3d::PlatformId::P4;
  WindowFormat window;
  // Runs before the attach, to change the settings or what the kernel driver reports.
  std::function<void(TestSystem&)> prepare;
};

// The base that gives a TestLayer its window before the layer itself is constructed.
class TestSystemWithWindow : public TestSystem {
 public:
  GlWindow window;

 protected:
  explicit TestSystemWithWindow(const TestSetup& setup) : TestSystem(setup.family), window(process, setup.window) {
    if (setup.prepare) setup.prepare(*this);
    if (!attach() || !window.open()) throw std::runtime_error("no window");
  }
};

// A context that is current on a window, and ready to draw.
class TestLayer : public TestSystemWithWindow, public GlLayer {
 public:
  explicit TestLayer(const TestSetup& setup = {}) : TestSystemWithWindow(setup), GlLayer(process) {
    if (!createContext(setup.window.colorBits, setup.window.depthBits) || !makeCurrent(window))
      throw std::runtime_error("no context");
  }
  // Batches that are still to run may not call into a test that is over.
  ~TestLayer() { kernel.onDraw = nullptr; }
};

}  // namespace testkit
