#pragma once

#include <memory>
#include <string>

#include "FormFields.h"
#include "wpi/HttpServerConnection.h"
#include "wpi/uv/Stream.h"

namespace ztk {

class AmporaImpl;
class ZentrikFlashUtil;

// One accepted connection of the web server: gathers each request's form fields from its body,
// routes the request by its exact path and sends one response. Owned by its stream.
class ZentrikHttpServerConnection : public wpi::HttpServerConnection {
 public:
  ZentrikHttpServerConnection(std::shared_ptr<wpi::uv::Stream> stream, ZentrikFlashUtil& flashUtil,
                              AmporaImpl& batteryMonitor);

 protected:
  void HandleRequest() override;
  void WriteCommonHeaders(wpi::raw_ostream& os) override;

 private:
  void SendDevicePage();
  void SendLiveDataRedirect();
  void SendBatteryState();
  void SendBatterySettings();

  FormFields formFields;
  ZentrikFlashUtil& flashUtil;
  AmporaImpl& batteryMonitor;
  // The body's pieces until the final one; parsed once, whole.
  std::string body;
};

}  // namespace ztk
