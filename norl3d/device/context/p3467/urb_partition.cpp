#include "norl3d/device/context/p3467/urb_partition.h"

#include <algorithm>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

constexpr u32 ATTRIBUTE_BYTES = 16;
constexpr u32 VERTEX_HEADER_ATTRIBUTES = 2;
constexpr u32 IDLE_SETUP_ATTRIBUTES = 8;
constexpr u32 ADJACENCY_STRIP_VERTICES = 12;
constexpr u32 FEWEST_SETUP_ENTRIES = 2;

// Room for the constants of all stages together.
constexpr u32 CONSTANT_REGION_BYTES = 1312;

u32 entriesPerThread(PrimitiveClass primitiveClass) { return primitiveClass == PrimitiveClass::TRIANGLES ? 5 : 3; }

// One way of sharing the URB out. The setup unit gets what the others leave.
class Trial {
 public:
  Trial(const UrbDemand& demand, const DeviceLimits& limits)
      : vertexEntries(demand.fewestVertexEntries),
        geometryThreads(demand.geometry.threads),
        clipThreads(demand.clip.threads),
        demand_(demand),
        rowBytes_(limits.urbRowBytes),
        rows_(limits.urbBytes / limits.urbRowBytes) {}

  u32 setupEntries() const { return rowsLeft() / demand_.setupEntryRows; }
  u32 rowsLeft() const {
    return rows_ - std::min(rows_, demand_.constantRows + vertexRows() + geometryRows() + clipRows());
  }

  // The spare rows go to whichever of the two threaded units are active.
  UrbPartition result(u32 spareRows = 0) const {
    const u32 forClip = !demand_.clip.active ? 0 : demand_.geometry.active ? spareRows / 2 : spareRows;
    const u32 forGeometry = demand_.geometry.active ? spareRows - forClip : 0;
    return {.regions = {.vertex = vertexRows() * rowBytes_,
                        .geometry = (geometryRows() + forGeometry) * rowBytes_,
                        .clip = (clipRows() + forClip) * rowBytes_,
                        .setup = (rowsLeft() - forGeometry - forClip) * rowBytes_,
                        .constants = demand_.constantRows * rowBytes_},
            .geometryThreads = geometryThreads,
            .clipThreads = clipThreads};
  }

  u32 vertexEntries;
  u32 geometryThreads;
  u32 clipThreads;

 private:
  u32 vertexRows() const { return vertexEntries * demand_.vertexEntryRows; }
  u32 geometryRows() const { return geometryThreads * demand_.geometry.entriesPerThread * demand_.geometry.entryRows; }
  u32 clipRows() const { return clipThreads * demand_.clip.entriesPerThread * demand_.clip.entryRows; }

  const UrbDemand& demand_;
  const u32 rowBytes_;
  const u32 rows_;
};

// Even the fewest vertex entries leave too little: give up threads, and at last the second setup entry.
std::optional<UrbPartition> squeeze(Trial& trial, const DeviceLimits& limits) {
  trial.clipThreads = limits.clipThreads.min;
  if (trial.setupEntries() < FEWEST_SETUP_ENTRIES) trial.geometryThreads = limits.gsThreads.min;
  if (trial.setupEntries() == 0) return std::nullopt;
  return trial.result();
}

// As many vertex entries as leave the setup unit what it needs; threads are given up before entries are.
UrbPartition spread(Trial& trial, const UrbDemand& demand, const DeviceLimits& limits) {
  const auto suffices = [&] { return trial.setupEntries() >= limits.sfUrbEntriesNeeded; };
  for (std::size_t step = limits.vsUrbEntryCounts.size(); step-- > 0;) {
    trial.vertexEntries = step == 0 ? demand.fewestVertexEntries : limits.vsUrbEntryCounts[step];
    trial.clipThreads = demand.clip.threads;
    trial.geometryThreads = demand.geometry.threads;
    if (!suffices() && demand.clip.active) trial.clipThreads = std::min(trial.clipThreads, limits.clipThreads.min);
    if (!suffices() && demand.geometry.active && trial.geometryThreads == limits.gsThreads.max) {
      trial.geometryThreads = std::min(trial.geometryThreads, limits.gsThreads.min);
    }
    if (suffices()) break;
  }
  const u32 preferredRows = limits.sfUrbEntriesPreferred * demand.setupEntryRows;
  return trial.result(trial.rowsLeft() - std::min(trial.rowsLeft(), preferredRows));
}

}  // namespace

std::optional<UrbPartition> partitionUrb(const UrbDemand& demand, const DeviceLimits& limits) {
  Trial trial(demand, limits);
  if (trial.setupEntries() < FEWEST_SETUP_ENTRIES) return squeeze(trial, limits);
  return spread(trial, demand, limits);
}

UrbDemand RenderContextP3467::measureUrbDemand() const {
  const HwStateShadow& s = shadow();
  const StageActivity& active = s.stageActive;
  const VertexTokenProgram* vertex = boundVertexShader();
  const GeometryTokenProgram* geometry = boundGeometryShader();
  const FragmentTokenProgram* pixel = boundPixelShader();
  const auto rowsFor = [&](u32 attributes) {
    return divideRoundingUp(attributes * ATTRIBUTE_BYTES, limits().urbRowBytes);
  };

  // A vertex kernel writes its outputs over its inputs. The last stage before the clipper adds the header.
  u32 vertexAttributes = s.vertexInput.inputBytes / ATTRIBUTE_BYTES;
  if (vertex) {
    const u32 outputs = vertex->getOutputSet().getUsedCount() + (geometry ? 0 : VERTEX_HEADER_ATTRIBUTES);
    vertexAttributes = std::max(outputs, vertex->getInputSet().getUsedCount()) + readerUsesPrimitiveId();
  }
  u32 geometryAttributes =
      vertexAttributes + (features().has(Feature::GS_COUNTS_PRIMITIVES) && readerUsesPrimitiveId());
  if (geometry)
    geometryAttributes =
        geometry->getOutputSet().getUsedCount() + VERTEX_HEADER_ATTRIBUTES + geometry->usesPrimitiveId();

  // The clip unit needs an entry even to reject everything.
  u32 clipAttributes = active.pixelPipeline ? 0 : 1;
  if (active.clip) clipAttributes = active.geometry ? geometryAttributes : vertexAttributes;

  // Setup writes the planes of the position and of each input, two attributes at a time.
  const u32 planes = 1 + (pixel ? pixel->getInputSet().getUsedCount() : 0) +
                     (s.api.fog.enable && s.api.fog.mode != FogMode::NONE) + limits().kernel.extraSetupRow;
  const u32 setupAttributes = alignUp(planes, 2) * limits().kernel.setupRowsPerAttributePair;

  u32 geometryThreads = (isBound(s.streamOutputDeclaration) ? limits().gsStreamOutputThreads : limits().gsThreads).max;
  if (features().has(Feature::GS_FINAL_SURFACE) && s.primitiveTopology == Topology::LINE_STRIP_ADJACENCY)
    geometryThreads = 1;

  // Platform 7's setup fence could not name the very end of its URB, so one row always stays with the constants.
  const u32 idleConstantRows = isP7() ? 1 : 0;
  return {
      .constantRows =
          active.constants ? divideRoundingUp(CONSTANT_REGION_BYTES, limits().urbRowBytes) : idleConstantRows,
      .vertexEntryRows = rowsFor(vertexAttributes),
      .fewestVertexEntries = s.primitiveTopology == Topology::TRIANGLE_STRIP_ADJACENCY ? ADJACENCY_STRIP_VERTICES
                                                                                       : limits().vsUrbEntryCounts[0],
      .geometry = {active.geometry, active.geometry ? rowsFor(geometryAttributes) : 0,
                   entriesPerThread(classOf(effectiveTopology())), geometryThreads},
      .clip = {active.clip, rowsFor(clipAttributes), entriesPerThread(s.primitiveClass), limits().clipThreads.max},
      .setupEntryRows = rowsFor(active.pixelPipeline ? setupAttributes : IDLE_SETUP_ATTRIBUTES),
  };
}

Status RenderContextP3467::emitUrbPartition() {
  const std::optional<UrbPartition> partition = partitionUrb(measureUrbDemand(), limits());
  if (!partition) return STATUS_INVALID;
  shadow().gsUrbThreads = partition->geometryThreads;
  shadow().clipUrbThreads = partition->clipThreads;
  setUrbPartition(partition->regions);
  return STATUS_OK;
}

// A fence is the row at which a region ends. The fifth region belongs to another pipeline, and stays empty.
void RenderContextP3467::setUrbPartition(const UrbRegionSizes& sizes) {
  HwStateShadow& s = shadow();
  const UrbRegionSizes& old = emittedShadow().urbRegionSizes;
  const struct {
    Field fence;
    u32 bytes;
    bool resized;
  } regions[] = {
      {{1, 9, 0}, sizes.vertex, sizes.vertex != old.vertex},
      {{1, 19, 10}, sizes.geometry, sizes.geometry != old.geometry},
      {{1, 29, 20}, sizes.clip, sizes.clip != old.clip},
      {{2, 9, 0}, sizes.setup, sizes.setup != old.setup},
      {{2, 19, 10}, 0, false},
      {isP7() ? Field{2, 30, 20} : Field{2, 29, 20}, sizes.constants, false},
  };

  u32 row = 0;
  u32 reallocated = 0;
  for (u32 i = 0; i < std::size(regions); ++i) {
    const auto& [fence, bytes, resized] = regions[i];
    row += bytes / limits().urbRowBytes;
    const bool moved = updateField(s.packets.urbFence, fence, row);
    if (moved || resized || fence.get(emittedShadow().packets.urbFence) != row) reallocated |= 1u << i;
  }
  s.urbRegionSizes = sizes;
  // What an earlier validation asked for stays asked for until the packet has been sent.
  s.packets.urbFence[0] |= packet::URB_REALLOCATE.encode(reallocated);
  if (reallocated != 0) s.dirtyPackets |= Packet::URB_FENCE;
}

}  // namespace norl3d
