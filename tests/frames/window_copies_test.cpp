// What a window shows of its buffers: the back buffer at a swap, and the draw buffer at each finish where the settings
// ask for it. Both are the layer's copies between the window's buffers through the kernel driver.

#include "testkit/gl_layer/window_copies.h"

#include "opengl/hw4/dev/abi/settings.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

TEST(WindowCopies, ShowTheBackBufferAtASwapAndAtAFinishThatAsksToShowIt) {
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", vertices by the "
                                      << (path == VertexPath::CHIP ? "chip" : "layer"));
      Stage stage({.family = family, .path = path, .backBuffer = true});
      stage.clear(AMBER);
      useCell(stage, 0, 3, 1);
      stage.draw(TRIANGLES, slantedTriangle());
      stage.swapBuffers();
      // The next frame draws over what the back buffer kept, and the front shows the last.
      useCell(stage, 1, 3, 1);
      stage.draw(TRIANGLES, slantedTriangle());
      stage.gl().drawDrawable->copyBuffer = copyWindowBuffer;
      stage.layer().settings()[Setting::SHOW_AFTER_FINISH] = 1;
      stage.layer().finish();
      stage.expectBackBufferShown();
      stage.layer().settings()[Setting::SHOW_AFTER_FINISH] = 0;
      useCell(stage, 2, 3, 1);
      stage.draw(TRIANGLE_FAN, slantedTriangle());
      if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace testkit
