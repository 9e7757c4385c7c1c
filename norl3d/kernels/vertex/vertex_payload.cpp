/*
 * Assigns the registers of a vertex thread and records in the unit's facts how the hardware has to
 * fill them. Reservation order is the layout: the thread header, a program's address tables, the
 * pushed constants, the vertex data, and then what the kernel itself writes. Without a program,
 * the header row and position arrive as part of the vertex data. The address tables are reserved
 * early but filled last, because their contents are the numbers of registers reserved in between.
 */
#include "norl3d/kernels/vertex/vertex_payload.h"

#include <algorithm>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

using namespace isa;

namespace {

// A table entry is a 16-bit word, so three registers of 32 bytes cover indices 0 to 47.
constexpr u32 ADDRESS_TABLE_REGISTERS = 3;
constexpr u32 DWORDS_PER_REGISTER = REGISTER_BYTES / sizeof(u32);
constexpr u32 MIN_URB_ENTRY_SIZE = 2;

// Constants and URB attributes both go two to a row.
u32 rowsFor(u32 vectors) { return divideRoundingUp(vectors, 2u); }

// The driver's own group is group 0, and the program's constants follow it.
void reserveConstants(VsNativeWriter& code, u32 programConstants, const VertexKey& key, VertexPayload& payload,
                      UnitFacts& facts) {
  const u32 driverGroups = key.pushesVertexConstant() ? 1 : 0;
  // Taken before the reservations below, since the pushed data begins at the next free register.
  facts.dispatchGrfStart = code.registers().allocated();
  // Without the driver's group the push starts at group 1. With it and five program constants, the
  // push starts at group 0 and has 1 + 3 groups.
  facts.constantGroupStart = 1 - driverGroups;
  facts.constantGroupCount = driverGroups + rowsFor(programConstants);
  payload.vertexConstant = code.reserve(driverGroups).scalar();
  payload.firstPushedConstant = code.reserve(rowsFor(programConstants));
  // Rounded up to whole rows: five constants occupy three registers, so a sixth arrives with them
  // and counts as pushed.
  payload.pushedConstantCount = 2 * rowsFor(programConstants);
}

void findSpecialOutputs(const OutputUsageSet& declared, VertexPayload& payload) {
  for (const u32 index : declared) {
    // Every declared index has a register only once outputs.reserve() has run, so this function
    // must follow it.
    const NativeOperand output = *payload.outputs.find(index);
    const auto kinds = declared[index].kinds;
    if (kinds[CHANNEL_X] == DeclarationKind::POSITION) {
      payload.positionOutput = index;
      payload.position = output;
    }
    // The size may stand in any channel, and the position of the match in `kinds` is the channel
    // to replicate.
    if (const auto size = std::find(kinds.begin(), kinds.end(), DeclarationKind::POINT_SIZE); size != kinds.end()) {
      payload.pointSize = output.replicate(static_cast<u32>(size - kinds.begin()));
    }
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      // The order of this list decides the bit of each distance in the vertex header: by output
      // index, then by channel. Distances in x and y of one output and x of a later one become
      // bits 0, 1 and 2.
      if (kinds[channel] == DeclarationKind::CLIP_DISTANCE) payload.clipDistances.push_back(output.replicate(channel));
    }
  }
}

VertexPayload assignForProgram(VsNativeWriter& code, const TokenProgram& program, const VertexKey& key,
                               UnitFacts& facts) {
  const InputUsageSet& inputs = program.getInputSet();
  const OutputUsageSet& outputs = program.getOutputSet();
  VertexPayload payload;
  payload.inputs.reserveAddressTable(code, inputs);
  payload.outputs.reserveAddressTable(code, outputs);
  reserveConstants(code, program.getPushedConstantSet().getExtent(), key, payload, facts);
  payload.inputs.reserve(code, inputs);
  payload.vertexHeader = code.reserve();
  payload.outputs.reserve(code, outputs);
  findSpecialOutputs(outputs, payload);

  facts.bindings = programBindings(program, facts.bindings.base);
  facts.urbReadLength = rowsFor(inputs.getUsedCount());
  // An entry holds the header row and the outputs, and is never smaller than what is read. Nine
  // inputs and three outputs give max(1 + 2, 5) = 5 rows.
  facts.urbEntrySize = std::max(1 + rowsFor(outputs.getUsedCount()), facts.urbReadLength);

  payload.inputs.setupAddressTable(code, inputs);
  payload.outputs.setupAddressTable(code, outputs);
  return payload;
}

VertexPayload assignForPassThrough(VsNativeWriter& code, const VertexKey& key, UnitFacts& facts) {
  VertexPayload payload;
  reserveConstants(code, 0, key, payload, facts);
  // The header, its position and the elements are reserved in the order in which they arrive.
  payload.vertexHeader = code.reserve();
  payload.fetchedHeaderPosition = code.reserve();
  // The unit delivers whole rows, so an odd count brings one register more.
  const NativeOperand elements = code.reserve(2 * rowsFor(key.elementCount));
  // An element number at or beyond the count means that the vertex has no such element.
  if (key.positionElement < key.elementCount) payload.position = elements.next(key.positionElement);
  if (key.pointSizeElement < key.elementCount)
    payload.pointSize = elements.next(key.pointSizeElement).replicate(CHANNEL_X);
  facts.urbReadLength = facts.urbEntrySize = 1 + rowsFor(key.elementCount);
  return payload;
}

}  // namespace

void AttributeRegisters::reserveAddressTable(VsNativeWriter& code, const DeclarationSet& declared) {
  if (declared.hasRangeFlag()) addressTable_ = code.reserve(ADDRESS_TABLE_REGISTERS);
}

void AttributeRegisters::reserve(VsNativeWriter& code, const DeclarationSet& declared) {
  first_ = code.reserve(declared.getUsedCount());
  registers_.resize(declared.getExtent());
  // Registers are packed without gaps: declared indices 0, 2 and 5 get the first three, and 1, 3
  // and 4 stay empty. The URB read and write both rely on this.
  for (const u32 index : declared) registers_[index] = first_.next(count_++);
}

// An index outside the declared ranges leads to the first register.
void AttributeRegisters::setupAddressTable(VsNativeWriter& code, const DeclarationSet& declared) const {
  if (!addressTable_) return;
  const auto addressOf = [&](u32 index) {
    const bool indexed = declared.isUsed(index) && declared.isIndexed(index);
    return (indexed ? *find(index) : first_).number * REGISTER_BYTES;
  };
  const auto pairOf = [](u32 low, u32 high) { return low | high << 16; };
  const u32 usual = pairOf(first_.number * REGISTER_BYTES, first_.number * REGISTER_BYTES);

  const NativeOperand table = addressTable_->ud();
  // Every entry first gets the address of the first register, a whole register per move; the loop
  // below then patches only the pairs that differ. For r5 the address is 160 and the pair
  // 0x00A000A0.
  for (u32 k = 0; k < ADDRESS_TABLE_REGISTERS; ++k) code.vectors().mov(table.next(k), immUD(usual)).noMask();
  for (u32 dword = 0; dword < ADDRESS_TABLE_REGISTERS * DWORDS_PER_REGISTER; ++dword) {
    const u32 pair = pairOf(addressOf(2 * dword), addressOf(2 * dword + 1));
    // With eight dwords to a register, dword 9 serves indices 18 and 19 and lies in the table's
    // second register at element 1.
    const NativeOperand place = table.next(dword / DWORDS_PER_REGISTER).at(dword % DWORDS_PER_REGISTER);
    if (pair != usual) Assembler(code, UNMASKED_SCALAR).mov(place, immUD(pair));
  }
}

std::optional<NativeOperand> VertexPayload::pushedConstant(u32 index) const {
  if (index >= pushedConstantCount) return std::nullopt;
  // Index 5 is the upper half of the third constant register.
  return sharedVector(firstPushedConstant, index);
}

VertexPayload assignPayload(VsNativeWriter& code, const TokenProgram* program, const VertexKey& key, UnitFacts& facts) {
  // This has to be the first reservation, because THREAD_HEADER names register 0.
  code.reserve();  // the thread's header
  VertexPayload payload =
      program ? assignForProgram(code, *program, key, facts) : assignForPassThrough(code, key, facts);
  facts.bindingTableEntryCount = facts.bindings.programEnd();
  // The minimum applies to both layouts, so it is enforced here after either has set its size.
  facts.urbEntrySize = std::max(facts.urbEntrySize, MIN_URB_ENTRY_SIZE);
  return payload;
}

}  // namespace norl3d
