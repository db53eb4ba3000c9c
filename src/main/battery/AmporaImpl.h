#pragma once
// Placeholder until the battery monitor lands.

namespace ztk {

class ZentrikFlashUtil;

class PeriodicTask {
 public:
  virtual void Execute() = 0;
  virtual ~PeriodicTask() = default;
};

class AmporaImpl : public PeriodicTask {
 public:
  constexpr explicit AmporaImpl(const ZentrikFlashUtil& flashUtil) : flashUtil_(flashUtil) {}
  void Execute() override {}

 private:
  const ZentrikFlashUtil& flashUtil_;
};

}  // namespace ztk
