#pragma once

#include "norl3d/kernels/vertex/vertex_payload.h"

namespace norl3d {

// Makes the vertex's record out of what the program has computed: a header row with the flags, the point size and the
// projected position, and then the outputs. Sending it to the URB ends the thread.
class VertexFinisher {
 public:
  VertexFinisher(VsNativeWriter& code, const VertexPayload& payload, const VertexKey& key)
      : code_(code), a_(code.vectors()), payload_(payload), key_(key) {}

  // Before a program starts.
  void clearVertexHeader();

  // For as soon as the position's w is final, so that the math unit works alongside the rest of the program. Only the
  // first call counts.
  void startReciprocalW();

  void finish();

 private:
  bool buildsVertexHeader() const { return key_.writesPointSize || !payload_.clipDistances.empty(); }

  void packPointSize(const NativeOperand& size);
  void packClipDistances();
  void emitVertexHeader();
  void emitHeaderFlags();
  void emitFlaggedHeader(const NativeOperand& position);
  void emitFetchedHeader();
  void emitUrbWrite();

  VsNativeWriter& code_;
  const Assembler a_;
  const VertexPayload& payload_;
  const VertexKey& key_;
  Temporary reciprocalW_;  // in w
};

}  // namespace norl3d
