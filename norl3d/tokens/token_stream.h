#pragma once

#include <span>

#include "norl3d/core/ref_object.h"
#include "norl3d/mlib/chunk_arena.h"
#include "norl3d/mlib/slot_array.h"
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

// Encoded instructions, back to back. Appending is cheap; reading needs buildIndex() first.
class TokenStream : public RefObject {
 public:
  // Leaves the stream unchanged when the instruction is invalid or memory runs out.
  Status appendInstruction(const TokenInstruction& instruction);
  // The bytes must be whole encoded instructions; nothing checks them before buildIndex().
  Status appendBytes(std::span<const u8> bytes);

  // Gathers the bytes in one block and notes where each instruction starts. An empty stream has no block and
  // answers STATUS_OUT_OF_MEMORY.
  Status buildIndex();

  u32 getTotalBytes() const { return arena_.getTotalBytes(); }
  u32 getInstructionCount() const { return index_.count(); }

  // An index beyond the last instruction leaves `instruction` as it is, and is no failure.
  Status decodeAt(u32 index, TokenInstruction& instruction) const;

 private:
  ChunkArena arena_;
  SlotArray<const u8*> index_;
  u32 indexedBytes_ = 0;
};

inline Status createTokenStream(RefPtr<TokenStream>& out) { return createObject<TokenStream>(out); }

}  // namespace norl3d
