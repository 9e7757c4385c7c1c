#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <typeinfo>
#include <vector>

#include "opengl/hw4/dev/abi/gl_context.h"
#include "testkit/gl_layer/gl_window.h"
#include "testkit/support/allocations.h"

namespace testkit {

class GlPrograms;
class GlShaders;
class GlTextures;

// The targets and values of glClampColorARB.
enum class GlClampTarget : u32 { VERTEX_COLOR = 0x891A, FRAGMENT_COLOR = 0x891B };
enum class GlClamp : u32 { OFF = 0, ON = 1, FIXED_ONLY = 0x891D };

// EXT_framebuffer_object's error for a draw, a clear or a copy of pixels while the framebuffer object bound is not
// complete.
constexpr u32 GL_INVALID_FRAMEBUFFER_OPERATION_EXT = 0x0506;

// A group of the layer's verbs, with the records and callbacks that they need: textures, say, or programs. A part is
// constructed from its GlLayer on first use. Its callbacks find it again as GlLayer::of(context).part<Part>().
class LayerPart {
 public:
  virtual ~LayerPart() = default;
  // Gives back what the part holds of the library, just before the context is destroyed.
  virtual void releaseObjects() {}
};

// One context of the OpenGL layer. It reaches the library only through the tables, as the real layer does. A test
// changes OpenGL state by writing to gl() and then calling validate().
class GlLayer {
 public:
  // The state starts as OpenGL's initial state.
  explicit GlLayer(GlProcess& process, GlLayer* sharesWith = nullptr);
  GlLayer(const GlLayer&) = delete;
  ~GlLayer();

  bool createContext(u32 colorBits = 32, u32 depthBits = 24, i32 devicePartOffset = dev::DEVICE_PART_OFFSET);
  // Draws into the window from now on, and reads from it or from `readFrom`, as glXMakeContextCurrent does. The first
  // time, the viewport and the scissor box become the window's. False when a buffer gets no view; a closed window's
  // buffers get none. The state groups that it then validates are all of them, or those given.
  bool makeCurrent(GlWindow& window, GlWindow* readFrom = nullptr, u32 validatedGroups = dev::GROUP_ALL) {
    return makeCurrent(window.drawable, readFrom ? &readFrom->drawable : nullptr, validatedGroups);
  }
  // The same for any drawables that the library has set up, a framebuffer object's among them.
  bool makeCurrent(dev::Drawable& drawable, dev::Drawable* readFrom = nullptr, u32 validatedGroups = dev::GROUP_ALL);
  // Draws into the window and reads from it as a layer may tell the library of it: by the make-current and the views of
  // its buffers alone, with no change of drawable and no state validated. False when a buffer gets no view.
  bool makeCurrentAlone(GlWindow& window);
  // Takes the drawable for drawing and reading while the context stays current, as a layer does when the application
  // binds a framebuffer object: the library hears of it through devDrawableChanged, and takes views of its buffers.
  // False when a buffer gets no view.
  bool changeDrawable(dev::Drawable& drawable);
  // Makes no drawable current, as an application that releases its context does.
  void release();
  // Registers the views of the current window's buffers and validates, as the layer does once the window's buffers have
  // new storage. False once the window has closed.
  bool takeNewViews();
  // Tells the library through the entry that the current window has moved or been resized (GlWindow::place), then
  // does what takeNewViews() does, as the layer does for each context current in the window. False once the window
  // has closed.
  bool followWindow(WindowUpdate update);
  bool hasBeenCurrent() const { return hasBeenCurrent_; }
  bool hasContext() const { return hasContext_; }
  void destroyContext();
  // The layer counts the context first in its share group while the library destroys it, as the interface allows, and
  // takes it out only after; otherwise before.
  bool listedFirstWhileGoing = false;

  dev::DevContext& context() { return reinterpret_cast<dev::DevContext&>(*memory_); }
  dev::GlContext& gl() { return memory_->gl; }
  dev::DevProcTable& procs() { return gl().procs; }
  dev::DevSettings& settings() { return process_.settings; }
  // The process's lock of drawables, under which the layer reads its records of a window that may close.
  HostLock& drawablesLock() { return process_.drawables; }
  // The layer that owns a context which the library hands to a callback.
  static GlLayer& of(dev::DevContext& context) { return *reinterpret_cast<ContextMemory&>(context).layer; }

  // The call must come before the context is created if the part has callbacks that are needed by then.
  template <std::derived_from<LayerPart> Part>
  Part& part() {
    if (Part* existing = find<Part>()) return *existing;
    const OutsideLibrary outside;
    return static_cast<Part&>(*parts_.emplace_back(std::make_unique<Part>(*this)));
  }
  // Another context of the share group, or null.
  GlLayer* otherInShareGroup() {
    for (const dev::ShareGroupMember* member : shareGroup_->members) {
      if (member != &member_) return &of(*member->context);
    }
    return nullptr;
  }
  // Whether another context of the share group draws into the drawable: what it took of the drawable's buffers is what
  // it draws into until it takes the drawable again. It reads the other contexts' drawDrawable without the lock of
  // drawables, under which their make-currents, drawable changes and releases write it. That is sound while the kit
  // keeps one rule: a share group whose framebuffer objects, or the textures and renderbuffers attached to them, are
  // changed has its contexts made current and released on the thread that changes them. The tests that put a group's
  // contexts on two threads keep no framebuffer objects.
  bool drawsElsewhereInShareGroup(const dev::Drawable& drawable) {
    for (const dev::ShareGroupMember* member : shareGroup_->members) {
      if (member != &member_ && of(*member->context).gl().drawDrawable == &drawable) return true;
    }
    return false;
  }
  // A part's records of what the share group's contexts share, made by the first layer that asks. They belong to the
  // group, which lasts as long as any of its layers, so they outlive the context that made them whichever context
  // goes first, and whatever the order in which the layers, their parts and their contexts were made.
  template <typename Records>
  std::shared_ptr<Records> shareGroupRecords() {
    for (const auto& [type, records] : shareGroup_->records) {
      if (type == &typeid(Records)) return std::static_pointer_cast<Records>(records);
    }
    const OutsideLibrary outside;
    auto records = std::make_shared<Records>();
    shareGroup_->records.emplace_back(&typeid(Records), records);
    return records;
  }
  // Null until the part has been constructed.
  template <std::derived_from<LayerPart> Part>
  Part* find() {
    // Types are told apart by address, since the benchmarks would feel a cast in every verb.
    for (const auto& existing : parts_) {
      const LayerPart& found = *existing;
      if (&typeid(found) == &typeid(Part)) return static_cast<Part*>(existing.get());
    }
    return nullptr;
  }

  // ---- State.

  // Reports the groups of a StateGroupMask as changed, and has the library bind the buffers, the textures and the
  // fragment program. All the groups together count the textures' parameters as changed too.
  void validate(u32 groups = dev::GROUP_ALL);
  void enable(dev::GlCapability capability, bool on = true);
  void disable(dev::GlCapability capability) { enable(capability, false); }
  // Gives the units that the fragment stage samples without a complete texture one that samples as (0, 0, 0, 1), as
  // GlTextures::replaceMissingTextures does. Binding a fragment program and validating all groups call it; validating
  // some and drawing call it only after a verb has changed the program or the textures.
  void replaceMissingTextures();
  // The program or its samplers have changed: the next of those calls looks again at which units they sample.
  void markProgramUnitsStale();
  // How each unit is sampled where a program takes the place of the texture environment: by the GLSL program in use,
  // or else by the ARB fragment program if it is enabled. Empty for the texture environment.
  std::span<const dev::ProgramTextureUnit> programTextureUnits();
  // One slot of glDrawBuffers: a place in Framebuffer::buffers, the window's front or back buffer. A slot that names no
  // buffer keeps its place, which the library still binds, with every channel masked.
  struct DrawBuffer {
    u32 place = dev::FRONT_BUFFER;
    bool named = true;
  };
  // What glDrawBuffers does.
  void drawBuffers(std::span<const DrawBuffer> slots);

  // glClampColorARB. The vertex clamp starts on and the fragment clamp at GL_FIXED_ONLY, as in OpenGL.
  void clampColor(GlClampTarget target, GlClamp clamp);
  // Which of the drawable's colour buffers the context draws into has changed: the clamps that GL_FIXED_ONLY leaves to
  // them are looked at again before the next draw, clear or copy. The layer's verbs that change the draw buffers say
  // so, and the registration of views says so of a drawable whose buffers of floats lie elsewhere.
  void colorBuffersChanged() { pending_ |= COLOR_CLAMPS_STALE; }
  // Brings the library's word of the fragment clamp and the layer's vertex clamp up to date, where a change of the
  // clamps' state or of the colour buffers may have moved them. The layer does it before each draw, clear and copy.
  void followColorClamps() {
    if (pending_ & COLOR_CLAMPS_STALE) [[unlikely]]
      settleColorClamps();
  }
  // Whether the layer's own vertex path and the fixed-function programs that it writes hold the colours to [0, 1].
  bool clampsVertexColors() const { return clampsVertexColors_; }

  // ---- Drawing.

  // Hands the library one batch of vertices. If the library leaves their transformation to the layer, `dispatch` runs
  // and calls the draw entries of gl().dispatch.
  dev::DrawResult processVertices(dev::PrimitiveMode mode, const std::function<dev::DrawResult()>& dispatch);
  // For `dispatch`: whether the library has left it to the layer to work out fog factors.
  bool computesFog() const { return computesFog_; }
  // One coloured triangle in window coordinates, for tests in which any draw will do. Needs software vertices.
  dev::DrawResult drawTriangle();
  // How often the library has handed a draw, a clear or a pixel rectangle to the layer's own rasteriser.
  u32 softwareDraws = 0;

  // Whether the framebuffer object bound is not complete, as the layer's framebuffers last found it; never for a
  // window. OpenGL then refuses every verb that draws into the framebuffer or reads from it, and none reaches the
  // library.
  void bindsIncompleteFramebuffer(bool incomplete) {
    pending_ = incomplete ? pending_ | INCOMPLETE_FRAMEBUFFER : pending_ & ~INCOMPLETE_FRAMEBUFFER;
  }
  // True, with GL_INVALID_FRAMEBUFFER_OPERATION_EXT recorded, where that refuses the verb.
  bool refusesIncompleteFramebuffer() {
    if (!(pending_ & INCOMPLETE_FRAMEBUFFER)) [[likely]]
      return false;
    recordError(GL_INVALID_FRAMEBUFFER_OPERATION_EXT);
    return true;
  }
  // An error of the layer's own, kept where the library keeps its own: glGetError answers the first.
  void recordError(u32 error) {
    gl().lastError = error;
    if (gl().firstError == dev::GL_NO_ERROR) gl().firstError = error;
  }

  void flush(u32 reason = dev::FLUSH_FINISH) { procs().flush(context(), reason); }
  void finish() { procs().flushAndWait(context(), dev::FLUSH_FINISH); }
  void swapBuffers();

 private:
  struct ContextMemory {
    dev::GlContext gl;
    u8 devicePart[dev::CONTEXT_SIZE - dev::DEVICE_PART_OFFSET];
    GlLayer* layer;
  };
  struct ShareGroup {
    std::vector<dev::ShareGroupMember*> members;  // those that have a context
    std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> records;
  };

  // What processVertices() answers while the framebuffer bound is not complete.
  bool passesPendingChecks();
  // Flushes and lets the current drawable go. Under the process's lock of drawables.
  void leaveDrawable();
  void followDepthBuffer(const dev::Framebuffer& framebuffer);
  // Inline, as a make-current pays for each instruction.
  [[gnu::always_inline]] bool registerViews(dev::Framebuffer& framebuffer);
  // What takeNewViews() does, under the process's lock of drawables.
  bool takeWindowAgain();
  void installCallbacks();
  void installRasteriser();
  // What validate() does once the layer's own textures are settled.
  void validateInLibrary(u32 groups);
  void replaceStaleTextures();
  void checkEachPrimitive(dev::PrimitiveMode lastMode);
  void checkListedInTurn();
  void updateFogPath();
  void askForOwnVertexPath();
  void settleColorClamps();
  // Whether every colour buffer that the draw buffers name is of fixed point, as GL_FIXED_ONLY asks.
  bool drawsOnlyFixedPoint() const;
  // Null until the part has been constructed. Every draw asks, and a part stays as long as the layer.
  GlTextures* texturePart();

  GlProcess& process_;
  std::unique_ptr<ContextMemory> memory_;
  std::vector<std::unique_ptr<LayerPart>> parts_;
  std::shared_ptr<ShareGroup> shareGroup_;
  dev::ShareGroupMember member_{};
  GlTextures* textures_ = nullptr;
  // Made with the layer, and asked for by every draw.
  GlPrograms* programs_ = nullptr;
  GlShaders* shaders_ = nullptr;
  const std::function<dev::DrawResult()>* dispatch_ = nullptr;
  bool hasContext_ = false;
  bool hasBeenCurrent_ = false;
  bool computesFog_ = false;
  bool asksForTwoSidedLighting_ = false;
  bool waitingFailed_ = false;  // primitives drawn ahead of the rest by a change of the vertex path
  // The texture coordinate counts that the library last heard of.
  std::optional<u32> reportedTexCoordSizes_;
  GlClamp vertexClamp_ = GlClamp::ON;
  GlClamp fragmentClamp_ = GlClamp::FIXED_ONLY;
  // What a draw must look at before it goes on, one bit each, so that a draw with nothing pending tests one byte.
  enum Pending : u8 { INCOMPLETE_FRAMEBUFFER = 1, COLOR_CLAMPS_STALE = 2 };
  u8 pending_ = 0;
  bool clampsVertexColors_ = true;
  // The places in Framebuffer::buffers of the drawable's buffers of floats, as its views were last registered.
  u32 floatPlaces_ = 0;

  // What the context points at until a test or a part says otherwise.
  u32 stencilSelector_ = 0;
  dev::LayerOptions options_{};
  dev::GlslProgramHolder glslProgram_{};
};

}  // namespace testkit
