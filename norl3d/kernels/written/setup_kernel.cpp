#include <algorithm>

#include "norl3d/compiler/native/assembler.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/kernels/written/setup_records.h"
#include "norl3d/mlib/arithmetic.h"

// The setup unit runs this kernel for each primitive. It turns the vertices' attributes into the planes
// C0 + Cx (x - x0) + Cy (y - y0) that the pixel kernel evaluates, two attributes to an instruction.
namespace norl3d {
namespace {

using namespace isa;

// What the unit delivers ahead of the constants and the vertices.
namespace payload {
constexpr u32 REGISTERS = 3;
constexpr u32 REGISTERS_P7 = 4;
constexpr NativeOperand HEADER = grf(0);
constexpr NativeOperand PRIMITIVE = grf(1);
constexpr NativeOperand FLAGS = grf(1, 0).d().scalar();
constexpr i32 BACK_FACING = 1 << 17;
constexpr NativeOperand PROVOKING_VERTEX = grf(1, 1).ud();
constexpr u32 DETERMINANT_ELEMENT = 2;  // dx1 dy2 - dx2 dy1; for a line its squared length
constexpr NativeOperand DX1 = grf(1, 3).scalar();
constexpr NativeOperand DX2 = grf(1, 4).scalar();
constexpr NativeOperand DY1 = grf(1, 5).scalar();
constexpr NativeOperand DY2 = grf(1, 6).scalar();
constexpr NativeOperand zAndInverseW(u32 vertex) { return grf(2, 2 * vertex); }
constexpr NativeOperand inverseW(u32 vertex) { return grf(2, 2 * vertex + 1).scalar(); }
}  // namespace payload

constexpr u32 VERTEX_HEADER_ROWS = 1;
constexpr u32 MIN_VERTEX_ROWS = 1;  // the unit reads at least one row of each vertex, even of one without attributes

// The URB write of one pair of attributes.
constexpr u32 MESSAGE_REGISTER = 1;
constexpr u32 MESSAGE_LENGTH = 4;
constexpr NativeOperand CX = mrf(2);
constexpr NativeOperand CY = mrf(3);
constexpr NativeOperand C0 = mrf(4);

// Channels of a pair.
constexpr u32 FIRST_ATTRIBUTE = 0x0F;
constexpr u32 BOTH_ATTRIBUTES = 0xFF;

constexpr u32 LINE_CORNERS = 2;
constexpr u32 MAX_CORNERS = 3;

// A vector of ones, in the given channels, and zeros.
constexpr NativeOperand onesIn(ChannelMask channels) {
  constexpr u32 PACKED_ONE = 0x30;
  u32 bytes = 0;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) bytes |= hasChannel(channels, c) ? PACKED_ONE << 8 * c : 0;
  return immVF(bytes);
}

// A sprite's (s, t, 0, 1) at the upper left, lower right and lower left corner, for each of the two origins.
constexpr ChannelMask POINT_COORDINATES[][MAX_CORNERS] = {{MASK_W, MASK_XY | MASK_W, MASK_Y | MASK_W},
                                                          {MASK_Y | MASK_W, MASK_X | MASK_W, MASK_W}};

// Where a value lies for each corner of the primitive.
struct CornerValues {
  NativeOperand first;
  u32 registerStep = 0;

  NativeOperand operator[](u32 corner) const { return first.next(corner * registerStep); }
};

class SfKernelWriter {
 public:
  SfKernelWriter(NativeCodeBuilder& code, const SfKernelKey& key, const SetupRecords& records, PrimitiveClass shape)
      : a_(code),
        vector_(a_.withSize(CHANNEL_COUNT)),
        masked_(vector_.withAccessMode(AccessMode::ALIGN16)),
        scalar_(a_.withSize(1)),
        key_(key),
        plan_(records),
        records_(records.records()),
        shape_(shape),
        corners_(shape == PrimitiveClass::LINES ? LINE_CORNERS : MAX_CORNERS),
        rows_(std::max(records.vertexRows(), MIN_VERTEX_ROWS)) {}

  void write(UnitFacts& facts) {
    take(a_.platform() == PlatformId::P7 ? payload::REGISTERS_P7 : payload::REGISTERS);
    facts.dispatchGrfStart = counter().getNext();
    facts.constantGroupCount = plan_.readsConstantColors() ? 1 : 0;
    facts.urbReadOffset = VERTEX_HEADER_ROWS;
    facts.urbReadLength = rows_;
    constantColors_ = take(facts.constantGroupCount);
    vertices_ = {take(rows_ * corners_), rows_};

    emitReciprocal();
    emitConstantAttributes();
    emitBarycentricRegisters();
    edge1_ = take();
    if (!isLine()) edge2_ = take();
    slope_ = take();
    gathered_ = {take(corners_), 1};
    if (isPoint()) {
      emitPointCoordinates();
    } else {
      emitFlatShading();
    }
    for (u32 first = 0; first < records_.size(); first += SetupRecords::SLOTS_PER_ROW) emitPair(first);

    facts.urbEntrySize = urbOffset_;
    facts.grfRegisterCount = counter().getNext();
  }

 private:
  bool isLine() const { return shape_ == PrimitiveClass::LINES; }
  bool isPoint() const { return shape_ == PrimitiveClass::POINTS; }
  RegisterCounter& counter() const { return a_.code().getRegisterCounter(); }
  NativeOperand take(u32 count = 1) const { return grf(counter().take(count)); }

  NativeOperand inVertex(u32 vertex, u32 slot) const {
    return vertices_[vertex]
        .next(slot / SetupRecords::SLOTS_PER_ROW)
        .at(slot % SetupRecords::SLOTS_PER_ROW * CHANNEL_COUNT);
  }

  NativePredicate enableChannels(u32 channels) const {
    if (channels == BOTH_ATTRIBUTES) return {};
    scalar_.mov(f0(), immUW(channels));
    return onFlag();
  }

  void emitReciprocal() {
    const NativeOperand reciprocals = take();
    inverseDeterminant_ = reciprocals.at(payload::DETERMINANT_ELEMENT).scalar();
    if (a_.isP8()) {
      a_.math(MathFunction::RECIPROCAL, reciprocals, payload::PRIMITIVE).verbatim();
    } else {
      a_.send(reciprocals, MESSAGE_REGISTER, payload::PRIMITIVE, MathMessage{.function = MathFunction::RECIPROCAL})
          .verbatim()
          .descriptorType(NativeDataType::D);
    }
  }

  // A colour without vertex values is a pushed constant, and any other such attribute is (0, 0, 0, 1).
  void emitConstantAttributes() {
    if (std::none_of(records_.begin(), records_.end(), [](const SetupRecord& r) { return r.noSource; })) return;
    const NativeOperand defaultValue = take();
    vector_.mov(defaultValue, onesIn(MASK_W));

    const NativeOperand secondary = constantColors_.at(CHANNEL_COUNT);
    for (u32 index = 0; index < records_.size(); ++index) {
      const SetupRecord& record = records_[index];
      if (!record.noSource) continue;
      const NativeOperand color = record.isColor0 ? constantColors_ : secondary;
      if (record.isFogInput && record.isColor1) {
        substitutes_[index] = {secondary};
      } else if (!record.isColor0 && !record.isColor1) {
        substitutes_[index] = {defaultValue};
      } else if (!plan_.outputOf(record).valid) {
        substitutes_[index] = {color};
      } else {
        emitColorOverwrite(record, color);
      }
    }
  }

  // The attribute's other channels, such as fog in w, keep their vertex values.
  void emitColorOverwrite(const SetupRecord& record, const NativeOperand& color) const {
    const DeclarationKind kind = record.isColor0 ? DeclarationKind::COLOR : DeclarationKind::SECONDARY_COLOR;
    const NativePredicate colorChannels = enableChannels(channelsOfKind(plan_.inputOf(record).kinds, kind));
    const u32 vertexCount = key_.primitiveClass == PrimitiveClass::POINTS ? 1 : corners_;
    for (u32 v = 0; v < vertexCount; ++v) vector_.mov(inVertex(v, record.slot), color).pred(colorChannels);
  }

  // The weights of vertices 1 and 2: divided by w in x and y, and plain in z and w. Vertices without a position have
  // no w to divide by.
  void emitBarycentricRegisters() {
    const CornerValues weights{take(MAX_CORNERS), 1};
    a_.mov(weights[0], onesIn(0));
    a_.mov(weights[1], onesIn(MASK_X | MASK_Z));
    if (plan_.hasPosition()) scalar_.mov(weights[1].at(CHANNEL_X), payload::inverseW(1));
    a_.mov(weights[2], onesIn(MASK_Y | MASK_W));
    if (plan_.hasPosition()) scalar_.mov(weights[2].at(CHANNEL_Y), payload::inverseW(2));
    for (u32 index = 0; index < records_.size(); ++index) {
      if (records_[index].isBarycentric) substitutes_[index] = weights;
    }
  }

  ChannelMask flatChannels(u32 row, u32 half) const {
    return plan_.flatChannels(row * SetupRecords::SLOTS_PER_ROW + half);
  }
  bool isWhollyFlat(u32 row) const { return flatChannels(row, 0) == MASK_XYZW && flatChannels(row, 1) == MASK_XYZW; }

  // A row whose two slots are flat in every channel takes one move, and every other flat slot one of its own.
  u32 flatCopyLength(u32 row) const {
    return isWhollyFlat(row) ? 1 : (flatChannels(row, 0) != 0) + (flatChannels(row, 1) != 0);
  }

  void emitFlatCopies(u32 to, u32 from) const {
    for (u32 row = 0; row < rows_; ++row) {
      if (isWhollyFlat(row)) {
        a_.mov(vertices_[to].next(row), vertices_[from].next(row));
        continue;
      }
      for (u32 half = 0; half < SetupRecords::SLOTS_PER_ROW; ++half) {
        const u32 slot = row * SetupRecords::SLOTS_PER_ROW + half;
        const ChannelMask channels = flatChannels(row, half);
        if (channels == MASK_XYZW) {
          vector_.mov(inVertex(to, slot), inVertex(from, slot));
        } else if (channels != 0) {
          masked_.mov(inVertex(to, slot).mask(channels), inVertex(from, slot));
        }
      }
    }
  }

  // A jump table with a block for each provoking vertex, which copies its flat attributes to the other vertices.
  void emitFlatShading() const {
    u32 copyLength = 0;
    for (u32 row = 0; row < rows_; ++row) copyLength += flatCopyLength(row);
    if (copyLength == 0) return;
    if (a_.isP8()) return a_.fail();  // jumps by a count are not written for platform 8

    const u32 blockLength = copyLength * (corners_ - 1) + 1;
    const u32 blockDistance = blockLength * a_.code().kernelLimits().jumpScale;
    scalar_.mul(payload::PROVOKING_VERTEX, payload::PROVOKING_VERTEX, immUD(blockDistance)).verbatim();
    a_.jmpi(payload::PROVOKING_VERTEX.d());
    for (u32 provoking = 0; provoking < corners_; ++provoking) {
      for (u32 other = 0; other < corners_; ++other) {
        if (other != provoking) emitFlatCopies(other, provoking);
      }
      const u32 blocksLeft = corners_ - 1 - provoking;
      if (blocksLeft != 0) a_.jmpiOver(static_cast<i32>(blocksLeft * blockLength - 1));  // the last has no jump
    }
  }

  void emitPointCoordinates() {
    if (key_.pointCoordReplace == 0) return;
    for (u32 row = 0; row < rows_; ++row) {
      for (u32 corner = 1; corner < corners_; ++corner) a_.mov(vertices_[corner].next(row), vertices_[0].next(row));
    }
    const CornerValues generated[] = {{take(MAX_CORNERS), 1}, {take(MAX_CORNERS), 1}};
    for (u32 origin = 0; origin < std::size(generated); ++origin) {
      for (u32 corner = 0; corner < corners_; ++corner) {
        vector_.mov(generated[origin][corner], onesIn(POINT_COORDINATES[origin][corner]));
      }
    }
    for (u32 index = 0; index < records_.size(); ++index) {
      const u32 set = records_[index].semanticIndex;
      const bool isCoordinate = plan_.inputOf(records_[index]).kinds[CHANNEL_X] == DeclarationKind::TEXCOORD;
      if (isCoordinate && set < MAX_KEY_SAMPLERS && (key_.pointCoordReplace >> set & 1) != 0) {
        substitutes_[index] = generated[key_.pointCoordOrigin >> set & 1];
      }
    }
  }

  void emitGather(const NativeOperand& target, u32 index, u32 corner) const {
    const SetupRecord& record = records_[index];
    const std::optional<CornerValues>& substitute = substitutes_[index];
    const bool selectsFace = plan_.isTwoSided(record) && (record.backSlot || !substitute);
    // A point has one vertex, which emitPointCoordinates may have copied to the other corners.
    const u32 vertex = isPoint() && (selectsFace || key_.pointCoordReplace == 0) ? 0 : corner;

    if (selectsFace) {
      vector_.and_(nullReg().d(), payload::FLAGS, immD(payload::BACK_FACING)).cond(ConditionModifier::NZ);
    }
    vector_.mov(target, substitute ? (*substitute)[corner] : inVertex(vertex, record.slot));
    if (selectsFace) vector_.mov(target, inVertex(vertex, record.backSlot.value_or(record.slot))).pred();
  }

  // Sets up the records `first` and `first + 1`, if there is such a one.
  void emitPair(u32 first) {
    const u32 remaining = static_cast<u32>(records_.size()) - first;
    const u32 count = std::min(remaining, SetupRecords::SLOTS_PER_ROW);
    for (u32 corner = 0; corner < corners_; ++corner) {
      for (u32 half = 0; half < count; ++half) {
        emitGather(gathered_[corner].at(half * CHANNEL_COUNT), first + half, corner);
      }
    }
    const u32 channels = count == 1 ? FIRST_ATTRIBUTE : BOTH_ATTRIBUTES;
    const Assembler pair = a_.withPredicate(enableChannels(channels));

    if (key_.barycentricSetup == BarycentricSetup::NONE) {
      if (holdsPosition(first)) {
        emitPositionZW(0, isPoint());
      } else if (count > 1 && holdsPosition(first + 1)) {
        emitPositionZW(1, isPoint());
      }
      emitPerspectiveCorrection(first, count, channels);
      emitPlanes(pair);
    } else if (first == 0) {
      emitPositionZW(0, false);
      emitPlanes(pair);
    } else {
      emitDifferences(pair);
    }
    emitUrbWrite(count == remaining);
  }

  // The first record is the position even where the vertices have none. Another may read the position too.
  bool holdsPosition(u32 index) const {
    return index == 0 ||
           (!substitutes_[index] && plan_.outputOf(records_[index]).kinds[CHANNEL_X] == DeclarationKind::POSITION);
  }

  // The vertices hold the clip-space position; the pixel stage wants the window's z, and 1 / w. Without a position,
  // w keeps the 1 of the constant that stands in for it.
  void emitPositionZW(u32 half, bool fromFirstVertex) const {
    const u32 channels = plan_.hasPosition() ? 2 : 1;
    for (u32 corner = 0; corner < corners_; ++corner) {
      const NativeOperand target = gathered_[corner].at(half * CHANNEL_COUNT + CHANNEL_Z);
      a_.mov(target, payload::zAndInverseW(fromFirstVertex ? 0 : corner)).verbatim().size(channels);
    }
  }

  void emitPerspectiveCorrection(u32 first, u32 count, u32 pairChannels) const {
    u32 channels = 0;
    for (u32 half = 0; half < count; ++half) {
      channels |= u32{plan_.perspectiveChannels(records_[first + half], half == 1)} << half * CHANNEL_COUNT;
    }
    if (channels == 0) return;
    const bool flagIsSet = channels == pairChannels && channels != BOTH_ATTRIBUTES;
    const Assembler corrected = a_.withPredicate(flagIsSet ? onFlag() : enableChannels(channels));
    for (u32 corner = 0; corner < corners_; ++corner) {
      corrected.mul(gathered_[corner], gathered_[corner], payload::inverseW(corner));
    }
    if (!flagIsSet) enableChannels(pairChannels);
  }

  void emitPlanes(const Assembler& a) const {
    a.add(edge1_, gathered_[1], -gathered_[0]);
    if (isLine()) {
      a.mul(slope_, edge1_, payload::DX1);
      a.mul(CX, slope_, inverseDeterminant_);
      a.mul(slope_, edge1_, payload::DY1);
      a.mul(CY, slope_, inverseDeterminant_);
    } else {
      a.add(edge2_, gathered_[2], -gathered_[0]);
      a.mul(nullReg(), edge1_, payload::DY2).accWrite();
      a.mac(slope_, edge2_, -payload::DY1);
      a.mul(CX, slope_, inverseDeterminant_);
      a.mul(nullReg(), edge2_, payload::DX1).accWrite();
      a.mac(slope_, edge1_, -payload::DX2);
      a.mul(CY, slope_, inverseDeterminant_);
    }
    a.mov(C0, gathered_[0]);
  }

  // For a pixel kernel that weights them with the barycentric coordinates.
  void emitDifferences(const Assembler& a) const {
    a.add(CX, gathered_[1], -gathered_[0]);
    if (isLine()) {
      a_.mov(CY, onesIn(0));
    } else {
      a.add(CY, gathered_[2], -gathered_[0]);
    }
    a.mov(C0, gathered_[0]);
  }

  void emitUrbWrite(bool isLast) {
    const UrbWriteMessage message{
        .messageLength = MESSAGE_LENGTH,
        .offset = urbOffset_,
        .endOfThread = isLast,
        .complete = isLast,
        .used = true,
        .swizzle = a_.platform() == PlatformId::P3 ? UrbSwizzle::TRANSPOSE : UrbSwizzle::NONE};
    if (a_.isP8()) a_.mov(mrf(MESSAGE_REGISTER), payload::HEADER);
    const NativeOperand header = a_.isP8() ? mrf(MESSAGE_REGISTER) : payload::HEADER;
    a_.send(nullReg(), MESSAGE_REGISTER, header, message).descriptorType(NativeDataType::D);
    urbOffset_ += a_.code().kernelLimits().setupRowsPerAttributePair;
  }

  const Assembler a_;
  const Assembler vector_;
  const Assembler masked_;  // writes only the channels of its destination's mask
  const Assembler scalar_;
  const SfKernelKey& key_;
  const SetupRecords& plan_;
  const std::span<const SetupRecord> records_;
  const PrimitiveClass shape_;
  const u32 corners_;  // a point is set up as a triangle
  const u32 rows_;

  NativeOperand constantColors_;
  CornerValues vertices_;
  NativeOperand inverseDeterminant_;
  NativeOperand edge1_;
  NativeOperand edge2_;
  NativeOperand slope_;
  CornerValues gathered_;

  // For the records that are not read from the vertices.
  std::array<std::optional<CornerValues>, SetupRecords::MAX_RECORDS> substitutes_;
  u32 urbOffset_ = 0;
};

// Unfilled polygons reach the unit as the lines or points that the clip kernel made of them.
PrimitiveClass shapeOf(const SfKernelKey& key) {
  if (key.primitiveClass != PrimitiveClass::TRIANGLES) return key.primitiveClass;
  if (key.frontFillMode != key.backFillMode) return PrimitiveClass::OTHER;
  switch (key.frontFillMode) {
    case FillMode::SOLID: return PrimitiveClass::TRIANGLES;
    case FillMode::LINES: return PrimitiveClass::LINES;
    case FillMode::POINTS: return PrimitiveClass::POINTS;
  }
  return PrimitiveClass::OTHER;
}

class SfKernel final : public UnitKernel {
 public:
  SfKernel(const KernelTarget& target, const SfKernelKey& key) : UnitKernel(target), key_(key) {}

 private:
  Status build() override {
    const PrimitiveClass shape = shapeOf(key_);
    const SetupRecords records(key_);
    if (shape >= PrimitiveClass::OTHER || !records.isValid()) return STATUS_INVALID;

    NativeCodeBuilder code(target().features, target().platform, false, &getKernelBuffer(), target().limits);
    SfKernelWriter(code, key_, records, shape).write(facts_);
    facts_.bindingTableEntryCount = facts_.bindings.base;
    RETURN_IF_FAILED(code.status());
    RETURN_IF_FAILED(code.setDependencyControl());
    return code.finishCode();
  }

  const SfKernelKey& key_;  // the factory's argument: only build() may read it
};

}  // namespace

Status createSfKernel(const KernelTarget& target, const SfKernelKey& key, RefPtr<UnitKernel>& out) {
  return createObject<SfKernel>(out, target, key);
}

}  // namespace norl3d
