#include "norl3d/compiler/translators/lowering/vertex_translator_p8.h"

#include "norl3d/tokens/token_program.h"

namespace norl3d {

using enum NodeOpcode;

void VertexTranslatorP8::emitVertexHeader() {
  const VectorBuilder& b = builder();
  const OutputUsageSet& outputs = tokenProgram()->getOutputSet();
  for (u32 row = 0; row < layout_.headerRows.size(); ++row) b.alu(MOV_I, headerRow(row), 0u);

  // A program need not write the position. Its vertices then lie at the centre, with a w that can be divided by.
  if (const std::optional<u32> position = findPosition()) {
    b.move(headerRow(1), operands().loadOutput(*position, b.row(0)));
  } else {
    b.alu(MOV_I, headerRow(1).only(MASK_W), 1.0f);
  }
  if (const std::optional<OutputChannel> size = findLastChannel(outputs, DeclarationKind::POINT_SIZE)) {
    b.alu(FMOV, headerRow(0).only(MASK_W), operands().loadOutput(size->output, b.row(0)).channel(size->channel));
  }
  if (tokenProgram()->writesClipOrCullDistance()) copyClipDistances();
}

// The distances are packed in their order. Those that go from one output to one row take one move.
void VertexTranslatorP8::copyClipDistances() const {
  const VectorBuilder& b = builder();
  const OutputUsageSet& outputs = tokenProgram()->getOutputSet();
  u32 row = BASIC_HEADER_ROWS, next = CHANNEL_X;
  for (const u32 output : outputs) {
    u32 left = distanceChannelsOf(outputs[output]);
    while (left != 0 && row < layout_.headerRows.size()) {
      std::array<u32, CHANNEL_COUNT> from{};
      ChannelMask to = 0;
      for (; left != 0 && next < CHANNEL_COUNT; left &= left - 1, ++next) {
        from[next] = std::countr_zero(left);
        to |= channelBit(next);
      }
      const Swizzle swizzle(from[CHANNEL_X], from[CHANNEL_Y], from[CHANNEL_Z], from[CHANNEL_W]);
      b.alu(FMOV, headerRow(row).only(to), operands().loadOutput(output, b.row(0)).swizzled(swizzle));
      row += next / CHANNEL_COUNT;
      next %= CHANNEL_COUNT;
    }
  }
}

}  // namespace norl3d
