#pragma once

#include <array>
#include <type_traits>

#include "norl3d/device/context/api_values.h"
#include "norl3d/tokens/stage_programs.h"
#include "opengl/hw4/dev/abi/context_value_chain.h"

namespace dev {

struct DevContext;

// Releases the shader of every context. Those that had one choose their programs again before they next draw.
void devReleaseShadersOfEveryContext(ContextValueChain& shaders, DevContext& context);

// As the rendering context makes them: `out` is NO_HANDLE on failure, and the status says why.
norl3d::Status devCreateShader(DevContext& context, norl3d::VertexTokenProgram& tokens, norl3d::Handle& out);
norl3d::Status devCreateShader(DevContext& context, norl3d::FragmentTokenProgram& tokens, norl3d::Handle& out);

// One translation of a program, ARB or GLSL: the state that its tokens were made for, the tokens, and each context's
// shader of them. Contexts that share the program make their shaders of the same tokens. Where the program's
// parameters live is the program's to say.
template <typename State, typename Tokens>
struct ProgramTranslation {
  static constexpr ContextValueChain::Kind SHADER_KIND = std::is_same_v<Tokens, norl3d::VertexTokenProgram>
                                                             ? ContextValueChain::Kind::VERTEX_SHADER
                                                             : ContextValueChain::Kind::PIXEL_SHADER;

  State state;
  norl3d::RefPtr<Tokens> tokens;
  ContextValueChain shaders{SHADER_KIND};

  ~ProgramTranslation() { shaders.removeAll(); }
  bool isMade() const { return tokens != nullptr; }

  // The context's shader, which a context that has none makes of the tokens. When that cannot be made, `out` is
  // NO_HANDLE and the status says why: for lack of memory, or STATUS_INVALID where the chip cannot run the tokens.
  norl3d::Status shaderFor(DevContext& context, norl3d::Handle& out) {
    out = shaders.find(context);
    return out != norl3d::NO_HANDLE ? norl3d::STATUS_OK : makeShader(context, out);
  }

  // Leaves it unmade, and releases the shader of every context.
  void release(DevContext& context) {
    devReleaseShadersOfEveryContext(shaders, context);
    tokens = nullptr;
  }

 private:
  [[gnu::cold]] norl3d::Status makeShader(DevContext& context, norl3d::Handle& out) {
    RETURN_IF_FAILED(devCreateShader(context, *tokens, out));
    if (shaders.set(context, out)) return norl3d::STATUS_OK;
    out = norl3d::NO_HANDLE;
    return norl3d::STATUS_OUT_OF_MEMORY;
  }
};

// The translations that one program keeps, each for the state of the contexts that it was made for. Contexts that
// share the program and draw it under different states each find their own, so that taking turns translates and
// compiles nothing again. When every place is taken, the translation made longest ago gives its place up.
//
// A `Translation` is a ProgramTranslation, or derives from one and releases more with it.
template <typename Translation, u32 CAPACITY = 4>
class ProgramTranslations {
 public:
  using State = decltype(Translation::state);

  Translation* find(const State& state) {
    for (Translation& translation : places_) {
      if (translation.isMade() && translation.state == state) return &translation;
    }
    return nullptr;
  }

  // The translation for the state: the kept one, or one that `make(translation)` makes of an unmade one that has the
  // state, answering whether it could. One that cannot be made takes no place, and gives null.
  template <typename Make>
  Translation* findOrMake(DevContext& context, const State& state, Make&& make) {
    if (Translation* kept = find(state)) return kept;
    Translation& made = unmadePlace();
    made.state = state;
    if (!make(made)) {
      made.release(context);
      return nullptr;
    }
    ages_[indexOf(made)] = ++madeCount_;
    releaseOldestBeyondCapacity(context);
    return &made;
  }

  void releaseAll(DevContext& context) {
    for (Translation& translation : places_) translation.release(context);
  }

  auto begin() { return places_.begin(); }
  auto end() { return places_.end(); }

 private:
  // One place more than are kept, so that a new translation is made before the oldest gives its place up.
  static constexpr u32 PLACES = CAPACITY + 1;

  u32 indexOf(const Translation& translation) const { return static_cast<u32>(&translation - places_.data()); }

  // There is one: no more than CAPACITY are made between two calls.
  Translation& unmadePlace() {
    u32 index = 0;
    while (places_[index].isMade()) ++index;
    return places_[index];
  }

  void releaseOldestBeyondCapacity(DevContext& context) {
    u32 made = 0;
    u32 oldest = 0;
    for (u32 index = 0; index < PLACES; ++index) {
      if (!places_[index].isMade()) continue;
      if (made++ == 0 || ages_[index] < ages_[oldest]) oldest = index;
    }
    if (made > CAPACITY) places_[oldest].release(context);
  }

  std::array<Translation, PLACES> places_;
  std::array<u64, PLACES> ages_{};
  u64 madeCount_ = 0;
};

}  // namespace dev
