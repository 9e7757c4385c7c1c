#pragma once

#include <bit>
#include <cmath>
#include <string>

#include "testkit/batch/vertex_fetch.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/test_layer.h"

namespace testkit {

enum class Path { LAYER, CHIP };

// One primitive command, as the chip saw it.
struct SeenDraw {
  TopologyCode topology;
  std::vector<std::vector<Vec4>> vertices;  // the attributes of each, in the order of their element numbers
  bool transformedByChip;
  Words setupUnit, pixelUnit, colorUnit, viewport;
};

// A context that records what its batches draw.
class DrawRig : public TestLayer {
 public:
  using Mode = dev::PrimitiveMode;

  explicit DrawRig(Path path = Path::LAYER, const TestSetup& setup = {}) : TestLayer(allowing(path, setup)) {
    kernel.onDraw = [this](const Packet& primitive) { record(primitive); };
  }

  // Runs the batches, and hands over what they drew since the last call.
  std::vector<SeenDraw> takeDraws() {
    finish();
    return std::exchange(draws_, {});
  }

  // The same for numbered vertices, as text: "line_list 0:1 1; ...". Behind a colon is the vertex that gave the colour.
  std::string takeText() {
    static const char* const NAMES[] = {"", "points", "lines", "line_strip", "triangles", "strip",    "fan",    "",
                                        "", "",       "",      "",           "",          "reversed", "polygon"};
    std::string text;
    for (const SeenDraw& draw : takeDraws()) {
      text += (text.empty() ? "" : "; ") + std::string(NAMES[static_cast<u32>(draw.topology)]);
      for (const std::vector<Vec4>& attributes : draw.vertices) {
        const u32 vertex = numberOf(attributes.at(0)[2]), color = numberOf(attributes.at(1)[0]);
        text += " " + std::to_string(vertex) + (color == vertex ? "" : ":" + std::to_string(color));
      }
    }
    return text;
  }

  // Vertices whose depth and red both tell their number, inside the view volume. In a polygon the first is the highest.
  static std::vector<GlVertex> numbered(u32 count, u32 firstNumber = 0) {
    std::vector<GlVertex> vertices(count);
    for (u32 i = 0; i < count; ++i) {
      const float tag = static_cast<float>(firstNumber + i) / TAG_STEPS;
      vertices[i].position = {static_cast<float>(i % 2) / 4, (40.0f - static_cast<float>(i % 32)) / 40, tag, 1};
      vertices[i].color = {tag, 0, 0, 1};
    }
    return vertices;
  }
  static u32 numberOf(float tag) { return static_cast<u32>(std::lround(tag * TAG_STEPS)); }

  void setPolygonModes(dev::PolygonMode front, dev::PolygonMode back) {
    gl().frontPolygonMode = front;
    gl().backPolygonMode = back;
    validate(dev::GROUP_POLYGON);
  }

  GlDrawing& drawing = part<GlDrawing>();

 private:
  static constexpr float TAG_STEPS = 1 << 20;

  static TestSetup allowing(Path path, TestSetup setup) {
    setup.prepare = [path, prepare = setup.prepare](TestSystem& system) {
      system.process.settings[dev::Setting::SOFTWARE_VERTICES] = path == Path::LAYER;
      if (prepare) prepare(system);
    };
    return setup;
  }

  void record(const Packet& primitive) {
    const HeapReader heaps = kernel.heaps();
    SeenDraw draw{.topology = topologyOf(primitive),
                  .transformedByChip = heaps.runsKernel(Unit::VS),
                  .setupUnit = heaps.unitRecord(Unit::SF),
                  .pixelUnit = heaps.unitRecord(Unit::PS),
                  .colorUnit = heaps.unitRecord(Unit::COLOR_CALC),
                  .viewport = heaps.viewport(Unit::SF)};
    // Without a vertex program the fetcher first builds a header and a position.
    // Platform 8 does not repeat the position among the attributes.
    const std::size_t skipped = draw.transformedByChip ? 0 : kernel.chip.platform() == norl3d::PlatformId::P8 ? 1 : 2;
    for (const FetchedVertex& fetched : fetchVertices(kernel.chip, primitive, kernel.reader())) {
      std::vector<Vec4>& attributes = draw.vertices.emplace_back();
      for (std::size_t i = skipped; i < fetched.size(); ++i) attributes.push_back(std::bit_cast<Vec4>(fetched[i]));
    }
    draws_.push_back(std::move(draw));
  }

  std::vector<SeenDraw> draws_;
};

inline TestSetup withSettings(std::vector<dev::Setting> switchedOn) {
  return {.prepare = [=](TestSystem& system) {
    for (dev::Setting index : switchedOn) system.process.settings[index] = 1;
  }};
}

}  // namespace testkit
