/*
 * Runs the HTTP server connection through kittest's TestServer. Its handlers answer with the
 * request's URL, or for /body with the received body followed by ";finals=" and a count, so each
 * test can see what the server parsed. The tests check exact response bytes, keep-alive and close
 * rules, pipelining, bodies split across reads, size limits, peers that send garbage or vanish,
 * idle crowds, and a peer that never reads its answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "KitTestServer.h"

using kittest::Client;
using kittest::TestServer;

namespace {

// The two CORS lines each response carries after the content headers.
constexpr std::string_view kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: *\r\n";

// extra must be whole header lines, each ending in CR LF; the blank line is added after them.
std::string Get(std::string_view url, std::string_view version = "1.1",
                std::string_view extra = "") {
  return std::string("GET ") + std::string(url) + " HTTP/" + std::string(version) +
         "\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

// True when the connection still serves: a further request is answered.
bool StillServes(Client& client) {
  if (!client.Send(Get("/again"))) return false;
  // The handler echoes the path as the body, so the body must start right after the blank line.
  return client.ReadResponse().find("\r\n\r\n/again") != std::string::npos;
}

struct FormCase {
  const char* name;
  std::string request;
  std::string response;
  bool closes;
};

// Cases: HTTP/1.0 closes unless it asks for keep-alive, and 1.1 stays open unless it asks to
// close. An empty body always closes and has no Content-Length. An extra header follows the CORS
// lines. The 404 body is 35 bytes and the 400 body 17.
TEST(HttpServerConnection, WritesResponsesInTheExactForm) {
  const std::string plainHead = "Server: test\r\nContent-Type: text/plain\r\n";
  const FormCase cases[] = {
      {"1.1 keeps alive", Get("/hello"),
       "HTTP/1.1 200 OK\r\n" + plainHead + "Content-Length: 6\r\n" + std::string(kCors) +
           "\r\n/hello",
       false},
      {"1.0 closes", Get("/hello", "1.0"),
       "HTTP/1.0 200 OK\r\nConnection: close\r\n" + plainHead + "Content-Length: 6\r\n" +
           std::string(kCors) + "\r\n/hello",
       true},
      {"1.0 asking keep-alive", Get("/hello", "1.0", "Connection: keep-alive\r\n"),
       "HTTP/1.0 200 OK\r\n" + plainHead + "Content-Length: 6\r\n" + std::string(kCors) +
           "\r\n/hello",
       false},
      {"1.1 asking close", Get("/hello", "1.1", "Connection: close\r\n"),
       "HTTP/1.1 200 OK\r\nConnection: close\r\n" + plainHead + "Content-Length: 6\r\n" +
           std::string(kCors) + "\r\n/hello",
       true},
      {"empty body closes, extra header", Get("/empty"),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: test\r\nContent-Type: text/html\r\n" +
           std::string(kCors) + "Location: x.html\r\n\r\n",
       true},
      {"stored bytes", Get("/static"),
       "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: text/css\r\nContent-Length: 21\r\n" +
           std::string(kCors) + "Cache-Control: max-age=3600\r\n\r\n" +
           std::string(kittest::kStaticBytes),
       false},
      {"404", Get("/e404"),
       "HTTP/1.1 404 Not Found\r\n" + plainHead + "Content-Length: 35\r\n" + std::string(kCors) +
           "\r\n404: Not Found!\r\nResource not found",
       false},
      {"400", Get("/e400", "1.0"),
       "HTTP/1.0 400 Bad Request\r\nConnection: close\r\n" + plainHead + "Content-Length: 17\r\n" +
           std::string(kCors) + "\r\n400: Not Found!\r\n",
       true},
  };
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    ASSERT_TRUE(client.Send(c.request));
    // Closing cases read to the end of stream. Keep-alive cases read exactly the expected length
    // and then prove the connection still serves.
    if (c.closes) {
      EXPECT_EQ(client.ReadToEnd(), c.response);
      EXPECT_TRUE(client.ended());
    } else {
      EXPECT_EQ(client.ReadBytes(c.response.size()), c.response);
      EXPECT_TRUE(StillServes(client));
    }
  }
}

TEST(HttpServerConnection, AnswersPipelinedRequestsInOrderAndStopsAtClose) {
  TestServer server;
  Client client(server.port());
  ASSERT_TRUE(client.Send(Get("/first") + Get("/second") +
                          Get("/third", "1.1", "Connection: close\r\n") + Get("/fourth")));
  std::string all = client.ReadToEnd();
  EXPECT_TRUE(client.ended());
  auto first = all.find("\r\n\r\n/first");
  auto second = all.find("\r\n\r\n/second");
  auto third = all.find("\r\n\r\n/third");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(all.find("/fourth"), std::string::npos);
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(HttpServerConnection, SplitBodyArrivesWholeWithOneFinalPiece) {
  TestServer server;
  const std::string body = "action=Update&serial=12345";
  Client client(server.port());
  ASSERT_TRUE(client.Send("POST /body HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\nact"));
  // Separate writes with a pause so the server reads them as separate pieces.
  for (std::string_view piece : {"ion=Up", "date&ser", "ial=12345"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(client.Send(piece));
  }
  std::string response = client.ReadResponse();
  // ";finals=1" shows the handler got the whole body in one final piece, although it arrived in
  // four writes.
  EXPECT_NE(response.find("\r\n\r\n" + body + ";finals=1"), std::string::npos) << response;
}

TEST(HttpServerConnection, ServesAClientSendingOneByteAtATime) {
  TestServer server;
  Client slow(server.port());
  const std::string request = "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\na=1&b=2";
  for (char c : request) {
    ASSERT_TRUE(slow.Send(std::string_view(&c, 1)));
    // At each line end another client is served in full, so a half-sent request does not hold up
    // the loop.
    if (c == '\n') {
      // Meanwhile others are served.
      Client other(server.port());
      ASSERT_TRUE(other.Send(Get("/other")));
      EXPECT_NE(other.ReadResponse().find("\r\n\r\n/other"), std::string::npos);
    }
  }
  EXPECT_NE(slow.ReadResponse().find("\r\n\r\na=1&b=2;finals=1"), std::string::npos);
}

struct LimitCase {
  const char* name;
  std::string request;
  bool served;
};

// The limit is 1024 bytes for each of the URL, a header name and a header value. At 1025 bytes the
// server closes without sending anything.
TEST(HttpServerConnection, RefusesFieldsLongerThan1024BytesWithoutAResponse) {
  const std::string url1024 = "/" + std::string(1023, 'u');
  const std::string url1025 = "/" + std::string(1024, 'u');
  const std::string name = std::string(1024, 'n');
  const std::string value = std::string(1024, 'v');
  const LimitCase cases[] = {
      {"URL 1024", Get(url1024), true},
      {"URL 1025", Get(url1025), false},
      {"header name 1024", Get("/n", "1.1", name + ": x\r\n"), true},
      {"header name 1025", Get("/n", "1.1", name + "n: x\r\n"), false},
      {"header value 1024", Get("/v", "1.1", "X-Long: " + value + "\r\n"), true},
      {"header value 1025", Get("/v", "1.1", "X-Long: " + value + "v\r\n"), false},
  };
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    ASSERT_TRUE(client.Send(c.request));
    if (c.served) {
      EXPECT_NE(client.ReadResponse().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(client.ReadToEnd(), "");
      EXPECT_TRUE(client.ended());
    }
  }
}

// Three cases. A body exactly at the bound is served. A Content-Length of the bound plus one is
// refused from the head alone. A chunked body is refused once it grows past the bound.
TEST(HttpServerConnection, BoundsTheBodyAt64KiB) {
  TestServer server;
  const size_t limit = wpi::HttpParser::kMaxBodyLength;
  auto post = [](size_t length) {
    return "POST /body HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
           std::string(length, 'b');
  };
  {
    Client atLimit(server.port());
    ASSERT_TRUE(atLimit.Send(post(limit)));
    EXPECT_NE(atLimit.ReadResponse().find(";finals=1"), std::string::npos);
  }
  {
    // Refused from the declared length, before the body is sent.
    Client declared(server.port());
    ASSERT_TRUE(declared.Send(
        "POST /body HTTP/1.1\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n"));
    EXPECT_EQ(declared.ReadToEnd(), "");
    EXPECT_TRUE(declared.ended());
  }
  {
    // A chunked body has no declared length; it is refused once it grows past the bound.
    Client endless(server.port());
    Client bystander(server.port());
    ASSERT_TRUE(endless.Send("POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // The chunk size "1000" is hexadecimal, so each chunk carries 4096 bytes. The loop keeps
    // sending until the count passes the limit or a send fails; with a 64 KiB limit that is 17
    // chunks.
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
    for (size_t sent = 0; sent <= limit && endless.Send(chunk); sent += 0x1000) {
    }
    EXPECT_EQ(endless.ReadToEnd(), "");
    EXPECT_TRUE(endless.ended());
    // The bystander connected before the refusal and must still be served.
    ASSERT_TRUE(bystander.Send(Get("/still")));
    EXPECT_NE(bystander.ReadResponse().find("\r\n\r\n/still"), std::string::npos);
  }
}

TEST(HttpServerConnection, SurvivesGarbageUnterminatedAndVanishingPeers) {
  TestServer server;
  Client idleBystander(server.port());
  {
    Client garbage(server.port());
    // Bytes that do not form an HTTP request close the connection with no response.
    ASSERT_TRUE(garbage.Send(std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 17)));
    EXPECT_EQ(garbage.ReadToEnd(), "");
    EXPECT_TRUE(garbage.ended());
  }
  {
    Client unterminated(server.port());
    ASSERT_TRUE(unterminated.Send("GET /never HTTP/1.1\r\nHost: h\r\n"));
    // The head never gets its blank line; half-closing the write side must make the server close
    // without answering.
    unterminated.ShutdownWrite();
    EXPECT_EQ(unterminated.ReadToEnd(), "");
    EXPECT_TRUE(unterminated.ended());
  }
  for (int i = 0; i < 20; ++i) {
    // Many pipelined requests, then a reset: the server's writes fail mid-response.
    Client vanishing(server.port());
    std::string burst;
    for (int j = 0; j < 200; ++j) burst += Get("/bench");
    ASSERT_TRUE(vanishing.Send(burst));
    // Aborting resets the connection while up to 200 responses are still being written, so the
    // server's writes fail midway; twenty rounds of this must leave the server serving.
    vanishing.Abort();
  }
  ASSERT_TRUE(idleBystander.Send(Get("/bystander")));
  EXPECT_NE(idleBystander.ReadResponse().find("\r\n\r\n/bystander"), std::string::npos);
}

TEST(HttpServerConnection, ManyIdleConnectionsDoNotBlockOthers) {
  TestServer server;
  std::vector<std::unique_ptr<Client>> idle;
  // None of these hundred clients sends anything; the active client must still be answered.
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  Client active(server.port());
  ASSERT_TRUE(active.Send(Get("/active")));
  EXPECT_NE(active.ReadResponse().find("\r\n\r\n/active"), std::string::npos);
}

TEST(HttpServerConnection, StopsReadingAPeerThatDoesNotTakeItsAnswers) {
  TestServer server;
  size_t responseSize;
  {
    Client probe(server.port());
    ASSERT_TRUE(probe.Send(Get("/bench")));
    // The size of one /bench response, used to turn counts of requests into bytes.
    responseSize = probe.ReadResponse().size();
  }
  // Far more answers than the queue bound and every socket buffer on the way can hold.
  const size_t requestCount = 40000;
  std::string requests;
  for (size_t i = 0; i < requestCount; ++i) requests += Get("/bench");
  Client greedy(server.port());
  const size_t sent = greedy.SendWithoutWaiting(requests);
  // Integer division counts only whole requests that went out.
  const size_t sentRequests = sent / Get("/bench").size();

  // Wait until the server stops answering.
  size_t handled = 0;
  // Polls every 20 ms. It stops after five polls in a row with no change, or after 200 polls.
  for (int still = 0, i = 0; still < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t now = server.Requests().size();
    still = now == handled ? still + 1 : 0;
    handled = now;
  }
  // The probe's request is subtracted. The rest must amount to less than half of all answers, so
  // the server stopped reading once the answers it could not deliver piled up.
  EXPECT_LT((handled - 1) * responseSize, requestCount * responseSize / 2);

  // Once the peer reads, every request it managed to send is answered.
  std::string answers = greedy.ReadBytes(sentRequests * responseSize);
  EXPECT_EQ(answers.size(), sentRequests * responseSize);
}

}  // namespace
