// A device manager whose discovery thread cannot be started must not come into being.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "devices/ZentrikFlashUtil.h"

namespace ztk {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve address space of their own
#else
constexpr bool kSanitized = false;
#endif

// Leaves too little address space for a thread's stack.
void LimitAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
  const rlimit bound{limit, limit};
  ::setrlimit(RLIMIT_AS, &bound);
}

TEST(DiscoveryStartDeathTest, ConstructionThrowsWhenTheThreadCannotStart) {
  if (kSanitized) GTEST_SKIP() << "address-space limit conflicts with the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LimitAddressSpace();
        try {
          ZentrikFlashUtil flashUtil;
        } catch (const std::system_error&) {
          ::_exit(3);
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ztk
