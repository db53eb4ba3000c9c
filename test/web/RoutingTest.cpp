/*
 * Runs the web server from the fixture against real loopback connections. Each test sends raw HTTP
 * bytes, either through Exchange (one fresh connection per request) or through one
 * HttpTestConnection that it keeps open. It then compares the bytes received with the response
 * built by ExpectedResponse or NotFound, or checks single header lines. Tests that read the
 * battery monitor's fields call StopServer first, so the loop thread has ended before they look at
 * what the handlers wrote. The last test builds the three objects itself because it must hold the
 * port before the server starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ExpectedDevicePage.h"
#include "WebServerFixture.h"
#include "web/assets/StaticAssets.h"

namespace ztk::test {
namespace {

// The device page that ExpectedPage builds from empty arguments; the fixture creates fresh objects
// for each test, and the device-page test compares against this page.
const std::string kEmptyDevicePage = ExpectedPage("", {});

TEST_F(WebServerTest, StaticFilesAreServedWholeWithTheCacheHeaderOnGetAndPost) {
  struct Case {
    const char* path;
    const char* contentType;
    std::string_view content;
  };
  const Case cases[] = {
      {"/favicon.png", "image/png", assets::FaviconPng()},
      {"/logo_white.svg", "image/svg+xml", assets::LogoWhiteSvg()},
      {"/ampora.html", "text/html", assets::AmporaHtml()},
      {"/jquery-3.6.0.min.js", "text/javascript", assets::JqueryMin()},
      {"/style.css", "text/css", assets::StyleCss()},
  };
  for (const Case& c : cases) {
    // Built once per file and reused for the GET and the POST, since both must match it byte for
    // byte.
    const std::string expected =
        ExpectedResponse("HTTP/1.1 200 OK", c.contentType, c.content, kStaticCacheHeader);
    auto got = Exchange(Get(c.path));
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->raw, expected) << c.path;
    EXPECT_FALSE(got->HasHeaderLine("Pragma: no-cache")) << c.path;
    got = Exchange(Post(c.path, "action=Identify"));
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->raw, expected) << c.path;
  }
  EXPECT_EQ(assets::JqueryMin().size(), 89501u);
}

// Six request targets reach the device page: a query, a fragment, an empty path with a query, and
// the absolute form with host and port. Each must give the same bytes with the no-cache headers,
// so the server reads neither the query nor the authority here.
TEST_F(WebServerTest, DevicePageAtBothAddressesWithNoCacheHeadersAndTheQueryIgnored) {
  const std::string expected =
      ExpectedResponse("HTTP/1.1 200 OK", "text/html", kEmptyDevicePage, kNoCacheHeader);
  for (const char* target : {"/", "/index.html", "/index.html?action=Live+Data&srcaddr=3",
                             "/?action=Live+Data", "/#frag", "http://127.0.0.1:5812/index.html"}) {
    auto got = Exchange(Get(target));
    ASSERT_TRUE(got) << target;
    EXPECT_EQ(got->raw, expected) << target;
  }
}

// Only the status line and headers are checked, because the JSON body depends on the monitor's
// state.
TEST_F(WebServerTest, BatteryStateIsTextJsonWithNoCacheHeaders) {
  auto got = Exchange(Get("/ampora_state.json"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(got->HasHeaderLine("Content-Type: text/json"));
  EXPECT_NE(got->head.find(kNoCacheHeader), std::string::npos);
}

TEST_F(WebServerTest, LiveDataPostRedirectsClosesAndSelectsTheMonitor) {
  HttpTestConnection connection;
  connection.Send(Post("/", "action=Live+Data&srcaddr=3"));
  auto got = connection.ReadResponse();
  ASSERT_TRUE(got);
  // The redirect has an empty body, so it carries "Connection: close" and no Content-Length line.
  // Location sits where ExpectedResponse would put an extra header, after the two CORS lines.
  EXPECT_EQ(got->raw,
            "HTTP/1.1 302 OK\r\nConnection: close\r\nServer: ZTKDeviceConfigServer/1.0\r\n"
            "Content-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: *\r\nLocation: ampora.html\r\n\r\n");
  // The server must close after sending the redirect.
  EXPECT_TRUE(connection.ClosesWithoutMoreBytes());
  // Stopping the server first means every write the handler made to batteryMonitor is finished
  // before it is read; srcaddr=3 sets deviceNumber 3 and leaves the other three fields at 0.
  StopServer();
  EXPECT_EQ(batteryMonitor.deviceNumber, 3);
  EXPECT_EQ(batteryMonitor.deviceType, 0u);
  EXPECT_EQ(batteryMonitor.firmwareVersion, 0u);
  EXPECT_EQ(batteryMonitor.serialNumber, 0u);
}

// Covers a source address that is missing, not a number, or 2147483648 (one past the largest
// 32-bit signed int), plus a body whose last srcaddr is empty. Every one must still redirect to
// ampora.html.
TEST_F(WebServerTest, LiveDataWithASourceAddressThatDoesNotReadStillRedirects) {
  for (const char* body :
       {"action=Live+Data", "action=Live+Data&srcaddr=abc", "action=Live+Data&srcaddr=2147483648",
        "srcaddr=9&action=Live+Data&srcaddr="}) {
    auto got = Exchange(Post("/index.html", body));
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(got->StatusLine(), "HTTP/1.1 302 OK") << body;
    EXPECT_TRUE(got->HasHeaderLine("Location: ampora.html")) << body;
  }
  // The checks after StopServer read the state left after this last request, whose source address
  // is the escaped text "%2012".
  auto got = Exchange(Post("/", "action=Live+Data&srcaddr=%2012"));
  ASSERT_TRUE(got);
  StopServer();
  EXPECT_EQ(batteryMonitor.deviceNumber, 0);
  EXPECT_EQ(batteryMonitor.deviceType, 0x130u);
}

// From "7abc" only the leading digits are read, so deviceNumber becomes 7.
TEST_F(WebServerTest, LiveDataReadsADecimalPrefix) {
  auto got = Exchange(Post("/", "action=Live+Data&srcaddr=7abc"));
  ASSERT_TRUE(got);
  StopServer();
  EXPECT_EQ(batteryMonitor.deviceNumber, 7);
}

// These requests use a path that does not exactly match a served one (different case, a trailing
// slash, an escaped letter, "*", a .cgi path with a slash) or a method other than GET and POST.
// Each gets the same 404 bytes.
TEST_F(WebServerTest, UnknownPathsAndOtherMethodsGetTheNotFoundResponse) {
  for (const char* request :
       {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /INDEX.HTML HTTP/1.1\r\n\r\n",
        "GET /style.css/ HTTP/1.1\r\n\r\n", "GET /%73tyle.css HTTP/1.1\r\n\r\n",
        "GET /ampora.cgi/ HTTP/1.1\r\n\r\n", "GET * HTTP/1.1\r\n\r\n", "HEAD / HTTP/1.1\r\n\r\n",
        "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "OPTIONS /style.css HTTP/1.1\r\n\r\n",
        "DELETE /index.html HTTP/1.1\r\n\r\n"}) {
    auto got = Exchange(request);
    ASSERT_TRUE(got) << request;
    EXPECT_EQ(got->raw, NotFound()) << request;
    // 35 bytes is kNotFoundBody: "404: Not Found!\r\n" is 17 bytes and "Resource not found" is 18.
    EXPECT_EQ(got->body.size(), 35u);
  }
}

TEST_F(WebServerTest, AUrlTheUrlParserRefusesGetsBadRequest) {
  // Port 99999 is above 65535, so the URL cannot be parsed. The 400 response has the 17-byte body
  // "400: Not Found!\r\n" and no extra header.
  auto got = Exchange("GET http://127.0.0.1:99999/ HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->raw,
            ExpectedResponse("HTTP/1.1 400 Bad Request", "text/plain", "400: Not Found!\r\n", ""));
}

TEST_F(WebServerTest, Http10IsAnsweredInKindAndClosed) {
  HttpTestConnection connection;
  connection.Send("GET /style.css HTTP/1.0\r\n\r\n");
  auto got = connection.ReadResponse();
  ASSERT_TRUE(got);
  // Passing false for keepAlive adds "Connection: close" even though the body is not empty; the
  // status line repeats the request's HTTP/1.0.
  EXPECT_EQ(got->raw, ExpectedResponse("HTTP/1.0 200 OK", "text/css", assets::StyleCss(),
                                       kStaticCacheHeader, false));
  EXPECT_TRUE(connection.ClosesWithoutMoreBytes());
}

TEST_F(WebServerTest, TwoRequestsOnOneConnectionAreAnsweredInOrderWithTheirOwnFields) {
  const std::string outOfRange =
      "{\"success\":false, \"errortext\":\"stoi argument out of range\"}\n";
  HttpTestConnection connection;
  // The second request carries no action: had the first one's fields survived, it would fail.
  connection.Send(Post("/ampora.cgi", "action=setmfg&mfg=99999999999") +
                  Post("/ampora.cgi", "mfg=99999999999"));
  auto first = connection.ReadResponse();
  auto second = connection.ReadResponse();
  ASSERT_TRUE(first && second);
  // 99999999999 does not fit in an int, so the first request's setmfg fails with the stoi range
  // error.
  EXPECT_EQ(first->body, outOfRange);
  EXPECT_EQ(second->body, "{\"success\":true}\n");
  // A third request on the same connection shows it stays open after two pipelined POSTs.
  connection.Send(Get("/style.css"));
  auto third = connection.ReadResponse();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, assets::StyleCss());
}

TEST_F(WebServerTest, ABodyInPiecesYieldsTheSameFieldsAsInOne) {
  const std::string outOfRange =
      "{\"success\":false, \"errortext\":\"stoi argument out of range\"}\n";
  const std::string body = "action=setmfg&mfg=99999999999";
  HttpTestConnection connection;
  const std::string request = Post("/ampora.cgi", body);
  const size_t split = request.size() - body.size() + 3;  // inside the name "action"
  connection.Send(request.substr(0, split));
  // The pause makes the server very likely to receive the head and the first three body bytes
  // before the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  connection.Send(request.substr(split));
  auto got = connection.ReadResponse();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, outOfRange);
}

// The body has a field without '=', a repeated mfg whose earlier value is in range, and a trailing
// "=1". Each still yields the range error, so none of these stops the overflowing value from being
// read.
TEST_F(WebServerTest, FieldsOfAThreePartBodyAndRepeatedNames) {
  const std::string outOfRange =
      "{\"success\":false, \"errortext\":\"stoi argument out of range\"}\n";
  for (const char* body :
       {"action=setmfg&junk&mfg=99999999999", "mfg=1&action=setmfg&mfg=99999999999",
        "action=setmfg&mfg=99999999999=1"}) {
    auto got = Exchange(Post("/ampora.cgi", body));
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(got->body, outOfRange) << body;
  }
}

TEST_F(WebServerTest, SettingsFieldsInTheQueryAreNotRead) {
  // The query names setmfg, yet the reply is plain success with the no-cache headers, so the query
  // supplies no field to the settings handler.
  auto got = Exchange(Get("/ampora.cgi?action=setmfg"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->raw, ExpectedResponse("HTTP/1.1 200 OK", "text/json", "{\"success\":true}\n",
                                       kNoCacheHeader));
}

// "/" plus 1023 letters is 1024 bytes and is still answered, with a 404. One more letter makes the
// server close the connection without a reply.
TEST_F(WebServerTest, AUrlOf1024BytesIsServedAndOneOf1025IsClosedUnanswered) {
  const std::string url1024 = "/" + std::string(1023, 'a');
  auto got = Exchange("GET " + url1024 + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->raw, NotFound());

  HttpTestConnection connection;
  connection.Send("GET " + url1024 + "a HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(connection.ClosesWithoutMoreBytes());
}

TEST_F(WebServerTest, ShutdownClosesAnOpenKeepAliveConnection) {
  HttpTestConnection connection;
  connection.Send(Get("/style.css"));
  ASSERT_TRUE(connection.ReadResponse());
  // Stopping the server must also close a connection that stayed open after its first response.
  StopServer();
  EXPECT_TRUE(connection.ClosesWithoutMoreBytes());
}

}  // namespace
}  // namespace ztk::test

namespace ztk::test {
namespace {

// A CONNECT with a host:port target gets the ordinary 404.
TEST_F(WebServerTest, ConnectIsSplitInConnectModeAndNotFound) {
  auto got = Exchange("CONNECT 127.0.0.1:5812 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->raw, NotFound());
}

// Another program holds the port: the server starts and stops cleanly without serving.
TEST(WebServerBusyPort, RunsWithoutAListenerWhenThePortIsTaken) {
  // Listening on kWebPort before the server exists makes the server's own bind fail.
  TestSocket holder = TestSocket::Listen(kWebPort, true);
  ASSERT_TRUE(holder.Valid());
  {
    // The same three objects as in the fixture, in the same order, inside a scope so they are
    // destroyed before holder.
    ZentrikFlashUtil flashUtil;
    AmporaImpl batteryMonitor{flashUtil};
    ZentrikHttpServer webServer{flashUtil, batteryMonitor};
    // Give the loop its moment to try; then a client reaches the holder, which never answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HttpTestConnection connection;
    ASSERT_TRUE(connection.Connected());
    connection.Send(Get("/"));
    // The client reached holder's listener, so the server never took the port.
    TestSocket accepted = holder.Accept();
    EXPECT_TRUE(accepted.Valid());
    // holder never answers, so closing the accepted socket ends the client's connection without
    // any bytes.
    accepted.Close();
    EXPECT_TRUE(connection.ClosesWithoutMoreBytes());
  }
}

}  // namespace
}  // namespace ztk::test
