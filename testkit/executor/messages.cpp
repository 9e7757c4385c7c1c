/*
 * Carries out a kernel's sends against the executor's registers, surfaces and records. executeSend
 * decodes the descriptor, copies the message registers and passes the copy on by message kind, so
 * a handler's payload does not change when it writes its response. Block, dual-block and scattered
 * accesses share planAccess, which turns payload and control into single-dword transfers before a
 * surface is touched. URB messages, render-target writes and stream output are recorded instead of
 * being written to a surface.
 */
#include "testkit/executor/executor.h"

namespace testkit {

using namespace norl3d;

namespace {

constexpr u32 SCRATCH_BINDING_INDEX = 255;
constexpr u32 DWORD_BYTES = sizeof(u32);
constexpr u32 BLOCK_OFFSET_DWORD = 2;  // of the header

// One dword that an access moves between a surface and the data registers.
struct Transfer {
  // Counted from the first data row and running on through the later ones, so with eight dwords to
  // a row, 13 is dword 5 of the second.
  u32 dataDword;
  u32 channel;  // whose enable it follows
  // In the port's own units until planAccess turns it into a byte address in the surface; whether
  // it is known stays as the payload had it.
  Word offset;
  u32 byteBias;
};

// The two row counts also check lengths: a read sends the leading rows and gets the data rows
// back, while a write sends both.
struct TransferPlan {
  std::vector<Transfer> transfers;
  u32 offsetUnit = 1;
  u32 leadingRows = 1;  // the header and the offsets
  u32 dataRows = 1;
};

TransferPlan planBlock(const Memory& payload, u32 control, u32 threadWidth) {
  constexpr u32 HIGH_OWORD = 1, ONE_ROW = 2, FOUR_ROWS = 4;
  if (control > FOUR_ROWS) throw KernelFault("unknown block size");
  // Controls 0 and 1 move one OWORD in one register. From 2 on the rows double, so 2, 3 and 4 give
  // 1, 2 and 4.
  TransferPlan plan{.offsetUnit = native::VECTOR_BYTES, .dataRows = control < ONE_ROW ? 1 : 1u << (control - ONE_ROW)};
  // Only the place in the data register moves up for the high OWORD. The byte bias still starts at
  // 0, so either half uses the same surface offset.
  const u32 first = control == HIGH_OWORD ? CHANNEL_COUNT : 0;
  const u32 count = control < ONE_ROW ? CHANNEL_COUNT : plan.dataRows * Memory::ROW_DWORDS;
  for (u32 i = 0; i < count; ++i) {
    plan.transfers.push_back({first + i, i % threadWidth, payload.at(0, BLOCK_OFFSET_DWORD), i * DWORD_BYTES});
  }
  return plan;
}

// Each half of every data row belongs to one vertex, whose offset leads that half of the offset row. Where offsets
// count bytes, the header's is added.
TransferPlan planDualBlock(const Memory& payload, u32 control, bool countsBytes) {
  constexpr u32 ONE_OWORD = 0, FOUR_OWORDS = 2;
  if (control != ONE_OWORD && control != FOUR_OWORDS) throw KernelFault("unknown block size");
  TransferPlan plan{.offsetUnit = native::VECTOR_BYTES, .leadingRows = 2, .dataRows = control == ONE_OWORD ? 1u : 4u};
  const Word common = countsBytes ? payload.at(0, BLOCK_OFFSET_DWORD) : Word::of(0u);
  for (u32 i = 0; i < plan.dataRows * Memory::ROW_DWORDS; ++i) {
    const u32 channel = i % Memory::ROW_DWORDS;
    // With eight dwords to a row and four to a vertex, i = 13 gives channel 5 and a bias of 1 * 16
    // + 1 * 4 = 20, and its offset comes from dword 4 of the offset row.
    const u32 bias = i / Memory::ROW_DWORDS * native::VECTOR_BYTES + channel % CHANNEL_COUNT * DWORD_BYTES;
    const Word own = payload.at(1, channel / CHANNEL_COUNT * CHANNEL_COUNT);
    plan.transfers.push_back({i, channel, {own.bits + common.bits, own.known & common.known}, bias});
  }
  return plan;
}

TransferPlan planScattered(const Memory& payload, u32 control) {
  constexpr u32 EIGHT_DWORDS = 2, SIXTEEN_DWORDS = 3;
  if (control != EIGHT_DWORDS && control != SIXTEEN_DWORDS) throw KernelFault("unknown scatter size");
  const u32 rows = control == EIGHT_DWORDS ? 1 : 2;
  // The offsets take as many rows as the data, so sixteen dwords make a read of 3 registers and a
  // write of 5.
  TransferPlan plan{.offsetUnit = DWORD_BYTES, .leadingRows = 1 + rows, .dataRows = rows};
  for (u32 i = 0; i < rows * Memory::ROW_DWORDS; ++i) plan.transfers.push_back({i, i, payload.at(1, i), 0});
  return plan;
}

TransferPlan planAccess(PortAccess access, const Memory& payload, u32 control, u32 threadWidth, bool countsBytes) {
  TransferPlan plan;
  switch (access) {
    case PortAccess::OWORD_BLOCK: plan = planBlock(payload, control, threadWidth); break;
    case PortAccess::OWORD_DUAL_BLOCK: plan = planDualBlock(payload, control, countsBytes); break;
    case PortAccess::DWORD_SCATTERED: plan = planScattered(payload, control); break;
    default: throw KernelFault("a data-port access that the executor does not know");
  }
  // The port ignores the bits of a byte offset that lie below the unit.
  for (Transfer& transfer : plan.transfers) {
    u32& offset = transfer.offset.bits;
    // With a unit of 16 and a bias of 4, a byte offset of 37 and a unit count of 2 both end at 2 *
    // 16 + 4 = 36.
    offset = (countsBytes ? offset / plan.offsetUnit : offset) * plan.offsetUnit + transfer.byteBias;
  }
  return plan;
}

}  // namespace

void Executor::executeSend(const Step& step) {
  bool anyEnabled = false;
  for (u32 channel = 0; channel < step.size; ++channel) {
    // An unknown predicate compares unequal to false, so it keeps the send alive and leaves it to
    // the handlers to settle what unknown means.
    anyEnabled |= isEnabled(step, channel) && predicateOf(step, channel) != false;
  }
  if (!anyEnabled) return;

  const Operand& source = step.sources[0];
  if (!step.sources[1].isImmediate()) throw KernelFault("the descriptor is not an immediate");
  if (code_.isP8() && !source.isMrf()) throw KernelFault("the send names no message register");
  const SendWords& words = wordsOf(step);
  const u32 m = code_.isP8() ? source.number : messageRegisterOf(words);
  const Message message = readMessage(code_.platform(), words);
  // Math leaves before a payload is built. It gets the step and m instead, and its framing does
  // not reach ended_ here.
  if (const auto* math = std::get_if<MathMessage>(&message)) return executeMathMessage(step, m, *math);

  if (source.isGrf()) {
    // A general source register is first moved into the first message register, which has to
    // happen before copyRows takes the payload.
    for (u32 dword = 0; dword < Memory::ROW_DWORDS; ++dword) {
      mrf.put(m, dword, grf.load(baseAddress(step, source) + dword * DWORD_BYTES));
    }
  }
  const MessageFraming& framing = framingOf(message);
  if (framing.messageLength == 0) throw KernelFault("an empty message");
  const Memory payload = mrf.copyRows(m, framing.messageLength);
  if (const auto* sampler = std::get_if<SamplerMessage>(&message)) {
    sample(step, payload, *sampler);
  } else if (const auto* urb = std::get_if<UrbMessage>(&message)) {
    sendToUrb(step, payload, *urb);
  } else if (const auto* read = std::get_if<DataPortReadMessage>(&message)) {
    readPort(step, payload, *read);
  } else {
    writePort(step, payload, std::get<DataPortWriteMessage>(message));
  }
  ended_ = framing.endOfThread;
}

// One dword of a response, under the enables of `channel`.
void Executor::writeResponse(const Step& step, u32 row, u32 dword, u32 channel, Word word) {
  if (step.destination.isNull() || !isEnabled(step, channel)) return;
  const std::optional<bool> taken = predicateOf(step, channel);
  if (taken == false) return;
  if (!step.destination.isGrf()) throw KernelFault("a response goes to general registers");
  const u32 address = baseAddress(step, step.destination) + row * native::REGISTER_BYTES + dword * DWORD_BYTES;
  // Under an unknown predicate the register could hold the old value or the new one, so it becomes
  // unknown.
  grf.store(address, taken ? word : Word{});
}

void Executor::sendToUrb(const Step& step, const Memory& payload, const UrbMessage& message) {
  urbWrites.push_back({message, payload});
  if (message.framing.responseLength == 0 || step.destination.isNull()) return;
  const u32 address = baseAddress(step, step.destination);
  // The row is cleared first, then the handle and the indices are laid over it. The indices start
  // at dword 1, which leaves dword 0 to the handle.
  for (u32 dword = 0; dword < Memory::ROW_DWORDS; ++dword) grf.store(address + dword * DWORD_BYTES, Word::of(0u));
  if (message.allocate) grf.store(address, Word::of(nextUrbHandle++));
  for (u32 k = 0; message.opcode == UrbOpcode::SYNC && k < syncIndices.size(); ++k) {
    grf.store(address + (1 + k) * DWORD_BYTES, Word::of(syncIndices[k]));
  }
}

Memory& Executor::surfaceOf(u32 bindingTableIndex) {
  if (bindingTableIndex == SCRATCH_BINDING_INDEX) return scratch;
  // The callback may add the surface, so the lookup comes after it.
  if (bindOnDemand && !surfaces.contains(bindingTableIndex)) bindOnDemand(bindingTableIndex);
  const auto found = surfaces.find(bindingTableIndex);
  if (found == surfaces.end()) throw KernelFault("no surface at binding index " + std::to_string(bindingTableIndex));
  return found->second;
}

// Beyond its end a surface reads as zero, and scratch space as unknown.
void Executor::readPort(const Step& step, const Memory& payload, const DataPortReadMessage& message) {
  const TransferPlan plan = planAccess(message.type, payload, message.control, threadWidth(), !code_.isP8());
  if (payload.rows() != plan.leadingRows || message.framing.responseLength != plan.dataRows) {
    throw KernelFault("the lengths do not go with the read");
  }
  const Memory& surface = surfaceOf(message.bindingTableIndex);
  const Word outside = &surface == &scratch ? Word{} : Word::of(0u);
  for (const Transfer& transfer : plan.transfers) {
    const u32 offset = transfer.offset.bits;
    const Word word = !transfer.offset.isKnown()    ? Word{}
                      : offset < surface.byteSize() ? surface.load(offset)
                                                    : outside;
    writeResponse(step, 0, transfer.dataDword, transfer.channel, word);
  }
}

// A commit's response changes no data.
void Executor::writePort(const Step& step, const Memory& payload, const DataPortWriteMessage& message) {
  if (message.type == PortAccess::RENDER_TARGET || message.type == PortAccess::STREAM_OUTPUT) {
    portWrites.push_back({message, payload, lanes_});
    return;
  }
  const TransferPlan plan = planAccess(message.type, payload, message.control, threadWidth(), !code_.isP8());
  if (payload.rows() != plan.leadingRows + plan.dataRows) throw KernelFault("the length does not go with the write");
  Memory& surface = surfaceOf(message.bindingTableIndex);
  for (const Transfer& transfer : plan.transfers) {
    if (!isEnabled(step, transfer.channel)) continue;
    const std::optional<bool> taken = predicateOf(step, transfer.channel);
    if (taken == false) continue;
    // A response under an unknown predicate is marked unknown, but a store with an unknown
    // predicate or offset is a fault. Unknown data is not, and goes to the store as it is.
    if (!taken || !transfer.offset.isKnown()) throw KernelFault("where a write goes depends on an unwritten value");
    const u32 offset = transfer.offset.bits;
    if (&surface == &scratch) {
      if (offset >= scratchLimit)
        throw KernelFault("a write at byte " + std::to_string(offset) + " is beyond the scratch space");
      scratch.growTo(offset + DWORD_BYTES);
    }
    surface.store(offset, payload.at(plan.leadingRows, transfer.dataDword));
  }
}

}  // namespace testkit
