#pragma once

#include <set>
#include <string>

#include "testkit/batch/command_parser.h"

namespace testkit {

// One line for each packet: its name and its words.
std::string listPackets(std::span<const Packet> packets);

// Collects the disassembly of the kernels that draws name, each once.
class KernelListing {
 public:
  // From the parser's `onDraw`.
  void addKernelsOfDraw(CommandParser& parser);

  std::size_t kernelCount() const { return texts_.size(); }
  const std::string& text() const { return text_; }

 private:
  void add(norl3d::PlatformId platform, const std::string& title, std::span<const u8> code);

  std::set<std::string> texts_;
  std::string text_;
};

}  // namespace testkit
