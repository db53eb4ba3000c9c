#pragma once
// A simulated device on the bus side. A model talks only through BusSide, so the same model runs
// in-process (SimulatedBus) and in the ztk-sim-peer process.

namespace ztk::sim {

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
};

}  // namespace ztk::sim
