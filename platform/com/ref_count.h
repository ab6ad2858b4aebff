// The reference count of a runtime object that implements IUnknown itself (the module
// library's object templates serve the servers; the runtime sits below them).
#pragma once

#include <atomic>

#include "com/base.h"

namespace com {

class RefCount {
 public:
  ULONG Add() { return ++count_; }
  // Deletes `owner` when the last reference goes. Returns the references left.
  template <class T>
  ULONG Release(T* owner) {
    const ULONG left = --count_;
    if (left == 0) delete owner;
    return left;
  }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace com
