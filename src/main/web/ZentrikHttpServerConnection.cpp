#include "ZentrikHttpServerConnection.h"

#include <array>
#include <mutex>
#include <string_view>

#include <http_parser.h>

#include "BatterySettings.h"
#include "DevicePage.h"
#include "NumberFields.h"
#include "assets/StaticAssets.h"
#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "wpi/SmallVector.h"

namespace ztk {

namespace {

constexpr std::string_view kServerHeader = "Server: ZTKDeviceConfigServer/1.0\r\n";
constexpr std::string_view kNoCacheHeader =
    "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Expires: Mon, 3 Jan 2000 12:34:56 GMT\r\n";
constexpr std::string_view kStaticCacheHeader = "Cache-Control: max-age=3600\r\n";
constexpr std::string_view kRedirectHeader = "Location: ampora.html\r\n";
constexpr std::string_view kNotFoundMessage = "Resource not found";
// A space typed in a form arrives as "+"; the button's caption is compared in that form.
constexpr std::string_view kLiveDataAction = "Live+Data";

// Pages and replies are built here; longer texts grow onto the heap.
using PageBuffer = wpi::SmallString<4096>;
// Room for the page's fixed text and for one row, rounded up.
constexpr size_t kDevicePageHeadRoom = 4096;
constexpr size_t kDevicePageRowRoom = 768;

struct StaticFile {
  std::string_view path;
  std::string_view contentType;
  std::string_view (*content)();
};

constexpr std::array<StaticFile, 5> kStaticFiles{{
    {"/favicon.png", "image/png", &assets::FaviconPng},
    {"/logo_white.svg", "image/svg+xml", &assets::LogoWhiteSvg},
    {"/ampora.html", "text/html", &assets::AmporaHtml},
    {"/jquery-3.6.0.min.js", "text/javascript", &assets::JqueryMin},
    {"/style.css", "text/css", &assets::StyleCss},
}};

// The URL's path component, nothing decoded; the query and fragment play no part. Empty when
// the URL parser refuses the URL.
std::optional<std::string_view> UrlPath(std::string_view url, bool connectMode) {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(url.data(), url.size(), connectMode ? 1 : 0, &parts) != 0) {
    return std::nullopt;
  }
  if ((parts.field_set & (1u << UF_PATH)) == 0) return std::string_view();
  return url.substr(parts.field_data[UF_PATH].off, parts.field_data[UF_PATH].len);
}

}  // namespace

ZentrikHttpServerConnection::ZentrikHttpServerConnection(std::shared_ptr<wpi::uv::Stream> stream,
                                                         ZentrikFlashUtil& flashUtil_,
                                                         AmporaImpl& batteryMonitor_)
    : HttpServerConnection(std::move(stream)),
      flashUtil(flashUtil_),
      batteryMonitor(batteryMonitor_) {
  m_request.messageBegin.connect([this] {
    formFields.clear();
    body.clear();
  });
  m_request.body.connect([this](std::string_view piece, bool isFinal) {
    body.append(piece);
    if (isFinal) {
      ParseFormFields(body, formFields);
      body.clear();
    }
  });
}

void ZentrikHttpServerConnection::WriteCommonHeaders(wpi::raw_ostream& os) {
  os << kServerHeader;
}

void ZentrikHttpServerConnection::HandleRequest() {
  http_method method = m_request.GetMethod();
  std::optional<std::string_view> path = UrlPath(m_request.GetUrl(), method == HTTP_CONNECT);
  if (!path) {
    SendErrorResponse(400, "");
    return;
  }
  if (method != HTTP_GET && method != HTTP_POST) {
    SendErrorResponse(404, kNotFoundMessage);
    return;
  }

  if (*path == "/" || *path == "/index.html") {
    if (formFields["action"] == kLiveDataAction) {
      SendLiveDataRedirect();
    } else {
      SendDevicePage();
    }
    return;
  }
  if (*path == "/ampora_state.json") {
    SendBatteryState();
    return;
  }
  if (*path == "/ampora.cgi") {
    SendBatterySettings();
    return;
  }
  for (const StaticFile& file : kStaticFiles) {
    if (*path == file.path) {
      SendStaticResponse(200, "OK", file.contentType, file.content(), false, kStaticCacheHeader);
      return;
    }
  }
  SendErrorResponse(404, kNotFoundMessage);
}

void ZentrikHttpServerConnection::SendDevicePage() {
  PageBuffer page;
  // One allocation for a long list instead of a copy at every doubling of the buffer.
  size_t listed = 0;
  {
    std::lock_guard lock(flashUtil.devicesLock);
    listed = flashUtil.devices.size();
  }
  page.reserve(kDevicePageHeadRoom + listed * kDevicePageRowRoom);
  wpi::raw_svector_ostream os(page);
  WriteDevicePage(formFields, flashUtil, os);
  SendContent(200, "OK", "text/html", os.str(), kNoCacheHeader);
}

void ZentrikHttpServerConnection::SendLiveDataRedirect() {
  // The empty body closes the connection once written; the browser then loads the dashboard.
  SendContent(302, "OK", "text/html", {}, kRedirectHeader);
  // A number that does not read leaves the monitored device as it was.
  std::optional<int32_t> deviceNumber = ReadInt32Field(formFields["srcaddr"]);
  if (!deviceNumber) return;
  batteryMonitor.deviceNumber = *deviceNumber;
  // Cleared so that the next command or record takes them afresh from the new device's record.
  batteryMonitor.deviceType.store(0);
  batteryMonitor.firmwareVersion.store(0);
  batteryMonitor.serialNumber.store(0);
}

void ZentrikHttpServerConnection::SendBatteryState() {
  batteryMonitor.Execute();
  PageBuffer page;
  wpi::raw_svector_ostream os(page);
  os << batteryMonitor.GetStateJson();
  SendContent(200, "OK", "text/json", os.str(), kNoCacheHeader);
}

void ZentrikHttpServerConnection::SendBatterySettings() {
  PageBuffer page;
  wpi::raw_svector_ostream os(page);
  HandleBatterySettings(formFields, batteryMonitor, os);
  SendContent(200, "OK", "text/json", os.str(), kNoCacheHeader);
}

}  // namespace ztk
