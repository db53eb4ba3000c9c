#pragma once

namespace ztk::test {

// Counts the operator-new calls of this thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  int Count() const;
};

}  // namespace ztk::test
