#pragma once

#include <array>
#include <cstring>
#include <type_traits>

#include "opengl/hw4/dev/abi/drawable.h"

namespace dev {

// One image of a texture: its level, and the face of a cube map or the slice of a 3D texture (0 for any other).
struct TextureImage {
  u32 level = 0;
  u32 layer = 0;
};

// Where one of a context's drawables lies in its buffers, and the width and height of its framebuffer.
struct TakenPlace {
  std::array<i32, 2> offset{};
  std::array<i32, 2> size{};

  bool operator==(const TakenPlace&) const = default;
};

// What a context took of the drawables that it draws into and reads from, beside its views of their buffers and what
// it knows of each of those (DrawableViews::Places). The layer writes its records of a window (its place in its
// buffers, its size, its visible part, the read buffer) only under its lock for the process, while contexts of other
// groups may be drawing there on other threads; so a context takes all of this together with its views, in one call
// (devTakeDrawable), at the calls that the layer keeps apart from those changes, and its other entries read only
// this. Empty while the context holds no open drawable.
struct TakenDrawable {
  TakenPlace draw;
  TakenPlace read;
  u32 readBuffer = FRONT_BUFFER;  // the place that colours are copied from
  Box visible{};                  // what shows of the window, in its own coordinates

  // Word for word: a make-current compares what it takes with what the context had.
  bool operator==(const TakenDrawable& other) const { return std::memcmp(this, &other, sizeof(*this)) == 0; }
};
static_assert(std::has_unique_object_representations_v<TakenDrawable>);

}  // namespace dev
