#pragma once

#include "norl3d/compiler/il/payload_layout.h"

namespace norl3d {

// What the vertex and geometry compiles share. One IL register holds a whole four-component value.
class VertexPayloadLayout : public PayloadLayout {
 public:
  // The longest vertex record: 32 outputs behind up to four header rows.
  static constexpr u32 MAX_VERTEX_ROWS = 36;
  static constexpr u32 RESULT_ROWS = 4;
  static constexpr u32 ROW_PARTS = 8;
  static constexpr u32 FLAG_COUNT = 2;

  VertexPayloadLayout(u32 valueSpan, const LayoutCounts& counts)
      : PayloadLayout(valueSpan, counts),
        temporaryRegisters(counts.temporaries),
        inputRegisters(counts.inputs),
        outputRegisters(counts.outputs) {}

  // Numbers the registers through which the lowering stages every token instruction.
  void numberStagingRegisters() {
    attributeRegisters = nextBlock(MAX_VERTEX_ROWS, ROW_PARTS);
    resultRegisters = nextBlock(RESULT_ROWS, ROW_PARTS);
    flagRegisters = nextBlock(FLAG_COUNT);
    addressRegisters = nextBlock(ROW_PARTS);
    predicateRegister = nextRegister();
  }

  LayoutTable<> temporaryRegisters;
  LayoutTable<> inputRegisters;
  LayoutTable<> outputRegisters;
  u32 primitiveIdRegister = 0;

  RegisterBlock<2> attributeRegisters;  // (row, part): token source `row`, or that row of a URB write
  RegisterBlock<2> resultRegisters;     // (row, part): token destination `row`
  RegisterBlock<1> flagRegisters;
  RegisterBlock<1> addressRegisters;  // (part): a relative address
  u32 predicateRegister = 0;          // the token program's predicate register
};

class VertexCompileLayout : public VertexPayloadLayout {
 public:
  explicit VertexCompileLayout(const LayoutCounts& counts) : VertexPayloadLayout(1, counts) {}

  RegisterBlock<1> headerRows;     // of the vertex header: two, on platform 8 four
  u32 vertexConstantRegister = 0;  // the point-size bounds in x and y, the replacement depth in z
};

// A geometry thread works on one value at a time, so an IL register is half a chip register. A pair is the register
// named here and the next one.
class GeometryCompileLayout : public VertexPayloadLayout {
 public:
  static constexpr u32 MAX_INPUT_VERTICES = 6;
  static constexpr u32 SAVED_VERTICES = 3;
  static constexpr u32 STREAM_OUTPUT_BUFFERS = 4;
  static constexpr u32 CUT_SET_REGISTERS = 8;

  explicit GeometryCompileLayout(const LayoutCounts& counts) : VertexPayloadLayout(2, counts) {}

  // Numbers the further registers of the frame, and the staging registers.
  void numberGeometryRegisters() {
    for (u32* pair : {&messageHeaderRegister, &statisticsRegister}) *pair = nextRegister(span);
    for (u32* single :
         {&stateRegister, &headerRow0Register, &headerRow1Register, &primitiveIdRegister, &completePrimitivesRegister,
          &byteMaskRegister, &replayCounterRegister, &stripTopologyRegister}) {
      *single = nextRegister();
    }
    streamOutIndexRegisters = nextBlock(STREAM_OUTPUT_BUFFERS, span);
    savedVertexRegisters = nextBlock(SAVED_VERTICES, MAX_VERTEX_ROWS);
    cutSetRegisters = nextBlock(CUT_SET_REGISTERS);
    numberStagingRegisters();
  }

  // The payload.
  u32 alternativeHeaderRegister = 0;                        // pair; stands for the header when primitives are counted
  u32 streamOutStartRegister = 0;                           // pair; the first index of each stream-output buffer
  LayoutTable<> vertexHeaderRegisters{MAX_INPUT_VERTICES};  // the header pair of each input vertex
  LayoutTable<> vertexPrimitiveIdRegisters{MAX_INPUT_VERTICES};

  // Vertex output.
  u32 messageHeaderRegister = 0;           // pair; the URB handle, and the primitive header word in z
  u32 stateRegister = 0;                   // header word, vertices emitted, vertices in the strip, entry closed
  u32 headerRow0Register = 0;              // render-target index in y, viewport index in z, clip bits in w
  u32 headerRow1Register = 0;              // the position divided by w, and 1 / w
  u32 stripTopologyRegister = 0;           // the topology that the unit gave the primitive, where flat outputs need it
  RegisterBlock<1> clipDistanceRegisters;  // platform 8's two further header rows

  // Stream output.
  u32 streamOutLimitRegister = 0;            // one index limit per buffer
  u32 statisticsRegister = 0;                // pair of 64-bit counters: written, needed; generated
  RegisterBlock<2> streamOutIndexRegisters;  // (buffer, half of the pair)
  RegisterBlock<2> savedVertexRegisters;     // (vertex of the primitive, output)

  // Platforms 7 and 8 hold the vertices back in scratch memory and replay them when the program ends.
  u32 completePrimitivesRegister = 0;
  RegisterBlock<1> cutSetRegisters;  // one bit per vertex that ends a strip
  u32 byteMaskRegister = 0;          // byte j has only bit j set
  u32 replayCounterRegister = 0;
};

}  // namespace norl3d
