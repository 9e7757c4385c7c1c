#pragma once

#include "opengl/hw4/dev/abi/gl_named_object.h"
#include "opengl/hw4/dev/abi/glsl_constructs.h"
#include "opengl/hw4/dev/abi/glsl_symbols.h"

// The objects through which the OpenGL layer compiles and uses the fragment stage of a GLSL program. As with the other
// objects that it calls, the order of the virtual functions is fixed.
namespace dev {

// The layer's own object.
class InfoLog {
 public:
  virtual void append(const LayerString& message) = 0;

 protected:
  ~InfoLog() = default;
};

// A compiled fragment stage and the values of its uniforms.
class ProgramObject : public GlNamedObject {
 public:
  // Gives up all that the program holds in contexts and in the layer. Only destroy() may follow.
  virtual void releaseForContext(DevContext* context) = 0;
  virtual void copyUniformsFrom(DevContext* context, ProgramObject& other) = 0;
  // Sends what is marked as changed and binds the shader. False when the chip cannot draw with it.
  virtual bool prepareForDraw(DevContext& context) = 0;

  // For `count` array elements from `arrayIndex` on. With `padded`, each vector in the words has room for four. An
  // unknown location is no error.
  virtual GlslResult setUniform(DevContext* context, u32 location, u32 padded, u32 arrayIndex, u8 transpose, u32 count,
                                const u32* values) = 0;
  virtual GlslResult getUniform(u32 location, u32 padded, u32 arrayIndex, u8 transpose, u32 count, u32* out) = 0;

  // Whether every sampler's texture can be used. The log gets the reason for the first that cannot.
  virtual bool validate(DevContext& context, InfoLog& log) = 0;

 protected:
  static constexpr u64 OBJECT_TYPE = 2;

  explicit ProgramObject(DevContext& context) : GlNamedObject(context, OBJECT_TYPE, 0) {}
  ~ProgramObject() = default;
};

// Generates one shader: bindForContext, then a call for each construct, then finish. After a failure every call answers
// that failure, and finish null. A shader that the chip could never run is refused by finish, not at a draw.
class ShaderCodeGenSession : public LayerObject {
 public:
  using Operand = CodeGenOperand;

  virtual u32 reserved() { return 0; }
  virtual GlslResult emitUnaryConstruct(Construct construct, const Operand* destination, const Operand& a) = 0;
  virtual GlslResult emitBinaryConstruct(Construct construct, const Operand* destination, const Operand& a,
                                         const Operand& b) = 0;
  virtual GlslResult emitTernaryConstruct(Construct construct, const Operand* destination, const Operand& a,
                                          const Operand& b, const Operand& c) = 0;
  virtual GlslResult emitSimpleOp(Construct construct) = 0;
  virtual GlslResult emitBuiltinCall(Construct construct, const Operand* destination,
                                     const CodeGenOperandList& arguments) = 0;
  virtual GlslResult emitTextureLookup(Construct construct, const Operand* destination,
                                       const CodeGenOperandList& arguments) = 0;
  virtual GlslResult bindForContext(DevContext& context) = 0;
  virtual ProgramObject* finish(DevContext& context) = 0;
  // After a finish that answered null: why, with a line on it for the program's info log. GLSL_OK after any other.
  virtual GlslResult explainFinish(InfoLog& log) = 0;

  u32 refCount = 1;
  u64 creationWords[2];  // kept for the layer

 protected:
  ShaderCodeGenSession(u64 word1, u64 word2) : creationWords{word1, word2} {}
  ~ShaderCodeGenSession() = default;
};

class ShaderCodeGenFactory : public LayerObject {
 public:
  // Null when memory runs out. The symbols must outlive the session.
  virtual ShaderCodeGenSession* createSession(ShaderSymbolTable& symbols, u64 word1, u64 word2) = 0;
  virtual void destroySession(ShaderCodeGenSession* session) = 0;

 protected:
  ~ShaderCodeGenFactory() = default;
};

}  // namespace dev
