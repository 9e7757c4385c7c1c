/*
 * Exercises program objects of both kinds from load to draw, checking what reaches the chip rather
 * than what the records claim. A test loads and binds a program text through the rig, sets local
 * parameters, and has the shader that is then bound interpreted with the constants the context
 * holds, so a value that was not sent shows up as a wrong color. Sharing is tested with a second
 * GlLayer built on the rig, whose handles and constants are its own. Lack of memory is brought
 * about in two ways: AllocationWatch fails the process's allocations, and the test kernel fails
 * single driver escapes. Handle counts before and after show whether shaders or views were left
 * behind.
 */
#include "opengl/hw4/dev/programs/program_translations.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace dev;

// Nine parameters are one more than the constant registers hold. Only the first and the last are read.
std::string readingParameters(u32 count) {
  // For a count of 9 the array is program.local[0..8] and the color is p[8] - p[0]. Reading both
  // ends shows that neither is lost or misplaced, and the parameters between them are declared but
  // unread.
  const std::string last = std::to_string(count - 1);
  return "PARAM p[] = {program.local[0.." + last + "]}; SUB result.color, p[" + last + "], p[0];";
}

// Runs without inputs, which is enough for programs that read only parameters. A vertex program
// leaves its color in the COLOR register, a fragment program in output 0.
ShaderValue colorOf(ProgramRig& rig, ArbProgramKind kind) {
  return rig.run(kind, {}).outputs[kind == VERTEX ? COLOR : 0];
}

// The counts 8 and 9 lie on either side of the limit at which parameters move from constant
// registers to constant buffer 0, and 300 lies far beyond it.
TEST(ProgramObjects, ParametersReachTheShaderInEitherStorage) {
  for (const auto kind : {VERTEX, FRAGMENT}) {
    for (const u32 count : {8u, 9u, 300u}) {
      SCOPED_TRACE(count);
      ProgramRig rig;
      ArbProgramRecord& program = rig.programs.use(kind, readingParameters(count));
      EXPECT_EQ(rig.shader(kind).getConstantBufferSet().isUsed(0), count > 8);
      // The last parameter less the first gives {5, 6, 7, 8} - {1, 1, 1, 1} = {4, 5, 6, 7}. A swap
      // of the two would turn the signs around.
      rig.programs.setLocal(program, count - 1, {5, 6, 7, 8});
      rig.programs.setLocal(program, 0, {1, 1, 1, 1});
      EXPECT_TRUE(isNear(colorOf(rig, kind), {4, 5, 6, 7}));

      // Only a vertex program in a constant buffer keeps the whole array, each parameter at its
      // own index. In the other cases just the two that are read take slots: p[0] gets slot 1, the
      // unread p[1] gets none, and the native count is 2 whatever the array's size.
      const bool holdsAll = kind == VERTEX && count > 8;
      const ProgramParameter& first = program.parameters[0];
      EXPECT_TRUE(first.inConstantMap && !first.changed && first.slot == (holdsAll ? 0 : 1));
      EXPECT_EQ(program.parameters[1].inConstantMap, holdsAll);
      EXPECT_EQ(program.nativeCounts.parameters, holdsAll ? count : 2);
    }
  }
}

// Uses fragment programs with more than 8 parameters, so that their constants lie in a buffer
// whose address can be watched: it must stay while values are unchanged, move when one changes,
// and cost no new kernel memory once the batch is finished.
TEST(ProgramObjects, AChangeNeverOverwritesConstantsThatABatchMayRead) {
  ProgramRig rig;
  ArbProgramRecord& other = rig.programs.use(FRAGMENT, readingParameters(10));
  ArbProgramRecord& program = rig.programs.use(FRAGMENT, readingParameters(9));
  // Looks the view up afresh on each call, because a change of constants may bind another one.
  const auto address = [&] {
    const norl3d::RenderContext& context = rig.context().renderContext();
    return context.findView(context.currentShadow().constantBuffers[norl3d::ShaderStage::FRAGMENT][0])
        ->resource()
        ->gpuAddress();
  };
  // Taken before any local is set, so the memory at this address holds only zeros.
  const u64 first = address();
  {
    AllocationWatch watch;
    rig.programs.bind(other);
    rig.programs.bind(program);
    EXPECT_TRUE(address() == first && watch.attempts() == 0) << "unchanged values keep their memory";
  }
  rig.programs.setLocal(program, 8, {1, 1, 1, 1});
  EXPECT_NE(address(), first);
  // The old copy must still hold its zeros after the change. Two vectors cover it, since a
  // fragment program stores only the two parameters it reads.
  EXPECT_TRUE(std::ranges::none_of(rig.kernel.memoryAt(first).first(2 * sizeof(Vec4)), std::identity{}));

  // Gives the batch some work and then completes it, after which no batch can still read the
  // earlier constants. The allocation count is taken only now, so that it covers nothing but the
  // next change.
  rig.gl().dispatch.clear(rig.context(), GL_COLOR_BUFFER_BIT, 0, 0, 1, 1);
  rig.finish();
  const u32 allocations = rig.kernel.count(EscapeCode::ALLOCATE_MEMORY);
  rig.programs.setLocal(program, 8, {2, 2, 2, 2});
  EXPECT_EQ(rig.kernel.count(EscapeCode::ALLOCATE_MEMORY), allocations) << "a finished batch gives its pages back";
  // Local 0 was never set and is zero, so the color is local 8 itself.
  EXPECT_TRUE(isNear(colorOf(rig, FRAGMENT), {2, 2, 2, 2}));
}

// Covers a driver failure at two moments: during the load, which must be refused without leaving
// handles, and during a later change, which must keep the chip's path shut until the constants
// have been sent. Nine parameters are needed, as fewer would use no buffer.
TEST(ProgramObjects, ConstantsThatCannotBeSentFailTheLoadOrStayMarked) {
  for (const auto kind : {VERTEX, FRAGMENT}) {
    for (const EscapeCode escape : {EscapeCode::ALLOCATE_MEMORY, EscapeCode::LOCK_MEMORY}) {
      ProgramRig rig;
      const u32 handles = rig.liveHandles(rig);
      rig.kernel.fail(escape);
      EXPECT_EQ(rig.load(kind, assembleArbProgram(kind, readingParameters(9))), ARB_NO_RESOURCES)
          << "only the kernel driver has failed";
      EXPECT_EQ(rig.liveHandles(rig), handles);
      // The vertex program records the failure as a reason of its own, while a refused fragment
      // load leaves no reason behind.
      EXPECT_EQ(rig.reasonsLeftBy(*rig.lastLoaded, kind), kind == VERTEX ? FALLBACK_PROGRAM_CONSTANTS : 0u);

      ArbProgramRecord& program = rig.programs.use(kind, readingParameters(9));
      rig.kernel.fail(escape);
      // This set finds the driver failing, so the value is kept but not sent.
      rig.programs.setLocal(program, 8, {1, 2, 3, 4});
      // A fragment stage without its constants is the layer's, and the next primitive's check asks for them again.
      EXPECT_EQ(rig.reasonsLeftBy(program, kind),
                kind == VERTEX ? FALLBACK_PROGRAM_CONSTANTS : FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY);
      // Only the fragment stage closes a gate. For a vertex program the fallback reason alone
      // keeps draws off the chip.
      EXPECT_EQ(rig.context().closedGates(), kind == VERTEX ? 0u : GATE_FRAGMENT_STAGE);
      // The same value again, now with a working driver: it must be sent even though it equals the
      // one already stored.
      rig.programs.setLocal(program, 8, {1, 2, 3, 4});
      EXPECT_TRUE(isNear(colorOf(rig, kind), {1, 2, 3, 4}));
      // The check before a primitive is what takes back the fragment stage's reason and gate, so
      // both are looked at only after it.
      rig.procs().checkPrimitiveFallback(rig.context(), static_cast<u32>(PrimitiveMode::TRIANGLES));
      EXPECT_EQ(rig.reasonsLeftBy(program, kind), 0u) << "constants that have been sent open the chip's path";
      EXPECT_EQ(rig.context().closedGates(), 0u);
    }
  }
}

// Fails the first allocation of a load, then the second, and so on, until a load gets through
// without meeting the failure. In this way each allocation the load makes has its turn, however
// many there are.
TEST(ProgramObjects, AnyFailedAllocationFailsTheLoadCleanly) {
  for (const auto kind : {VERTEX, FRAGMENT}) {
    ProgramRig rig;
    const u32 handles = rig.liveHandles(rig);
    ArbProgramRecord& program = *rig.programs.create(kind);
    rig.programs.define(program, readingParameters(9));
    for (u32 passing = 0;; ++passing) {
      AllocationWatch watch;
      watch.failAfter(passing);
      const u32 code = rig.programs.load(program);
      // Ends the failing before the checks below, which may allocate themselves.
      watch.stopFailing();
      // The load needed no more than the allowed allocations, so there is none left to fail.
      if (!watch.hasFailed()) break;
      ASSERT_TRUE(code == ARB_OK || code == ARB_NO_RESOURCES) << "allocation " << passing << " failed: " << code;
      // A load may succeed despite a failed allocation, and then it owns two handles, the shader
      // and the view of its constants. A refused one owns none, including any left from the round
      // before.
      ASSERT_EQ(rig.liveHandles(rig), handles + (code == 0 ? 2 : 0)) << passing;
    }
    // The same record has been through all the failed loads, and must still bind, take a local and
    // draw.
    rig.programs.bind(program);
    rig.programs.setLocal(program, 8, {1, 2, 3, 4});
    EXPECT_TRUE(isNear(colorOf(rig, kind), {1, 2, 3, 4}));
  }
}

// A load in one context takes over the program's handles from the other. The test moves a program
// to the second context and back, with that context either still alive or already destroyed, and
// then destroys the program.
TEST(ProgramObjects, TwoContextsShareAProgramAndLeaveNothingBehind) {
  for (const auto kind : {VERTEX, FRAGMENT}) {
    for (const bool contextGoesFirst : {false, true}) {
      // Stands outside the block that holds both contexts, so that the count of live blocks is
      // taken after their destructors have run.
      AllocationWatch watch;
      {
        ProgramRig rig;
        GlLayer other(rig.process, &rig);
        ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
        GlPrograms& others = other.part<GlPrograms>();
        const u32 handles = rig.liveHandles(rig);
        const u32 otherHandles = rig.liveHandles(other);

        ArbProgramRecord& program = rig.programs.use(kind, readingParameters(9));
        EXPECT_EQ(rig.liveHandles(rig), handles + 2);
        others.bind(program);
        // A vertex program's shader is not bound until the program is chosen for drawing, so here
        // the stage is still empty.
        EXPECT_EQ(rig.boundShader(other, kind) != nullptr, kind == FRAGMENT) << "a fragment program's when it is bound";
        ASSERT_EQ(others.load(program), 0u);
        // The second context's load has released both handles here and made two of its own.
        EXPECT_EQ(rig.liveHandles(rig), handles);
        EXPECT_EQ(rig.liveHandles(other), otherHandles + 2);

        // The context goes while it owns the program's handles. The record outlives it, and the
        // load that follows must not depend on it.
        if (contextGoesFirst) other.destroyContext();
        ASSERT_EQ(rig.programs.load(program), 0u);
        rig.programs.bind(program);
        rig.programs.setLocal(program, 8, {1, 2, 3, 4});
        EXPECT_TRUE(isNear(colorOf(rig, kind), {1, 2, 3, 4}));
        (contextGoesFirst ? rig.programs : others).destroy(program);
        EXPECT_EQ(rig.liveHandles(rig), handles);
        // A destroyed context has no handles to count, so the first condition keeps it from being
        // asked.
        EXPECT_TRUE(contextGoesFirst || rig.liveHandles(other) == otherHandles);
      }
      EXPECT_EQ(watch.liveBlocks(), 0u);
    }
  }
}

// One context draws into two buffers with planes 0 and 3, the other into one without planes. Each has the program made
// for its own state, once: taking turns translates nothing again.
TEST(ProgramObjects, ContextsThatShareAProgramUnderOtherStatesKeepATranslationEach) {
  for (const auto& [kind, text] : {std::pair{FRAGMENT, "MOV result.color, fragment.color;"},
                                   std::pair{VERTEX, "OPTION ARB_position_invariant; MOV result.color, 1;"}}) {
    ProgramRig rig({{Setting::CLIP_PLANES_IN_PROGRAMS, 1}});
    GlLayer other(rig.process, &rig);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
    // The rig gets two draw buffers and planes 0 and 3 as mask 0b1001, while the other context
    // keeps its defaults, so the one program needs two translations.
    rig.gl().drawBufferCount = 2;
    rig.gl().enabledClipPlanes = 0b1001;
    ArbProgramRecord& program = rig.programs.use(kind, text);
    other.part<GlPrograms>().bind(program);
    // As the next draw in that context chooses its programs.
    const auto select = [&](GlLayer& layer) {
      if (kind == FRAGMENT) {
        layer.validate();
      } else {
        EXPECT_TRUE(vertexRecord(program).object->bindHardwareProgram(layer.context()));
      }
      // Holding a reference keeps the first shader alive, so that a new one cannot appear at the
      // same address and pass for it in the comparisons below.
      return norl3d::RefPtr<norl3d::TokenProgram>(ProgramRig::boundShader(layer, kind));
    };
    // The planes as the distances that the fragment program reads, or as the parameters behind the vertex program's.
    constexpr u32 DISTANCES = 14;
    const auto planesAndDrawBuffers = [&](const norl3d::TokenProgram& shader) {
      // The count lives in the shared record and describes the translation chosen last, so it has
      // to be read before the other context selects.
      if (kind == VERTEX) return std::pair{program.extraParameterCount, 0u};
      const auto& fragment = static_cast<const norl3d::FragmentTokenProgram&>(shader);
      return std::pair{u32{fragment.getInputSet().getComponentMask(DISTANCES)}, fragment.getColorOutputCount()};
    };
    using Made = std::pair<u32, u32>;
    const auto inRig = select(rig);
    ASSERT_TRUE(inRig);
    // The vertex program has 6 extra parameters here and 4 in the other context: two enabled
    // planes add one each to the four it has without planes.
    EXPECT_EQ(planesAndDrawBuffers(*inRig), (kind == FRAGMENT ? Made(0b1001, 2) : Made(6, 0)));
    const auto inOther = select(other);
    ASSERT_TRUE(inOther);
    EXPECT_NE(inRig.get(), inOther.get());
    EXPECT_EQ(planesAndDrawBuffers(*inOther), (kind == FRAGMENT ? Made(0, 1) : Made(4, 0)));
    // A cache with room for one translation would make a new shader at each change of context, and
    // the addresses would differ.
    for (u32 turn = 0; turn < 3; ++turn) {
      EXPECT_EQ(select(rig).get(), inRig.get());
      EXPECT_EQ(select(other).get(), inOther.get());
    }
  }
}

// A translation that knows only its state and whether it is made.
struct Placeholder {
  u32 state = 0;
  bool made = false;
  bool isMade() const { return made; }
  // The state stays behind, so a released entry still carries an old number and counts only if
  // isMade says so.
  void release(DevContext&) { made = false; }
};

// States made one after another keep the latest CAPACITY, the one made longest ago giving its place up even where it
// was found since; a kept state is found and not made again, and one that cannot be made takes no place.
template <u32 CAPACITY>
void keepTheLatestTranslations(DevContext& context) {
  SCOPED_TRACE(CAPACITY);
  ProgramTranslations<Placeholder, CAPACITY> translations;
  // The assignment marks the entry and is also the result that reports success. The state is left
  // to findOrMake, which the loop below checks.
  const auto make = [](Placeholder& made) { return made.made = true; };
  const auto madeStates = [&] {
    std::vector<u32> states;
    for (const Placeholder& translation : translations) {
      if (translation.isMade()) states.push_back(translation.state);
    }
    // The order of the places says nothing about the order of making, so the states are sorted
    // before they are compared.
    std::ranges::sort(states);
    return states;
  };
  // Lists the last count states up to last in rising order: latest(6, 4) is 3, 4, 5, 6. Taking the
  // smaller of the two starts the list at 1 while fewer have been made, so latest(2, 4) is 1, 2.
  const auto latest = [](u32 last, u32 count) {
    std::vector<u32> states;
    for (u32 state = last + 1 - std::min(last, count); state <= last; ++state) states.push_back(state);
    return states;
  };
  // Three times the capacity fills each place and then replaces it twice.
  for (u32 state = 1; state <= 3 * CAPACITY; ++state) {
    // Finding the oldest keeps it no longer.
    if (state > 1) {
      // With a capacity of 4 and state 6 next, the places hold 2 to 5 and state 2 is looked up. It
      // must give way all the same, leaving 3 to 6.
      EXPECT_NE(translations.find(state > CAPACITY ? state - CAPACITY : 1), nullptr);
    }
    const Placeholder* made = translations.findOrMake(context, state, make);
    ASSERT_TRUE(made && made->state == state);
    ASSERT_EQ(madeStates(), latest(state, CAPACITY)) << "after state " << state;
  }
  const u32 last = 3 * CAPACITY, oldestKept = last + 1 - CAPACITY;
  const Placeholder* kept = translations.find(oldestKept);
  // The maker reports failure, so getting the kept entry back shows that it was not called.
  EXPECT_EQ(translations.findOrMake(context, oldestKept, [](Placeholder&) { return false; }), kept);
  // State 100 was never made, so the maker runs. It marks the entry as made yet reports failure,
  // and the result must be null with the kept states as they were.
  EXPECT_EQ(translations.findOrMake(context, 100, [](Placeholder& made) { return !(made.made = true); }), nullptr);
  EXPECT_EQ(madeStates(), latest(last, CAPACITY));
  translations.releaseAll(context);
  EXPECT_EQ(madeStates(), std::vector<u32>{});
}

TEST(ProgramObjects, KeepTheLatestTranslationsUpToTheirCapacity) {
  ProgramRig rig;
  // With one place, the newest translation is also the oldest, and each new state replaces it.
  keepTheLatestTranslations<1>(rig.context());
  keepTheLatestTranslations<4>(rig.context());
}

// Two contexts share a program and hold its parameters. The one that sets a value is sent that one alone, and so is
// the other when it next validates; a context whose constants another program has had since is sent them all.
TEST(ProgramObjects, EachContextIsSentOnlyTheParametersThatItLacks) {
  constexpr Vec4 VALUES[] = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}}, CHANGED{0, 5, 0, 5};
  for (const norl3d::PlatformId family : FAMILIES) {
    for (const auto kind : {VERTEX, FRAGMENT}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (kind == VERTEX ? ", vertex" : ", fragment"));
      const norl3d::ShaderStage stage = kind == VERTEX ? norl3d::ShaderStage::VERTEX : norl3d::ShaderStage::FRAGMENT;
      ProgramRig rig({}, family);
      GlLayer other(rig.process, &rig);
      ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
      // Stands for the preparation before a draw, which is when a context picks up what was
      // changed elsewhere.
      const auto validate = [&](GlLayer& layer) {
        kind == VERTEX ? layer.part<GlPrograms>().validate(true) : layer.validate();
      };
      ArbProgramRecord& program = rig.programs.use(
          kind, "TEMP t; ADD t, program.local[0], program.local[1]; ADD result.color, t, program.local[2];");
      for (u32 index = 0; index < std::size(VALUES); ++index) rig.programs.setLocal(program, index, VALUES[index]);
      other.part<GlPrograms>().bind(program);
      validate(rig);
      // Reads by the slot each parameter was given, which need not equal its index.
      const auto constantsIn = [&](GlLayer& layer) {
        std::vector<Vec4> values;
        for (u32 index = 0; index < std::size(VALUES); ++index)
          values.push_back(constantIn(layer, stage, program.parameters[index].slot));
        return values;
      };
      const auto poison = [&](GlLayer& layer) {
        for (u32 index = 0; index < std::size(VALUES); ++index)
          poisonConstant(layer, stage, program.parameters[index].slot);
      };
      // Poison that survives marks a constant that was not sent again, so only the middle value
      // may differ.
      const std::vector<Vec4> changedOnly{POISON, CHANGED, POISON};
      poison(rig);
      poison(other);

      // The context that sets the value is sent it at once, the other only when it validates.
      rig.programs.setLocal(program, 1, CHANGED);
      EXPECT_EQ(constantsIn(rig), changedOnly);
      validate(other);
      EXPECT_EQ(constantsIn(other), changedOnly);
      // With nothing changed since, another round must send nothing, or the poison would be gone.
      validate(rig);
      validate(other);
      EXPECT_EQ(constantsIn(rig), changedOnly);
      EXPECT_EQ(constantsIn(other), changedOnly);

      // Back to the program without the layer marking its parameters.
      ArbProgramRecord& another = rig.programs.use(kind, "MOV result.color, program.local[0];");
      rig.programs.setLocal(another, 0, {4, 4, 4, 4});
      if (kind == VERTEX) {
        // Sets the current program directly in place of a bind through the layer. The library
        // itself must notice that another program has used the constants.
        rig.gl().vertexProgram = &vertexRecord(program);
        EXPECT_TRUE(vertexRecord(program).object->bindHardwareProgram(rig.context()));
      } else {
        rig.gl().fragmentProgram = &fragmentRecord(program);
        EXPECT_EQ(rig.procs().fragmentProgramBind(rig.context(), &program, true), 0u);
      }
      // No poison is left: all three were sent from the program's stored values, including the
      // change made earlier.
      EXPECT_EQ(constantsIn(rig), (std::vector<Vec4>{VALUES[0], CHANGED, VALUES[2]}));
    }
  }
}

// A local set where the program does not run, bound under another program, under the fixed function or, for a fragment
// program, with GL_FRAGMENT_PROGRAM_ARB disabled, reaches a context that runs it before that context next draws.
TEST(ProgramObjects, ALocalSetWhereTheProgramDoesNotRunReachesTheContextThatRuns) {
  enum class Leaving { DISABLED, OTHER_PROGRAM, FIXED_FUNCTION };
  constexpr Vec4 OLD{0.25f, 0, 0, 1}, NEW{0.5f, 0.75f, 0, 1};
  for (const auto kind : {VERTEX, FRAGMENT}) {
    for (const Leaving leaving : {Leaving::DISABLED, Leaving::OTHER_PROGRAM, Leaving::FIXED_FUNCTION}) {
      if (kind == VERTEX && leaving == Leaving::DISABLED) continue;  // a vertex program runs while it is bound
      SCOPED_TRACE(testing::Message() << (kind == VERTEX ? "vertex" : "fragment") << ", leaving "
                                      << static_cast<int>(leaving));
      const norl3d::ShaderStage stage = kind == VERTEX ? norl3d::ShaderStage::VERTEX : norl3d::ShaderStage::FRAGMENT;
      ProgramRig rig;
      GlLayer other(rig.process, &rig);
      ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
      GlPrograms& others = other.part<GlPrograms>();
      const auto validate = [&] { kind == VERTEX ? others.validate(true) : others.validate(false); };
      ArbProgramRecord& program = rig.programs.use(kind, "MOV result.color, program.local[0];");
      rig.programs.setLocal(program, 0, OLD);
      others.bind(program);
      validate();
      // Makes sure the second context holds the old value, so that the new one found later can
      // only come from the set that follows.
      ASSERT_EQ(constantIn(other, stage, program.parameters[0].slot), OLD);

      if (leaving == Leaving::DISABLED) rig.disable(GL_FRAGMENT_PROGRAM_ARB);
      if (leaving == Leaving::OTHER_PROGRAM) rig.programs.use(kind, "MOV result.color, 1;");
      if (leaving == Leaving::FIXED_FUNCTION) rig.programs.useFixedFunction(kind);
      // Set through the rig, where the program is not running. The value can reach the other
      // context only by way of the shared record.
      rig.programs.setLocal(program, 0, NEW);
      validate();
      EXPECT_EQ(constantIn(other, stage, program.parameters[0].slot), NEW);
    }
  }
}

// Binding a program hands it the locals that were set while another program was bound.
TEST(ProgramObjects, BindingAProgramHandsItTheLocalsSetWhileAnotherWasBound) {
  constexpr Vec4 OLD{0.25f, 0, 0, 1}, NEW{0.5f, 0.75f, 0, 1};
  for (const auto kind : {VERTEX, FRAGMENT}) {
    SCOPED_TRACE(kind == VERTEX ? "vertex" : "fragment");
    ProgramRig rig;
    ArbProgramRecord& program = rig.programs.use(kind, "MOV result.color, program.local[0];");
    rig.programs.setLocal(program, 0, OLD);
    // Draws once with the old value, so that a bind which wrongly takes the constants for current
    // would show it again.
    ASSERT_TRUE(isNear(colorOf(rig, kind), OLD));
    rig.programs.use(kind, "MOV result.color, 1;");
    rig.programs.setLocal(program, 0, NEW);
    EXPECT_EQ(rig.programs.bind(program), 0u);
    EXPECT_TRUE(isNear(colorOf(rig, kind), NEW));
  }
}

// A context that shares a fragment program makes its own shader of it when it first binds it. Without the memory for
// that, the bind is refused and the lack of memory recorded, since the chip then runs the black fallback; the next bind
// that finds memory binds the program.
TEST(ProgramObjects, AContextThatCannotMakeItsShaderOfASharedProgramSaysSo) {
  ProgramRig rig;
  GlLayer other(rig.process, &rig);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
  ArbProgramRecord& program = rig.programs.use(FRAGMENT, "MOV result.color, program.local[0];");
  GlPrograms& others = other.part<GlPrograms>();
  others.setLocal(program, 0, {0.25f, 0.5f, 1, 1});
  const u32 refused = [&] {
    AllocationWatch watch;
    // Every allocation fails while the watch lives. It ends with the lambda, so the second bind
    // below finds memory again.
    watch.failAllAfter(0);
    return others.bind(program);
  }();
  EXPECT_EQ(refused, 7u);
  // Reads the error and clears it in one step, so that the last check sees only what the second
  // bind records.
  EXPECT_EQ(std::exchange(other.gl().firstError, GL_NO_ERROR), GL_OUT_OF_MEMORY);
  EXPECT_NE(rig.boundShader(other, FRAGMENT), rig.boundShader(rig, FRAGMENT));
  EXPECT_EQ(others.bind(program), 0u);
  EXPECT_EQ(rig.boundShader(other, FRAGMENT), rig.boundShader(rig, FRAGMENT)) << "the program's tokens";
  EXPECT_EQ(other.gl().firstError, GL_NO_ERROR);
}

// A program that no load has given code has no kernel, and its draws are the layer's, which knows it invalid: binding
// it lacks no memory, in the context that made it or in another.
TEST(ProgramObjects, BindingAProgramThatNoLoadGaveCodeLacksNoMemory) {
  ProgramRig rig;
  GlLayer other(rig.process, &rig);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
  ArbProgramRecord* program = rig.programs.create(FRAGMENT);
  ASSERT_NE(program, nullptr);
  // The first layer made the program, the second only shares it. Neither bind may report an error,
  // though there is no code to run.
  for (GlLayer* layer : std::initializer_list<GlLayer*>{&rig, &other}) {
    EXPECT_EQ(layer->part<GlPrograms>().bind(*program), 0u);
    EXPECT_EQ(layer->gl().firstError, GL_NO_ERROR);
  }
}

TEST(ProgramObjects, AnInvalidProgramDrawsBlackInEveryContext) {
  ProgramRig rig;
  GlLayer other(rig.process, &rig);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(rig.window));
  ArbProgramRecord& program = rig.programs.use(FRAGMENT, "MOV result.color, 1;");
  // Counted with the program loaded, so that only what the invalid binds add is measured.
  const u32 handles = rig.liveHandles(rig);
  // The rig binds twice, to show that the second bind uses the black shader made by the first: its
  // handles grow by one in all.
  for (GlLayer* layer : std::initializer_list<GlLayer*>{&other, &rig, &rig}) {
    // The last argument declares the program invalid. The black result is opaque and differs from
    // the program's own output of 1.
    EXPECT_EQ(layer->procs().fragmentProgramBind(layer->context(), &program, false), 8u);
    EXPECT_TRUE(isNear(TokenInterpreter(*rig.boundShader(*layer, FRAGMENT)).run({}).outputs[0], {0, 0, 0, 1}));
  }
  EXPECT_EQ(rig.liveHandles(rig), handles + 1);
}

// A rectangle texture is addressed in texels, so the program scales its coordinates by the
// texture's size. The scale depends on what is attached, and each bind has to bring it up to date.
TEST(ProgramObjects, BindingPreparesTheTexturesThatTheProgramSamples) {
  constexpr u32 UNIT = 11;
  ProgramRig rig;
  GlTextures& textures = rig.part<GlTextures>();
  const auto attach = [&](u32 width, u32 height) -> GlTexture& {
    GlTexture& texture = textures.create({.target = TextureTarget::RECTANGLE, .width = width, .height = height},
                                         Bytes(width * height * 4));
    rig.gl().textureUnits[UNIT].current = &texture;
    return texture;
  };
  const auto sampledAt = [&] {
    // Returns the coordinates themselves as the color, which makes the scale visible without any
    // texels.
    const auto echo = [](const TextureRequest& at) { return shaderValue({at.coordinate[0], at.coordinate[1]}); };
    return rig.run(FRAGMENT, {}, echo).outputs[0];
  };
  const auto bind = [&](ArbProgramRecord& program) {
    return rig.procs().fragmentProgramBind(rig.context(), &program, true);
  };

  attach(64, 32);
  ArbProgramRecord& program = rig.programs.use(FRAGMENT, "TEX result.color, 16, texture[11], RECT;");
  // Texel 16 in a texture of 64 by 32 is 16/64 = 0.25 and 16/32 = 0.5.
  EXPECT_TRUE(isNear(sampledAt(), {0.25f, 0.5f}));
  const norl3d::RenderContext& renderContext = rig.context().renderContext();
  EXPECT_TRUE(renderContext.findView(renderContext.currentShadow().shaderViews[norl3d::ShaderStage::FRAGMENT][UNIT]));
  EXPECT_TRUE(bind(program) == 0 && program.isUsable && !program.parameters[1].changed);

  u64 source = 0x1'07207FFF;
  EXPECT_EQ(fragmentRecord(program).object->mapTextureResource(UNIT, 2, &source), 0u);
  EXPECT_EQ(source, 0x1'0722800Bu) << "resource 11, and the rest of the operand as it was";

  attach(8, 16);
  bind(program);
  rig.procs().fragmentProgramUpdate(rig.context(), &program);
  // At 8 by 16 the same coordinate becomes 16/8 = 2 and 16/16 = 1.
  EXPECT_TRUE(isNear(sampledAt(), {2, 1}));
  // In a context that holds the program's other parameters, the bind sends the scale that it changes.
  attach(16, 8);
  bind(program);
  EXPECT_TRUE(isNear(sampledAt(), {1, 2}));

  // A texture without images is incomplete, and no reason to refuse.
  GlTexture& empty = textures.create({.target = TextureTarget::RECTANGLE});
  empty.neededLevels = 0;
  rig.gl().textureUnits[UNIT].current = &empty;
  EXPECT_EQ(bind(program), 0u);

  attach(4, 4);
  {
    AllocationWatch watch;
    // The first allocation of the bind fails while it prepares the new texture, which makes the
    // bind return 7, the same code as for a shader that finds no memory.
    watch.failAfter(0);
    EXPECT_EQ(bind(program), 7u);
  }
  // The gate's constant may have several bits, so the masked value is compared with the whole of
  // it.
  EXPECT_TRUE(!program.isUsable && (rig.context().dev.drawGateMask & GATE_TEXTURE_FAILED) == GATE_TEXTURE_FAILED);
  EXPECT_TRUE(isNear(sampledAt(), {0, 0, 0, 1}));
  rig.gl().textureUnits[UNIT].current = nullptr;
}

TEST(ProgramObjects, VertexEntriesWorkUntilTheFallback) {
  ProgramRig rig;
  ArbProgramRecord& program = rig.programs.use(VERTEX, readingParameters(2));
  // Goes through the entry table on each call, so that it reaches whichever entry is installed at
  // that moment.
  const auto setLocal = [&](u32 index, Vec4 value) {
    rig.procs().setVertexProgramLocal(rig.context(), index, value.data());
  };
  setLocal(1, {1, 2, 3, 4});
  // The program's array ends at local 1, so this index belongs to no parameter and must leave the
  // color alone.
  setLocal(2, {9, 9, 9, 9});
  EXPECT_TRUE(isNear(colorOf(rig, VERTEX), {1, 2, 3, 4}));

  rig.gl().enabledClipPlanes = 1;
  // From here the fallback's entries are in place: binding the current program leaves the stage
  // without a shader, and the enabled plane is clipped in software.
  rig.procs().enterVertexFallback(rig.context());
  setLocal(1, {9, 9, 9, 9});
  rig.procs().vertexProgramBindCurrent(rig.context());
  EXPECT_EQ(rig.boundShader(rig, VERTEX), nullptr);
  EXPECT_EQ(rig.context().countingFallbackReasons(), FALLBACK_PROGRAM_SWITCH);
  EXPECT_TRUE(vertexRecord(program).fallbackFlags == 1 && (rig.gl().flags & GL_FLAG_CLIP_IN_SOFTWARE));

  rig.procs().reselectProgramEntries(rig.context());
  // After the entries are selected again the first value is back, so the 9s set during the
  // fallback never reached the chip's constants.
  EXPECT_TRUE(isNear(colorOf(rig, VERTEX), {1, 2, 3, 4}));
}

}  // namespace
}  // namespace testkit
