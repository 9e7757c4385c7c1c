#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/core/status.h"
#include "norl3d/core/topology.h"

namespace norl3d {

class HalDevice;

// Writes the primitive command, the last command of a draw, with the rendering context's current topology.
class PrimitiveEmitter : public RefObject {
 public:
  void setIndexedAccess(bool indexed) { indexed_ = indexed; }
  void setVertexCount(u32 count) { vertexCount_ = count; }
  void setStartVertex(u32 vertex) { startVertex_ = vertex; }
  void setInstanceCount(u32 count) { instanceCount_ = count; }
  void setStartInstance(u32 instance) { startInstance_ = instance; }
  void setBaseVertex(u32 vertex) { baseVertex_ = vertex; }

  // Sets all of the above for one instance of consecutive vertices.
  void setSequentialDraw(u32 startVertex, u32 vertexCount) {
    indexed_ = false;
    vertexCount_ = vertexCount;
    startVertex_ = startVertex;
    instanceCount_ = 1;
    startInstance_ = baseVertex_ = 0;
  }

  virtual u32 commandSize() const = 0;
  // False, with nothing written, for a null cursor or an unknown topology.
  virtual bool emitPrimitive(u8*& cursor) = 0;
  // Draws as many vertices as stream output has left in vertex stream 0.
  virtual Status emitStreamOutputPrimitive(u8*& cursor) = 0;

 protected:
  explicit PrimitiveEmitter(HalDevice& device) : device_(device) {}

  HalDevice& device_;
  bool indexed_ = false;
  u32 vertexCount_ = 0;
  u32 startVertex_ = 0;
  u32 instanceCount_ = 0;
  u32 startInstance_ = 0;
  u32 baseVertex_ = 0;
};

Status createPrimitiveEmitter(HalDevice& device, RefPtr<PrimitiveEmitter>& out);

}  // namespace norl3d
