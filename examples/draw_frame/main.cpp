// How a host uses the library: attach, set up a window and a context, draw, finish. The stand-ins of testkit/ play the
// OpenGL layer, the kernel driver and the chip, so the frame comes from a model and not from hardware.

#include <algorithm>
#include <iostream>

#include "examples/draw_frame/bitmap.h"
#include "examples/draw_frame/scene.h"
#include "testkit/chip/chip.h"
#include "testkit/chip/listing.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/kernel_driver/kernel_driver.h"

#ifdef _WIN32
#include "testkit/windows/loaded_library.h"
#endif

namespace {

using namespace testkit;
using norl3d::PlatformId;

constexpr WindowFormat WINDOW{.width = 640, .height = 400};
constexpr char FRAME_FILE[] = "frame.bmp";

struct Options {
  PlatformId platform = PlatformId::P4;
  bool lists = false;
};

// Answers nothing for an unknown argument, an unknown platform or a --platform without a value. Of
// repeated platforms the last one counts.
std::optional<Options> parseOptions(std::span<char*> arguments) {
  Options options;
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    if (*argument == std::string_view("--list")) {
      options.lists = true;
    } else if (*argument == std::string_view("--platform") && ++argument != arguments.end()) {
      // The condition above has already stepped on to the value. It is compared as text with each
      // platform's number, so "4" matches P4 but "04" matches nothing.
      const auto named =
          std::ranges::find(Chip::PLATFORMS, *argument, [](PlatformId id) { return std::to_string(valueOf(id)); });
      if (named == std::end(Chip::PLATFORMS)) return {};
      options.platform = *named;
    } else {
      return {};
    }
  }
  return options;
}

void printUsage() {
  std::cerr << "usage: draw_frame [--list] [--platform ";
  for (const PlatformId id : Chip::PLATFORMS) std::cerr << (id == Chip::PLATFORMS[0] ? "" : "|") << valueOf(id);
  std::cerr << "]\n";
}

// The step completes the sentence: "draw" gives "the library cannot draw".
void require(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("the library cannot ") + step);
}

void printBatch(std::span<const Packet> packets, const ChipActivity& activity, std::size_t kernels) {
  std::size_t bytes = 0;
  for (const Packet& packet : packets) bytes += packet.words.size() * sizeof(u32);
  std::cout << "batch:     " << packets.size() << " packets in " << bytes << " bytes, " << activity.draws << " draws, "
            << kernels << " kernels\n"
            << "the model: " << activity.shadedVertices << " vertices shaded, " << activity.clippedObjects
            << " triangles clipped, " << activity.triangles << " filled, " << activity.pixels << " pixels written\n";
}

// The library's one export fills the process record with its entries, and those fill the tables of a context.
std::vector<u32> drawFrame(dev::ProcessAttachEntry attach, KernelDriver& kernel, bool lists) {
  GlProcess process;
  // Zero keeps the vertices on the chip's path, so that they are shaded by a kernel and not in
  // software.
  process.settings[dev::Setting::SOFTWARE_VERTICES] = 0;
  require(process.attach(attach), "attach to the process");

  // Process, window and layer are declared in this order because each later one uses those before
  // it, and they are destroyed in reverse.
  GlWindow window(process, WINDOW);
  require(window.open(), "set the window up");
  GlLayer layer(process);
  require(layer.createContext() && layer.makeCurrent(window), "make a context");
  std::cout << "renderer:  " << layer.gl().rendererString << "\nversion:   " << layer.gl().versionString
            << "\nshading:   " << layer.gl().shadingLanguageString << '\n';

  Chip chip(kernel);
  KernelListing kernels;
  // Set before the scene is drawn, so that each draw is both listed and carried out by the model.
  // It borrows two locals, so draws must reach the driver while those exist.
  kernel.onDraw = [&](const Packet& primitive) {
    kernels.addKernelsOfDraw(kernel);
    chip.draw(primitive);
  };
  drawScene(layer);
  // Work still in the batch has to reach the driver before the submission, the counts and the
  // pixels are read below.
  layer.finish();

  // The packets are those of the last submission alone, while the chip and the listing have been
  // fed by each draw.
  printBatch(kernel.lastSubmission().packets, chip.activity(), kernels.kernelCount());
  if (lists) std::cout << '\n' << listPackets(kernel.lastSubmission().packets) << '\n' << kernels.text();
  return layer.part<GlBuffers>().read(dev::FRONT_BUFFER);
}

void run(const Options& options) {
  // Declared first, so that it outlives the library and the process that call into it.
  KernelDriver kernel(options.platform);
#ifdef _WIN32
  LoadedLibrary library("vx4dev64.dll");
  library.redirectDisplay(kernel);
  const dev::ProcessAttachEntry attach = library.attachEntry();
#else
  const dev::ProcessAttachEntry attach = devProcessAttach;
#endif
  const std::vector<u32> pixels = drawFrame(attach, kernel, options.lists);
  // Checked once the context and the process are gone, so problems met while they end count too,
  // and before writing, so that a faulty run leaves no new frame. Only the first problem is
  // reported.
  if (!kernel.problems().empty()) throw std::runtime_error(kernel.problems().front());
  writeBitmap(FRAME_FILE, WINDOW.width, pixels);
  std::cout << "wrote " << FRAME_FILE << '\n';
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when a step throws.
int main(int count, char** arguments) try {
  const std::optional<Options> options = parseOptions({arguments + 1, arguments + count});
  if (!options) {
    printUsage();
    return 2;
  }
  run(*options);
  return 0;
} catch (const std::exception& error) {
  std::cerr << "draw_frame: " << error.what() << '\n';
  return 1;
}
