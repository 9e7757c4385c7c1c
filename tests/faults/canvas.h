#pragma once

#include <optional>
#include <string>

#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"

namespace testkit {

constexpr norl3d::PlatformId SWEPT_FAMILIES[] = {norl3d::PlatformId::P4, norl3d::PlatformId::P7,
                                                 norl3d::PlatformId::P8};

inline std::string familyName(const testing::TestParamInfo<norl3d::PlatformId>& info) {
  return "Family" + std::to_string(valueOf(info.param));
}

// A window of tiny cells. Each takes one draw whose attributes are the same all over, so that one colour tells whether
// the draw was right, and the chip has next to nothing to do.
class Canvas {
 public:
  static constexpr u32 COLUMNS = 16, ROWS = 8, CELLS = COLUMNS * ROWS;
  static constexpr u32 CELL_SIZE = 2;
  static constexpr WindowFormat FORMAT{
      .width = COLUMNS * CELL_SIZE, .height = ROWS * CELL_SIZE, .doubleBuffered = true};

  explicit Canvas(GlLayer& layer) : layer_(layer) {}

  // Covers the next cell, by `vertexCount` vertices of which all but four add nothing. False when the library reports
  // a failure, or leaves the draw to the layer; nothing is expected of the cell then.
  bool paint(GlVertex attributes, const Vec4& expected, u32 vertexCount = 4);
  bool clear(const Vec4& color);
  bool isFull() const { return used_ == CELLS; }

  // The cells so far may also be untouched, as after a batch that was lost.
  void excuseLostDraws() { excused_ = used_; }

  // Finishes, and starts again at the first cell. Empty when every cell has its colour.
  std::string takeDifferences();

 private:
  dev::Box nextCell();
  template <typename Draw>
  bool expectOf(Draw draw, const Vec4& expected);

  GlLayer& layer_;
  std::array<std::optional<Vec4>, CELLS> expected_;
  u32 used_ = 0;
  u32 excused_ = 0;
};

// A canvas's window, with the vertices transformed on the chip.
inline TestSetup onChip(norl3d::PlatformId family) {
  return {family, Canvas::FORMAT,
          [](TestSystem& system) { system.process.settings[dev::Setting::SOFTWARE_VERTICES] = 0; }};
}

// Whether the library has recorded an error since the last call, which can only be for lack of memory.
bool takeError(GlLayer& layer);

// Each channel is rounded to a byte.
Bytes texelsOf(const Vec4& color, u32 count);

inline Vec4 modulated(const Vec4& a, const Vec4& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}; }

}  // namespace testkit
