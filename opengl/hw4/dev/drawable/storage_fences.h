#pragma once

#include <atomic>

#include "platform/types.h"

namespace dev {

struct DrawableStorage;
struct FenceTable;

// A hold on a drawable's storage until the batch of a stamp has run. Each context's view record of a storage keeps one
// ready, so that the storage can go back whatever the memory left.
struct StorageWait {
  DrawableStorage* storage = nullptr;
  u32 stamp = 0;
  StorageWait* next = nullptr;
};

// The process's storage that waits for nothing but fences: any thread pushes, and whoever next checks lets go what the
// chip has finished with, so that no context needs to come back for it.
class StorageAwaitingFences {
 public:
  StorageAwaitingFences() = default;
  StorageAwaitingFences(const StorageAwaitingFences&) = delete;
  ~StorageAwaitingFences() { letGoAll(); }

  void setFences(const FenceTable* fences) { fences_ = fences; }

  // Takes the wait, which holds its storage; lets it go at once when the stamp has passed.
  void push(StorageWait& wait, u32 stamp);
  void letGoFinished();
  // Once no batch of the process can run any more.
  void letGoAll();

 private:
  bool hasPassed(u32 stamp) const;
  void add(StorageWait& wait);
  static void letGo(StorageWait* wait);

  const FenceTable* fences_ = nullptr;
  std::atomic<StorageWait*> first_{nullptr};
};

}  // namespace dev
