#pragma once

#include <mutex>

namespace testkit {

#ifdef _WIN32
// The Windows hosts drive the library from one thread, and that toolchain's standard library has no mutex.
struct HostLock {
  void lock() {}
  void unlock() {}
};
using RecursiveHostLock = HostLock;
#else
using HostLock = std::mutex;
using RecursiveHostLock = std::recursive_mutex;
#endif

}  // namespace testkit
