/*
 * Turns a toy shader into IL, compiles that to native code, and checks the code by running it. The
 * translator walks the statements and appends IL to the current function; the program is then
 * linked, put through the compiler passes with the translator on hand to build spills and fills,
 * and emitted. The translator reads the payload registers that are filled in before a run, so both
 * sides go by the same register constants. A run is compared with evaluate(), so each statement
 * has to mean the same here as in that evaluator.
 */
#include "tests/compiler/passes/toy_kernel.h"

#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/compare_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/join_split_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"
#include "norl3d/compiler/il/kinds/sample_instruction.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/native/disassembler.h"
#include "testkit/executor/executor.h"
#include "tests/compiler/passes/program_rig.h"

namespace norl3d::toy {
namespace {

constexpr PlatformId PLATFORM = PlatformId::P4;
constexpr FeatureWords FEATURES{};
constexpr BindingTableLayout BINDINGS{.resourceCount = 1, .constantBufferCount = 1};

// The payload. The last pushed dword is the uniform index.
constexpr u32 HEADER = 0;
constexpr u32 PUSHED_REGISTER = 2;
constexpr u32 STACK_REGISTER = 3;
// Each input takes two registers, enough for sixteen lanes at eight floats per register, and the
// stride is the same at width 8. Input 1 therefore starts at register 6.
constexpr u32 FIRST_INPUT = 4;

// Like the real ones, it moves every operand through staging registers.
class ToyTranslator final : public Translator {
 public:
  ToyTranslator(u32 width, PayloadLayout& layout)
      : Translator(FEATURES, PLATFORM, width, layout), width_(width), span_(layout.span) {}

  // Subroutines take the labels from 1 up and loops the ones after them: with two subroutines,
  // nextLabel_ starts at 3. The main function, epilogue included, must be finished before list_
  // moves on, because the emitting helpers append to whatever list_ points at.
  void translate(const Shader& shader, IlProgram& program) {
    list_ = &program.addFunction(0).instructions;
    nextLabel_ = labelOf(static_cast<u32>(shader.subroutines.size()));
    writePrologue(!shader.subroutines.empty());
    write(shader.main);
    writeEpilogue();
    for (u32 i = 0; i < shader.subroutines.size(); ++i) {
      list_ = &program.addFunction(labelOf(i)).instructions;
      list_->add<IlLabelInstruction>(labelOf(i));
      subroutineInstruction(CallOpcode::FUNC, labelOf(i));
      write(shader.subroutines[i]);
      subroutineInstruction(CallOpcode::RET, labelOf(i));
    }
  }

  Status buildSpill(IlInstructionList& list, IlFlags flags, u32 first, u32 count, u32 row,
                    IlInstruction*& out) override {
    out = &addSpill(list, flags, first, count, row);
    return STATUS_OK;
  }
  Status buildFill(IlInstructionList& list, IlFlags flags, u32 first, u32 count, u32 row,
                   IlInstruction*& out) override {
    out = &addFill(list, flags, first, count, row);
    return STATUS_OK;
  }

 private:
  static u32 labelOf(u32 subroutine) { return subroutine + 1; }
  u32 variable(u32 index) const { return variables_ + index * span_; }

  IlMoveInstruction& move(MoveOpcode opcode, std::initializer_list<u32> to, std::initializer_list<u32> from) {
    // The block load brings in one group of channels shared by all lanes, so it spans one register
    // at either width; fetch() then replicates the wanted channel.
    const u32 span = opcode == MoveOpcode::LOADBLOCKCONSTANT_I ? 1 : span_;
    return with(list_->add<IlMoveInstruction>(opcode, width_, span), to, from);
  }
  void copy(u32 to, u32 from) { move(MoveOpcode::COPYREG, {to}, {from}); }
  IlInstruction& alu(AluOpcode opcode, u32 to, std::initializer_list<u32> from, bool predicated = false) {
    return with(list_->add<IlAluInstruction>(opcode, width_, span_, predicated), {to}, from);
  }
  void replicate(u32 to, u32 from, u32 element) {
    move(MoveOpcode::REPLICATECOMPONENT, {to}, {from}).source(0).element = static_cast<u8>(element);
  }
  void flow(FlowOpcode opcode, u32 label = 0) {
    IlInstruction& instruction = with(list_->add<IlFlowInstruction>(opcode, width_), {}, {condition_});
    if (!instruction.immediates().empty()) instruction.setImmediate(0, label);
  }
  void subroutineInstruction(CallOpcode opcode, u32 label) {
    IlInstruction& instruction = list_->add<IlCallInstruction>(opcode, width_, label);
    for (u32& number : instruction.sourceList()) number = STACK_REGISTER;
    if (!instruction.immediates().empty()) instruction.setImmediate(0, label);
  }

  // Leaves each lane's byte offset in address_, so lane 5 gets 20. Whatever address_ held is lost,
  // so no value can be kept there across an array access.
  void computeLaneOffsets() {
    move(MoveOpcode::IRAMP_I, {address_}, {});
    alu(AluOpcode::IMUL_I, address_, {address_}).setImmediate(0, sizeof(float));
  }

  // Splits a float index into a row and a channel: with four channels, index 6 is row 1, channel
  // 2. A scattered load also needs the byte offset of each lane in the target register beforehand.
  void loadConstant(MoveOpcode opcode, u32 to, u32 index) {
    IlInstruction& load = move(opcode, {to}, {HEADER, to});
    load.setImmediate(0, index / CHANNEL_COUNT);
    load.source(0).element = index % CHANNEL_COUNT;
  }

  void fetch(u32 to, Operand operand) {
    switch (operand.kind) {
      case Operand::VARIABLE: return copy(to, variable(operand.index));
      case Operand::INPUT: return copy(to, FIRST_INPUT + 2 * operand.index);
      case Operand::IMMEDIATE:
        return alu(AluOpcode::MOV_I, to, {}).setImmediateFloat(0, static_cast<float>(operand.index) / 8);
      case Operand::PUSHED: return replicate(to, PUSHED_REGISTER, operand.index);
      case Operand::BUFFER:
        loadConstant(MoveOpcode::LOADBLOCKCONSTANT_I, to, operand.index);
        return replicate(to, to, operand.index % CHANNEL_COUNT);
      case Operand::UNIFORM_INDEXED:
      case Operand::LANE_INDEXED:
        // Both indices count groups of four floats, hence the multiplication to bytes. For
        // LANE_INDEXED with index 6, lane 5 has laneIndex_ 1: 16 bytes plus row 1, channel 2 is
        // float 10, the same as 6 + 4 * (5 % 4) in the evaluator.
        copy(address_, operand.kind == Operand::UNIFORM_INDEXED ? uniformIndex_ : laneIndex_);
        alu(AluOpcode::IMUL_I, to, {address_}).setImmediate(0, CHANNEL_COUNT * sizeof(float));
        return loadConstant(MoveOpcode::LOADSCATTEREDCONSTANT, to, operand.index);
      case Operand::ARRAY:
        computeLaneOffsets();
        IlMoveInstruction& read = move(MoveOpcode::READSCATTEREDSCRATCHREG, {to}, {HEADER, address_});
        read.setImmediate(0, operand.index * span_);
        // The read carries the generation current at this point, and store() moves it on after
        // each array write, so reads emitted before and after a write can be told apart.
        return read.setGeneration(ScratchArea::TEMPORARIES, scratchGeneration(ScratchArea::TEMPORARIES));
    }
  }

  void store(Operand operand, u32 from) {
    if (operand.kind == Operand::VARIABLE) return copy(variable(operand.index), from);
    computeLaneOffsets();
    move(MoveOpcode::WRITESCATTEREDSCRATCHREG, {}, {HEADER, address_, from}).setImmediate(0, operand.index * span_);
    bumpScratchGeneration(ScratchArea::TEMPORARIES);
  }

  void compare(Operand a, Operand b) {
    fetch(a_, a);
    fetch(b_, b);
    compareStaged();
  }
  void compareStaged() {
    with(list_->add<IlCompareInstruction>(CompareOpcode::FCMP, width_, span_), {condition_}, {a_, b_})
        .setCondition(CompareCondition::LESS);
  }

  void compute(const Statement& s, AluOpcode opcode, bool readsB) {
    fetch(a_, s.a);
    if (readsB) fetch(b_, s.b);
    if (s.op == Op::MOVE && !s.saturate && !s.predicated) return store(s.to, a_);
    // The old destination goes into result_ first, because the predicated instruction leaves lanes
    // with a clear flag alone while the store below copies them too. Without this, those lanes
    // would get what an earlier statement left in result_.
    if (s.predicated) fetch(result_, s.to);
    const bool readsFlag = s.predicated || s.op == Op::SELECT;
    if (readsFlag) move(MoveOpcode::COPYFLAG, {condition_}, {flags_ + s.which});
    IlInstruction& instruction =
        readsFlag ? alu(opcode, result_, {condition_, a_, b_}, s.predicated) : alu(opcode, result_, {a_, b_});
    instruction.setSaturate(0, s.saturate);
    instruction.addPartialWriteSources();
    store(s.to, result_);
  }

  void sample(const Statement& s) {
    fetch(a_, s.a);
    with(list_->add<IlSampleInstruction>(SampleOpcode::SAMPLE1, width_, span_), {texel_}, {a_, HEADER});
    with(list_->add<IlSplitRegInstruction>(JoinSplitOpcode::SAMPLESPLITREG, width_, CHANNEL_COUNT * span_, span_),
         {texel_, texel_ + span_, texel_ + 2 * span_, texel_ + 3 * span_}, {texel_});
    // s.which picks the first of two neighbouring channels, so it can be at most 2, and the
    // variable after s.to must exist as well.
    for (u32 i = 0; i < 2; ++i) store(var(s.to.index + i), texel_ + (s.which + i) * span_);
  }

  void loop(const Body& body) {
    // Each loop counts in registers of its own, since the body reuses the staging registers and
    // may hold further loops.
    const u32 counter = layout().nextRegister(span_);
    // Three labels are claimed before the body is written, so that nested loops get others: start
    // is the head, start + 1 the target of CONTINUE_IF, start + 2 that of BREAK_IF. loopLabel_ is
    // put back at the end, or jumps after a nested loop would go to that loop's labels.
    const u32 start = std::exchange(nextLabel_, nextLabel_ + 3);
    const u32 outer = std::exchange(loopLabel_, start);
    fetch(counter, eighths(0));
    flow(FlowOpcode::LOOP);
    list_->add<IlLabelInstruction>(start);
    write(body);
    // The continue label stands before the increment; a continue that landed after it would not
    // advance the counter.
    list_->add<IlLabelInstruction>(start + 1);
    copy(a_, counter);
    alu(AluOpcode::FADD_I, a_, {a_}).setImmediateFloat(0, 1);
    copy(counter, a_);
    // eighths(8 * n) is the float n. The incremented counter is still in a_, so only b_ needs a
    // fetch.
    fetch(b_, eighths(8 * LOOP_ITERATIONS));
    compareStaged();
    flow(FlowOpcode::ENDLOOP_F, start);
    list_->add<IlLabelInstruction>(start + 2);
    loopLabel_ = outer;
  }

  void write(const Statement& s) {
    // This test relies on the order of the enumerators: SET_FLAG, IF, BREAK_IF and CONTINUE_IF use
    // condition_ below and have to lie inside the range.
    if (s.op >= Op::SET_FLAG && s.op <= Op::CONTINUE_IF) compare(s.a, s.b);
    switch (s.op) {
      case Op::MOVE: return compute(s, AluOpcode::FMOV, false);
      case Op::ADD: return compute(s, AluOpcode::FADD, true);
      case Op::MULTIPLY: return compute(s, AluOpcode::FMUL, true);
      case Op::FRACTION: return compute(s, AluOpcode::FFRC, false);
      case Op::RECIPROCAL: return compute(s, AluOpcode::FRCP, false);
      case Op::SELECT: return compute(s, AluOpcode::FSEL, true);
      case Op::SAMPLE: return sample(s);
      case Op::SET_FLAG: move(MoveOpcode::COPYFLAG, {flags_ + s.which}, {condition_}); return;
      case Op::IF:
        flow(FlowOpcode::IF_F);
        write(s.body);
        if (!s.otherwise.empty()) flow(FlowOpcode::ELSE);
        write(s.otherwise);
        return flow(FlowOpcode::ENDIF);
      case Op::BREAK_IF: return flow(FlowOpcode::BREAK_F, loopLabel_ + 2);
      case Op::CONTINUE_IF: return flow(FlowOpcode::CONTINUE_F, loopLabel_ + 1);
      case Op::LOOP: return loop(s.body);
      case Op::CALL: return subroutineInstruction(CallOpcode::CALL, labelOf(s.which));
    }
  }

  void write(const Body& body) {
    for (const Statement& statement : body) write(statement);
  }

  // Sets up the same starting state as Evaluator's constructor, so the two must change together.
  // Variable i and element i begin as input 0 plus i; flag i is input 0 < (2 + 2 * i) / 8, a limit
  // of 0.25 for flag 0 and 0.5 for flag 1.
  void writePrologue(bool usesStack) {
    if (usesStack) subroutineInstruction(CallOpcode::SETIPSTACK, STACK_REGISTER);
    replicate(uniformIndex_, PUSHED_REGISTER, PUSHED_COUNT);
    move(MoveOpcode::IRAMP_I, {laneIndex_}, {});
    alu(AluOpcode::AND_I, laneIndex_, {laneIndex_}).setImmediate(0, 3);
    for (u32 i = 0; i < VARIABLE_COUNT; ++i) write({Op::ADD, var(i), input(0), eighths(8 * i)});
    for (u32 i = 0; i < ARRAY_LENGTH; ++i) write({Op::ADD, element(i), input(0), eighths(8 * i)});
    for (u32 i = 0; i < FLAG_COUNT; ++i) write({Op::SET_FLAG, {}, input(0), eighths(2 + 2 * i), i});
  }

  void writeEpilogue() {
    const auto channel = [this](u32 i) { return texel_ + i * span_; };
    for (u32 i = 0; i < RESULT_COUNT; ++i) alu(AluOpcode::FMOV, channel(i), {variable(i)});
    with(list_->add<IlPixelOpInstruction>(WriteRt::COLOR, width_, span_), {},
         {channel(0), channel(1), channel(2), channel(3), HEADER, HEADER + 1})
        .setLastFlag(true);
  }

  // Fields are initialised in the order of declaration, so span_ has to come before the register
  // numbers that are allocated with it.
  const u32 width_;
  const u32 span_;
  const u32 a_ = layout().nextRegister(span_);
  const u32 b_ = layout().nextRegister(span_);
  const u32 result_ = layout().nextRegister(span_);
  const u32 address_ = layout().nextRegister(span_);
  const u32 texel_ = layout().nextRegister(CHANNEL_COUNT * span_);
  const u32 condition_ = layout().nextRegister();
  const u32 uniformIndex_ = layout().nextRegister(span_);
  const u32 laneIndex_ = layout().nextRegister(span_);
  const u32 variables_ = layout().nextRegister(VARIABLE_COUNT * span_);
  const u32 flags_ = layout().nextRegister(FLAG_COUNT);
  IlInstructionList* list_ = nullptr;
  u32 nextLabel_ = 0;
  u32 loopLabel_ = 0;
};

// The register file must have its size before this is called. All sixteen lanes of an input are
// written even at width 8, running on into its second register.
void fillPayloadAndSurfaces(testkit::Executor& thread) {
  thread.grf.fill(HEADER, 0u);
  thread.grf.fill(HEADER + 1, 0u);
  for (u32 i = 0; i < PUSHED_COUNT; ++i) thread.grf.set(PUSHED_REGISTER, i, pushedValue(i));
  thread.grf.set(PUSHED_REGISTER, PUSHED_COUNT, UNIFORM_INDEX);
  for (u32 i = 0; i < INPUT_COUNT; ++i) {
    for (u32 lane = 0; lane < 16; ++lane) thread.grf.set(FIRST_INPUT + 2 * i, lane, inputValue(i, lane));
  }
  testkit::Memory& constants = thread.surfaces[BINDINGS.constantBufferIndex(0)];
  constants.growTo(BUFFER_FLOATS * sizeof(float));
  for (u32 i = 0; i < BUFFER_FLOATS; ++i) constants.set(0, i, bufferValue(i));
  thread.textures[BINDINGS.bindingIndex(0)] = {.dimension = ResourceDimension::TEXTURE_1D};
  thread.texture = [](const testkit::TextureRequest& request) {
    const float u = request.coordinate[0];
    return testkit::ShaderValue::of(texelValue(u, 0), texelValue(u, 1), texelValue(u, 2), texelValue(u, 3));
  };
}

}  // namespace

// The shader is kept by reference for the later comparison, so it must outlive the Kernel. A
// failed compile shows only in status_.
Kernel::Kernel(const Shader& shader, const Settings& settings)
    : shader_(shader), settings_(settings), layout_(settings.width / 8, {}), program_(settings.options) {
  status_ = catchOutOfMemory([this] { return compile(); });
}

Status Kernel::compile() {
  // The payload has to be reserved before the translator is constructed, because the translator's
  // fields allocate their registers right then and could otherwise overlap it.
  layout_.takePayloadRegister(PAYLOAD_REGISTERS);
  layout_.constantRegisters.set(0, PUSHED_REGISTER);
  // These rows hold the shader's array, with element i at row i * span. At width 16, element 3
  // starts at row 6.
  layout_.extraScratchRows = ARRAY_LENGTH * layout_.span;
  ToyTranslator translator(settings_.width, layout_);
  translator.translate(shader_, program_);
  RETURN_IF_FAILED(program_.link(translator.usesLabelledFlow()));

  const KernelLimits& limits = kernelLimitsFor(PLATFORM);
  RETURN_IF_FAILED(compileIlProgram(program_, translator, layout_, limits, settings_.budget, usage_));
  // When spilling is not allowed, getting no code is an accepted outcome: the status is OK, code_
  // stays empty and usage() tells the caller.
  if (usage_.noCode && !settings_.budget.spillAllowed) return STATUS_OK;
  KernelCodeEmitter emitter(FEATURES, PLATFORM, limits, &code_, nullptr, BINDINGS);
  emitter.setDispatchWidth(settings_.width);
  RETURN_IF_FAILED(emitProgramCode(program_, emitter));
  // Breaks and calls can jump forward, so their targets are known only once the whole program has
  // been emitted.
  return emitter.resolveJumpTargets();
}

std::vector<const IlInstruction*> Kernel::instructions() const {
  std::vector<const IlInstruction*> all;
  forEachInstruction(program_, [&](const IlInstruction& instruction) { all.push_back(&instruction); });
  return all;
}

testing::AssertionResult Kernel::computesWhatTheShaderMeans() const {
  if (status_.failed()) return testing::AssertionFailure() << "the compile failed with " << status_.bits();
  const auto failure = [this] {
    testing::AssertionResult result = testing::AssertionFailure();
    for (const NativeInstruction& instruction : code_.instructions()) {
      result << disassemble(PLATFORM, instruction).view() << '\n';
    }
    return result;
  };
  try {
    const testkit::KernelCode code(PLATFORM, code_.bytes());
    testkit::Executor thread(code);
    // 0xF6 leaves out lanes 0 and 3, and 0xDEF6 lanes 0, 3, 8 and 13, so both halves of a 16-wide
    // run mix live and dead lanes.
    thread.dispatchMask = settings_.width == 8 ? 0xF6 : 0xDEF6;
    thread.grf = testkit::Memory(usage_.registersUsed);
    thread.scratchLimit = layout_.getScratchRowTotal() * testkit::Memory::ROW_BYTES;
    fillPayloadAndSurfaces(thread);
    thread.run();

    const testkit::Memory& message = thread.portWrites.at(0).registers;
    for (u32 lane = 0; lane < settings_.width; ++lane) {
      if ((thread.dispatchMask >> lane & 1) == 0) continue;
      const std::array<float, RESULT_COUNT> expected = evaluate(shader_, lane);
      for (u32 i = 0; i < RESULT_COUNT; ++i) {
        // Two header registers come first, then the results of lanes 0 to 7, then those of lanes 8
        // to 15. With four results, result 3 of lane 10 is in register 2 + 3 + 4 = 9, element 2.
        const float actual = message.f(2 + i + lane / 8 * RESULT_COUNT, lane % 8);
        // The match is exact, without a tolerance, and a NaN counts as a mismatch whatever was
        // expected.
        if (actual == expected[i]) continue;
        return failure() << "lane " << lane << " has " << actual << " for " << expected[i] << " in result " << i;
      }
    }
  } catch (const testkit::KernelFault& fault) {
    return failure() << fault.what();
  }
  return testing::AssertionSuccess();
}

}  // namespace norl3d::toy
