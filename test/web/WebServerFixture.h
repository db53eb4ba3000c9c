#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "HttpTestClient.h"
#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "web/ZentrikHttpServer.h"

namespace ztk::test {

inline const std::string kNoCacheHeader =
    "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Expires: Mon, 3 Jan 2000 12:34:56 GMT\r\n";
inline const std::string kStaticCacheHeader = "Cache-Control: max-age=3600\r\n";
inline const std::string kNotFoundBody = "404: Not Found!\r\nResource not found";

// A whole response in the form every response of the server takes.
inline std::string ExpectedResponse(std::string_view statusLine, std::string_view contentType,
                                    std::string_view body, std::string_view extraHeader,
                                    bool keepAlive = true) {
  std::string text = std::string(statusLine) + "\r\n";
  if (!keepAlive || body.empty()) text += "Connection: close\r\n";
  text += "Server: ZTKDeviceConfigServer/1.0\r\n";
  text += "Content-Type: " + std::string(contentType) + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: *\r\n";
  text += std::string(extraHeader) + "\r\n" + std::string(body);
  return text;
}

inline std::string NotFound(std::string_view version = "HTTP/1.1") {
  return ExpectedResponse(std::string(version) + " 404 Not Found", "text/plain", kNotFoundBody, "");
}

// The program's three process-wide objects in their order; the server listens on port 5812.
class WebServerTest : public ::testing::Test {
 protected:
  // Ends the loop thread, after which the test may read what the handlers wrote.
  void StopServer() { webServer.reset(); }

  ZentrikFlashUtil flashUtil;
  AmporaImpl batteryMonitor{flashUtil};
  std::optional<ZentrikHttpServer> webServer{std::in_place, flashUtil, batteryMonitor};
};

}  // namespace ztk::test
