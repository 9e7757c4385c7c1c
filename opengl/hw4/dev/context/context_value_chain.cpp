/*
 * Keeps one value per context in a linked list whose first record is embedded in the chain. Each
 * record in use pairs with an entry in its context's contextUsers, which set() appends and
 * remove() takes out. Context teardown empties that list through remove().
 */
#include "opengl/hw4/dev/abi/context_value_chain.h"

#include <new>
#include <utility>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {
namespace {

// Young objects die first, so the search starts at the end.
void devRemoveContextUser(const ContextValueChain* chain, DevContext& context) {
  auto& users = context.dev.contextUsers;
  for (u32 index = users.count(); index-- > 0;) {
    if (users[index] != chain) continue;
    // Order is not kept: removing A from A, B, C leaves C, B.
    std::swap(users[index], users[users.count() - 1]);
    users.takeLast();
    return;
  }
}

}  // namespace

bool ContextValueChain::set(DevContext& context, u32 value) {
  for (Record* record = &first_; record; record = record->next) {
    if (record->context != &context) continue;
    // The previous value is overwritten without being released.
    record->value = value;
    return true;
  }

  const bool usesFirst = !first_.context;
  Record* added = usesFirst ? nullptr : new (std::nothrow) Record();
  // Registering comes before linking, so a failure leaves the chain unchanged; the caller's value
  // is released even then.
  if ((!usesFirst && !added) || !context.dev.contextUsers.append(this)) {
    delete added;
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
    delete record;
  } else {
    // The embedded record can't be deleted, so a null context marks it free for set(); its next
    // still leads to the other records.
    first_.context = nullptr;
    first_.value = 0;
  }
}

void ContextValueChain::release(DevContext& context, u32 value) const {
  if (value == norl3d::NO_HANDLE) return;
  switch (kind_) {
    case Kind::PLAIN: break;
    case Kind::VIEW: context.renderContext().destroyView(value); break;
    case Kind::PIXEL_SHADER: context.renderContext().destroyPixelShader(value); break;
    case Kind::VERTEX_SHADER: context.renderContext().destroyVertexShader(value); break;
  }
}

}  // namespace dev
