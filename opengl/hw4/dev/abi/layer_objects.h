#pragma once

#include <new>

#include "opengl/hw4/dev/abi/layout.h"

// The objects that the OpenGL layer calls. It finds their operations by position, so the order of the virtual functions
// is fixed, and none is a C++ destructor, which would take two positions.
namespace dev {

class KernelBuffer;
class ShaderCodeGenFactory;
struct ArbProgramRecord;
struct DevContext;

constexpr u32 DESTROY_AND_FREE = 1;

class LayerObject {
 public:
  virtual void destroy(u32 flags) = 0;

 protected:
  ~LayerObject() = default;
};

// Gives a final class its destroy operation: class Thing final : public Destroyable<Thing, ThingInterface>.
template <class Derived, class Interface>
class Destroyable : public Interface {
 public:
  using Interface::Interface;

  void destroy(u32 flags) final {
    auto* object = static_cast<Derived*>(this);
    if (flags & DESTROY_AND_FREE) {
      delete object;
    } else {
      object->~Derived();
    }
  }

 protected:
  ~Destroyable() = default;
};

// Gives a class without state, of which all contexts share one instance, a destroy operation that frees nothing.
template <class Interface>
class Shared : public Interface {
 public:
  void destroy(u32) final {}

 protected:
  ~Shared() = default;
};

template <class Object>
void destroyAndClear(Object*& object) {
  if (object) object->destroy(DESTROY_AND_FREE);
  object = nullptr;
}

template <class Product>
class ObjectFactory : public LayerObject {
 public:
  virtual Product* create() = 0;  // null when memory runs out
  virtual void destroyObject(Product* object) = 0;

 protected:
  ~ObjectFactory() = default;
};

// The factory of a class that needs no arguments.
template <class Product, class Implementation>
class DefaultFactory final : public Shared<ObjectFactory<Product>> {
 public:
  Product* create() override { return new (std::nothrow) Implementation(); }
  void destroyObject(Product* object) override { delete static_cast<Implementation*>(object); }
};

// The device object of an ARB fragment program.
class FragmentProgramObject : public LayerObject {
 public:
  virtual void resetProgramRecord(DevContext& context, ArbProgramRecord* record) = 0;
  virtual void releaseContextState(DevContext& context) = 0;
  virtual u32 load(DevContext& context, ArbProgramRecord& record) = 0;
  virtual u32 bind(DevContext& context, ArbProgramRecord& record, bool valid) = 0;
  virtual void updateParameters(DevContext& context, ArbProgramRecord& record) = 0;
  virtual bool bindHardwareProgram(DevContext& context) = 0;
  virtual u32 mapTextureResource(u32 unit, u32 target, u64* source) = 0;
  virtual void uploadDirectConstants(DevContext& context, ArbProgramRecord& record) = 0;

  u8 positionRead = 0;
  u8 channelMask[4] = {};  // red, green, blue, alpha: whether the program writes the channel
  u32 positionTexcoordSet = 0;

 protected:
  ~FragmentProgramObject() = default;
};

// The device object of an ARB vertex program.
class VertexProgramObject : public LayerObject {
 public:
  virtual u32 load(DevContext& context, ArbProgramRecord& record) = 0;
  virtual void init(DevContext& context, ArbProgramRecord* record) = 0;
  virtual void releaseContextState(DevContext& context) = 0;
  virtual u32 rebindHardwareProgram(DevContext& context) = 0;
  virtual u32 updateParameters(DevContext& context, ArbProgramRecord& record) = 0;
  virtual bool bindHardwareProgram(DevContext& context) = 0;

 protected:
  ~VertexProgramObject() = default;
};

// An occlusion query.
class QueryObject {
 public:
  virtual bool begin(DevContext& context) = 0;
  virtual bool end(DevContext& context) = 0;
  virtual bool getResult(DevContext& context, u64& result) = 0;
  virtual bool isResultAvailable(DevContext& context) = 0;
  virtual void release(DevContext& context) = 0;

 protected:
  ~QueryObject() = default;
};

// Lets draws that the application did not ask for pass uncounted.
class QueryCountingSwitch {
 public:
  virtual void set(DevContext& context) = 0;
  virtual void clear(DevContext& context) = 0;

 protected:
  ~QueryCountingSwitch() = default;
};

// The kernel memory behind one attribute store of the OpenGL layer.
struct AttributeBuffer {
  KernelBuffer* allocation;
  u32 view;
  u8* mapping;
  u64 unused;
};
static_assert(sizeof(AttributeBuffer) == 32);

class AttributeBufferFactory : public ObjectFactory<AttributeBuffer> {
 public:
  virtual AttributeBuffer* clear(AttributeBuffer* block) = 0;

 protected:
  ~AttributeBufferFactory() = default;
};

using ArbFragmentProgramFactory = ObjectFactory<FragmentProgramObject>;
using ArbVertexProgramFactory = ObjectFactory<VertexProgramObject>;
using QueryObjectFactory = ObjectFactory<QueryObject>;

}  // namespace dev
