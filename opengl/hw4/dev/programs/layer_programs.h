#pragma once

#include <utility>

#include "opengl/hw4/dev/context/dev_context.h"

// The programs that this library has the OpenGL layer make, to stand for fixed-function state.
namespace dev {

// Owns such a program until somebody takes it over. Empty when the layer could not make one.
class NewProgram {
 public:
  NewProgram(DevContext& context, ArbProgramKind kind)
      : context_(context), record_(context.gl.createProgram(context, kind, 0, context.gl.allocateName())) {}
  NewProgram(const NewProgram&) = delete;
  NewProgram& operator=(const NewProgram&) = delete;
  ~NewProgram() {
    if (record_) context_.gl.deleteProgram(context_, record_);
  }

  explicit operator bool() const { return record_ != nullptr; }
  ArbProgramRecord& operator*() const { return *record_; }
  ArbProgramRecord* release() { return std::exchange(record_, nullptr); }

  // Hands the program to a cache, which drops the one used longest ago when it is full. Null when memory runs out.
  template <typename Key>
  ArbProgramRecord* moveInto(ProgramCache<Key>& cache, const Key& key) {
    if (!cache.insert(key, record_)) return nullptr;
    if (cache.count() > PROGRAM_CACHE_CAPACITY) context_.gl.deleteProgram(context_, cache.takeOldest());
    return release();
  }

 private:
  DevContext& context_;
  ArbProgramRecord* record_;
};

// These have the layer evaluate again the parameters that follow the given OpenGL state.
inline void devMarkVertexProgramDirty(GlContext& gl, u32 state) {
  gl.staleVertexState |= state;
  gl.flags |= GL_FLAG_STALE_VERTEX_STATE;
}

inline void devMarkFragmentProgramDirty(GlContext& gl, u32 state) {
  gl.staleFragmentState |= state;
  gl.flags |= GL_FLAG_STALE_FRAGMENT_STATE;
}

// The same for all parameters of a stage.
inline void devMarkProgramParametersDirty(GlContext& gl, ArbProgramKind kind) {
  constexpr u32 ALL_VERTEX_STATE = 0x7FF9BF;
  constexpr u32 ALL_FRAGMENT_STATE = 0x41FBFF;
  if (kind == ArbProgramKind::VERTEX) {
    devMarkVertexProgramDirty(gl, ALL_VERTEX_STATE);
    gl.flags |= GL_FLAG_STALE_VERTEX_PARAMETERS;
  } else {
    devMarkFragmentProgramDirty(gl, ALL_FRAGMENT_STATE);
    gl.flags |= GL_FLAG_STALE_FRAGMENT_PARAMETERS;
    gl.staleAttributes |= TEX_COORD_ATTRIBUTES;
  }
}

}  // namespace dev
