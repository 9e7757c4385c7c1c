#pragma once

#include <array>
#include <list>
#include <optional>

#include "testkit/gl_layer/gl_textures.h"

namespace testkit {

// EXT_framebuffer_object's answers of glCheckFramebufferStatusEXT.
enum class FramebufferStatus : u32 {
  COMPLETE = 0x8CD5,
  INCOMPLETE_ATTACHMENT = 0x8CD6,
  MISSING_ATTACHMENT = 0x8CD7,
  INCOMPLETE_DIMENSIONS = 0x8CD9,
  INCOMPLETE_FORMATS = 0x8CDA,
  INCOMPLETE_DRAW_BUFFER = 0x8CDB,
  INCOMPLETE_READ_BUFFER = 0x8CDC,
  UNSUPPORTED = 0x8CDD,
};

// An application's framebuffer names its colour attachments GL_COLOR_ATTACHMENT0_EXT + i, and the layer keeps
// attachment i at place i of Framebuffer::buffers. Depth and stencil share the depth buffer's place: the chip keeps
// the stencil value in the depth buffer's words.
constexpr u32 COLOR_ATTACHMENT0 = 0x8CE0;
constexpr u32 COLOR_ATTACHMENTS = 4;

enum class Attachment : u32 { COLOR0, COLOR1, COLOR2, COLOR3, DEPTH, STENCIL };
constexpr u32 ATTACHMENT_POINTS = 6;

// A renderbuffer: storage of its own, of one internal format.
struct GlRenderbuffer {
  u32 internalFormat = 0;
  i32 width = 0, height = 0;
  dev::RenderBuffer record{};
};

// An image of a texture that an attachment names: a level of a 2D texture, a face of one of a cube's levels, or a
// slice of one of a volume's.
struct FramebufferImage {
  u32 level = 0;
  u32 layer = 0;  // the face of a cube, the slice of a volume
};

// A framebuffer object with the records that the library reads: a drawable and framebuffer of its own, and a buffer
// record for each attachment.
struct GlFramebuffer {
  struct Bound {
    GlTexture* texture = nullptr;
    FramebufferImage image;
    GlRenderbuffer* renderbuffer = nullptr;
    u32 generation = 0;  // of the texture's storage, when the image was attached
  };
  std::array<Bound, ATTACHMENT_POINTS> attached{};
  // The buffer records of the texture images, by place; a renderbuffer brings its own.
  std::array<dev::RenderBuffer, dev::BUFFER_COUNT> imageRecords{};
  // The records of images replaced, detached, defined anew or moved, and of renderbuffers deleted, while another
  // context of the share group drew into the framebuffer, each with its texture held: that context draws into what it
  // took until it binds the framebuffer again, as it does into a renderbuffer that has been detached. They go once no
  // other context draws into the framebuffer.
  struct Retired {
    dev::RenderBuffer record;
    GlTexture* texture;  // null for a renderbuffer's
  };
  std::list<Retired> retiredImages;
  // Of glDrawBuffers and glReadBuffer: places, or none. It starts drawing into and reading from attachment 0.
  std::array<std::optional<u32>, dev::MAX_DRAW_BUFFERS> drawBuffers{0};
  u32 drawBufferCount = 1;
  std::optional<u32> readBuffer = 0;

  dev::Drawable drawable{};
  dev::Framebuffer framebuffer{};
};

// How the layer hands the library a change of the framebuffer that the context draws into and reads from.
enum class Binding {
  // As GlLayer::makeCurrent does for a window: the context lets its drawable go and is made current in the new one.
  MAKE_CURRENT,
  // The context stays current; the library hears of the change through devDrawableChanged alone.
  DRAWABLE_CHANGED,
};

// For a test's trace.
constexpr const char* nameOf(Binding binding) {
  return binding == Binding::MAKE_CURRENT ? "made current" : "drawable changed";
}

// The layer's framebuffer objects, of EXT_framebuffer_object, for one context. A texture image or a renderbuffer
// becomes a buffer of the framebuffer through the library's attach and storage slots, and the layer keeps the
// completeness that OpenGL asks beside the library's validation. An attachment holds its texture: deleting one detaches
// it from the deleting context's bound framebuffer alone, as OpenGL does, and the others keep drawing into it.
class GlFramebuffers final : public LayerPart {
 public:
  explicit GlFramebuffers(GlLayer& layer);
  void releaseObjects() override;

  // Needs the context current in a window, whose drawable's slots make the framebuffer's records.
  GlFramebuffer& create();
  // Binds the window again first if the framebuffer is bound, as OpenGL does.
  void destroy(GlFramebuffer& framebuffer);
  // Null for an internal format that OpenGL makes no renderbuffer of, as its GL_INVALID_ENUM, or when the library gives
  // no storage, as for want of memory. Whether the chip draws into what is stored is the framebuffer's status.
  GlRenderbuffer* createRenderbuffer(u32 internalFormat, i32 width, i32 height);
  void destroyRenderbuffer(GlRenderbuffer& renderbuffer);

  // False when the library refuses the image. Attaching nothing detaches. A change of the bound framebuffer's
  // attachments reaches the library at once, as OpenGL makes it.
  bool attach(GlFramebuffer& framebuffer, Attachment point, GlTexture& texture, FramebufferImage image = {});
  bool attach(GlFramebuffer& framebuffer, Attachment point, GlRenderbuffer& renderbuffer);
  void detach(GlFramebuffer& framebuffer, Attachment point);

  // glCheckFramebufferStatusEXT: OpenGL's completeness first, then what the library's validation says. While the
  // framebuffer bound is not complete, the layer refuses every draw, clear and copy of pixels, and each copy from it.
  FramebufferStatus status(GlFramebuffer& framebuffer);
  // Binds the framebuffer for drawing and reading, or the window for null, as the layer binds: the records made to say
  // what is bound, then the library's entries of the binding, its views of the buffers and the state validated. False
  // when the framebuffer is not complete; the window stays bound then. `window`, when given, is the window that the
  // context draws into from now on when no framebuffer is bound, as after the layer has moved the context to another.
  bool bind(GlFramebuffer* framebuffer, Binding binding = Binding::MAKE_CURRENT, dev::Drawable* window = nullptr);
  GlFramebuffer* bound() const { return bound_; }

  // glDrawBuffers and glReadBuffer of the bound framebuffer, by colour attachment; none where an entry is empty. The
  // library hears of the draw buffers through the validation of their group, and of the read buffer through an update
  // of the drawable.
  void drawBuffers(std::span<const std::optional<u32>> attachments);
  void readBuffer(std::optional<u32> attachment);

 private:
  FramebufferStatus completeness(GlFramebuffer& framebuffer);
  static void onTextureChange(GlLayer& layer, GlTexture& texture, bool deleted);
  static void onTextureDefinition(GlLayer& layer, GlTexture& texture);
  bool attachImage(GlFramebuffer& framebuffer, u32 place, GlFramebuffer::Bound& bound);
  GlTexture* empty(GlFramebuffer& framebuffer, Attachment point);
  void followIfBound(GlFramebuffer& framebuffer);
  void release(GlFramebuffer& framebuffer, u32 place);
  void releaseImage(GlFramebuffer& framebuffer, u32 place, GlTexture& texture);
  void retire(GlFramebuffer& framebuffer, dev::RenderBuffer& record, GlTexture* texture);
  void releaseRetired(GlFramebuffer& framebuffer, bool always = false);
  void describe(GlFramebuffer& framebuffer);
  bool bindDrawable(dev::Drawable& drawable, Binding binding);
  void sendDrawBuffers(const GlFramebuffer& framebuffer);

  GlLayer& layer_;
  dev::GlContext& gl_;
  GlTextures& textures_;
  std::list<GlFramebuffer> framebuffers_;
  std::list<GlRenderbuffer> renderbuffers_;
  GlFramebuffer* bound_ = nullptr;
  dev::Drawable* window_ = nullptr;
  struct {
    u32 count;
    std::array<u32, dev::MAX_DRAW_BUFFERS> names, places;
  } windowDrawBuffers_{};  // set up by the library, and the one that the context draws into when none is bound
  // What a renderbuffer's storage is made through: it belongs to no framebuffer.
  dev::Framebuffer storageFramebuffer_{};
  dev::Drawable storageDrawable_{};
};

}  // namespace testkit
