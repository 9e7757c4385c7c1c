/*
 * Renders a command stream and the kernels behind its draws as readable text. Packets are printed
 * one after another, each as a name from a lookup table followed by its words in hexadecimal.
 * Kernels are found through the state that the parser holds at the time of a draw, then decoded
 * into steps and disassembled. A listing keeps the joined text beside a set of the pieces already
 * in it, so a kernel that many draws share under one title appears once.
 */
#include "testkit/chip/listing.h"

#include <iomanip>
#include <sstream>

#include "norl3d/compiler/native/disassembler.h"
#include "testkit/executor/kernel_code.h"

namespace testkit {
namespace {

// The key is the opcode, so two opcodes may share a name, as the two pipeline selects do. An
// opcode without an entry is listed as a question mark and does not stop the listing.
const std::map<u32, const char*> PACKET_NAMES = {
    {op::FLUSH, "flush"},
    {op::BATCH_END, "batch end"},
    {op::STORE_DATA, "store data"},
    {op::LOAD_REGISTER, "load register"},
    {op::STORE_REGISTER, "store register"},
    {op::COPY_BLOCK, "copy block"},
    {op::URB_FENCE, "URB fence"},
    {op::CONSTANT_URB, "constant URB"},
    {op::CONSTANT_BUFFER, "constant buffer"},
    {op::STATE_BASE, "state base"},
    {op::SYSTEM_INSTRUCTION, "system instruction"},
    {op::PIPELINE_SELECT_P3, "pipeline select"},
    {op::PIPELINE_SELECT, "pipeline select"},
    {op::STATISTICS_P3, "statistics"},
    {op::STATISTICS, "statistics"},
    {op::PIPELINED_POINTERS, "pipelined pointers"},
    {op::BINDING_TABLE_POINTERS, "binding tables"},
    {op::VERTEX_BUFFERS, "vertex buffers"},
    {op::VERTEX_ELEMENTS, "vertex elements"},
    {op::INDEX_BUFFER, "index buffer"},
    {op::DRAWING_RECTANGLE, "drawing rectangle"},
    {op::CONSTANT_COLOR, "constant colour"},
    {op::PALETTE, "palette"},
    {op::CHROMA_KEY, "chroma key"},
    {op::DEPTH_BUFFER, "depth buffer"},
    {op::POLYGON_STIPPLE_OFFSET, "stipple offset"},
    {op::POLYGON_STIPPLE_PATTERN, "stipple pattern"},
    {op::LINE_STIPPLE, "line stipple"},
    {op::DEPTH_OFFSET_CLAMP, "depth offset clamp"},
    {op::ANTIALIAS_PARAMETERS, "antialiasing"},
    {op::STREAM_INDEX, "stream index"},
    {op::SEPARATE_STENCIL, "separate stencil"},
    {op::DEPTH_SUMMARY, "depth summary"},
    {op::DEPTH_CLEAR_VALUE, "depth clear value"},
    {op::FILTER_PARAMETERS, "filter parameters"},
    {op::PIPELINE_SYNC, "pipeline sync"},
    {op::PRIMITIVE, "primitive"},
    {op::SAMPLER_POINTERS_P8, "sampler pointers"},
    {op::URB_P8, "URB"},
    {op::VIEWPORT_POINTERS_P8, "viewport pointers"},
    {op::COLOR_CALC_POINTERS_P8, "colour pointers"},
    {op::SCISSOR_POINTER_P8, "scissor pointer"},
    {op::VS_P8, "vertex unit"},
    {op::GS_P8, "geometry unit"},
    {op::CLIP_P8, "clip unit"},
    {op::SF_P8, "setup unit"},
    {op::PS_P8, "pixel unit"},
    {op::VS_CONSTANTS_P8, "vertex constants"},
    {op::GS_CONSTANTS_P8, "geometry constants"},
    {op::PS_CONSTANTS_P8, "pixel constants"},
    {op::SAMPLE_MASK_P8, "sample mask"},
    {op::SECOND_PALETTE_P8, "second palette"},
    {op::MULTISAMPLE_P8, "multisample"},
};

}  // namespace

std::string listPackets(std::span<const Packet> packets) {
  constexpr int NAME_WIDTH = 20, WORD_DIGITS = 8, WORDS_PER_LINE = 8;
  std::ostringstream text;
  for (const Packet& packet : packets) {
    const auto name = PACKET_NAMES.find(packet.opcode);
    // The width holds only for the next output, so it pads the name alone. Right alignment must
    // return before the words, or their zeros would follow the digits.
    text << std::left << std::setw(NAME_WIDTH) << (name == PACKET_NAMES.end() ? "?" : name->second) << std::right;
    for (std::size_t k = 0; k < packet.words.size(); ++k) {
      // A packet of 10 words takes a line of eight and a line of two, the second indented by the
      // width of the name.
      if (k != 0 && k % WORDS_PER_LINE == 0) text << '\n' << std::string(NAME_WIDTH, ' ');
      // The fill goes back to a blank after each word, because the next packet's name is padded
      // with it.
      text << ' ' << std::hex << std::setfill('0') << std::setw(WORD_DIGITS) << packet.words[k] << std::setfill(' ');
    }
    text << '\n';
  }
  return text.str();
}

void KernelListing::addKernelsOfDraw(CommandParser& parser) {
  constexpr std::pair<Unit, const char*> UNITS[] = {
      {Unit::VS, "vertex"}, {Unit::GS, "geometry"}, {Unit::CLIP, "clip"}, {Unit::SF, "setup"}};
  // Reads the state as it stands now, so the call has to come while the draw's own state is
  // current.
  const HeapReader heaps(parser.chip, parser.reader());
  const norl3d::PlatformId platform = parser.chip.platform();
  for (const auto& [unit, name] : UNITS) {
    if (heaps.runsKernel(unit)) add(platform, name + std::string(" kernel"), heaps.kernel(unit));
  }
  if (!heaps.runsKernel(Unit::PS)) return;

  // Widths with equal kernel dwords run the same code and are gathered under one title: if 8 and
  // 16 share a dword, it ends in "widths 8 16".
  std::map<u32, std::string> widthsByPointer;
  for (u32 width : heaps.pixelWidths()) widthsByPointer[heaps.pixelKernelDword(width)] += ' ' + std::to_string(width);
  for (const auto& [dword, widths] : widthsByPointer) {
    add(platform, "pixel kernel, widths" + widths, heaps.kernel(Unit::PS, dword));
  }
}

void KernelListing::add(norl3d::PlatformId platform, const std::string& title, std::span<const u8> code) {
  const KernelCode decoded(platform, code);
  std::string text = title + ":\n";
  for (const Step& step : decoded.steps())
    text.append("  ").append(disassemble(platform, norl3d::NativeInstruction{step.words}).view());
  // The title is part of the key, so the same code in two units is listed under each, while a
  // repeat of both adds nothing.
  if (texts_.insert(text).second) text_ += text + '\n';
}

}  // namespace testkit
