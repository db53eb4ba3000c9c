#include "SimPeerModels.h"

#include "AnnouncingDevice.h"
#include "FlashDeviceModel.h"

namespace ztk::sim {

namespace {

std::unique_ptr<DeviceModel> CreateAnnouncingDevice(BusSide& bus, const ModelSettings& settings) {
  return std::make_unique<AnnouncingDevice>(bus, AnnouncingDeviceSettings::Parse(settings));
}

constexpr PeerModelOption kPeerModelOptions[] = {
    {"--announce", "type=N,serial=N,firmware=N,device=N,period=MS", CreateAnnouncingDevice},
    {"--flash", "type=N,serial=N,page=N,burst=N", FlashDeviceModel::Create},
};

}  // namespace

std::span<const PeerModelOption> PeerModelOptions() {
  return kPeerModelOptions;
}

}  // namespace ztk::sim
