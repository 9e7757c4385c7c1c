#pragma once

#include <map>

#include "testkit/device/draw_rig.h"
#include "testkit/support/seeds.h"

// Everything that can be set in a rendering context, as a list of independent settings.
namespace norl3d {

enum class ObjectKind { VERTEX_SHADER, GEOMETRY_SHADER, PIXEL_SHADER, SAMPLER, TEXTURE, TARGET, DEPTH_BUFFER, COUNT };

// A rig with a few objects of each kind, which are created when they are first asked for.
class Scene : public DrawRig {
 public:
  static constexpr u32 VARIANTS = 6;
  using DrawRig::DrawRig;

  Handle object(ObjectKind kind, u32 variant);
  void destroy(ObjectKind kind, u32 variant);
  Resource* buffer(u32 variant);

 private:
  Handle create(ObjectKind kind, u32 variant);
  Handle createVertexShader(u32 variant);
  Handle createPixelShader(u32 variant);

  std::map<std::pair<ObjectKind, u32>, Handle> objects_;
  std::map<u32, RefPtr<Resource>> buffers_;
};

// Its value is the seed from which it draws its arguments. They are all ones that the platform accepts.
struct Setting {
  const char* name;
  void (*apply)(Scene& scene, RenderContext& context, testkit::Random& random);
  bool bindsObject = false;

  void set(Scene& scene, u32 value) const {
    testkit::Random random(value);
    apply(scene, scene.context(), random);
  }
};

std::span<const Setting> settings();

}  // namespace norl3d
