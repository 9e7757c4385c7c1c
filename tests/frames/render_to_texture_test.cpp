#include <cstring>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "tests/frames/scenes.h"

// A texture drawn into through a framebuffer object, and then, before the chip has run what drew there, mapped, read
// back, loaded in part, deleted or pushed out of kernel memory: each sees what OpenGL says the draws left in the
// texture, and the memory stays until the chip is done with it.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::valueOf;

constexpr i32 SIZE = 16;
constexpr Vec4 BACKGROUND{0, 0, 0, 1};
constexpr Vec4 OPAQUE_BLUE{0, 0, 1, 1};
constexpr TexelBox LOADED{4, 6, 0, 8, 5, 1};  // of the part loaded

// What comes after the draws into the texture.
enum class After { MAP, READ_BACK, READ_BACK_BY_ANOTHER_CONTEXT, LOAD_PART, DELETE_ATTACHED, DELETE_DETACHED, EVICT };

const struct Case {
  const char* name;
  After after;
} CASES[] = {
    {"mapped", After::MAP},
    {"read back", After::READ_BACK},
    {"read back by another context of the share group", After::READ_BACK_BY_ANOTHER_CONTEXT},
    {"loaded in part, then drawn into again", After::LOAD_PART},
    {"deleted while attached", After::DELETE_ATTACHED},
    {"deleted once the window is bound again", After::DELETE_DETACHED},
    {"detached, then pushed out of kernel memory by a draw in the window", After::EVICT},
};

// The mapped image's rows, without their padding.
Bytes mappedTexels(const ImageLayout& image) {
  constexpr u32 ROW_BYTES = 4 * SIZE;
  Bytes texels(ROW_BYTES * SIZE);
  for (u32 row = 0; row < SIZE; ++row)
    std::memcpy(texels.data() + row * ROW_BYTES, image.bytes() + row * image.rowPitch, ROW_BYTES);
  return texels;
}

// What the scenes below draw into the texture's image, and expect of it.
class ImageScene {
 protected:
  ImageScene(Stage& stage, Binding binding) : stage_(stage), binding_(binding) {}

  // A clear of the whole image and a rectangle over its left half.
  void drawIntoTexture() {
    GlLayer& layer = stage_.layer();
    GlContext& gl = layer.gl();
    gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
    layer.validate();
    std::ranges::copy(RED, gl.clearColor);
    layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
    draw(rectangle(-1, -1, 0, 1, WHITE));
  }

  void draw(const std::vector<GlVertex>& vertices) {
    GlContext& gl = stage_.layer().gl();
    EXPECT_EQ(stage_.layer().part<GlDrawing>().draw(TRIANGLES, vertices), DrawResult::DRAWN);
    expected_.draw(gl, TRIANGLES, vertices, primaryColor);
  }

  // The loaded texels, as a scissored clear of their colour leaves the frame.
  void expectLoaded(const Vec4& color) {
    GlContext gl = stage_.layer().gl();
    gl.scissor = {LOADED.x, LOADED.y, LOADED.width, LOADED.height};
    gl.enables |= ENABLE_SCISSOR_TEST;
    std::ranges::copy(color, gl.clearColor);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
  }

  Stage& stage_;
  const Binding binding_;
  ExpectedFrame expected_{SIZE, SIZE, BACKGROUND, 24, FRONT_BUFFER};
};

class RenderToTexture : ImageScene {
 public:
  RenderToTexture(Stage& stage, bool flushed, Binding binding) : ImageScene(stage, binding), flushed_(flushed) {}

  void run(After after) {
    GlLayer& layer = stage_.layer();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlLayer* other = after == After::READ_BACK_BY_ANOTHER_CONTEXT ? &stage_.addContext() : nullptr;
    GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
    textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
    // The object is bound in a batch that has drawn into the window, unless a make-current ended it.
    stage_.clear(OPAQUE_BLUE, GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));

    stage_.kernel().lag = 8;
    drawIntoTexture();
    if (flushed_) layer.flush();

    switch (after) {
      case After::MAP: {
        const ImageLayout* image = textures.map(texture);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(expected_.compare(asPixels(mappedTexels(*image))), "");
        EXPECT_TRUE(textures.unmap(texture));
        break;
      }
      case After::READ_BACK: EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), ""); break;
      case After::READ_BACK_BY_ANOTHER_CONTEXT:
        stage_.switchTo(*other, false);
        EXPECT_EQ(expected_.compare(asPixels(other->part<GlTextures>().read(texture))), "");
        stage_.switchTo(layer, false);
        break;
      case After::LOAD_PART: {
        Bytes blue(4 * LOADED.width * LOADED.height);
        for (std::size_t texel = 0; texel < blue.size(); texel += 4) blue[texel] = blue[texel + 3] = 0xFF;
        textures.loadRegion(texture, LOADED, blue);
        expectLoaded(OPAQUE_BLUE);
        // The image stays the one that the object draws into.
        draw(rectangle(0.5f, -1, 1, 1, GREEN));
        layer.finish();
        EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), "");
        break;
      }
      case After::DELETE_ATTACHED: textures.destroy(texture); break;
      case After::DELETE_DETACHED:
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        textures.destroy(texture);
        break;
      case After::EVICT: {
        // An image that a framebuffer object may draw into again stays where its view is.
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        framebuffers.detach(framebuffer, Attachment::COLOR0);
        stage_.kernel().memory.limit = stage_.kernel().memory.usedBytes();
        const StageTexture other = stage_.addTexture(SIZE, SIZE);
        stage_.bindTexture(0, &other.object);
        stage_.draw(
            TRIANGLES, slantedTriangle(),
            [&](const GlVertex& f) { return f.color * other.at(projected(f.texCoords[0])); }, TEXTURED);
        EXPECT_EQ(stage_.differences(), "");
        EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), "");
        break;
      }
    }
    layer.finish();
    EXPECT_EQ(stage_.kernel().problems(), std::vector<std::string>{});
  }

 private:
  const bool flushed_;
};

TEST(RenderToTexture, ShowsWhatWasDrawnAndKeepsTheMemoryUntilTheChipHasRunTheDraws) {
  for (const Case& test : CASES) {
    for (const bool flushed : {false, true}) {
      for (const Family& family : FAMILIES) {
        for (const VertexPath path : PATHS) {
          for (const bool tiled : {false, true}) {
            // Each binding on each family and path: in rows, and in tiled memory.
            const Binding binding = tiled ? Binding::DRAWABLE_CHANGED : Binding::MAKE_CURRENT;
            SCOPED_TRACE(testing::Message() << test.name << (flushed ? ", flushed" : ", unflushed") << ", family "
                                            << valueOf(family.id) << (path == VertexPath::CHIP ? ", chip" : ", layer")
                                            << (tiled ? ", tiled" : ", in rows") << ", " << nameOf(binding));
            Stage stage({family.id, path, tiled ? family.errata : std::vector<norl3d::Feature>{}});
            RenderToTexture(stage, flushed, binding).run(test.after);
          }
        }
      }
    }
  }
}

// ---- A texture whose image an object stays bound to while the texture's storage is loaded, reclaimed or defined anew.

enum class Change {
  LOAD_PART,
  RECLAIM,
  SAMPLE_UNDER_LIMIT,
  ATTACH_ELSEWHERE,
  DEFINE_AGAIN,
  DEFINE_AT_8,
  DEFINE_IN_OTHER_CONTEXT,
  UPLOAD,
  KEEP,
  KEEP_AND_READ_BACK,
  KEEP_DETACHED,
  DELETE_UNBOUND,
  DELETE_IN_OTHER_CONTEXT
};

const struct BoundCase {
  const char* name;
  Change change;
  bool submitted = false;        // the other context's batch that samples the texture
  bool otherLoads = false;       // the part is loaded by the context that samples the texture
  bool keepsCopies = false;      // the layer keeps a system copy of each level
  bool goesListedFirst = false;  // the context that goes is first in its share group while it goes
} BOUND_CASES[] = {
    {"loaded in part while the layer keeps system copies", Change::LOAD_PART, false, false, true},
    {"loaded in part by another context while the layer keeps system copies", Change::LOAD_PART, true, true, true},
    {"reclaimed by the layer's finish while the layer keeps system copies", Change::RECLAIM, false, false, true},
    {"defined anew at its size while the layer keeps system copies", Change::DEFINE_AGAIN, false, false, true},
    {"defined anew by another context while the layer keeps system copies", Change::DEFINE_IN_OTHER_CONTEXT, false,
     false, true},
    {"loaded in part while another context's batch samples it", Change::LOAD_PART},
    {"loaded in part while another context's submitted batch samples it", Change::LOAD_PART, true},
    {"loaded in part by the context whose batch samples it", Change::LOAD_PART, false, true},
    {"loaded in part by the context whose submitted batch samples it", Change::LOAD_PART, true, true},
    {"reclaimed by the layer's finish", Change::RECLAIM},
    {"short of memory for a texture that a draw into it samples", Change::SAMPLE_UNDER_LIMIT},
    {"attached to another object while the batch draws into it", Change::ATTACH_ELSEWHERE},
    {"defined anew at its size", Change::DEFINE_AGAIN},
    {"defined anew at 8 by 8", Change::DEFINE_AT_8},
    {"defined anew by another context, which then goes, and the object bound again", Change::DEFINE_IN_OTHER_CONTEXT},
    {"given an image by glTexImage", Change::UPLOAD},
    {"given texels that the layer keeps", Change::KEEP},
    {"given texels that the layer keeps, then read back", Change::KEEP_AND_READ_BACK},
    {"given texels that the layer keeps while detached, then attached again", Change::KEEP_DETACHED},
    {"deleted while the window is bound, and the object bound again", Change::DELETE_UNBOUND},
    {"deleted by another context that had it attached to its own bound object, and the object bound again",
     Change::DELETE_IN_OTHER_CONTEXT},
    {"defined anew by another context, which goes listed first in its share group", Change::DEFINE_IN_OTHER_CONTEXT,
     false, false, false, true},
};

// Of the whole texture, or of the loaded part.
Bytes opaqueBlue(std::size_t size) {
  Bytes blue(size);
  for (std::size_t texel = 0; texel < size; texel += 4) blue[texel] = blue[texel + 3] = 0xFF;
  return blue;
}

std::vector<GlVertex> texturedRectangle() {
  std::vector<GlVertex> corners = rectangle(-1, -1, 1, 1, WHITE);
  for (GlVertex& corner : corners)
    corner.texCoords[0] = {(corner.position[0] + 1) / 2, (corner.position[1] + 1) / 2, 0, 1};
  return corners;
}

class BoundObject : ImageScene {
 public:
  BoundObject(Stage& stage, Binding binding) : ImageScene(stage, binding) {}

  void run(const BoundCase& test) {
    GlLayer& layer = stage_.layer();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    const bool hasOther = test.change == Change::LOAD_PART || test.change == Change::DEFINE_IN_OTHER_CONTEXT ||
                          test.change == Change::DELETE_IN_OTHER_CONTEXT;
    const bool deletes = test.change == Change::DELETE_UNBOUND || test.change == Change::DELETE_IN_OTHER_CONTEXT;
    GlLayer* other = hasOther ? &stage_.addContext() : nullptr;
    textures.options.keepsSystemCopies = test.keepsCopies;
    if (other) other->part<GlTextures>().options.keepsSystemCopies = test.keepsCopies;
    GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
    textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));
    drawIntoTexture();
    layer.finish();
    stage_.kernel().lag = 8;

    GraphicsMemory& memory = stage_.kernel().memory;
    switch (test.change) {
      case Change::LOAD_PART: {
        stage_.switchTo(*other, false);
        other->part<GlTextures>().bind(0, &texture);
        // The window shows what the object drew, whatever the load after the draw: white over the left half.
        stage_.draw(
            TRIANGLES, texturedRectangle(),
            [](const GlVertex& f) { return f.texCoords[0][0] * SIZE < SIZE / 2 ? WHITE : RED; }, TEXTURED);
        if (test.submitted) other->flush();
        if (!test.otherLoads) stage_.switchTo(layer, false);
        stage_.layer().part<GlTextures>().loadRegion(texture, LOADED, opaqueBlue(4 * LOADED.width * LOADED.height));
        stage_.switchTo(layer, false);
        expectLoaded(OPAQUE_BLUE);
        break;
      }
      case Change::RECLAIM: layer.procs().finishAndReclaim(layer.context()); break;
      case Change::SAMPLE_UNDER_LIMIT: {
        // Nothing else can go, so the draw is the layer's, and the next one the chip's again.
        memory.limit = memory.usedBytes();
        const StageTexture sampled = stage_.addTexture(SIZE, SIZE);
        stage_.bindTexture(0, &sampled.object);
        const u32 softwareDraws = layer.softwareDraws;
        layer.part<GlDrawing>().draw(TRIANGLES, texturedRectangle(), TEXTURED);
        EXPECT_EQ(layer.softwareDraws, softwareDraws + 1);
        stage_.bindTexture(0, nullptr);
        memory.limit = ~u64{0};
        break;
      }
      case Change::ATTACH_ELSEWHERE:
        // The layer has the texture's storage validated for the other object.
        draw(rectangle(-1, -1, -0.5f, 1, WHITE));
        ASSERT_TRUE(framebuffers.attach(framebuffers.create(), Attachment::COLOR0, texture));
        break;
      case Change::DEFINE_AGAIN:
        textures.load(texture, opaqueBlue(textures.byteCount(texture)));
        expectEverywhere(OPAQUE_BLUE);
        break;
      case Change::DEFINE_AT_8: {
        constexpr i32 SMALL = 8;
        textures.redefine(texture, {.width = SMALL, .height = SMALL});
        textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
        GlContext& gl = layer.gl();
        gl.viewport = gl.scissor = {0, 0, SMALL, SMALL};
        layer.validate();
        std::ranges::copy(Vec4{0, 0, 1, 1}, gl.clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        layer.finish();
        EXPECT_EQ(textures.read(texture), opaqueBlue(textures.byteCount(texture)));
        EXPECT_EQ(stage_.kernel().problems(), std::vector<std::string>{});
        return;
      }
      case Change::DEFINE_IN_OTHER_CONTEXT:
        // That context's layer has no attachment to follow the texture; this one's attaches the image anew when it
        // binds the object again. Until then the object draws where it drew before, which stays until then.
        // The storage given up goes to the other context, which is destroyed before it can go: what the object's view
        // holds of it is handed to this context, even where the layer lists the going context first.
        stage_.switchTo(*other, false);
        other->part<GlTextures>().load(texture, opaqueBlue(textures.byteCount(texture)));
        stage_.switchTo(layer, false);
        other->listedFirstWhileGoing = test.goesListedFirst;
        stage_.destroyContext(*other);
        EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(0.5f, -1, 1, 1, GREEN)), DrawResult::DRAWN);
        layer.finish();
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));
        layer.validate();
        expectEverywhere(OPAQUE_BLUE);
        break;
      case Change::UPLOAD:
        textures.upload(texture, opaqueBlue(textures.byteCount(texture)));
        expectEverywhere(OPAQUE_BLUE);
        break;
      case Change::KEEP:
      case Change::KEEP_AND_READ_BACK:
        textures.keep(texture, opaqueBlue(textures.byteCount(texture)));
        expectEverywhere(OPAQUE_BLUE);
        if (test.change == Change::KEEP_AND_READ_BACK) {
          EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), "") << "read back";
        }
        break;
      case Change::KEEP_DETACHED:
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        framebuffers.detach(framebuffer, Attachment::COLOR0);
        textures.keep(texture, opaqueBlue(textures.byteCount(texture)));
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));
        layer.validate();
        expectEverywhere(OPAQUE_BLUE);
        break;
      case Change::DELETE_UNBOUND:
        // The object that is not bound keeps its attachment, and with it the texture.
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        textures.destroy(texture);
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));
        layer.validate();
        break;
      case Change::DELETE_IN_OTHER_CONTEXT: {
        // Deleting detaches the texture from the deleting context's bound object alone.
        stage_.switchTo(*other, false);
        GlFramebuffers& others = other->part<GlFramebuffers>();
        GlFramebuffer& own = others.create();
        ASSERT_TRUE(others.attach(own, Attachment::COLOR0, texture));
        ASSERT_TRUE(others.bind(&own, binding_));
        other->part<GlTextures>().destroy(texture);
        EXPECT_EQ(others.status(own), FramebufferStatus::MISSING_ATTACHMENT);
        stage_.switchTo(layer, false);
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));
        layer.validate();
        break;
      }
    }
    // The object, still bound, draws over columns 12 to 15.
    draw(rectangle(0.5f, -1, 1, 1, GREEN));
    layer.finish();
    // A deleted texture has no name to read it back by, but the object still reads what it draws into.
    EXPECT_EQ(expected_.compare(deletes ? layer.part<GlBuffers>().read(layer.gl().drawBuffers[0])
                                        : asPixels(textures.read(texture))),
              "");
    if (test.change == Change::LOAD_PART) {
      stage_.switchTo(*other, false);
      EXPECT_EQ(stage_.differences(), "") << "in the window, which the other context drew into";
    }
    EXPECT_EQ(stage_.kernel().problems(), std::vector<std::string>{});
  }

 private:
  void expectEverywhere(const Vec4& color) {
    GlContext gl = stage_.layer().gl();
    gl.enables &= ~ENABLE_SCISSOR_TEST;
    std::ranges::copy(color, gl.clearColor);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
  }
};

TEST(RenderToTexture, KeepsTheImageOfAnObjectThatStaysBoundWhereItsViewDraws) {
  for (const BoundCase& test : BOUND_CASES) {
    for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
      for (const VertexPath path : PATHS) {
        for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
          SCOPED_TRACE(testing::Message()
                       << test.name << ", family " << valueOf(family)
                       << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", " << nameOf(binding));
          Stage stage({family, path});
          BoundObject(stage, binding).run(test);
        }
      }
    }
  }
}

// ---- A level that the bound object draws into, written between two of its clears, with the chip behind.

enum class Entry { TEX_IMAGE, TEX_SUB_IMAGE, LOAD, LOAD_REGION, KEEP, MAP };

// Level 1 of a texture of five levels is attached, cleared, written whole by the entry, and cleared again before the
// chip has run the first clear. OpenGL orders the write with the clears around it, so the level holds the second clear
// alone, whether it is read back or drawn, and whether the chip ran the first clear before the write or not.
TEST(RenderToTexture, ALevelWrittenBetweenTwoClearsOfItHoldsTheSecond) {
  constexpr u8 FIRST = 0x40, SECOND = 0x41;
  constexpr u32 LEVEL = 1, WIDTH = SIZE >> LEVEL;
  const auto grey = [](u8 value) { return Vec4{value / 255.0f, value / 255.0f, value / 255.0f, 1}; };
  for (const Entry entry :
       {Entry::TEX_IMAGE, Entry::TEX_SUB_IMAGE, Entry::LOAD, Entry::LOAD_REGION, Entry::KEEP, Entry::MAP}) {
    for (const auto& [family, errata] : FAMILIES) {
      for (const VertexPath path : PATHS) {
        for (const bool finished : {false, true}) {
          SCOPED_TRACE(testing::Message() << "entry " << static_cast<int>(entry) << ", family " << valueOf(family)
                                          << (path == VertexPath::CHIP ? ", chip" : ", layer")
                                          << (finished ? ", finished before the write" : ""));
          Stage stage({family, path});
          GlContext& gl = stage.gl();
          const auto window = gl.viewport;
          GlLayer& layer = stage.layer();
          GlTextures& textures = layer.part<GlTextures>();
          GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
          GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = 5});
          for (u32 level = 0; level < 5; ++level)
            textures.load(texture, opaqueBlue(textures.byteCount(texture, {level})), {level});
          GlFramebuffer& framebuffer = framebuffers.create();
          ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {LEVEL}));
          ASSERT_TRUE(framebuffers.bind(&framebuffer));
          stage.kernel().lag = 8;
          const auto clear = [&](u8 value) {
            gl.viewport = gl.scissor = {0, 0, WIDTH, WIDTH};
            layer.validate();
            std::ranges::copy(grey(value), gl.clearColor);
            layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
          };
          clear(FIRST);
          if (finished) layer.finish();

          const Bytes written = opaqueBlue(4 * WIDTH * WIDTH);
          const TexelBox whole{0, 0, 0, WIDTH, WIDTH, 1};
          switch (entry) {
            case Entry::TEX_IMAGE: textures.upload(texture, written, {LEVEL}); break;
            case Entry::TEX_SUB_IMAGE: textures.uploadRegion(texture, whole, written, {LEVEL}); break;
            case Entry::LOAD: textures.load(texture, written, {LEVEL}); break;
            case Entry::LOAD_REGION: textures.loadRegion(texture, whole, written, {LEVEL}); break;
            case Entry::KEEP: textures.keep(texture, written, {LEVEL}); break;
            case Entry::MAP: {
              // The layer writes the texels itself where the map puts them.
              const ImageLayout* image = textures.map(texture, {LEVEL});
              ASSERT_NE(image, nullptr);
              for (u32 row = 0; row < WIDTH; ++row)
                std::memcpy(image->bytes() + std::size_t{row} * image->rowPitch, &written[4 * WIDTH * row], 4 * WIDTH);
              EXPECT_TRUE(textures.unmap(texture, {LEVEL}));
              break;
            }
          }
          clear(SECOND);
          Bytes cleared;
          for (u32 texel = 0; texel < WIDTH * WIDTH; ++texel)
            cleared.insert(cleared.end(), {SECOND, SECOND, SECOND, 0xFF});
          EXPECT_EQ(textures.read(texture, {LEVEL}), cleared);

          ASSERT_TRUE(framebuffers.bind(nullptr));
          gl.viewport = gl.scissor = window;
          texture.baseLevel = texture.maxLevel = LEVEL;
          stage.bindTexture(0, &texture);
          stage.draw(
              TRIANGLES, texturedRectangle(), [&](const GlVertex&) { return grey(SECOND); }, TEXTURED);
          EXPECT_EQ(stage.differences(), "");
          EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
        }
      }
    }
  }
}

// ---- A copy into a level that the bound object draws into, between two of its clears, with the chip behind.

enum class CopyKind { NONE, SUB_IMAGE, IMAGE };
enum class CopySource { OTHER_ATTACHMENT, WINDOW };

const struct CopyCase {
  const char* name;
  CopyKind kind;
  CopySource source = CopySource::OTHER_ATTACHMENT;
  bool byChip = true;  // the library's blit, or the layer's copy once the library leaves it
} COPY_CASES[] = {
    {"nothing copied", CopyKind::NONE},
    {"glCopyTexSubImage2D of the other attachment by the chip", CopyKind::SUB_IMAGE},
    {"glCopyTexSubImage2D of the other attachment by the layer", CopyKind::SUB_IMAGE, CopySource::OTHER_ATTACHMENT,
     false},
    {"glCopyTexImage2D of the other attachment by the chip", CopyKind::IMAGE},
    {"glCopyTexImage2D of the other attachment by the layer", CopyKind::IMAGE, CopySource::OTHER_ATTACHMENT, false},
    {"glCopyTexSubImage2D of the window by the chip", CopyKind::SUB_IMAGE, CopySource::WINDOW},
    {"glCopyTexSubImage2D of the window by the layer", CopyKind::SUB_IMAGE, CopySource::WINDOW, false},
    {"glCopyTexImage2D of the window by the chip", CopyKind::IMAGE, CopySource::WINDOW},
};

// Where the level's texels are when the object starts drawing into it.
enum class Before { LOADED, KEPT, WAITING_IN_SYSTEM_COPY, SHADOWED_BY_SYSTEM_COPY };

constexpr const char* nameOf(Before before) {
  switch (before) {
    case Before::LOADED: return "loaded";
    case Before::KEPT: return "kept by the layer before the copy";
    case Before::WAITING_IN_SYSTEM_COPY: return "loaded into a system copy while a draw samples the texture";
    case Before::SHADOWED_BY_SYSTEM_COPY:
      return "loaded while the layer keeps system copies, level 0 loaded in part into its copy before the copy";
  }
  return "";
}

// Level 1 of a texture of five levels is attached at COLOR0 and another texture's image of its size at COLOR1, which
// is read. The level is cleared, copied into from COLOR1 or from the window (which the object is unbound for), and
// cleared again under a scissor, before the chip has run the first clear. OpenGL orders the copy with the clears: the
// level holds the copied texels where the second clear did not reach, and the first clear elsewhere, whether it is
// drawn or read back, by whichever route the copy goes and wherever the level's texels were.
TEST(RenderToTexture, ALevelCopiedIntoBetweenTwoClearsOfItHoldsTheCopyUnderTheSecond) {
  constexpr u8 FIRST = 0x40, SECOND = 0x41;
  constexpr u32 LEVEL = 1, WIDTH = SIZE >> LEVEL;
  constexpr Box SUB_FROM{2, 1, 5, 4}, SCISSOR{4, 3, 4, 5};
  constexpr i32 TO_X = 1, TO_Y = 2;
  constexpr u8 WINDOW_TEXEL[4] = {0xC0, 0x90, 0x30, 0xFF};  // blue, green, red, alpha
  const auto grey = [](u8 value) { return Vec4{value / 255.0f, value / 255.0f, value / 255.0f, 1}; };
  const auto filled = [](std::initializer_list<u8> texel) {
    Bytes texels;
    for (u32 i = 0; i < WIDTH * WIDTH; ++i) texels.insert(texels.end(), texel);
    return texels;
  };
  // Each texel of the other attachment differs from the others and from the clears.
  Bytes pattern;
  for (u32 y = 0; y < WIDTH; ++y) {
    for (u32 x = 0; x < WIDTH; ++x)
      pattern.insert(pattern.end(), {static_cast<u8>(0x80 + 8 * x), static_cast<u8>(8 + 16 * y),
                                     static_cast<u8>(0x10 + 16 * x + y), 0xFF});
  }
  const Bytes kept = filled({0x22, 0x11, 0x99, 0xFF});
  // Of the rectangle of a source of the level's width, or of the window's single colour.
  const auto copyInto = [&](Bytes& level, const Box& from, i32 toX, i32 toY, CopySource source) {
    for (i32 y = 0; y < from.height; ++y) {
      for (i32 x = 0; x < from.width; ++x) {
        const u8* texel =
            source == CopySource::WINDOW ? WINDOW_TEXEL : &pattern[4 * ((from.y + y) * WIDTH + from.x + x)];
        std::copy_n(texel, 4, &level[4 * ((toY + y) * WIDTH + toX + x)]);
      }
    }
  };

  for (const CopyCase& test : COPY_CASES) {
    for (const Before before :
         {Before::LOADED, Before::KEPT, Before::WAITING_IN_SYSTEM_COPY, Before::SHADOWED_BY_SYSTEM_COPY}) {
      for (const auto& [family, errata] : FAMILIES) {
        for (const VertexPath path : PATHS) {
          for (const bool finished : {false, true}) {
            SCOPED_TRACE(testing::Message() << test.name << ", " << nameOf(before) << ", family " << valueOf(family)
                                            << (path == VertexPath::CHIP ? ", chip" : ", layer")
                                            << (finished ? ", finished before the copy" : ""));
            Stage stage({family, path});
            GlContext& gl = stage.gl();
            GlLayer& layer = stage.layer();
            GlTextures& textures = layer.part<GlTextures>();
            GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
            GlBuffers& buffers = layer.part<GlBuffers>();
            layer.settings()[Setting::COPY_TEXTURE_BY_BLIT] = test.byChip;
            textures.options.keepsSystemCopies = before == Before::SHADOWED_BY_SYSTEM_COPY;
            stage.clear(Vec4{WINDOW_TEXEL[2] / 255.0f, WINDOW_TEXEL[1] / 255.0f, WINDOW_TEXEL[0] / 255.0f, 1},
                        GL_COLOR_BUFFER_BIT);
            const auto window = gl.viewport;
            GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = 5});
            for (u32 level = 0; level < 5; ++level)
              textures.load(texture, opaqueBlue(textures.byteCount(texture, {level})), {level});
            GlTexture& other = textures.create({.width = WIDTH, .height = WIDTH});
            textures.load(other, pattern);
            stage.kernel().lag = 8;
            if (before == Before::WAITING_IN_SYSTEM_COPY) {
              // The texture is sampled outside the part of the window that is drawn later.
              gl.viewport = gl.scissor = {20, 10, 8, 8};
              layer.validate();
              stage.bindTexture(0, &texture);
              stage.draw(
                  TRIANGLES, texturedRectangle(), [](const GlVertex&) { return OPAQUE_BLUE; }, TEXTURED);
              stage.bindTexture(0, nullptr);
              gl.viewport = gl.scissor = window;
              textures.load(texture, opaqueBlue(textures.byteCount(texture, {LEVEL})), {LEVEL});
            }

            GlFramebuffer& framebuffer = framebuffers.create();
            ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {LEVEL}));
            ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR1, other));
            ASSERT_TRUE(framebuffers.bind(&framebuffer));
            framebuffers.readBuffer(1);
            const auto clear = [&](u8 value, const Box& box) {
              gl.viewport = {0, 0, WIDTH, WIDTH};
              gl.scissor = {box.x, box.y, box.width, box.height};
              layer.enable(GL_SCISSOR_TEST);
              layer.validate();
              std::ranges::copy(grey(value), gl.clearColor);
              buffers.clear(GL_COLOR_BUFFER_BIT);
            };
            clear(FIRST, {0, 0, WIDTH, WIDTH});
            if (finished) layer.finish();
            Bytes expected = filled({FIRST, FIRST, FIRST, 0xFF});
            // Level 0's part waits in its system copy, which the validation of the last draw restores while the chip
            // has yet to run the clears into level 1.
            if (before == Before::SHADOWED_BY_SYSTEM_COPY)
              textures.loadRegion(texture, LOADED, opaqueBlue(4 * LOADED.width * LOADED.height), {0});
            if (before == Before::KEPT) {
              textures.keep(texture, kept, {LEVEL});
              expected = kept;
            }

            if (test.kind != CopyKind::NONE) {
              if (test.source == CopySource::WINDOW) {
                ASSERT_TRUE(framebuffers.bind(nullptr));
              }
              const bool whole = test.kind == CopyKind::IMAGE;
              const Box from = whole ? Box{0, 0, WIDTH, WIDTH} : SUB_FROM;
              const i32 toX = whole ? 0 : TO_X, toY = whole ? 0 : TO_Y;
              const bool copied = whole ? textures.copyImageFromBuffer(texture, from, {LEVEL})
                                        : textures.copyFromBuffer(texture, from, toX, toY, {LEVEL});
              EXPECT_EQ(copied, test.byChip);
              if (!copied) {
                // The layer's own copy: it reads the pixels back and loads them into the level.
                const GlBuffers::StoredPixels pixels =
                    buffers.readStored(gl.readDrawable->framebuffer->readBuffer, from);
                ASSERT_EQ(pixels.pixelBytes, 4u);
                textures.uploadRegion(texture, {toX, toY, 0, from.width, from.height, 1}, pixels.bytes, {LEVEL});
              }
              copyInto(expected, from, toX, toY, test.source);
              if (test.source == CopySource::WINDOW) {
                ASSERT_TRUE(framebuffers.bind(&framebuffer));
              }
            }
            clear(SECOND, SCISSOR);
            for (i32 y = SCISSOR.y; y < SCISSOR.y + SCISSOR.height; ++y) {
              for (i32 x = SCISSOR.x; x < SCISSOR.x + SCISSOR.width; ++x)
                std::ranges::fill_n(&expected[4 * (y * WIDTH + x)], 3, SECOND);
            }

            // Two pixels a texel, so that no fragment samples at a texel's edge.
            ASSERT_TRUE(framebuffers.bind(nullptr));
            gl.viewport = gl.scissor = {0, 0, 2 * WIDTH, 2 * WIDTH};
            layer.validate();
            texture.baseLevel = texture.maxLevel = LEVEL;
            stage.bindTexture(0, &texture);
            stage.draw(
                TRIANGLES, texturedRectangle(),
                [&](const GlVertex& f) {
                  const u32 x = static_cast<u32>(f.texCoords[0][0] * WIDTH),
                            y = static_cast<u32>(f.texCoords[0][1] * WIDTH);
                  const u8* texel = &expected[4 * (std::min(y, WIDTH - 1) * WIDTH + std::min(x, WIDTH - 1))];
                  return Vec4{texel[2] / 255.0f, texel[1] / 255.0f, texel[0] / 255.0f, texel[3] / 255.0f};
                },
                TEXTURED);
            EXPECT_EQ(stage.differences(), "");
            EXPECT_EQ(textures.read(texture, {LEVEL}), expected) << "read back";
            EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
          }
        }
      }
    }
  }
}

// Level 2 of a texture of five levels is left at its size when level 0 is defined again at half its own, so that
// storage of the new chain has no room for it, and then attached. A clear of the object may write that level alone: the
// levels beside it keep their texels, and the level holds the clear if the object is complete, or its own texels if
// the library refuses to draw there.
TEST(RenderToTexture, AnAttachedLevelLeftAtTheOldChainsSizeIsNeverDrawnPastItsRoom) {
  constexpr u32 LEVELS = 5, LEFT = 2;
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family)
                                      << (path == VertexPath::CHIP ? ", chip" : ", layer"));
      Stage stage({family, path});
      GlContext& gl = stage.gl();
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = LEVELS});
      for (u32 level = 0; level < LEVELS; ++level)
        textures.load(texture, opaqueBlue(textures.byteCount(texture, {level})), {level});
      textures.resizeBase(texture, SIZE / 2, SIZE / 2, opaqueBlue(4 * (SIZE / 2) * (SIZE / 2)));
      for (u32 level : {1u, 3u})
        textures.load(texture, opaqueBlue(4 * (SIZE / 2 >> level) * (SIZE / 2 >> level)), {level});
      std::vector<Bytes> before;
      for (u32 level = 0; level < LEVELS; ++level) before.push_back(textures.read(texture, {level}));

      GlFramebuffer& framebuffer = framebuffers.create();
      const bool attached = framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {LEFT});
      const bool complete = attached && framebuffers.status(framebuffer) == FramebufferStatus::COMPLETE;
      if (complete) {
        ASSERT_TRUE(framebuffers.bind(&framebuffer));
        constexpr i32 WIDTH = SIZE >> LEFT;
        gl.viewport = gl.scissor = {0, 0, WIDTH, WIDTH};
        layer.validate();
        std::ranges::copy(RED, gl.clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(framebuffers.bind(nullptr));
        Bytes red;
        for (u32 texel = 0; texel < WIDTH * WIDTH; ++texel) red.insert(red.end(), {0x00, 0x00, 0xFF, 0xFF});
        before[LEFT] = red;
      }
      for (u32 level = 0; level < LEVELS; ++level)
        EXPECT_EQ(textures.read(texture, {level}), before[level]) << "level " << level << (complete ? ", drawn" : "");
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    }
  }
}

// ---- An attachment of the bound object that changes: OpenGL draws into what is attached from then on.

enum class Swap { COLOR_TEXTURE, COLOR_RENDERBUFFER, DEPTH, DETACH_DEPTH, DELETE_DEPTH };

const struct SwapCase {
  const char* name;
  Swap swap;
  u32 depthBefore = 0, depthAfter = 0;  // internal formats of the depth renderbuffers, if any
  i32 sizeBefore = SIZE;                // of the texture attached before
} SWAP_CASES[] = {
    {"a texture's image in place of another's", Swap::COLOR_TEXTURE},
    {"a texture's image in place of a smaller one's", Swap::COLOR_TEXTURE, 0, 0, SIZE / 2},
    {"a colour renderbuffer in place of another", Swap::COLOR_RENDERBUFFER},
    {"a depth renderbuffer of 16 bits in place of one of 24", Swap::DEPTH, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT16},
    {"a depth renderbuffer of 24 bits in place of one of 16", Swap::DEPTH, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24},
    {"a depth and stencil renderbuffer in place of another", Swap::DEPTH, GL_DEPTH24_STENCIL8, GL_DEPTH24_STENCIL8},
    {"the depth renderbuffer detached", Swap::DETACH_DEPTH, GL_DEPTH_COMPONENT24},
    {"the depth renderbuffer deleted", Swap::DELETE_DEPTH, GL_DEPTH_COMPONENT24},
};

// The object is cleared to white, and where it has a depth buffer a rectangle is drawn near the viewer. Then, with the
// object still bound, an attachment changes, and the object is cleared to red and drawn into: a square behind the
// first rectangle, which only a new depth buffer or none lets through, and where there is a depth buffer the square's
// outline brought nearer by four of its steps. What the object now draws into holds all of it, and what it drew into
// before holds what it had.
class SwappedAttachment {
 public:
  SwappedAttachment(Stage& stage, Binding binding)
      : stage_(stage),
        binding_(binding),
        layer_(stage.layer()),
        gl_(layer_.gl()),
        textures_(layer_.part<GlTextures>()),
        framebuffers_(layer_.part<GlFramebuffers>()),
        framebuffer_(framebuffers_.create()) {}

  void run(const SwapCase& test) {
    const bool swapsColor = test.swap == Swap::COLOR_TEXTURE || test.swap == Swap::COLOR_RENDERBUFFER;
    GlTexture* textureBefore = nullptr;
    GlTexture* textureAfter = nullptr;
    GlRenderbuffer* colorBefore = nullptr;
    GlRenderbuffer* colorAfter = nullptr;
    if (test.swap == Swap::COLOR_TEXTURE) {
      textureBefore = &texture(test.sizeBefore);
      textureAfter = &texture(SIZE);
      ASSERT_TRUE(framebuffers_.attach(framebuffer_, Attachment::COLOR0, *textureBefore));
    } else {
      colorBefore = framebuffers_.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
      colorAfter =
          test.swap == Swap::COLOR_RENDERBUFFER ? framebuffers_.createRenderbuffer(GL_RGBA8, SIZE, SIZE) : colorBefore;
      ASSERT_TRUE(colorBefore && colorAfter);
      framebuffers_.attach(framebuffer_, Attachment::COLOR0, *colorBefore);
    }
    GlRenderbuffer* depthBefore =
        test.depthBefore ? framebuffers_.createRenderbuffer(test.depthBefore, SIZE, SIZE) : nullptr;
    GlRenderbuffer* depthAfter =
        test.depthAfter ? framebuffers_.createRenderbuffer(test.depthAfter, SIZE, SIZE) : nullptr;
    if (depthBefore) attachDepth(*depthBefore);
    ASSERT_TRUE(framebuffers_.bind(&framebuffer_, binding_));
    gl_.viewport = gl_.scissor = {0, 0, SIZE, SIZE};
    gl_.depthFunction = CompareIndex::LESS;
    if (depthBefore) layer_.enable(GL_DEPTH_TEST);
    layer_.validate();

    ExpectedFrame before(test.sizeBefore, test.sizeBefore, BACKGROUND, depthBitsOf(depthBefore), FRONT_BUFFER);
    std::ranges::copy(WHITE, gl_.clearColor);
    gl_.clearStencil = 0x5A;
    clear(before, maskFor(depthBefore));
    if (depthBefore) draw(before, true, TRIANGLES, rectangle(-1, -1, 1, 1, -0.5f, WHITE));

    switch (test.swap) {
      case Swap::COLOR_TEXTURE:
        ASSERT_TRUE(framebuffers_.attach(framebuffer_, Attachment::COLOR0, *textureAfter));
        break;
      case Swap::COLOR_RENDERBUFFER: framebuffers_.attach(framebuffer_, Attachment::COLOR0, *colorAfter); break;
      case Swap::DEPTH: attachDepth(*depthAfter); break;
      case Swap::DETACH_DEPTH: framebuffers_.detach(framebuffer_, Attachment::DEPTH); break;
      case Swap::DELETE_DEPTH: framebuffers_.destroyRenderbuffer(*std::exchange(depthBefore, nullptr)); break;
    }
    ASSERT_EQ(framebuffers_.status(framebuffer_), FramebufferStatus::COMPLETE);

    ExpectedFrame after(SIZE, SIZE, BACKGROUND, depthBitsOf(depthAfter), FRONT_BUFFER);
    std::ranges::copy(RED, gl_.clearColor);
    gl_.clearStencil = 0x33;
    clear(after, maskFor(depthAfter));
    draw(after, depthAfter != nullptr, TRIANGLES, rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.5f, OPAQUE_BLUE));
    if (depthAfter) {
      // The layer offsets outlines itself, by the step that it keeps of the bound depth buffer.
      polygonOffset(layer_, 0, -4);
      gl_.frontPolygonMode = gl_.backPolygonMode = PolygonMode::LINE;
      layer_.enable(GL_POLYGON_OFFSET_LINE);
      layer_.validate(GROUP_DEPTH | GROUP_POLYGON);
      const std::vector<GlVertex> outline = rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.5f, GREEN);
      draw(after, true, QUADS, {outline[0], outline[1], outline[2], outline[5]});
    }
    layer_.finish();

    GlBuffers& buffers = layer_.part<GlBuffers>();
    const auto expectDepth = [&](const ExpectedFrame& expected, const GlRenderbuffer& depth, const char* which) {
      EXPECT_EQ(expected.compareDepthAndStencil(buffers.read(DEPTH_BUFFER), depth.record.bits.stencil != 0), "")
          << which;
    };
    if (test.swap == Swap::COLOR_TEXTURE) {
      EXPECT_EQ(after.compare(asPixels(textures_.read(*textureAfter))), "") << "attached after";
      EXPECT_EQ(before.compare(asPixels(textures_.read(*textureBefore))), "") << "attached before";
    } else {
      EXPECT_EQ(after.compare(buffers.read(FRONT_BUFFER)), "") << "attached after";
      if (depthAfter) expectDepth(after, *depthAfter, "the depth attached after");
      // What the object drew into before, attached again, holds what it had.
      if (swapsColor) framebuffers_.attach(framebuffer_, Attachment::COLOR0, *colorBefore);
      if (depthBefore) {
        attachDepth(*depthBefore);
        expectDepth(before, *depthBefore, "the depth attached before");
      }
      if (swapsColor) {
        EXPECT_EQ(before.compare(buffers.read(FRONT_BUFFER)), "") << "attached before";
      }
    }
    ASSERT_TRUE(framebuffers_.bind(nullptr, binding_));
    EXPECT_EQ(stage_.kernel().problems(), std::vector<std::string>{});
  }

 private:
  GlTexture& texture(i32 size) {
    GlTexture& made = textures_.create({.width = static_cast<u32>(size), .height = static_cast<u32>(size)});
    textures_.load(made, Bytes(textures_.byteCount(made), 0x40));
    return made;
  }

  void attachDepth(GlRenderbuffer& depth) {
    framebuffers_.attach(framebuffer_, Attachment::DEPTH, depth);
    if (depth.internalFormat == GL_DEPTH24_STENCIL8) framebuffers_.attach(framebuffer_, Attachment::STENCIL, depth);
  }

  static u32 depthBitsOf(const GlRenderbuffer* depth) { return depth ? depth->record.bits.depth : 24; }

  static u32 maskFor(const GlRenderbuffer* depth) {
    u32 mask = GL_COLOR_BUFFER_BIT;
    if (depth) mask |= GL_DEPTH_BUFFER_BIT;
    if (depth && depth->record.bits.stencil) mask |= GL_STENCIL_BUFFER_BIT;
    return mask;
  }

  void clear(ExpectedFrame& expected, u32 mask) {
    layer_.part<GlBuffers>().clear(mask);
    expected.clear(gl_, mask);
  }

  // Without a depth buffer, OpenGL's depth test lets every fragment through.
  void draw(ExpectedFrame& expected, bool hasDepth, PrimitiveMode mode, const std::vector<GlVertex>& vertices) {
    EXPECT_EQ(layer_.part<GlDrawing>().draw(mode, vertices), DrawResult::DRAWN);
    GlContext seen = gl_;
    if (!hasDepth) seen.enables &= ~ENABLE_DEPTH_TEST;
    expected.draw(seen, mode, vertices, primaryColor);
  }

  Stage& stage_;
  const Binding binding_;
  GlLayer& layer_;
  GlContext& gl_;
  GlTextures& textures_;
  GlFramebuffers& framebuffers_;
  GlFramebuffer& framebuffer_;
};

TEST(RenderToTexture, DrawsIntoWhatIsAttachedToTheBoundObjectFromTheMomentItIsAttached) {
  for (const SwapCase& test : SWAP_CASES) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
          SCOPED_TRACE(testing::Message()
                       << test.name << ", family " << valueOf(family.id)
                       << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", " << nameOf(binding));
          Stage stage({family.id, path});
          SwappedAttachment(stage, binding).run(test);
        }
      }
    }
  }
}

// Only the bound object's attachments reach the library at once: an attach to another object leaves the draws where
// they were, and an attachment that the chip cannot draw into, made so by the attach or by a definition of the
// attached texture, makes the bound object unsupported, so that the layer refuses its draws. The status is asked only
// after each draw, so that the attach alone must have found it.
TEST(RenderToTexture, FollowsAtOnceTheAttachmentsOfTheBoundObjectAlone) {
  const Bytes loaded(4 * SIZE * SIZE, 0x40);
  Bytes green(4 * SIZE * SIZE);
  for (std::size_t at = 0; at < green.size(); at += 4) green[at + 1] = green[at + 3] = 0xFF;
  for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family)
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", "
                                        << nameOf(binding));
        Stage stage({family, path});
        GlLayer& layer = stage.layer();
        GlTextures& textures = layer.part<GlTextures>();
        GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
        GlTexture& drawn = textures.create({.width = SIZE, .height = SIZE}, loaded);
        GlTexture& aside = textures.create({.width = SIZE, .height = SIZE}, loaded);
        GlFramebuffer& bound = framebuffers.create();
        GlFramebuffer& unbound = framebuffers.create();
        ASSERT_TRUE(framebuffers.attach(bound, Attachment::COLOR0, drawn));
        ASSERT_TRUE(framebuffers.bind(&bound, binding));
        GlContext& gl = layer.gl();
        gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
        layer.validate();
        // A rectangle over the whole object. True where the layer draws it.
        const auto isLeftToLayer = [&](const Vec4& color) {
          const u32 before = layer.softwareDraws;
          EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, color)), DrawResult::DRAWN);
          layer.finish();
          return layer.softwareDraws != before;
        };
        // True where the layer refuses the draw, and neither it nor the chip draws.
        const auto isRefused = [&] {
          const u32 before = layer.softwareDraws;
          const bool failed =
              layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, OPAQUE_BLUE)) == DrawResult::FAILED;
          layer.finish();
          return failed && layer.softwareDraws == before;
        };

        ASSERT_TRUE(framebuffers.attach(unbound, Attachment::COLOR0, aside));
        EXPECT_FALSE(isLeftToLayer(Vec4{0, 1, 0, 1}));
        EXPECT_EQ(textures.read(drawn), green) << "the bound object's image";
        EXPECT_EQ(textures.read(aside), loaded) << "the image attached to an object that is not bound";

        GlRenderbuffer* floats = framebuffers.createRenderbuffer(GL_RGB32F, SIZE, SIZE);
        ASSERT_TRUE(floats);
        framebuffers.attach(bound, Attachment::COLOR0, *floats);
        EXPECT_TRUE(isRefused()) << "into a renderbuffer of three floats a pixel";
        EXPECT_EQ(framebuffers.status(bound), FramebufferStatus::UNSUPPORTED);
        ASSERT_TRUE(framebuffers.attach(bound, Attachment::COLOR0, drawn));
        EXPECT_FALSE(isLeftToLayer(OPAQUE_BLUE)) << "into the image attached again";
        // Bound anew, so that the definition alone decides.
        ASSERT_TRUE(framebuffers.bind(&bound, binding));
        textures.redefine(drawn, {.internalFormat = GL_RGB32F, .width = SIZE, .height = SIZE});
        textures.load(drawn, Bytes(textures.byteCount(drawn), 0));
        EXPECT_TRUE(isRefused()) << "into the image defined anew with three floats a texel";
        EXPECT_EQ(textures.read(drawn), Bytes(textures.byteCount(drawn), 0));
        EXPECT_EQ(framebuffers.status(bound), FramebufferStatus::UNSUPPORTED);

        ASSERT_TRUE(framebuffers.bind(nullptr, binding));
        EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      }
    }
  }
}

// An object draws into level 1 while the layer keeps a system copy of level 0, which another context's batch, submitted
// and not yet run, samples. A part loaded into level 0 goes into its copy, and the storage that the object's view holds
// stays; attaching the image to a second object has the library validate the storage, which restores level 0 into it.
// The restore waits for the batch that samples the level, and not only for the draws that write the storage.
TEST(RenderToTexture, RestoresALevelIntoHeldStorageOnlyOnceAnotherContextsBatchHasSampledIt) {
  for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family)
                                      << (path == VertexPath::CHIP ? ", chip" : ", layer"));
      Stage stage({family, path});
      GlLayer& layer = stage.layer();
      GlLayer& other = stage.addContext();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      textures.options.keepsSystemCopies = other.part<GlTextures>().options.keepsSystemCopies = true;
      GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = 2});
      for (const ImageId image : {ImageId{0, 0}, ImageId{1, 0}})
        textures.load(texture, Bytes(textures.byteCount(texture, image), 0x40), image);
      GlFramebuffer& framebuffer = framebuffers.create();
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {1, 0}));
      ASSERT_TRUE(framebuffers.bind(&framebuffer));
      GlContext& gl = layer.gl();
      gl.viewport = gl.scissor = {0, 0, SIZE / 2, SIZE / 2};
      layer.validate();
      std::ranges::copy(RED, gl.clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      layer.finish();

      stage.kernel().lag = 8;
      stage.switchTo(other, false);
      other.part<GlTextures>().bind(0, &texture);
      const float loaded = 0x40 / 255.0f;
      stage.draw(
          TRIANGLES, texturedRectangle(),
          [&](const GlVertex&) {
            return Vec4{loaded, loaded, loaded, loaded};
          },
          TEXTURED);
      other.flush();
      stage.switchTo(layer, false);
      textures.loadRegion(texture, LOADED, opaqueBlue(4 * LOADED.width * LOADED.height));
      ASSERT_TRUE(framebuffers.attach(framebuffers.create(), Attachment::COLOR0, texture, {1, 0}));

      stage.switchTo(other, false);
      EXPECT_EQ(stage.differences(), "");
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    }
  }
}

// An object draws into level 1, and level 0 is then defined at twice its size, which the layer keeps beside level 1 as
// OpenGL does. The definition waits for the draw before it; the object draws again, and before the chip has run that
// draw, attaching level 1 to a second object has the library validate the storage, which no longer fits: the texture
// takes storage of the new size, where level 0 stands whole and level 1 keeps the object's draws, and the old storage
// stays for the object's view. Where the chip has run the first draw before the definition, level 0 goes beside the
// storage as well, which has no place for it.
TEST(RenderToTexture, GivesATextureWhoseBaseGrewUnderAnObjectsUnrunDrawStorageOfItsNewSize) {
  for (const bool finished : {false, true}) {
    for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << (finished ? "finished" : "unfinished") << " before the definition, family "
                                        << valueOf(family) << (path == VertexPath::CHIP ? ", chip" : ", layer"));
        Stage stage({family, path});
        GlLayer& layer = stage.layer();
        GlTextures& textures = layer.part<GlTextures>();
        GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
        GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = 2});
        for (const ImageId image : {ImageId{0, 0}, ImageId{1, 0}})
          textures.load(texture, Bytes(textures.byteCount(texture, image), 0x40), image);
        GlFramebuffer& framebuffer = framebuffers.create();
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {1, 0}));
        ASSERT_TRUE(framebuffers.bind(&framebuffer));
        stage.kernel().lag = 8;
        GlContext& gl = layer.gl();
        gl.viewport = gl.scissor = {0, 0, SIZE / 2, SIZE / 2};
        layer.validate();
        std::ranges::copy(RED, gl.clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        finished ? layer.finish() : layer.flush();

        textures.resizeBase(texture, 2 * SIZE, 2 * SIZE, opaqueBlue(4 * 4 * SIZE * SIZE));
        // The definition waited for the clear; the object's next draw is listed again.
        gl.scissor = {SIZE / 4, 0, SIZE / 4, SIZE / 2};
        gl.enables |= ENABLE_SCISSOR_TEST;
        layer.validate();
        std::ranges::copy(Vec4{0, 1, 0, 1}, gl.clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        layer.flush();
        ASSERT_TRUE(framebuffers.attach(framebuffers.create(), Attachment::COLOR0, texture, {1, 0}));
        ASSERT_TRUE(framebuffers.bind(nullptr));
        gl.viewport = gl.scissor = {0, 0, Stage::WIDTH, Stage::HEIGHT};
        gl.enables &= ~ENABLE_SCISSOR_TEST;
        layer.validate();
        stage.bindTexture(0, &texture);
        stage.draw(
            TRIANGLES, texturedRectangle(), [](const GlVertex&) { return OPAQUE_BLUE; }, TEXTURED);
        EXPECT_EQ(stage.differences(), "");
        // Red, and green over columns 4 to 7.
        Bytes drawn(4 * SIZE / 2 * SIZE / 2);
        for (std::size_t texel = 0; texel < drawn.size(); texel += 4) {
          drawn[texel + (texel / 4 % (SIZE / 2) < SIZE / 4 ? 2 : 1)] = drawn[texel + 3] = 0xFF;
        }
        EXPECT_EQ(textures.read(texture, {1, 0}), drawn);
        EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      }
    }
  }
}

// A second context of the share group takes the object that the first has bound, by a make-current or as its drawable.
bool takeObject(GlLayer& drawing, GlFramebuffer& framebuffer, Binding binding) {
  return binding == Binding::MAKE_CURRENT ? drawing.makeCurrent(framebuffer.drawable)
                                          : drawing.changeDrawable(framebuffer.drawable);
}

// The second context, current from now on, takes the object, draws at SIZE by SIZE and clears all of it to red.
bool takeAndClear(Stage& stage, GlLayer& drawing, GlFramebuffer& framebuffer, Binding binding) {
  stage.switchTo(drawing);
  if (!takeObject(drawing, framebuffer, binding)) return false;
  GlContext& gl = drawing.gl();
  gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
  drawing.validate();
  std::ranges::copy(RED, gl.clearColor);
  drawing.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
  drawing.flush();
  return true;
}

// Another context of the share group attaches another texture's image or a renderbuffer in place of the image that
// the object bound here draws into, or detaches it. OpenGL has this context see the change once it binds the object
// again: until then it draws into the image that it took, and after that into what is attached, each then holding one
// colour over all of it.
TEST(RenderToTexture, DrawsIntoTheImageThatItTookWhileAnotherContextAttachesAnotherInItsPlace) {
  enum class Change { TEXTURE, RENDERBUFFER, DETACH };
  const auto filled = [](std::array<u8, 4> texel) {
    Bytes texels(4 * SIZE * SIZE);
    for (std::size_t at = 0; at < texels.size(); at += 4) std::ranges::copy(texel, texels.begin() + at);
    return texels;
  };
  const Bytes loaded(4 * SIZE * SIZE, 0x40);
  const Bytes green = filled({0, 0xFF, 0, 0xFF}), blue = filled({0xFF, 0, 0, 0xFF});
  for (const auto& [change, name] : {std::pair{Change::TEXTURE, "a texture's image attached in its place"},
                                     std::pair{Change::RENDERBUFFER, "a renderbuffer attached in its place"},
                                     std::pair{Change::DETACH, "detached"}}) {
    SCOPED_TRACE(name);
    forEachFamilyPathAndBinding([&](norl3d::PlatformId family, VertexPath path, Binding binding) {
      Stage stage({family, path});
      GlLayer& attaching = stage.layer();
      GlLayer& drawing = stage.addContext();
      GlTextures& textures = attaching.part<GlTextures>();
      GlFramebuffers& framebuffers = attaching.part<GlFramebuffers>();
      GlTexture& first = textures.create({.width = SIZE, .height = SIZE}, loaded);
      GlTexture& second = textures.create({.width = SIZE, .height = SIZE}, loaded);
      GlFramebuffer& framebuffer = framebuffers.create();
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, first));
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      attaching.flush();

      const auto bindObject = [&] { return takeObject(drawing, framebuffer, binding); };
      ASSERT_TRUE(takeAndClear(stage, drawing, framebuffer, binding));

      GlRenderbuffer* renderbuffer = nullptr;
      switch (change) {
        case Change::TEXTURE: ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, second)); break;
        case Change::RENDERBUFFER:
          renderbuffer = framebuffers.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
          ASSERT_TRUE(renderbuffer);
          framebuffers.attach(framebuffer, Attachment::COLOR0, *renderbuffer);
          break;
        case Change::DETACH: framebuffers.detach(framebuffer, Attachment::COLOR0); break;
      }
      attaching.flush();
      EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, Vec4{0, 1, 0, 1})),
                DrawResult::DRAWN);
      drawing.finish();
      EXPECT_EQ(textures.read(first), green) << "the image taken, drawn into before the object is bound again";
      EXPECT_EQ(textures.read(second), loaded) << "the image attached in its place";

      if (change != Change::DETACH) {
        ASSERT_TRUE(bindObject());
        EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, OPAQUE_BLUE)), DrawResult::DRAWN);
        drawing.finish();
        if (renderbuffer) {
          EXPECT_EQ(drawing.part<GlBuffers>().read(FRONT_BUFFER), std::vector<u32>(SIZE * SIZE, 0xFF0000FF))
              << "the renderbuffer attached, once the object is bound again";
        } else {
          EXPECT_EQ(textures.read(second), blue) << "the image attached, once the object is bound again";
        }
        EXPECT_EQ(textures.read(first), green) << "the image replaced, once the object is bound again";
      }

      drawing.release();
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    });
  }
}

// The image of SIZE by SIZE texels of four bytes that starts at the address, while its memory is there.
std::optional<Bytes> imageAt(KernelDriver& kernel, u32 address) {
  Allocation* memory = nullptr;
  try {
    memory = &kernel.memory.at(address);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (memory->isTiled()) memory->showRows();
  const u8* const first = memory->processorBytes() + (address - memory->address);
  Bytes texels;
  for (i32 row = 0; row < SIZE; ++row) {
    const u8* const start = first + row * memory->pitch;
    texels.insert(texels.end(), start, start + 4 * SIZE);
  }
  return texels;
}

// Another context of the share group defines again the image that the object bound here draws into, at its size or at
// another, has the library move it, defines its texture anew, or deletes the texture or the renderbuffer attached.
// Until this context binds the object again it draws into what it took, which stays, or into the image defined since;
// never into neither. Once it binds again it draws into what is attached.
TEST(RenderToTexture, DrawsIntoWhatItTookWhileAnotherContextDefinesOrDeletesIt) {
  enum class Change {
    LOAD,
    LOAD_OTHER_SIZE,
    MOVE,
    REDEFINE,
    REPLACE_THEN_REDEFINE,
    DESTROY_HERE,
    DESTROY_THERE,
    DESTROY_RENDERBUFFER
  };
  const struct {
    Change change;
    const char* name;
  } CHANGES[] = {
      {Change::LOAD, "the level loaded again at its size"},
      {Change::LOAD_OTHER_SIZE, "the level loaded at twice its size"},
      {Change::MOVE, "level 1 moved into storage of a larger base as another object takes it"},
      {Change::REDEFINE, "the texture defined anew, then the level loaded"},
      {Change::REPLACE_THEN_REDEFINE, "another texture's image attached in its place, then the first defined anew"},
      {Change::DESTROY_HERE, "the texture deleted by the context that draws"},
      {Change::DESTROY_THERE, "the texture deleted by the context that binds the object there too"},
      {Change::DESTROY_RENDERBUFFER, "a renderbuffer attached in the image's place, then deleted"},
  };
  const auto filled = [](std::array<u8, 4> texel, i32 size) {
    Bytes texels(4 * size * size);
    for (std::size_t at = 0; at < texels.size(); at += 4) std::ranges::copy(texel, texels.begin() + at);
    return texels;
  };
  const Bytes loaded = filled({0xFF, 0, 0, 0xFF}, SIZE), green = filled({0, 0xFF, 0, 0xFF}, SIZE);
  for (const auto& [change, name] : CHANGES) {
    SCOPED_TRACE(name);
    forEachFamilyPathAndBinding([&](norl3d::PlatformId family, VertexPath path, Binding binding) {
      Stage stage({family, path});
      GlLayer& changing = stage.layer();
      GlLayer& drawing = stage.addContext();
      GlTextures& textures = changing.part<GlTextures>();
      GlFramebuffers& framebuffers = changing.part<GlFramebuffers>();
      // Level 1 of a texture whose base is twice its size, where the library moves it.
      const ImageId image{change == Change::MOVE ? 1u : 0u, 0};
      const u32 base = static_cast<u32>(SIZE) << image.level;
      GlTexture& texture = textures.create({.width = base, .height = base, .levelCount = image.level + 1});
      for (u32 level = 0; level <= image.level; ++level)
        textures.load(texture, Bytes(textures.byteCount(texture, {level, 0}), 0x40), {level, 0});
      GlFramebuffer& framebuffer = framebuffers.create();
      GlRenderbuffer* renderbuffer = nullptr;
      if (change == Change::DESTROY_RENDERBUFFER) {
        renderbuffer = framebuffers.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
        ASSERT_TRUE(renderbuffer);
        framebuffers.attach(framebuffer, Attachment::COLOR0, *renderbuffer);
      } else {
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, {image.level, 0}));
      }
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      changing.flush();

      const auto bindObject = [&] { return takeObject(drawing, framebuffer, binding); };
      ASSERT_TRUE(takeAndClear(stage, drawing, framebuffer, binding));
      GlContext& gl = drawing.gl();
      const u32 taken = framebuffer.framebuffer.buffers[FRONT_BUFFER]->deviceAddress;

      i32 size = SIZE;                 // of the image once the object is bound again
      GlTexture* attached = &texture;  // then
      switch (change) {
        case Change::LOAD: textures.load(texture, loaded); break;
        case Change::LOAD_OTHER_SIZE:
          size = 2 * SIZE;
          textures.resizeBase(texture, size, size, filled({0xFF, 0, 0, 0xFF}, size));
          break;
        case Change::MOVE:
          textures.resizeBase(texture, 2 * base, 2 * base, Bytes(4 * 4 * base * base, 0x40));
          ASSERT_TRUE(framebuffers.attach(framebuffers.create(), Attachment::COLOR0, texture, {1, 0}));
          ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
          break;
        case Change::REPLACE_THEN_REDEFINE:
          attached = &textures.create({.width = SIZE, .height = SIZE}, loaded);
          ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, *attached));
          [[fallthrough]];
        case Change::REDEFINE:
          textures.redefine(texture, {.width = 2 * SIZE, .height = 2 * SIZE});
          textures.load(texture, filled({0xFF, 0, 0, 0xFF}, 2 * SIZE));
          if (attached == &texture) size = 2 * SIZE;
          break;
        case Change::DESTROY_HERE: drawing.part<GlTextures>().destroy(texture); break;
        case Change::DESTROY_THERE: textures.destroy(texture); break;
        case Change::DESTROY_RENDERBUFFER: framebuffers.destroyRenderbuffer(*renderbuffer); break;
      }
      changing.flush();
      EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, Vec4{0, 1, 0, 1})),
                DrawResult::DRAWN);
      drawing.finish();
      const bool destroyed = change >= Change::DESTROY_HERE;
      const bool drawnInDefined = !destroyed && textures.read(*attached, image) == green;
      EXPECT_TRUE(imageAt(stage.kernel(), taken) == green || drawnInDefined)
          << "drawn into the image taken or into the one defined since";

      if (!destroyed) {
        ASSERT_TRUE(bindObject());
        gl.viewport = gl.scissor = {0, 0, size, size};
        drawing.validate();
        EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, Vec4{1, 1, 1, 1})),
                  DrawResult::DRAWN);
        drawing.finish();
        EXPECT_EQ(textures.read(*attached, image), Bytes(4 * size * size, 0xFF))
            << "the image attached, once the object is bound again";
      }
      drawing.release();
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    });
  }
}

}  // namespace
}  // namespace testkit
