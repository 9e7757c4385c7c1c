#pragma once

#include "norl3d/compiler/il/kinds/geometry_instructions.h"
#include "norl3d/compiler/translators/geometry/emission_scan.h"
#include "norl3d/compiler/translators/lowering/lowering_translator.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

// What a geometry kernel does besides running its program.
struct GeometryOptions {
  const StreamOutputDeclaration* streamOutput = nullptr;
  bool urbOutputEnabled = true;      // else the vertices go to stream output only
  bool copiesInputHeaders = false;   // the n-th vertex takes the header of the n-th input vertex
  bool primitiveIdInMemory = false;  // counted through a surface of its own
  bool primitiveIdInHeader = false;  // each vertex carries it behind its header rows
  bool indicesFromPayload = false;   // the first index of each stream-output buffer
  bool passThrough = false;          // the payload is written as one point, and the program does not run
  bool countPrimitives = false;      // the stream-output indices follow from the primitives of each thread
  // The inputs, by their numbers, that the program copies to the outputs of the same numbers and that a strip's
  // triangle takes from its newest vertex.
  u64 flatStripInputs = 0;
};

// The inputs that flatStripInputs has a bit for.
constexpr u32 FLAT_INPUT_LIMIT = 64;

// Translates a geometry program for a thread that works on one primitive. This class has the prologue, the vertex
// header, the URB messages and stream output; the subclasses decide when an emitted vertex leaves the thread.
//
// When every emission runs exactly once, the vertices are counted and the primitive header word is kept here, during
// the translation. Else the kernel does both at run time, in its state register.
class GeometryTranslator : public LoweringTranslator {
 public:
  // All arguments but the options must outlive the translator. The program must have been split into functions.
  GeometryTranslator(const FeatureWords& features, PlatformId platform, GeometryCompileLayout& layout,
                     const GeometryTokenProgram& program, const GeometryOptions& options);
  // STATUS_INVALID for an output topology that a kernel cannot write, and for primitives that cannot be counted.
  Status init();

  Status translateFunction(const ProgramFunction& function, IlInstructionList& list) override;
  u32 indexStrideMinusOne() const override { return program_.getInputSet().getHighestIndex(); }

 protected:
  static constexpr u32 PAIR = 2;

  // The channels of the state register.
  static constexpr u32 HEADER_WORD = CHANNEL_X;
  static constexpr u32 VERTEX_COUNT = CHANNEL_Y;
  static constexpr u32 STRIP_COUNT = CHANNEL_Z;
  static constexpr u32 ENTRY_CLOSED = CHANNEL_W;

  // What a URB write does besides storing its rows.
  static constexpr UrbWriteMessage NEXT_ENTRY{.responseLength = 1, .complete = true, .used = true, .allocate = true};
  static constexpr UrbWriteMessage LAST_ENTRY{.endOfThread = true, .complete = true, .used = true};
  static constexpr UrbWriteMessage NO_ENTRY{.endOfThread = true, .complete = true};  // gives the handle back

  // `verticesEmitted_` and `stripVertexCount_` already count the vertex.
  virtual void emitVertex() = 0;
  virtual void endPrimitive() = 0;
  virtual void endThread() = 0;

  void emitPrologue() override;
  virtual void loadPrimitiveId();
  void keepStripTopology() const;
  // Before the URB write of the `vertex`-th emitted vertex, whose outputs are staged and already streamed out.
  void takeFlatOutputsFromNewestVertex(u32 vertex) const;
  virtual void emitVertexHeader();
  // The rows that come before a vertex's outputs.
  virtual std::vector<VectorValue> headerRows() const;

  bool runsProgram() const { return !options_.passThrough && program_.getMaxOutputVertices() >= verticesPerPrimitive_; }
  VectorValue state() const { return {layout_.stateRegister}; }
  VectorValue messageHeader() const { return {layout_.messageHeaderRegister}; }
  VectorValue stagedOutput(u32 output) const { return builder().row(output); }
  VectorValue loadOutput(u32 output) const { return operands().loadOutput(output, stagedOutput(output)); }

  // An operation that ignores the channel mask, on `span` registers; and a message on a pair.
  VectorInstruction integer(GeometryOpcode opcode, u32 span = 1) const;
  VectorInstruction message(GeometryOpcode opcode, bool hasResponse = true) const;
  // Whether a channel of the state register compares so.
  VectorFlag testState(u32 channel, CompareCondition condition, u32 value) const;
  void setState(u32 channel, u32 value) const;
  void countVertexAtRunTime() const;

  // The primitive header word goes with a vertex's URB write, in z of the message header.
  void changeHeaderWord(u32 set, u32 clear = 0);
  void writeHeaderWord() const;
  // In messages of at most 28 rows. Only the last one, which holds the entry's start, has the `control`.
  void writeUrbEntry(const UrbWriteMessage& control, std::span<const VectorValue> rows = {}) const;
  virtual bool marksEveryChunkUsed() const { return false; }

  // The first output that is a position in all its channels.
  std::optional<u32> findPosition() const;
  void emitRenderTargetIndex() const;
  void emitViewportIndex() const;
  // The outputs with clip distances; the header has room for two.
  std::vector<u32> clipOutputs() const;

  // stream_output.cpp
  virtual void loadStreamOutIndices();
  virtual bool keepsStatistics() const;
  virtual void countWrittenPrimitive();
  virtual StreamOutControl streamOutControl(bool firstVertex) const;
  // Takes in the vertex in the staged outputs, and writes the primitive that it completes.
  void streamOutVertex();
  void countGeneratedPrimitive();
  void writeStreamOutIndices(bool waitsForCommit) const;
  void writeStreamOutStatistics(bool waitsForCommit) const;
  VectorValue streamOutIndex(u32 buffer) const { return {layout_.streamOutIndexRegisters(buffer, 0)}; }
  // Calls `visit(buffer, k)` for the k-th buffer in use.
  template <class Visit>
  void forEachBuffer(Visit visit) const {
    for (u32 buffer = 0, k = 0; buffer < StreamOutputDeclaration::TARGET_COUNT; ++buffer) {
      if (options_.streamOutput->usesTarget(buffer)) visit(buffer, k++);
    }
  }

  const GeometryCompileLayout& layout_;
  const GeometryTokenProgram& program_;
  const GeometryOptions options_;

  EmissionScan scan_;  // of the function being translated
  bool dynamicVertexCount_ = false;
  u32 verticesPerPrimitive_ = 0;
  u32 primitivesPerInvocation_ = 0;

  // Without a meaning when the kernel counts at run time.
  u32 primitiveHeader_ = 0;
  u32 verticesEmitted_ = 0;
  u32 stripVertexCount_ = 0;

 private:
  void lowerInstruction(const TokenInstruction& token, const TokenInstruction& opener) final;
  void emitEpilogue() final;
  void spillIndexedInputs() const;
  void emitClipFlags() const;
  void writePassThroughVertex();

  // stream_output.cpp
  void startStreamOutput();
  std::vector<u32> streamedOutputs() const;
  VectorValue savedOutput(u32 slot, u32 output) const { return {layout_.savedVertexRegisters(slot, output)}; }
  template <class Then>
  void ifPrimitiveIsComplete(Then then);
  void incrementCounter(const VectorValue& counters, u32 lowChannel) const;
  VectorFlag primitiveFits() const;
  void writeStreamOutPrimitive();
  void writeStreamOutVertices(bool reversed) const;
};

// For platforms 3 to 8.
Status createGeometryTranslator(const FeatureWords& features, PlatformId platform, GeometryCompileLayout& layout,
                                const GeometryTokenProgram& program, const GeometryOptions& options,
                                std::unique_ptr<GeometryTranslator>& out);

}  // namespace norl3d
