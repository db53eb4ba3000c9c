#pragma once
// The device models that ztk-sim-peer can host, one command-line option each. To add a model,
// add one row to the table in SimPeerModels.cpp.

#include <memory>
#include <span>
#include <string_view>

#include "DeviceModel.h"
#include "ModelSettings.h"
#include "SimulatedBus.h"

namespace ztk::sim {

struct PeerModelOption {
  std::string_view option;    // "--announce"
  std::string_view settings;  // the settings it takes, for the usage text
  // Creates the running model once the program has connected. Throws std::invalid_argument
  // on bad settings.
  std::unique_ptr<DeviceModel> (*create)(BusSide& bus, const ModelSettings& settings);
};

std::span<const PeerModelOption> PeerModelOptions();

}  // namespace ztk::sim
