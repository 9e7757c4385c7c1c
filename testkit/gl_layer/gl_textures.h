#pragma once

#include <array>
#include <list>
#include <optional>
#include <span>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

using Bytes = std::vector<u8>;

struct TextureOutline {
  dev::TextureTarget target = dev::TextureTarget::TWO_D;
  u32 internalFormat = dev::GL_RGBA8;
  u32 width = 4;
  u32 height = 4;
  u32 depth = 1;
  u32 levelCount = 1;

  bool operator==(const TextureOutline&) const = default;
};

struct ImageId {
  u32 level = 0;
  u32 face = 0;

  bool operator==(const ImageId&) const = default;
};

struct TexelBox {
  i32 x, y, z, width, height, depth;
};

// A texture object with its level records. A test changes its parameters in place, and then validates every group.
struct GlTexture : dev::TextureObject {
  dev::TextureLevel& level(ImageId image = {}) { return *recordPointers[image.face][image.level]; }

  // The parameters that decide whether sampling may use the texture, besides its levels.
  struct CompletenessKey {
    dev::FilterIndex minFilter;
    i32 baseLevel, maxLevel;
    bool operator==(const CompletenessKey&) const = default;
  };
  // Whether sampling may use it, as last worked out, and from which parameters. Describing a level forgets it.
  struct Completeness {
    CompletenessKey key;
    bool complete;
  };

  TextureOutline outline;
  std::optional<Completeness> completeness;
  std::array<u32, dev::CUBE_FACES> definedLevels{};  // those of each face that have an image
  dev::TextureLevel records[dev::CUBE_FACES][dev::MAX_TEXTURE_LEVELS];
  dev::TextureLevel* recordPointers[dev::CUBE_FACES][dev::MAX_TEXTURE_LEVELS];
  // Images that the layer keeps until the library asks for the levels, each of the size that its level had when it was
  // kept, and the records made for such images since.
  struct KeptImage {
    ImageId image;
    u32 width, height, depth;
    Bytes texels;
  };
  std::vector<KeptImage> keptImages;
  std::list<dev::TextureLevel> recordsMadeAnew;
  // What keeps the texture: its name, each unit of a context of the share group that has it bound to its target, and
  // each framebuffer object's attachment. Deleted, it lives on without its name until the last of the others lets go.
  u32 holds = 1;
  u32 attachments = 0;  // of the holds, those of attachments, which draw into its images
};

// What a context has from its creation: the pixel-format tables, which are the same in every context.
void installPixelFormats(dev::GlContext& gl);

// The layer's texture objects and pixel conversion. The application's pixels always have the storage format, so
// converting is copying; GL_RGBA8 is stored as blue, green, red and alpha. Compressed images go through load() only.
// Textures belong to the share group, and go with its last context, or with the last hold on one deleted.
class GlTextures final : public LayerPart {
 public:
  // What holds a texture. A texture is made with its name's hold.
  enum class Hold : u8 { NAME, UNIT, ATTACHMENT };
  // How the layer names a format to the library.
  struct Codes {
    u32 format, type;
  };
  static Codes codesOf(dev::FormatId id);

  explicit GlTextures(GlLayer& layer);
  void releaseObjects() override;

  // With OpenGL's initial parameters, but filtering by the nearest texel, and no image yet. Throws for a format that
  // the library refuses.
  GlTexture& create(const TextureOutline& outline);
  // The same with its first image.
  GlTexture& create(const TextureOutline& outline, std::span<const u8> texels);
  // glDeleteTextures: the texture leaves this context's units and its bound framebuffer, and the library lets it go
  // once no other context's unit has it bound and no framebuffer has it attached.
  void destroy(GlTexture& texture);
  // For the units and the framebuffers of any context of the share group: a hold taken, and one that goes, which
  // releases a deleted texture if it was the last. An attachment hands the library the texels that the layer keeps, so
  // that the object draws into the images that they define.
  void hold(GlTexture& texture, Hold kind);
  void letGo(GlTexture& texture, Hold kind);
  // Gives the texture another size or format, and discards its images.
  void redefine(GlTexture& texture, const TextureOutline& outline);
  // glTexImage of level 0 at another size: the texture asks for storage of that size, and the levels above keep their
  // images, as OpenGL keeps them whether or not they still make a chain with it.
  void resizeBase(GlTexture& texture, u32 width, u32 height, std::span<const u8> texels);
  // Hears, before a texture is destroyed or redefined, that its images go: for a part that keeps records of them.
  std::function<void(GlTexture&, bool destroyed)> beforeImagesGo;
  // Hears, once the library has a level of the texture defined, that its images may lie in new storage, or be there
  // for the first time: for a part that attaches them.
  std::function<void(GlTexture&)> afterDefinition;

  // Enables the unit with the texture, which may be of any context that shares, or disables it. The texture stays
  // bound to its target on the unit, which holds it.
  void bind(u32 unit, GlTexture* texture);
  // Takes the textures from every target of the unit, as binding texture 0 to each does, and disables it. A program
  // that samples the unit then reads the default texture, which has no images.
  void unbind(u32 unit);

  // What an OpenGL layer does for a missing or incomplete texture. A unit that an ARB fragment program or a GLSL
  // sampler samples with a target whose texture is missing or incomplete gets a texture of that target that samples as
  // (0, 0, 0, 1). Under the texture environment, a unit whose texture is incomplete is disabled. The unit's texture
  // comes back when that no longer holds. The layer does this before the library reads the units: when it binds a
  // fragment program and when it validates every group, and when it validates some or draws after a verb has marked
  // the units stale.
  void replaceMissingTextures();
  // A verb has changed the bindings or the levels of a texture. A bind does no more than this.
  void markUnitsStale() { unitsStale_ = true; }
  // The program or its samplers have changed, so the units that it samples must be looked up again.
  void markProgramUnitsStale() { programUnitsStale_ = unitsStale_ = true; }
  bool unitsStale() const { return unitsStale_; }
  // Off, the library sees such a unit as the program or the test left it.
  bool replacesMissingTextures = true;

  // These follow gl().unpack and gl().pack. The pixels of an image include its border, and may be empty.
  void upload(GlTexture& texture, std::span<const u8> pixels, ImageId image = {}, i32 border = 0);
  void uploadRegion(GlTexture& texture, const TexelBox& box, std::span<const u8> pixels, ImageId image = {});
  void download(GlTexture& texture, std::span<u8> pixels, ImageId image = {});
  // glTexImage of the image in its present size and format, by a layer that keeps the texels to itself until the
  // library asks it to complete the texture's levels. Then it gives up the image's record, makes one anew and loads the
  // texels there. A texture that a framebuffer has attached keeps nothing: the object draws into what is defined now.
  // A later definition of the image, or of the texture, drops what was kept of it; a write of part of it, by a load,
  // an upload, a copy or a map, first hands the kept texels over, so that it lands on them.
  void keep(GlTexture& texture, std::span<const u8> texels, ImageId image = {});

  // These take and give the stored bytes without padding.
  void load(GlTexture& texture, std::span<const u8> texels, ImageId image = {});
  void loadRegion(GlTexture& texture, const TexelBox& box, std::span<const u8> texels, ImageId image = {});
  Bytes read(GlTexture& texture, ImageId image = {});
  std::size_t byteCount(GlTexture& texture, ImageId image = {});

  // Copies from the read buffer to (toX, toY) of the image. False when the library leaves that to the layer, or when
  // the framebuffer object bound is not complete, which OpenGL refuses.
  bool copyFromBuffer(GlTexture& texture, const dev::Box& from, i32 toX, i32 toY, ImageId image = {});
  // glCopyTexImage: the image is defined anew at the rectangle's size, in the texture's format, and the read buffer's
  // rectangle copied into it. False as for copyFromBuffer, with the image defined but its texels left to the layer.
  bool copyImageFromBuffer(GlTexture& texture, const dev::Box& from, ImageId image = {});

  // ---- gl_texture_entries.cpp

  // glCompressedTexImage of an image: the texture takes the outline, and the blocks are stored as they are. False, as
  // OpenGL's GL_INVALID_ENUM, for a format that the library would store uncompressed or not at all, which leaves the
  // texture as it was.
  bool compressedImage(GlTexture& texture, const TextureOutline& outline, std::span<const u8> blocks,
                       ImageId image = {});
  // glPrioritizeTextures: each priority is clamped to [0, 1].
  void prioritize(std::span<GlTexture* const> textures, std::span<const float> priorities);
  // glColorTableEXT, glColorSubTableEXT and glGetColorTableEXT of a paletted texture. The library keeps the entries in
  // the format that it chooses for the table's internal format, and they pass in that format. False, as OpenGL's
  // GL_INVALID_ENUM and GL_INVALID_VALUE, for an internal format that the library cannot store, or entries past the
  // table's end; the table stays as it was. A texture starts with no table, and has none after one that found no
  // memory.
  bool colorTable(GlTexture& texture, u32 internalFormat, u32 count, std::span<const u8> entries);
  bool colorSubTable(GlTexture& texture, u32 start, u32 count, std::span<const u8> entries);
  Bytes colorTableEntries(GlTexture& texture);
  // An image mapped for the CPU, as a layer maps one to read or write the texels itself: where they lie while it is
  // mapped, or null when the library cannot map it or it has no texels. Maps nest, and each takes an unmap, which
  // answers false when what was written may be lost, or when there was no map.
  const dev::ImageLayout* map(GlTexture& texture, ImageId image = {});
  bool unmap(GlTexture& texture, ImageId image = {});

  // What the latest conversion was set up with.
  enum class Setup { UNPACK, PACK, DEPTH_PACK };
  struct Conversion {
    Setup setup;
    dev::PixelRect destination, source;
  } lastConversion{};

  dev::LayerOptions options{};

 private:
  template <Setup SETUP>
  static void setUp(dev::DevContext& context, const dev::PixelRect& destination, const dev::PixelRect& source);
  static void completeLevels(dev::DevContext& context, dev::TextureObject& texture, i32 baseLevel, u32 level);
  dev::TexImageEntries& entriesFor(const GlTexture& texture);
  void handOverKeptImages(GlTexture& texture);
  void handOverNow(GlTexture& texture);
  // A definition of the image, or of all the texture's images, replaces what the layer kept of them.
  void forgetKept(GlTexture& texture, std::optional<ImageId> image);
  // A write of part of a kept image lands on the kept texels, which the library takes first.
  void handOverBeforeWriting(GlTexture& texture, ImageId image);
  void free(GlTexture& texture);
  void describe(GlTexture& texture, const TextureOutline& outline);
  // Of the size that the outline gives the level, or of `size` (width, height and depth).
  dev::TextureLevel& describeLevel(GlTexture& texture, ImageId image, i32 border,
                                   std::optional<std::array<u32, 3>> size = std::nullopt);
  // glTexImage: the image described anew, as describeLevel does, with its pixels or with none.
  void define(GlTexture& texture, ImageId image, i32 border, std::optional<std::array<u32, 3>> size, const u8* pixels);
  void noteChange(GlTexture& texture);
  void noteDefinition(GlTexture& texture);
  void makeCurrent(u32 unit, GlTexture* texture);
  void setBinding(dev::TextureObject*& binding, GlTexture* texture);
  void setEnabled(u32 unit, GlTexture* texture);
  GlTexture* sampledTexture(u32 unit, dev::TextureTarget target);
  void findProgramUnits();
  // What the unit's current texture must be, or nothing where it may stay as it is.
  std::optional<GlTexture*> replacementFor(u32 unit);

  GlLayer& layer_;
  dev::GlContext& gl_;
  // The textures of the share group, and the palette that its textures start with.
  struct Shared {
    std::list<GlTexture> textures;
    u8 defaultPalette[4] = {};
    std::vector<GlTexture*> keeping;  // those with kept images
  };
  std::shared_ptr<Shared> shared_;
  std::list<GlTexture>& textures_;
  std::array<GlTexture*, dev::TEXTURE_IMAGE_UNITS> enabled_{};  // what bind() was given
  u32 enabledUnits_ = 0;                                        // those that it was given a texture
  u32 replacedUnits_ = 0;                                       // those whose current texture is not that
  std::array<GlTexture*, norl3d::valueOf(dev::TextureTarget::CUBE) + 1> blackTextures_{};  // by target
  bool unitsStale_ = true;

  // The units that the program in the texture environment's place samples, with their targets.
  bool programUnitsStale_ = true;
  bool programSamples_ = false;
  u32 programUnits_ = 0;
  std::array<dev::TextureTarget, dev::TEXTURE_IMAGE_UNITS> programTargets_{};
};

}  // namespace testkit
