#include "norl3d/compiler/il/kinds/move_emitter.h"
#include "norl3d/compiler/native/data_port_message.h"

namespace norl3d {

using namespace data_port;
using namespace isa;

namespace {

// Constant loads and scratch accesses. Each builds its message from message word 0 on: the header, then the offsets
// (which a block message has in its header), then the data.
class DataPortEmitter : KindEmitter {
 public:
  DataPortEmitter(const IlMoveInstruction& move, KernelCodeEmitter& code)
      : KindEmitter(move, code),
        move_(move),
        m_(code.physicalRegister(move.messageWord(0))),
        header_(general(move.getSourceComponent(0))),
        isGeometry_(width_ == GEOMETRY_WIDTH) {}

  Status emit() const {
    RETURN_IF_FAILED(dispatch());
    return status();
  }

 private:
  Status dispatch() const {
    using enum MoveOpcode;
    switch (move_.opcode()) {
      case LOADSCATTEREDCONSTANT_I:
      case LOADSCATTEREDCONSTANT: return loadScattered();
      case LOADDUALCONSTANT_I: return loadDualImmediate();
      case LOADDUALCONSTANT: return loadDual();
      case LOADBLOCKCONSTANT_I: return loadBlockImmediate();
      case LOADBLOCKCONSTANT: return loadBlock();
      case READSCATTEREDSCRATCHREG_FILL_I: return fillScattered();
      case READSCATTEREDSCRATCHREG: return readScattered();
      case READDUALSCRATCHREG_I:
      case READDUALSCRATCHREG: return readDual();
      case READBLOCKSCRATCHREG_FILL_I: return fillBlock();
      case READBLOCKSCRATCHREG_I:
      case READBLOCKSCRATCHREG: return readBlock();
      case WRITESCATTEREDSCRATCHREG: return writeScattered();
      case WRITEDUALSCRATCHREG_I:
      case WRITEDUALSCRATCHREG: return writeDual();
      case WRITEBLOCKSCRATCHREG_SPILL_I: return spillBlock();
      case WRITEBLOCKSCRATCHREG_I:
      case WRITEBLOCKSCRATCHREG: return writeBlock();
      default: return STATUS_INVALID;
    }
  }

  // Operands.

  NativeOperand payload(u32 k) const { return mrf(m_ + k); }
  NativeOperand blockOffset() const { return payload(0).d().at(BLOCK_OFFSET_ELEMENT); }
  u32 destinationSpan() const { return il_.destination(0).span; }
  bool isIndexed() const { return il_.registerSourceCount() > (il_.hasSideEffect() ? 2u : 1u); }

  NativeOperand offset(u32 bytes, OffsetUnit unit) const {
    return immD(plain(1).scaleOffset(static_cast<i32>(bytes), unit));
  }
  NativeOperand constantOffset(u32 constant) const { return offset(constant * OWORD_BYTES, OffsetUnit::OWORD); }
  // A row of scratch memory holds one IL register.
  u32 rowBytes() const { return isGeometry_ ? OWORD_BYTES : REGISTER_BYTES; }
  NativeOperand rowOffset(u32 row) const { return offset(row * rowBytes(), OffsetUnit::OWORD); }

  // Messages.

  DataPortReadMessage constantRead(DataPortReadMessage message, TargetCache cache) const {
    message.cache = has(Feature::CONSTANTS_THROUGH_RENDER_CACHE) ? TargetCache::RENDER : cache;
    message.bindingTableIndex = code_.constantBufferBindingIndex(move_.getConstantBuffer());
    return message;
  }

  // A send of 16 channels counts in words, so that its operands are still one register.
  static NativeOperand sendTyped(const Assembler& a, const NativeOperand& operand) {
    return a.defaults().size == FULL_WIDTH ? operand.uw() : operand.ud();
  }

  void copyHeader(NativeDataType type = NativeDataType::UD, AccessMode mode = AccessMode::ALIGN1) const {
    unmasked(HALF_WIDTH).withAccessMode(mode).mov(payload(0).as(type), header_.as(type));
  }

  template <typename Message>
  void sendWithHeader(const Assembler& a, const NativeOperand& dst, const Message& message) const {
    const NativeOperand source = a.impliedMove(m_, sendTyped(a, header_));
    a.send(sendTyped(a, dst), m_, source, message);
  }

  // Some chips must be told when a write has landed. The answer goes to the header's register.
  DataPortWriteMessage scratchWrite(u32 length, DataPortWriteType type, u32 control) const {
    const bool commit = type != DataPortWriteType::DWORD_SCATTERED && has(Feature::SCRATCH_WRITE_COMMIT);
    return data_port::scratchWrite(length, type, control, commit);
  }
  NativeOperand commitTarget() const { return has(Feature::SCRATCH_WRITE_COMMIT) ? header_ : nullReg(); }

  // Both make the thread wait until the response has arrived in `reg`.
  void readResponse(const NativeOperand& reg) const {
    if (has(Feature::READ_SEND_RESPONSE)) plain(HALF_WIDTH).mov(nullReg().ud(), reg.ud().at(0));
  }
  void touchResponse(const NativeOperand& reg) const {
    if (has(Feature::SCRATCH_WRITE_COMMIT)) plain(HALF_WIDTH).mov(reg.ud().at(0), reg.ud().at(0));
  }

  // Constant loads.

  // The element of the header source picks the component of the constant.
  Status loadScattered() const {
    const u32 channels = isIndexed() && width_ == 2 * FULL_WIDTH ? FULL_WIDTH : width_;
    if (channels != HALF_WIDTH && channels != FULL_WIDTH) return STATUS_INVALID;
    const u32 bytes = il_.getImmediate(0) * OWORD_BYTES + il_.source(0).element * u32{sizeof(u32)};
    const MaskControl mask = isIndexed() ? MaskControl::NORMAL : maskControl();
    const Assembler a = wide(channels).withMask(mask);
    if (isIndexed()) {
      a.add(payload(1).d(), plainSource(1).d(), offset(bytes, OffsetUnit::DWORD));
    } else {
      a.mov(payload(1).ud(), offset(bytes, OffsetUnit::DWORD));
    }
    const Assembler sender = channels == FULL_WIDTH ? a.withCompression(CompressionControl::NONE) : a;
    sendWithHeader(sender, destination(0), constantRead(scatteredRead(channels / HALF_WIDTH), TargetCache::DATA));
    return STATUS_OK;
  }

  Status loadDualImmediate() const {
    if (width_ != HALF_WIDTH) return STATUS_INVALID;
    unmasked(HALF_WIDTH).mov(payload(1).d(), constantOffset(il_.getImmediate(0)));
    sendWithHeader(plain(HALF_WIDTH), destination(0), constantRead(dualRead(1), TargetCache::SAMPLER));
    readResponse(destination(0));
    return STATUS_OK;
  }

  // One message returns one register or four; two or three take a message each.
  Status loadDual() const {
    const bool twoOffsets = move_.isTwoOffsetLoad();
    const u32 registers = destinationSpan() / unitsPerRegister(width_);
    if ((!twoOffsets && !isGeometry_ && width_ != HALF_WIDTH) || registers == 0 || registers > 4) return STATUS_INVALID;
    const u32 perMessage = registers == 4 ? registers : 1;
    const Assembler vectors = plain(width_).withAccessMode(AccessMode::ALIGN16);
    const NativeOperand index = plainSource(1).d();
    for (u32 k = 0; k < registers; k += perMessage) {
      const bool split = twoOffsets && k == 0;
      if (split) {
        const Assembler a = unmasked(CHANNEL_COUNT);
        a.add(payload(1).d(), index.scalar(), constantOffset(il_.getImmediate(0)));
        a.add(payload(1).d().at(SECOND_OFFSET_ELEMENT), index.scalar(), constantOffset(il_.getImmediate(1)));
      } else {
        vectors.add(payload(1).d(), index.swizzle(il_.source(1).swizzle), constantOffset(il_.getImmediate(0) + k));
      }
      if (k == 0) copyHeader(NativeDataType::D, AccessMode::ALIGN16);
      vectors.withSize(HALF_WIDTH)
          .send(destination(0).ud().next(k), m_, constantRead(dualRead(perMessage), TargetCache::SAMPLER))
          .maskControl(split ? MaskControl::NO_MASK : MaskControl::NORMAL);
    }
    readResponse(destination(0).next(registers - 1));
    return STATUS_OK;
  }

  // A register holds two constants. Three registers take two messages.
  Status loadBlockImmediate() const {
    const u32 registers = destinationSpan() / unitsPerRegister(width_);
    if (registers == 0 || registers > 4) return STATUS_INVALID;
    copyHeader();
    for (u32 k = 0, count = 0; k < registers; k += count) {
      count = std::bit_floor(registers - k);
      unmasked(1).mov(blockOffset(), constantOffset(il_.getImmediate(0) + 2 * k));
      unmasked(FULL_WIDTH)
          .send(destination(0).uw().next(k), m_, constantRead(blockRead(count, controlFor(count)), TargetCache::DATA));
    }
    return STATUS_OK;
  }

  // Goes to the constant cache on platform 8, whichever cache the descriptor names elsewhere.
  Status loadBlock() const {
    copyHeader();
    unmasked(1).add(blockOffset(), plainSource(1).d().scalar(), constantOffset(il_.getImmediate(0)));
    unmasked(HALF_WIDTH)
        .send(destination(0).uw(), m_, constantRead(blockRead(1, LOW_OWORD), TargetCache::SAMPLER))
        .messageTarget(isP8() ? MessageTarget::CONSTANT_CACHE_P8 : MessageTarget::DATA_PORT_READ);
    return STATUS_OK;
  }

  // Scratch reads.

  // The first destination registers hold each channel's offset within a row, so they are the last to be filled.
  Status fillScattered() const {
    const NativeOperand channelOffsets = destination(0);
    const u32 rampRegisters = std::min(destinationSpan(), 2u);
    emitRamp(unmasked(HALF_WIDTH), channelOffsets, rampRegisters);
    wide(rampRegisters * HALF_WIDTH)
        .mul(channelOffsets.ud(), channelOffsets.ud(), offset(sizeof(u32), OffsetUnit::DWORD).ud());
    for (u32 left = destinationSpan(); left > 0;) {
      const u32 registers = left % 2 != 0 ? 1 : 2;
      left -= registers;
      const Assembler a = wide(registers * HALF_WIDTH);
      a.add(payload(1).d(), channelOffsets.d(), scatteredRowOffset(left));
      sendWithHeader(registers == 1 ? a : masked(FULL_WIDTH), destination(0, left),
                     scratchRead(scatteredRead(registers)));
    }
    touchResponse(destination(0, rampRegisters - 1));
    return STATUS_OK;
  }

  NativeOperand scatteredRowOffset(u32 row) const {
    return offset((il_.getImmediate(0) + row) * REGISTER_BYTES, OffsetUnit::DWORD);
  }

  Status readScattered() const {
    const u32 registers = destinationSpan();
    if (registers != 1 && registers != 2) return STATUS_INVALID;
    const Assembler a = wide(registers * HALF_WIDTH);
    a.add(payload(1).d(), plainSource(1).d(), scatteredRowOffset(0));
    sendWithHeader(a, destination(0), scratchRead(scatteredRead(registers)));
    touchResponse(destination(0, registers - 1));
    return STATUS_OK;
  }

  // The two vertices of a register lie one after the other in a row.
  NativeOperand vertexOffset(u32 vertex) const {
    return offset(il_.getImmediate(0) * rowBytes() + vertex * OWORD_BYTES, OffsetUnit::OWORD);
  }

  void setDualOffsets(bool bothFirst) const {
    if (bothFirst) {
      unmasked(HALF_WIDTH).mov(payload(1).d(), vertexOffset(0));
      return;
    }
    unmasked(CHANNEL_COUNT).mov(payload(1).d(), vertexOffset(0));
    unmasked(CHANNEL_COUNT).mov(payload(1).d().at(SECOND_OFFSET_ELEMENT), vertexOffset(1));
  }

  void addDualOffset(u32 vertex, bool hasOwnIndex) const {
    const NativeOperand index = general(il_.getSourceComponent(1), hasOwnIndex ? vertex * SECOND_OFFSET_ELEMENT : 0);
    unmasked(CHANNEL_COUNT).add(payload(1).d().at(vertex * SECOND_OFFSET_ELEMENT), index.d(), vertexOffset(vertex));
  }

  Status readDual() const {
    if (isIndexed()) {
      addDualOffset(0, true);
      addDualOffset(1, width_ == HALF_WIDTH);
    } else {
      setDualOffsets(isGeometry_);
    }
    copyHeader(NativeDataType::D);
    const Assembler a = isGeometry_ && !isIndexed() ? unmasked(HALF_WIDTH) : plain(HALF_WIDTH);
    a.send(destination(0).ud(), m_, scratchRead(dualRead(1)));
    readResponse(destination(0));
    return STATUS_OK;
  }

  // Calls `access(k, whole register, control)` for each register of the chip that a spilled run covers, with the
  // header ready. A geometry kernel's run may end in half a register.
  template <typename Access>
  void forEachSpilledRegister(std::span<const u32> run, Access access) const {
    copyHeader();
    for (u32 k = 0; k < run.size(); k += unitsPerRegister(width_)) {
      const NativeOperand reg = general(run[k]).ud();
      const u32 halfControl = reg.element() != 0 ? HIGH_OWORD : LOW_OWORD;
      unmasked(1).mov(blockOffset(), rowOffset(il_.getImmediate(0) + k));
      access(k, reg.at(0), isGeometry_ && k + 1 == run.size() ? halfControl : controlFor(1));
    }
  }

  // A geometry kernel computes in channels 0-3, so the high half is reached without the mask.
  MaskControl maskFor(u32 control, MaskControl usual) const {
    return isGeometry_ && control != LOW_OWORD ? MaskControl::NO_MASK : usual;
  }

  // In a 16-channel kernel a register may belong to either half, so the mask of channels 0-7 must not apply. A fill
  // defines a new value, whose idle channels may hold anything, unless it is asked to bring back a whole register.
  Status fillBlock() const {
    const MaskControl usual = width_ == FULL_WIDTH || il_.isNoMask() ? MaskControl::NO_MASK : MaskControl::NORMAL;
    forEachSpilledRegister(il_.destinationRegisters(0), [&](u32, const NativeOperand& reg, u32 control) {
      plain(HALF_WIDTH).send(reg, m_, scratchRead(blockRead(1, control))).maskControl(maskFor(control, usual));
    });
    return STATUS_OK;
  }

  Status readBlock() const {
    const u32 registers = destinationSpan();
    if (registers != 1 && registers != 2) return STATUS_INVALID;
    copyHeader();
    unmasked(1).mov(blockOffset(), isIndexed() ? plainSource(1).d().scalar()
                                               : offset(il_.getImmediate(0) * REGISTER_BYTES, OffsetUnit::OWORD));
    EncodedMessage read =
        code_.getMessageDescriptorEncoder().encode(scratchRead(blockRead(registers, controlFor(registers))));
    if (isIndexed()) read.target = MessageTarget::DATA_PORT_READ;
    const Assembler a = masked(FULL_WIDTH);
    a.send(destination(0).uw(), m_, a.messageSource(m_).uw(), read);
    touchResponse(destination(0, registers - 1));
    return STATUS_OK;
  }

  // Scratch writes.

  Status writeScattered() const {
    const u32 channels = std::min(code_.dispatchWidth(), FULL_WIDTH);
    if (channels != HALF_WIDTH && channels != FULL_WIDTH) return STATUS_INVALID;
    const u32 registers = channels / HALF_WIDTH;
    const Assembler a = wide(channels).withMask(MaskControl::NORMAL);
    a.add(payload(1).d(), plainSource(1).d(), scatteredRowOffset(0));
    a.mov(payload(1 + registers).d(), plainSource(2).d());
    sendWithHeader(plain(channels), nullReg(),
                   scratchWrite(1 + 2 * registers, DataPortWriteType::DWORD_SCATTERED, controlFor(registers)));
    return STATUS_OK;
  }

  // A geometry kernel's single vector goes out as both blocks, to the same place.
  Status writeDual() const {
    const bool oneVector = !isIndexed() && isGeometry_ && move_.registerCount() == 1;
    if (isIndexed()) {
      addDualOffset(0, true);
      if (!isGeometry_) addDualOffset(1, true);
    } else {
      setDualOffsets(oneVector);
    }
    const Assembler a = oneVector ? unmasked(HALF_WIDTH) : masked(HALF_WIDTH);
    const NativeOperand data = plainSource(isIndexed() ? 2 : 1).ud();
    a.mov(payload(2).ud(), oneVector ? data.region(0, CHANNEL_COUNT, 1) : data);
    sendWithHeader(a, commitTarget(), scratchWrite(3, DataPortWriteType::OWORD_DUAL_BLOCK, DUAL_ONE_REGISTER));
    return STATUS_OK;
  }

  // The registers of a 16-channel run belong to the halves in turn, unless the whole run is the second half's. A lone
  // register may be either's; it is never merged across flow, so it can be stored whole.
  Assembler spillerOf(u32 k) const {
    if (width_ != FULL_WIDTH) return masked(HALF_WIDTH);
    if (il_.isSecondHalf()) return halfWide(1);
    return move_.registerCount() == 1 ? unmasked(HALF_WIDTH) : halfWide(k % 2);
  }

  Status spillBlock() const {
    forEachSpilledRegister(il_.sourceRegisters(1), [this](u32 k, const NativeOperand& reg, u32 control) {
      const Assembler a = spillerOf(k).withMask(maskFor(control, spillerOf(k).defaults().mask));
      a.mov(payload(1).ud(), reg);
      a.send(commitTarget().ud(), m_, scratchWrite(2, DataPortWriteType::OWORD_BLOCK, control));
    });
    return STATUS_OK;
  }

  Status writeBlock() const {
    for (u32 k = 0, count = 0; k < move_.registerCount(); k += count) {
      count = blockWriteRegisters(move_.registerCount() - k);
      copyHeader();
      if (isIndexed()) {
        unmasked(1).add(blockOffset(), plainSource(2).ud(), rowOffset(k));
      } else {
        unmasked(1).mov(blockOffset(), rowOffset(il_.getImmediate(0) + k));
      }
      const Assembler mover = count == 1 ? masked(HALF_WIDTH) : wide(FULL_WIDTH);
      for (u32 c = 0; c < count; c += 2) mover.mov(payload(1 + c).ud(), plainSource(1, k + c).ud());
      masked(FULL_WIDTH)
          .send(commitTarget().uw(), m_, scratchWrite(1 + count, DataPortWriteType::OWORD_BLOCK, controlFor(count)));
    }
    return STATUS_OK;
  }

  const IlMoveInstruction& move_;
  const u32 m_;
  const NativeOperand header_;
  const bool isGeometry_;
};

}  // namespace

Status emitDataPortMove(const IlMoveInstruction& move, KernelCodeEmitter& code) {
  return DataPortEmitter(move, code).emit();
}

}  // namespace norl3d
