/*
 * Writes the scratch messages that load and store elements of temporary arrays. The constructor
 * lays the arrays out, and setupScratchHeader() prepares the two vertices' offsets that
 * addressElement() adds to each element's own. A load or store takes its message registers, has
 * addressElement() fill in the address, then sends.
 */
#include "norl3d/kernels/vertex/temp_arrays.h"

#include <bit>

#include "norl3d/compiler/native/data_port_message.h"

namespace norl3d {

using namespace data_port;
using namespace isa;

TempArrays::TempArrays(VsNativeWriter& code, const TempArrayUsageSet& declared, const TempRegisters& temps)
    : code_(code), declared_(declared), temps_(temps), firstRows_(declared.getExtent()) {
  // Summed in 64 bits so that huge arrays can't wrap round to below the limit. Arrays of 3 and 5
  // elements start at rows 0 and 3.
  u64 rows = 0;
  for (const u32 array : declared) {
    firstRows_[array] = static_cast<u32>(rows);
    rows += declared[array];
  }
  if (rows * REGISTER_BYTES > code.kernelLimits().scratchSizeMax) code.refuse();
  scratchRows_ = static_cast<u32>(rows);
}

void TempArrays::setupScratchHeader() {
  if (declared_.getUsedCount() == 0) return;
  const Assembler half(code_, {.size = CHANNEL_COUNT, .mask = MaskControl::NO_MASK});
  vertexOffsets_ = code_.takeTemp();
  half.mov(vertexOffsets_.ud(), immUD(0));
  half.mov(vertexOffsets_.ud().at(SECOND_OFFSET_ELEMENT), immUD(VECTOR_BYTES));
}

void TempArrays::loadIndexedTemp(const NativeOperand& target, const TokenOperand& element) {
  const Assembler a = code_.vectors();
  const u32 m = code_.takeMessageRegisters(2);
  const NativeOperand header = addressElement(element, m);
  a.send(target, m, header.f(), scratchRead(dualRead(1)));
  // Reading the target makes the thread wait here until the load has arrived.
  if (code_.has(Feature::SCRATCH_WRITE_COMMIT)) a.mov(nullReg().ud(), target.ud());
}

void TempArrays::storeRelativeDestination(const TokenOperand& element, const NativeOperand& data,
                                          NativePredicate predicate) {
  constexpr u32 LENGTH = 3;  // header, offsets, data
  const Assembler a = code_.vectors();
  const bool commit = code_.has(Feature::SCRATCH_WRITE_COMMIT);
  const u32 m = code_.takeMessageRegisters(LENGTH);
  const NativeOperand header = addressElement(element, m);
  // The data is copied whole; the write mask and the predicate act on the send alone.
  a.mov(mrf(m + 2), data);
  a.send((commit ? THREAD_HEADER : nullReg()).f().mask(element.writeMask), m, header.f(),
         scratchWrite(LENGTH, DataPortWriteType::OWORD_DUAL_BLOCK, DUAL_ONE_REGISTER, commit))
      .pred(predicate);
}

NativeOperand TempArrays::addressElement(const TokenOperand& element, u32 m) {
  const u32 offset = element.offset.value_or(0);
  if (!declared_.isUsed(element.index) || (!element.address && offset >= declared_[element.index])) {
    code_.refuse();
    return nullReg();
  }

  const Assembler a = code_.vectors();
  const NativeOperand offsets = mrf(m + 1).ud();
  if (element.address) {
    const Temporary bytes = code_.takeTemp();
    const NativeOperand index = temps_.index(*element.address);
    if (offset != 0) a.add(bytes.d(), index, immD(static_cast<i32>(offset)));
    // Index 2 with offset 3 gives row 5. The shift multiplies, so REGISTER_BYTES must be a power
    // of two.
    a.shl(bytes.ud(), offset != 0 ? bytes.ud() : index.ud(), immUD(std::countr_zero(REGISTER_BYTES)));
    a.add(offsets.mask(MASK_X), vertexOffsets_.ud(), bytes.ud());
  } else {
    a.add(offsets, vertexOffsets_.ud(), immUD(offset * REGISTER_BYTES)).noMask();
  }

  // The array's start goes into the header, apart from the element's offset in m + 1. At row 0 the
  // thread's header serves unchanged; otherwise m is built here, and the null register tells the
  // send to copy nothing over it.
  if (firstRows_[element.index] == 0) return THREAD_HEADER;
  code_.buildHeader(mrf(m), firstRows_[element.index] * REGISTER_BYTES);
  return nullReg();
}

}  // namespace norl3d
