#include "SimPeerModels.h"

#include "AnnouncingDevice.h"

namespace ztk::sim {

namespace {

std::unique_ptr<DeviceModel> CreateAnnouncingDevice(BusSide& bus, const ModelSettings& settings) {
  return std::make_unique<AnnouncingDevice>(bus, AnnouncingDeviceSettings::Parse(settings));
}

constexpr PeerModelOption kPeerModelOptions[] = {
    {"--announce", "type=N,serial=N,firmware=N,device=N,period=MS", CreateAnnouncingDevice},
};

}  // namespace

std::span<const PeerModelOption> PeerModelOptions() {
  return kPeerModelOptions;
}

}  // namespace ztk::sim
