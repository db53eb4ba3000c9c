/*
 * Maps each command-line option of ztk-sim-peer to a usage summary and a factory that builds the
 * model on the peer's bus side. The peer's option parser and its usage text both walk this one
 * table.
 */
#include "SimPeerModels.h"

#include "AnnouncingDevice.h"
#include "BatteryMonitorModel.h"
#include "FlashDeviceModel.h"

namespace ztk::sim {

namespace {

std::unique_ptr<DeviceModel> CreateAnnouncingDevice(BusSide& bus, const ModelSettings& settings) {
  return std::make_unique<AnnouncingDevice>(bus, AnnouncingDeviceSettings::Parse(settings));
}

std::unique_ptr<DeviceModel> CreateBatteryMonitor(BusSide& bus, const ModelSettings& settings) {
  return std::make_unique<BatteryMonitorModel>(bus, BatteryMonitorSettings::Parse(settings));
}

// The settings text is only printed in the usage line. Each model's own Parse reads the actual
// settings, so a row's text must be kept in step with that parser by hand.
constexpr PeerModelOption kPeerModelOptions[] = {
    {"--announce", "type=N,serial=N,firmware=N,device=N,period=MS", CreateAnnouncingDevice},
    {"--battery", "device=N,serial=N,firmware=N,period=MS,mv=N,state=N,mfg=N",
     CreateBatteryMonitor},
    {"--flash", "type=N,serial=N,page=N,burst=N", FlashDeviceModel::Create},
};

}  // namespace

// A view over the static table, so it stays valid for the whole run.
std::span<const PeerModelOption> PeerModelOptions() {
  return kPeerModelOptions;
}

}  // namespace ztk::sim
