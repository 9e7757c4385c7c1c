#pragma once

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/context/p2/texture_words_p2.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/state/objects/state_array.h"

namespace norl3d {

class RenderContext;

// What the states of platform 2 are built from.
struct StateSourcesP2 {
  const RenderContext& context;
  StateHeapAllocator& allocator;
};

// One texture unit's three dwords. They reach the heap as part of a UnitPacketP2.
template <typename Key>
class UnitEntryP2 final : public KeyedState<Key> {
 public:
  UnitEntryP2(const StateSourcesP2& sources, const Key& key)
      : KeyedState<Key>(sources.allocator, key, 0, SURFACE_HEAP), context_(sources.context) {}

  Status init() { return this->key().build(context_, words_); }
  const p2::UnitWords& words() const { return words_; }

 private:
  const RenderContext& context_;
  p2::UnitWords words_{};
};

// Each of the two keys knows how it follows from the current bindings, and what words it stands for. Building is
// STATUS_INVALID when the unit has nothing bound.
struct SamplerStateKeyP2 {
  static constexpr u32 PACKET_HEADER = 0x7D010000;
  static constexpr std::optional<Field> UNIT_NUMBER = Field{1, 4, 1};

  Handle sampler = NO_HANDLE;
  p2::SamplerUse use;

  static SamplerStateKeyP2 ofUnit(const RenderContext& context, u32 unit);
  Status build(const RenderContext& context, p2::UnitWords& words) const;
};

struct TextureStateKeyP2 {
  static constexpr u32 PACKET_HEADER = 0x7D000000;
  static constexpr std::optional<Field> UNIT_NUMBER = std::nullopt;

  Handle view = NO_HANDLE;
  u32 lodLimitBits = 0;  // the sampler's maximum level of detail, bit for bit
  u32 rendersPlanePair = 0;

  static TextureStateKeyP2 ofUnit(const RenderContext& context, u32 unit);
  Status build(const RenderContext& context, p2::UnitWords& words) const;
};

// The block in the heap that has the sampler states, or the texture states, of the units that a program uses: a header,
// a mask of the units, and their entries without gaps.
template <typename EntryKey>
class UnitPacketP2 final : public KeyedState<StateArrayKey> {
 public:
  using Entry = UnitEntryP2<EntryKey>;
  struct Sources {
    StateHeapAllocator& allocator;
    const StateCache<Entry>& entries;
  };

  UnitPacketP2(const Sources& sources, const Key& key)
      : KeyedState(sources.allocator, key, sizeof(u32), SURFACE_HEAP), entryCache_(sources.entries) {}

  Status init() {
    u32 count = 0;
    for (u32 unit = 0; unit < key().count; ++unit) {
      RETURN_IF_FAILED(entries_[unit].link(entryCache_, key().ids[unit]));
      if (!entries_[unit].get()) continue;
      packet_.unitMask |= 1u << unit;
      p2::UnitWords& words = packet_.entries[count++] = static_cast<const Entry*>(entries_[unit].get())->words();
      if (EntryKey::UNIT_NUMBER) EntryKey::UNIT_NUMBER->set(words, unit);
    }
    const u32 entryBytes = count * sizeof(p2::UnitWords);
    packet_.header = EntryKey::PACKET_HEADER | entryBytes / sizeof(u32);
    setHeapBytes(std::as_bytes(std::span(&packet_, 1)).first(offsetof(Packet, entries) + entryBytes));
    return STATUS_OK;
  }

 private:
  struct Packet {
    u32 header = 0;
    u32 unitMask = 0;
    std::array<p2::UnitWords, Key::CAPACITY> entries{};
  };

  const StateCache<Entry>& entryCache_;
  std::array<StateRef, Key::CAPACITY> entries_;
  Packet packet_;
};

// A fragment program in the heap. The key is the handle of its token program.
class FragmentKernelStateP2 final : public KeyedState<Handle> {
 public:
  FragmentKernelStateP2(const StateSourcesP2& sources, Handle program)
      : KeyedState(sources.allocator, program, sizeof(u32), SURFACE_HEAP), context_(sources.context) {}

  Status init();

 private:
  const RenderContext& context_;
  RefPtr<KernelProgram> kernel_;
};

}  // namespace norl3d
