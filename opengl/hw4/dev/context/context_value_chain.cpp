#include "opengl/hw4/dev/abi/context_value_chain.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {
namespace {

// Young objects die first, so the search starts at the end.
void devRemoveContextUser(const ContextValueChain* chain, DevContext& context) {
  auto& users = context.dev.contextUsers;
  for (u32 index = users.count(); index-- > 0;) {
    if (users[index] != chain) continue;
    std::swap(users[index], users[users.count() - 1]);
    users.takeLast();
    return;
  }
}

void destroyView(DevContext& context, u32 view) {
  if (view != norl3d::NO_HANDLE) context.renderContext().destroyView(view);
}

}  // namespace

bool ContextValueChain::set(DevContext& context, u32 value) {
  for (Record* record = &first_; record; record = record->next) {
    if (record->context != &context) continue;
    record->value = value;
    return true;
  }

  const bool usesFirst = !first_.context && kind_ != Kind::DRAWABLE_VIEW;
  Record* added = usesFirst ? nullptr : newRecord();
  if ((!usesFirst && !added) || !context.dev.contextUsers.append(this)) {
    deleteRecord(added);
    release(context, value);
    return false;
  }
  if (added) {
    added->context = &context;
    added->value = value;
    added->next = first_.next;
    first_.next = added;
  } else {
    first_.context = &context;
    first_.value = value;
  }
  return true;
}

void ContextValueChain::remove(DevContext& context) {
  Record* previous = nullptr;
  Record* record = &first_;
  while (record && record->context != &context) previous = std::exchange(record, record->next);
  if (!record) return;

  devRemoveContextUser(this, context);
  release(context, record->value);
  if (previous) {
    previous->next = record->next;
    deleteRecord(record);
  } else {
    first_.context = nullptr;
    first_.value = 0;
  }
}

ContextValueChain::Record* ContextValueChain::newRecord() const {
  if (kind_ != Kind::DRAWABLE_VIEW) return new (std::nothrow) Record();
  auto record = norl3d::tryMakeUnique<DrawableViewRecord>();
  if (!record || !(record->wait = new (std::nothrow) StorageWait())) return nullptr;
  return record.release();
}

void ContextValueChain::deleteRecord(Record* record) const {
  if (kind_ == Kind::DRAWABLE_VIEW && record) {
    delete asDrawableView(*record).wait;
    deleteHandedBack(record);
  } else {
    delete record;
  }
}

void ContextValueChain::deleteHandedBack(Record* record) { delete &asDrawableView(*record); }

void ContextValueChain::handBackRecord(Record& record, DrawableStorage& storage) {
  DevContext& context = *record.context;
  record.leftChain = &storage.views;
  context.dev.drawableViews.handBack(context, record, storage);
}

void ContextValueChain::handBack(DrawableStorage& storage) {
  for (Record* record = std::exchange(first_.next, nullptr); record;)
    handBackRecord(*std::exchange(record, record->next), storage);
}

void ContextValueChain::release(DevContext& context, u32 value) const {
  if (value == norl3d::NO_HANDLE) return;
  switch (kind_) {
    case Kind::PLAIN: break;
    case Kind::VIEW:
    case Kind::DRAWABLE_VIEW: destroyView(context, value); break;
    case Kind::PIXEL_SHADER: context.renderContext().destroyPixelShader(value); break;
    case Kind::VERTEX_SHADER: context.renderContext().destroyVertexShader(value); break;
  }
}

u32 ContextValueChain::releaseHandedBack(DevContext& context, const Record& record) {
  devRemoveContextUser(record.leftChain, context);
  destroyView(context, record.value);
  return record.value;
}

}  // namespace dev
