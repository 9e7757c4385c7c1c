/*
 * Draws a triangle on a kernel that lags, then frees or alters memory that the waiting batch still
 * has to read, and expects exactly one problem once the kernel has finished.
 */
#include <gmock/gmock.h>

#include "testkit/gl_layer/test_layer.h"

namespace dev {
namespace {

using namespace testkit;

// Every test with a lagging chip relies on this.
TEST(KernelDriver, ComplainsWhenWhatALateBatchReadsIsChangedOrFreed) {
  for (const bool frees : {false, true}) {
    KernelDriver kernel;
    kernel.lag = 1;
    GlProcess process;
    ASSERT_TRUE(process.attach(devProcessAttach));
    GlWindow window(process);
    GlLayer layer(process);
    ASSERT_TRUE(window.open() && layer.createContext() && layer.makeCurrent(window));
    layer.drawTriangle();
    layer.flush();
    EXPECT_THAT(kernel.problems(), testing::IsEmpty());

    if (frees) {
      kernel.memory.free(kernel.memory.at(window.buffer(FRONT_BUFFER).deviceAddress));
    } else {
      const auto& packets = kernel.lastSubmission().packets;
      ++kernel.memoryAt(std::ranges::find(packets, op::VERTEX_BUFFERS, &Packet::opcode)->words[2])[0];
    }
    // The waiting batch is worked off here, after the change; the earlier check shows that drawing
    // and flushing alone raise no problem.
    kernel.finish();
    EXPECT_THAT(kernel.problems(), testing::SizeIs(1));
  }
}

}  // namespace
}  // namespace dev
