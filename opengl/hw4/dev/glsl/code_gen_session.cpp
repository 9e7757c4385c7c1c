/*
 * Carries one fragment shader from its first construct to a finished program object.
 * bindForContext creates the token program, the variable table and the writer; the emit calls then
 * append constructs, and finish closes the code and builds the program object. Every construct
 * passes through generate, which refuses work without a writer and skips it after a failure.
 * Faults of the link as a whole are kept apart from the writer's result, for explainFinish to
 * report.
 */
#include "opengl/hw4/dev/glsl/code_gen_session.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/glsl/constructs.h"
#include "opengl/hw4/dev/glsl/program_object.h"

namespace dev {

using namespace norl3d;

namespace {

class FragmentSession final : public Destroyable<FragmentSession, ShaderCodeGenSession> {
 public:
  FragmentSession(ShaderSymbolTable& symbols, u64 word1, u64 word2) : Destroyable(word1, word2), symbols_(symbols) {}

  GlslResult emitUnaryConstruct(Construct construct, const Operand* destination, const Operand& a) override {
    return generate(glsl::emitUnary, construct, destination, a);
  }
  GlslResult emitBinaryConstruct(Construct construct, const Operand* destination, const Operand& a,
                                 const Operand& b) override {
    return generate(glsl::emitBinary, construct, destination, a, b);
  }
  GlslResult emitTernaryConstruct(Construct construct, const Operand* destination, const Operand& a, const Operand& b,
                                  const Operand& c) override {
    return generate(glsl::emitTernary, construct, destination, a, b, c);
  }
  GlslResult emitSimpleOp(Construct construct) override { return generate(glsl::emitStatement, construct); }
  GlslResult emitBuiltinCall(Construct construct, const Operand* destination,
                             const CodeGenOperandList& arguments) override {
    return generate(glsl::emitBuiltin, construct, destination, arguments.items());
  }
  GlslResult emitTextureLookup(Construct construct, const Operand* destination,
                               const CodeGenOperandList& arguments) override {
    return generate(glsl::emitLookup, construct, destination, arguments.items());
  }

  // A token program that cannot be made lacks memory; every call after it answers that.
  GlslResult bindForContext(DevContext& context) override {
    // A session binds once: program_ stays set even after finish, so a second bind is refused.
    if (program_ || failure_.result != GLSL_OK) return GLSL_REFUSED;
    if (createFragmentTokenProgram(context.renderContext().limits().programProfile, program_).failed()) {
      failure_ = LinkFailure::of(LinkFault::OUT_OF_MEMORY);
      return failure_.result;
    }
    // The inner emplace runs first, since the writer keeps a reference to the table.
    code_.emplace(variables_.emplace(symbols_, *program_), *program_);
    // The table's answer goes to fail even if it is GLSL_OK, which leaves the writer's result as
    // it was. If it is a failure, the entry code below is skipped and the failure returned.
    guard([&] { code_->fail(variables_->declareInterface(context.gl.drawBufferCount)); });
    return generate(glsl::emitEntry);
  }

  ProgramObject* finish(DevContext& context) override {
    if (const GlslResult generated = generate(glsl::emitEnd); generated != GLSL_OK) {
      // A bind that failed has already recorded its fault, which must not be overwritten. Without
      // any bind there is no writer to ask about memory, and the refusal counts as one of code
      // generation.
      if (failure_.result == GLSL_OK) {
        const bool outOfMemory = code_ && code_->ranOutOfMemory();
        failure_ = outOfMemory ? LinkFailure::of(LinkFault::OUT_OF_MEMORY) : LinkFailure::ofCodeGeneration(generated);
      }
      return nullptr;
    }
    // Fetched now because the writer that knows it is destroyed on the next line. With the writer
    // gone, later emit calls and a second finish are refused.
    const bool followsRowOrder = code_->followsRowOrder();
    code_.reset();  // the token program is the rendering context's from here on
    return GlslProgram::create(context, *program_, followsRowOrder, variables_->uniforms(), failure_);
  }

  GlslResult explainFinish(InfoLog& log) override {
    if (failure_.message) {
      LayerString message = LayerString::of(failure_.message);
      // If the string could not be made, the log goes without it, but the result below still tells
      // of the failure.
      if (message.characters) log.append(message);
      message.release();
    }
    return failure_.result;
  }

 private:
  // The standard containers of the code generator throw where memory runs out.
  template <typename Work>
  void guard(Work work) {
    // The work returns nothing, so a failed status here can come only from the catch. The writer
    // must exist, as the failure is stored there.
    const Status status = catchOutOfMemory([&] {
      work();
      return STATUS_OK;
    });
    if (status.failed()) code_->failForLackOfMemory();
  }

  // Before a bind, and after one that failed, there is nothing to generate into.
  template <typename Emit, typename... Arguments>
  GlslResult generate(Emit emit, const Arguments&... arguments) {
    if (!code_) return failure_.result != GLSL_OK ? failure_.result : GLSL_REFUSED;
    // Asks the writer first, so after one failure no later construct is even started, and each
    // call answers with that first failure.
    if (code_->result() == GLSL_OK) guard([&] { emit(*code_, arguments...); });
    return code_->result();
  }

  // Held by reference, so the symbol table has to outlive the session.
  ShaderSymbolTable& symbols_;
  LinkFailure failure_;
  // Members are destroyed in reverse order: the writer goes before the table and the token program
  // it refers to.
  RefPtr<FragmentTokenProgram> program_;
  std::optional<ShaderVariableTable> variables_;
  std::optional<CodeWriter> code_;  // from bindForContext to finish
};

class Factory final : public Shared<ShaderCodeGenFactory> {
 public:
  // Null if memory runs out, rather than an exception.
  ShaderCodeGenSession* createSession(ShaderSymbolTable& symbols, u64 word1, u64 word2) override {
    return new (std::nothrow) FragmentSession(symbols, word1, word2);
  }
  void destroySession(ShaderCodeGenSession* session) override { destroyAndClear(session); }
};

// Initialized at compile time, so it can be used during the start-up of other translation units.
constinit Factory sharedFactory;

}  // namespace

ShaderCodeGenFactory& shaderCodeGenFactory() { return sharedFactory; }

}  // namespace dev
