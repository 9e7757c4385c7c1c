// Validation: from what has changed to what must be rebuilt, and the order in which that is done.

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/state/binder/stage_binder_p3467.h"
#include "norl3d/state/manager/state_object_manager_p3467.h"
#include "norl3d/state/objects/kernel_state.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using A = ApiChange;
using B = BindingChange;
using G = EmitGroup;
using P = PointerGroup;

constexpr BindingChanges SHADERS{B::VERTEX_SHADER, B::GEOMETRY_SHADER, B::PIXEL_SHADER};
// The topology mark is the one that beginEmit leaves: a change that matters to no kernel has been
// cleared by the time a rule asks for this set.
constexpr BindingChanges PRIMITIVE_CLASS{B::TOPOLOGY, B::FRONT_FILL_MODE, B::BACK_FILL_MODE};
constexpr BindingChanges FACING{B::FRONT_FACE_WINDING, B::CULL_MODE};
// What decides the attributes of a primitive, and how it is drawn.
constexpr BindingChanges PRIMITIVE_SHAPE = SHADERS | PRIMITIVE_CLASS | B::VERTEX_ELEMENTS;
constexpr BindingChanges STREAM_OUTPUT_BUFFERS{B::STREAM_OUTPUT_TARGETS, B::STREAM_OUTPUT_OFFSETS};
// A stream output declaration counts as a program because it activates the geometry stage by
// itself, even when no geometry shader is bound.
constexpr BindingChanges GEOMETRY_PROGRAM{B::GEOMETRY_SHADER, B::STREAM_OUTPUT_DECLARATION};
constexpr BindingChanges VERTEX_BUFFERS{B::VERTEX_BUFFER_VIEWS, B::VERTEX_STREAMS, B::VERTEX_STREAM_STRIDES,
                                        B::VERTEX_STREAM_OFFSETS};
constexpr BindingChanges INDEX_BUFFER{B::INDEX_BUFFER_VIEW, B::INDEX_STREAM, B::INDEX_FORMAT, B::INDEX_STREAM_OFFSET,
                                      B::INDEX_CUT};

constexpr ApiChanges FOG_VALUES{A::FOG_COLOR, A::FOG_COEFFICIENTS, A::FOG_DENSITY};
constexpr ApiChanges FOG_SWITCHES{A::FOG_ENABLE, A::FOG_MODE, A::FOG_SOURCE};
constexpr ApiChanges STATISTICS{A::STATISTICS_ENABLE, A::STATISTICS_UNITS};
constexpr ApiChanges DEPTH_STENCIL_TESTS{A::STENCIL_TEST, A::DEPTH_TEST};
// What decides whether a second source colour is blended.
constexpr ApiChanges BLEND_FACTORS{A::BLEND_ENABLE,         A::BLEND_SOURCE_FACTOR,       A::BLEND_DEST_FACTOR,
                                   A::SEPARATE_ALPHA_BLEND, A::BLEND_ALPHA_SOURCE_FACTOR, A::BLEND_ALPHA_DEST_FACTOR};
constexpr ApiChanges COLOR_CALC_VALUES =
    BLEND_FACTORS | ApiChanges{A::ALPHA_REFERENCE,    A::ALPHA_FUNCTION,    A::BLEND_FUNCTION, A::BLEND_ALPHA_FUNCTION,
                               A::COLOR_WRITE_ENABLE, A::COLOR_WRITE_MASKS, A::DEPTH_TEST,     A::DEPTH_FUNCTION};
// The API state that a pixel kernel is built for. derivePixelGroups asks for it together with
// PRIMITIVE_SHAPE and the samplers. State that influences the kernel but is in none of these sets
// would leave the old kernel in use after a change.
constexpr ApiChanges PIXEL_KERNEL_KEY =
    SHADE_MODES | FOG_SWITCHES | BLEND_FACTORS | STATISTICS | DEPTH_STENCIL_TESTS |
    ApiChanges{A::STENCIL_WRITE,  A::DEPTH_WRITE,        A::EARLY_DEPTH_TEST, A::ALPHA_TEST,
               A::ALPHA_FUNCTION, A::COLOR_WRITE_ENABLE, A::LINE_ANTIALIAS,   A::LINE_WIDTH};

// Shorthand for the rules below, each of which reads "rebuild this when any of that has changed".
class Rules {
 public:
  // Holds a reference, so a mark made through one object is seen at once by every other Rules made
  // from the same shadow. That is why the methods can be const and still mark groups, and why the
  // order of the rules matters: rebuilds() sees only what has been marked so far.
  explicit Rules(HwStateShadow& shadow) : s_(shadow) {}

  bool changed(BindingChanges changes) const { return s_.bindingChanges.has(changes); }
  bool changed(ApiChanges changes) const { return s_.apiChanges.has(changes); }
  bool rebuilds(EmitGroups groups) const { return s_.emitGroups.has(groups); }
  bool rebuilds(PointerGroups groups) const { return s_.pointerGroups.has(groups); }

  void rebuild(EmitGroups groups, bool when) const {
    if (when) s_.emitGroups |= groups;
  }
  void rebuild(PointerGroups groups, bool when = true) const {
    if (when) s_.pointerGroups |= groups;
  }

  // A unit's record points at its `parts`, and holds its share of the URB and its place among the constants.
  bool unitIsStale(HwUnit unit, PointerGroups parts) const {
    // Call this only after the unit's parts, the constants and the URB partition have had their
    // rules, or a change in one of them leaves the record with an old pointer or share.
    return s_.isUnitDirty(unit) || rebuilds(parts | P::CONSTANTS) || rebuilds(G::URB_PARTITION);
  }

 private:
  HwStateShadow& s_;
};

bool hasChanges(const HwStateShadow& s) {
  return (s.bindingChanges.bits() | s.apiChanges.bits() | s.emitGroups.bits() | s.pointerGroups.bits() | s.dirtyUnits |
          s.scissorChangeBits | s.viewportChangeBits) != 0;
}

bool isFan(Topology topology) {
  return topology == Topology::TRIANGLE_FAN || topology == Topology::TRIANGLE_FAN_NO_STIPPLE;
}

// The geometry stage takes these apart.
bool isDecomposed(Topology topology) {
  return topology == Topology::LINE_LOOP || topology == Topology::QUAD_LIST || topology == Topology::QUAD_STRIP;
}

// A stage with nothing bound passes null and counts as having no constants.
bool hasPushedConstants(const TokenProgram* program) {
  return program && program->getPushedConstantSet().getUsedCount() != 0;
}

}  // namespace

Status RenderContextP3467::buildLeastPixelKernel(Handle handle, ProgramExcess& excess) {
  return static_cast<StateObjectManagerP3467&>(*stateManager_).buildLeastPixelKernel(handle, excess);
}

Status RenderContextP3467::validateAndEmit() {
  if (!hasChanges(shadow())) return STATUS_OK;
  // The effective topology is checked as well because it may differ from the one that was set, and
  // the choice of the geometry and clip stages depends on it.
  if (!isValid(shadow().primitiveTopology) || !isValid(effectiveTopology())) return STATUS_INVALID;

  // A failure leaves every mark as it is, so the next call does all of this again.
  beginEmit();
  deriveEmitGroups();
  RETURN_IF_FAILED(runEmitGroups());
  // From here on the shadow's activity describes the new draw, while emittedShadow() keeps that of
  // the last successful validation until endEmit. The pointer rules work by comparing the two.
  updateStageActivity();
  derivePointerGroups();
  // derivePointerGroups raises this mark, so runEmitGroups has already passed. It has to be done
  // before the state objects are placed, because the unit records hold their share of the URB and
  // the thread counts that fit in it.
  if (shadow().emitGroups.has(G::URB_PARTITION)) RETURN_IF_FAILED(emitUrbPartition());
  static_cast<StateObjectManagerP3467&>(*stateManager_).forgetChangedPixelSides();
  if (shadow().pointerGroups.any()) RETURN_IF_FAILED(placeStateObjects());
  // Must come before endEmit, which clears the dirty units that this goes through.
  recordValidatedUnits();
  endEmit();
  return STATUS_OK;
}

// Most changes of topology concern only the primitive command.
void RenderContextP3467::beginEmit() {
  HwStateShadow& s = shadow();
  if (!s.bindingChanges.any()) return;
  s.primitiveClass = primitiveClassOf();
  if (!s.bindingChanges.has(B::TOPOLOGY)) return;

  const Topology before = emittedShadow().primitiveTopology;
  // Where strips are clipped differently, going from a list to a strip or back changes the clip
  // viewports without any call to the clip setters. Marking the enables makes deriveEmitGroups
  // rebuild them.
  if (features().has(Feature::NO_XY_CLIP_FOR_STRIPS) &&
      isTriangleStrip(before) != isTriangleStrip(s.primitiveTopology)) {
    s.apiChanges |= A::CLIP_ENABLES;
  }
  // Clears the mark when the topology is the same again or the difference concerns no stage, so
  // that the rules below see no change. The class is already up to date by now, and endEmit still
  // records the new topology.
  s.bindingChanges.set(B::TOPOLOGY, before != s.primitiveTopology && topologyChangeMatters(before));
}

// Says whether a stage, a kernel or the URB partition depends on the difference between the two
// topologies. The last emitted topology is compared, not the last one set, so several changes
// between two draws count as one. The tests of what a stage needs use the current state, since the
// stage activity is only updated later.
bool RenderContextP3467::topologyChangeMatters(Topology before) const {
  const Topology now = shadow().primitiveTopology;
  if (classOf(now) != classOf(before)) return true;
  // A strip with adjacency keeps more vertices in the URB.
  if (before == Topology::TRIANGLE_STRIP_ADJACENCY) return true;
  if (now == Topology::TRIANGLE_STRIP_ADJACENCY && needsVertexTransform()) return true;
  // The clip kernel must know where the provoking vertex and the edge flags are, and that a triangle may be reversed.
  const bool orderDiffers = isFan(now) || isFan(before) ||
                            (now == Topology::POLYGON) != (before == Topology::POLYGON) ||
                            isTriangleStrip(now) != isTriangleStrip(before);
  if (orderDiffers && classOf(now) == PrimitiveClass::TRIANGLES && needsClipStage()) return true;

  const bool geometry = needsGeometryStage();
  // Whether the stage is needed is compared with what was last emitted, so a change is noticed
  // when the topology alone turns the stage on or off. While it stays on, a topology that has to
  // be taken apart, before or now, calls for another kernel: from a quad list to a quad strip, for
  // example.
  return geometry != emittedShadow().stageActive.geometry || (geometry && (isDecomposed(now) || isDecomposed(before)));
}

// Marks the work that runEmitGroups does. Marks are only added here, so those left by a failed
// validation or set elsewhere remain. Stage activity has not been updated at this point, which is
// why the scissor rule asks isPixelPipelineActive() itself.
void RenderContextP3467::deriveEmitGroups() {
  const HwStateShadow& s = shadow();
  const HwStateShadow& before = emittedShadow();
  const Rules r(shadow());
  const bool pixelShaderChanged = r.changed(B::PIXEL_SHADER);

  // A new pixel shader matters to the vertex elements only if it changes whether the primitive ID
  // has to be fetched. With a geometry shader bound it cannot, because readerUsesPrimitiveId then
  // asks that shader alone.
  r.rebuild(G::VERTEX_ELEMENTS, r.changed({B::VERTEX_SHADER, B::GEOMETRY_SHADER, B::VERTEX_ELEMENTS}) ||
                                    (pixelShaderChanged && readerUsesPrimitiveId() != s.fetchesPrimitiveId));
  r.rebuild(G::VERTEX_BUFFERS, r.changed(VERTEX_BUFFERS) || r.changed(A::VERTEX_STEPPING));
  r.rebuild(G::INDEX_BUFFER, r.changed(INDEX_BUFFER));
  r.rebuild(G::DEPTH_BUFFER, r.changed(B::DEPTH_STENCIL_VIEW) ||
                                 (pixelShaderChanged && features().has(Feature::DEPTH_PACKET_FOLLOWS_ENABLES)));
  r.rebuild(G::SCISSOR_RECTS, r.changed(A::SCISSOR) || s.scissorChangeBits != 0 ||
                                  isPixelPipelineActive() != before.stageActive.pixelPipeline);
  r.rebuild(G::CLIP_VIEWPORTS, r.changed({A::SCISSOR, A::GUARD_BAND, A::CLIP_ENABLES, A::POSITION_SPACE}));
  // Has to follow the rule for the vertex elements, whose mark it reads: new elements may bring a
  // point size or stop bringing one.
  r.rebuild(G::POINT_WIDTH_SOURCE, s.primitiveClass != before.primitiveClass || r.rebuilds(G::VERTEX_ELEMENTS) ||
                                       r.changed(A::IGNORES_VERTEX_POINT_SIZE));
  r.rebuild(G::COLOR_CALC, r.changed({B::PIXEL_SHADER, B::PS_SAMPLERS, B::RENDER_TARGETS}) ||
                               r.changed(COLOR_CALC_VALUES) || s.isUnitDirty(HwUnit::COLOR_CALC));
  r.rebuild(G::STREAM_OUTPUT_OFFSETS, r.changed(GEOMETRY_PROGRAM | STREAM_OUTPUT_BUFFERS));
  r.rebuild(G::STATISTICS, r.changed(STATISTICS));
}

Status RenderContextP3467::runEmitGroups() {
  // A copy, so a mark that one of the calls below adds to the shadow does not start further work
  // in this list. The order is fixed, and the first failure ends it with all marks still set.
  const EmitGroups groups = shadow().emitGroups;
  if (groups.has(G::VERTEX_ELEMENTS)) RETURN_IF_FAILED(emitVertexElements());
  if (groups.has(G::VERTEX_BUFFERS)) RETURN_IF_FAILED(emitVertexBuffers());
  if (groups.has(G::INDEX_BUFFER)) RETURN_IF_FAILED(emitIndexBuffer());
  if (groups.has(G::DEPTH_BUFFER)) RETURN_IF_FAILED(emitDepthBuffer());
  if (groups.has(G::SCISSOR_RECTS)) emitScissorRects();
  if (groups.has(G::CLIP_VIEWPORTS)) emitClipViewports();
  if (groups.has(G::POINT_WIDTH_SOURCE)) emitPointWidthSource();
  if (groups.has(G::COLOR_CALC)) emitColorCalcState();
  if (groups.has(G::STREAM_OUTPUT_OFFSETS)) RETURN_IF_FAILED(emitStreamOutputOffsets());
  if (groups.has(G::STATISTICS)) syncUnitEnableBits();
  return STATUS_OK;
}

// ---- Which stages a draw needs.

void RenderContextP3467::updateStageActivity() {
  // The constants come last because they use the new clip activity: an active clip stage needs
  // constants whatever the other stages do.
  StageActivity& active = shadow().stageActive;
  active.vertex = needsVertexTransform();
  active.geometry = needsGeometryStage();
  active.clip = needsClipStage();
  active.pixelPipeline = isPixelPipelineActive();
  active.pixelKernel = isBound(shadow().pixelShader);
  active.constants = active.clip || needsVertexConstants() || needsGeometryConstants() || needsPixelConstants() ||
                     needsSetupConstants();
}

bool RenderContextP3467::isPixelPipelineActive() const {
  return isBound(shadow().pixelShader) || api().depthTestEnable || api().stencilTestEnable || shadow().pixelStageForced;
}

// The vertex kernel then clamps the size and moves it into the vertex header.
bool RenderContextP3467::vertexSuppliesPointSize() const {
  // Only points have a size to supply, so for lines and triangles an output that declares one
  // brings neither constants nor, through them, a vertex stage.
  if (shadow().primitiveClass != PrimitiveClass::POINTS || api().ignoresVertexPointSize) return false;
  const VertexTokenProgram* program = boundVertexShader();
  return shadow().vertexInput.hasPointSize ||
         (program && program->getOutputSet().declares(DeclarationKind::POINT_SIZE));
}

bool RenderContextP3467::needsVertexTransform() const {
  // The stage also runs without a shader when there is work for its constants. Replacing the depth
  // with no vertex shader bound is such a case.
  return isBound(shadow().vertexShader) || needsVertexConstants();
}

bool RenderContextP3467::needsGeometryStage() const {
  const HwStateShadow& s = shadow();
  // A topology that the later units cannot take as it is shows up as a different effective one. A
  // quad list therefore needs this stage even with no geometry shader and no stream output.
  return isBound(s.geometryShader) || isBound(s.streamOutputDeclaration) || effectiveTopology() != s.primitiveTopology;
}

// The clip kernel also turns unfilled triangles into lines or points.
bool RenderContextP3467::needsClipStage() const {
  const PrimitiveClass primitiveClass = classOf(effectiveTopology());
  if (!isPixelPipelineActive() || primitiveClass == PrimitiveClass::OTHER) return false;
  const FillMode fill = shadow().frontFillMode;
  // Unfilled triangles need the kernel even when both kinds of clipping are off, so this test has
  // to come before the one for the clip enables.
  if (primitiveClass == PrimitiveClass::TRIANGLES && (fill == FillMode::LINES || fill == FillMode::POINTS)) return true;
  // Positions that come straight from the vertex elements, with no vertex shader, are clipped only
  // on chips with the feature.
  return (api().guardBandEnable || api().viewportZClipEnable) &&
         (isBound(shadow().vertexShader) || features().has(Feature::CLIP_SCREEN_SPACE_POSITIONS));
}

bool RenderContextP3467::needsVertexConstants() const {
  return api().replacesDepth || hasPushedConstants(boundVertexShader()) || vertexSuppliesPointSize();
}

bool RenderContextP3467::needsGeometryConstants() const {
  return isBound(shadow().streamOutputDeclaration) || hasPushedConstants(boundGeometryShader());
}

// The setup kernel supplies a colour that is forced to a constant, or that no vertex brings.
bool RenderContextP3467::needsSetupConstants() const {
  const FragmentTokenProgram* program = boundPixelShader();
  if (!program) return false;
  // Whoever feeds the setup unit decides which colours exist: the geometry shader if there is one,
  // else the vertex shader, else the vertex elements themselves.
  const TokenProgram* producer = boundGeometryShader();
  if (!producer) producer = boundVertexShader();
  const auto& elements = shadow().vertexElements;

  for (u32 index : program->getInputSet()) {
    const Declaration input = program->getInputSet()[index];
    const bool color0 = input.has(DeclarationKind::COLOR);
    const bool color1 = input.has(DeclarationKind::SECONDARY_COLOR);
    if (!color0 && !color1) continue;
    if ((color0 && api().usesConstantColor[0]) || (color1 && api().usesConstantColor[1])) return true;
    // The size is tested before the element is read, since a shader may ask for more inputs than
    // there are elements. With four elements, input 5 counts as not supplied, and the setup kernel
    // then needs a constant for it.
    const bool supplied =
        producer ? producer->getOutputSet().isUsed(index) : index < elements.size() && elements[index].enabled;
    if (!supplied) return true;
  }
  return false;
}

bool RenderContextP3467::needsPixelConstants() const {
  const FragmentTokenProgram* program = boundPixelShader();
  if (!program) return false;
  return program->hasPositionInput() || hasPushedConstants(program) || api().fog.enable || testsAlphaInKernel();
}

bool RenderContextP3467::readerUsesPrimitiveId() const {
  const TokenProgram* reader = boundGeometryShader();
  if (!reader) reader = boundPixelShader();
  return reader && reader->usesPrimitiveId();
}

// ---- What must be placed in the heaps again. The rules run from the end of the pipeline to its start, and a later
// one builds on the earlier ones.

void RenderContextP3467::derivePointerGroups() {
  // Turns what has changed, and which stages went on or off, into marks for placeStateObjects. It
  // runs after runEmitGroups because several rules ask which emit groups were rebuilt. The
  // activity of the last draw is passed to each stage's rules, so that they can tell a stage being
  // switched from one that merely stays on.
  const HwStateShadow& s = shadow();
  const StageActivity& active = s.stageActive;
  const StageActivity before = emittedShadow().stageActive;
  const Rules r(shadow());

  // Comes before all rules for units: unitIsStale reads this mark, and every unit has to be
  // written again when the URB is shared out anew.
  r.rebuild(G::URB_PARTITION, active != before || s.primitiveClass != emittedShadow().primitiveClass ||
                                  r.changed(SHADERS | GEOMETRY_PROGRAM | B::TOPOLOGY) ||
                                  r.changed({A::FOG_ENABLE, A::FOG_MODE}) || r.rebuilds(G::VERTEX_ELEMENTS));

  // A new program may move every stage's constants.
  r.rebuild(P::CONSTANTS, active.constants != before.constants);
  if (active.constants) {
    r.rebuild(P::VS_CONSTANTS, active.vertex && r.changed(B::VERTEX_SHADER));
    r.rebuild(P::GS_CONSTANTS, active.geometry && r.changed(GEOMETRY_PROGRAM));
    r.rebuild(P::PS_CONSTANTS, active.pixelKernel && r.changed(B::PIXEL_SHADER));
  }

  // The setup rules read the mark of the pixel kernel, so the pixel rules have to come first.
  derivePixelGroups(before);
  deriveSetupGroups(before);
  deriveClipGroups(before);
  deriveGeometryGroups(before);
  deriveVertexGroups(before);
  r.rebuild(P::AUX_KERNEL, r.changed(SHADERS));
  // These count their statistics only while pixels can reach them.
  r.rebuild({P::CLIP_UNIT, P::SF_UNIT, P::PS_UNIT, P::COLOR_CALC_UNIT},
            active.pixelKernel != before.pixelKernel || r.changed(STATISTICS | DEPTH_STENCIL_TESTS));
  if (active.constants) deriveConstantValueGroups();
}

void RenderContextP3467::derivePixelGroups(const StageActivity& before) {
  const HwStateShadow& s = shadow();
  const Rules r(shadow());
  r.rebuild(P::COLOR_CALC_VIEWPORT, r.changed(B::PIXEL_SHADER) || s.viewportChangeBits != 0);
  r.rebuild(P::COLOR_CALC_UNIT, r.rebuilds(P::COLOR_CALC_VIEWPORT) || s.isUnitDirty(HwUnit::COLOR_CALC));

  // Going off counts as much as going on. The groups are marked in both directions because only
  // rebuilding their packets from the defaults removes the old pointers. The constants are marked
  // only if the shader has a use for them.
  if (s.stageActive.pixelKernel != before.pixelKernel) {
    r.rebuild({P::PS_KERNEL, P::PS_SAMPLERS, P::PS_BINDING_TABLE});
    r.rebuild(P::PS_CONSTANTS, needsPixelConstants());
  } else if (s.stageActive.pixelKernel) {
    r.rebuild({P::PS_KERNEL, P::PS_CONSTANTS},
              r.changed(PRIMITIVE_SHAPE | B::PS_SAMPLERS) || r.changed(PIXEL_KERNEL_KEY));
    r.rebuild(P::PS_SAMPLERS, r.changed({B::PIXEL_SHADER, B::PS_SAMPLERS}) || r.changed(A::FILTER_PARAMETERS));
    r.rebuild(P::PS_BINDING_TABLE, r.changed({B::PIXEL_SHADER, B::PS_VIEWS, B::RENDER_TARGETS, B::DEPTH_STENCIL_VIEW,
                                              B::PS_CONSTANT_BUFFERS}) ||
                                       r.changed({A::BLEND_ENABLE, A::COLOR_WRITE_MASKS, A::COLOR_WRITE_ENABLE}));
  }
  // Last, because it reads the marks of the kernel and samplers made just above. The listed API
  // state is in the unit's own record, so it needs a new record even when the kernel stays the
  // same.
  r.rebuild(P::PS_UNIT, r.unitIsStale(HwUnit::PS, {P::PS_KERNEL, P::PS_SAMPLERS}) ||
                            r.changed({A::DEPTH_FUNCTION, A::DEPTH_WRITE, A::STENCIL_WRITE, A::ALPHA_TEST}));
}

void RenderContextP3467::deriveSetupGroups(const StageActivity& before) {
  const HwStateShadow& s = shadow();
  const Rules r(shadow());
  // Setup follows the pixel pipeline rather than the pixel kernel: a depth test with no pixel
  // shader still needs primitives to be set up. A new pixel kernel brings a new setup kernel,
  // since setup writes the inputs that the pixel kernel reads.
  if (s.stageActive.pixelPipeline != before.pixelPipeline) {
    r.rebuild({P::SF_KERNEL, P::SF_VIEWPORT});
    r.rebuild(P::SF_CONSTANTS, needsSetupConstants());
  } else if (s.stageActive.pixelPipeline) {
    r.rebuild({P::SF_KERNEL, P::SF_CONSTANTS}, r.changed(PRIMITIVE_SHAPE | FACING | B::ATTRIBUTE_MAP) ||
                                                   r.changed(SETUP_KERNEL_KEY) || r.rebuilds(P::PS_KERNEL));
  }
  r.rebuild(P::SF_VIEWPORT, r.changed(B::PIXEL_SHADER) || s.scissorChangeBits != 0);
  r.rebuild(P::SF_UNIT, r.unitIsStale(HwUnit::SF, {P::SF_KERNEL, P::SF_VIEWPORT}));
}

void RenderContextP3467::deriveClipGroups(const StageActivity& before) {
  const HwStateShadow& s = shadow();
  const Rules r(shadow());
  // A switch marks the unit's record whichever way it goes, because the unit stays in use without
  // a kernel. The constants are wanted only when the stage has come on.
  if (s.stageActive.clip != before.clip) {
    r.rebuild({P::CLIP_UNIT, P::CLIP_KERNEL, P::CLIP_VIEWPORT});
    r.rebuild(P::CLIP_CONSTANTS, s.stageActive.clip);
  } else if (s.stageActive.clip) {
    r.rebuild({P::CLIP_KERNEL, P::CLIP_CONSTANTS},
              r.changed(PRIMITIVE_SHAPE | FACING | B::ATTRIBUTE_MAP) || r.changed(CLIP_KERNEL_KEY));
    r.rebuild(P::CLIP_VIEWPORT, r.changed(B::PIXEL_SHADER) || r.rebuilds(G::CLIP_VIEWPORTS));
    r.rebuild(P::CLIP_UNIT, r.unitIsStale(HwUnit::CLIP, {P::CLIP_KERNEL, P::CLIP_VIEWPORT}));
  }
  // Without a kernel the unit still runs, to reject everything while the pixel pipeline is off.
  r.rebuild(P::CLIP_UNIT, s.isUnitDirty(HwUnit::CLIP) || r.rebuilds(G::URB_PARTITION));
}

void RenderContextP3467::deriveGeometryGroups(const StageActivity& before) {
  const HwStateShadow& s = shadow();
  const StageActivity& active = s.stageActive;
  const Rules r(shadow());
  if (active.geometry != before.geometry) {
    // A switch of the stage needs everything placed again or its pointers removed, so none of the
    // finer rules below would add anything.
    return r.rebuild({P::GS_UNIT, P::GS_KERNEL, P::GS_SAMPLERS, P::GS_CONSTANTS, P::GS_BINDING_TABLE});
  }
  if (!active.geometry) return;

  r.rebuild({P::GS_KERNEL, P::GS_CONSTANTS}, r.changed(GEOMETRY_PROGRAM));
  r.rebuild(P::GS_KERNEL, active.pixelPipeline != before.pixelPipeline);
  // With no geometry shader, the kernel that writes the stream output is made from the vertex
  // side's outputs, so a new vertex shader needs a new kernel.
  if (isBound(s.streamOutputDeclaration)) {
    r.rebuild(P::GS_KERNEL, (!isBound(s.geometryShader) && r.changed(B::VERTEX_SHADER)) ||
                                (features().has(Feature::NO_STRIP_INDICES_IN_PAYLOAD) && r.changed(B::TOPOLOGY)));
  }
  // A kernel that takes primitives apart copies whatever the vertex side produces: without a vertex program, the
  // vertex elements, whether or not the vertex stage runs.
  if (effectiveTopology() != s.primitiveTopology) {
    r.rebuild(P::GS_KERNEL, active.vertex != before.vertex ||
                                r.changed({B::VERTEX_SHADER, B::TOPOLOGY, B::PIXEL_SHADER}) ||
                                (!isBound(s.vertexShader) && r.changed(B::VERTEX_ELEMENTS)) || r.changed(SHADE_MODES));
  }
  r.rebuild(P::GS_SAMPLERS, r.changed({B::GEOMETRY_SHADER, B::GS_SAMPLERS}) || r.changed(A::FILTER_PARAMETERS));
  r.rebuild(P::GS_BINDING_TABLE,
            r.changed(GEOMETRY_PROGRAM | STREAM_OUTPUT_BUFFERS | B::GS_VIEWS | B::GS_CONSTANT_BUFFERS));
  r.rebuild(P::GS_UNIT, r.unitIsStale(HwUnit::GS, {P::GS_KERNEL, P::GS_SAMPLERS}));
}

void RenderContextP3467::deriveVertexGroups(const StageActivity& before) {
  const HwStateShadow& s = shadow();
  const Rules r(shadow());
  if (s.stageActive.vertex != before.vertex) {
    r.rebuild({P::VS_KERNEL, P::VS_SAMPLERS, P::VS_BINDING_TABLE});
    r.rebuild(P::VS_CONSTANTS, needsVertexConstants());
  } else if (s.stageActive.vertex) {
    // The marks of two emit groups are read as well: the vertex kernel depends on the layout of
    // its inputs and on whether it has to pass on a point size. Both were settled by
    // deriveEmitGroups, before any pointer rule.
    r.rebuild({P::VS_KERNEL, P::VS_CONSTANTS}, r.changed(PRIMITIVE_CLASS | B::VERTEX_SHADER) ||
                                                   r.changed(A::REPLACES_DEPTH) ||
                                                   r.rebuilds({G::VERTEX_ELEMENTS, G::POINT_WIDTH_SOURCE}));
    r.rebuild(P::VS_SAMPLERS, r.changed({B::VERTEX_SHADER, B::VS_SAMPLERS}) || r.changed(A::FILTER_PARAMETERS));
    r.rebuild(P::VS_BINDING_TABLE, r.changed({B::VERTEX_SHADER, B::VS_VIEWS, B::VS_CONSTANT_BUFFERS}));
  }
  r.rebuild(P::VS_UNIT, r.unitIsStale(HwUnit::VS, {P::VS_KERNEL, P::VS_SAMPLERS}));
}

// New values move no constant, so these come after the units' rules and leave their records alone.
void RenderContextP3467::deriveConstantValueGroups() {
  const HwStateShadow& s = shadow();
  const StageActivity& active = s.stageActive;
  const Rules r(shadow());
  // These rules look at values alone. A new colour or fog density, for instance, has to be
  // uploaded again but leaves the size and the place of the stage's constants as they were.
  r.rebuild(P::VS_CONSTANTS,
            active.vertex && (r.changed(B::POINT_SIZE_RANGE) || r.changed({A::VS_CONSTANTS, A::REPLACEMENT_DEPTH})));
  r.rebuild(P::GS_CONSTANTS, active.geometry && (r.changed(STREAM_OUTPUT_BUFFERS) || r.changed(A::GS_CONSTANTS)));
  r.rebuild(P::CLIP_CONSTANTS,
            active.clip && (r.changed(A::DEPTH_BIAS) || r.rebuilds(G::CLIP_VIEWPORTS) || s.scissorChangeBits != 0));
  r.rebuild(P::SF_CONSTANTS, active.pixelPipeline && r.changed({A::CONSTANT_COLOR0, A::CONSTANT_COLOR1}));
  r.rebuild(P::PS_CONSTANTS, active.pixelKernel && (r.changed(B::RENDER_TARGETS) ||
                                                    r.changed(FOG_VALUES | A::PS_CONSTANTS | A::ALPHA_REFERENCE)));
}

// Each packet starts from its defaults, so that a pointer which no stage needs is null.
Status RenderContextP3467::placeStateObjects() {
  // Works through four independent groups and touches only the packets of those that are marked.
  // In each group the defaults are written first and the manager or binder then fills in what is
  // needed; in the other order the defaults would wipe out the new pointers. The casts rely on
  // this context having been given the P3467 manager and binder.
  auto& manager = static_cast<StateObjectManagerP3467&>(*stateManager_);
  auto& binder = static_cast<StageBinderP3467&>(*stageBinder_);
  HwStateShadow& s = shadow();
  const PacketImages& defaults = baseShadow().packets;

  if (s.pointerGroups.has(P::UNIT_STATES)) {
    setPipelinedPointers(defaults.pipelinedPointers);
    RETURN_IF_FAILED(manager.validateDrawState());
  }
  if (s.pointerGroups.has(P::CONSTANTS)) {
    s.packets.constantUrb = defaults.constantUrb;
    s.packets.constantBuffer = defaults.constantBuffer;
    s.dirtyPackets |= {Packet::CONSTANT_URB, Packet::CONSTANT_BUFFER};
    RETURN_IF_FAILED(binder.bindStages());
  }
  if (s.pointerGroups.has(P::AUX_KERNEL)) {
    setSystemInstructionPacket(defaults.systemInstruction);
    RETURN_IF_FAILED(manager.emitAuxKernelPointer());
  }
  if (s.pointerGroups.has(P::BINDING_TABLES)) {
    s.packets.bindingTablePointers = defaults.bindingTablePointers;
    s.dirtyPackets |= Packet::BINDING_TABLE_POINTERS;
    RETURN_IF_FAILED(binder.bindBindingTables());
  }
  // Done once every group is in place, and also when only one of them was marked, so that what
  // this batch uses is kept along with what has just been placed.
  manager.stampInUseHeapBlocks();
  manager.markStatesInUse();
  binder.retainForBatch();
  return STATUS_OK;
}

// A unit whose entries change in number or size must reallocate them, which only a URB fence makes it do.
void RenderContextP3467::recordValidatedUnits() {
  constexpr u32 ALLOCATION = unit::URB_ENTRY_COUNT.mask() | unit::URB_ENTRY_SIZE.mask();
  constexpr u32 WITH_THREADS = ALLOCATION | unit::THREADS_P7.mask();
  // In the order of HwUnit. The pixel unit and the colour calculator have 0 because they own no
  // URB entries, and the pixel unit's word 4 holds its sampler pointer, which must not be taken
  // for an allocation. THREADS_P7 includes the single thread bit of the earlier platforms, so one
  // mask serves them all.
  constexpr PerUnit<u32> ALLOCATION_MASKS{
      {ALLOCATION, WITH_THREADS, WITH_THREADS, ALLOCATION | sf::URB_ENTRY_COUNT.mask(), 0, 0}};
  constexpr u32 DWORD = unit::URB_ENTRY_COUNT.dword;

  HwStateShadow& s = shadow();
  HwStateShadow& before = emittedShadow();
  for (u32 unit = 0; unit < HW_UNIT_COUNT; ++unit) {
    if (!s.isUnitDirty(static_cast<HwUnit>(unit))) continue;
    // Compares only the word with the allocation, under the unit's mask, so a change of, say, the
    // statistics bit asks for no fence. The test needs the old record and therefore precedes the
    // copy below.
    if (((s.units[unit][DWORD] ^ before.units[unit][DWORD]) & ALLOCATION_MASKS[unit]) != 0) {
      // The unit's number is also that of its region in setUrbPartition: the setup unit, number 3,
      // gives bit 3. The bits are added to those that a new partition may already have asked for.
      s.packets.urbFence[0] |= packet::URB_REALLOCATE.encode(1u << unit);
      s.dirtyPackets |= Packet::URB_FENCE;
    }
    before.units[unit] = s.units[unit];
  }
}

void RenderContextP3467::endEmit() {
  HwStateShadow& s = shadow();
  HwStateShadow& before = emittedShadow();
  // Has to be asked before the activity is copied below, while the two shadows still differ.
  if (before.stageActive.geometry && !s.stageActive.geometry && features().has(Feature::FLUSH_ON_GS_DISABLE)) {
    s.dirtyPackets |= Packet::FLUSH;
  }
  // This is what the next validation compares with. A value that is compared but not copied here
  // would look changed, or unchanged, relative to an older draw.
  before.stageActive = s.stageActive;
  before.urbRegionSizes = s.urbRegionSizes;
  before.primitiveTopology = s.primitiveTopology;
  before.primitiveClass = s.primitiveClass;
  before.api.colorWriteMasks = s.api.colorWriteMasks;

  // Reached only when every step has succeeded. The packets' dirty bits are not cleared, since
  // validation fills the packets in but does not send them.
  s.bindingChanges = {};
  s.apiChanges = {};
  s.emitGroups = {};
  s.pointerGroups = {};
  s.dirtyUnits = 0;
  s.scissorChangeBits = s.viewportChangeBits = 0;
}

}  // namespace norl3d
