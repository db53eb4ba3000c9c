/*
 * Tests the loop runner and the TCP wrapper. RunOnLoop posts a task and blocks the test thread
 * until the task's result comes back. OwnListeningSockets takes a snapshot of this process's
 * listening sockets so a failed bind or listen can be shown to leave none behind. The runner tests
 * check the order of posted tasks, the thread they run on, and that Stop closes a TestServer's
 * open connections and runs nothing posted afterwards.
 */
#include <gtest/gtest.h>

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>
#endif

#include <fstream>
#include <set>
#include <sstream>

#include "KitTestServer.h"

using kittest::Client;
using kittest::TestServer;

namespace {

// Runs a task on the loop and waits for it.
template <typename F>
auto RunOnLoop(wpi::EventLoopRunner& runner, F task) {
  // The promise holds the task's return type. The lambda captures result by reference, and
  // future.get() keeps this frame alive until the loop thread has set it.
  std::promise<decltype(task(std::declval<wpi::uv::Loop&>()))> result;
  auto future = result.get_future();
  runner.PostToLoop([&](wpi::uv::Loop& loop) { result.set_value(task(loop)); });
  return future.get();
}

// Listening TCP sockets held by this process, by socket inode. Only Linux lists them (from
// /proc); elsewhere the set is empty and the tests check the error signal alone.
std::set<std::string> OwnListeningSockets() {
#ifndef __linux__
  return {};
#else
  std::set<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Skips the table's header row.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // In these tables the fourth column is the socket state, and "0A" is the kernel's code for a
      // listening socket.
      if (state == "0A") listening.insert(inode);
    }
  }
  std::set<std::string> own;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    char target[128] = {};
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) <= 0) continue;
    std::string link(target);
    if (link.rfind("socket:[", 0) != 0) continue;
    // A socket descriptor links to "socket:[inode]"; dropping the 8-character prefix and the
    // closing bracket turns "socket:[123]" into "123".
    std::string inode = link.substr(8, link.size() - 9);
    if (listening.count(inode) != 0) own.insert(inode);
  }
  closedir(fds);
  return own;
#endif
}

TEST(Tcp, NameToAddrReadsIPv4TextAndTakesEmptyAsAnyAddress) {
  struct Case {
    const char* text;
    int result;
    uint32_t address;
  };
  // Empty text maps to the any-address. A dotted quad is parsed. A host name and a three-part
  // address are both rejected with a negative result.
  for (const Case& c : {Case{"", 0, INADDR_ANY}, Case{"127.0.0.1", 0, INADDR_LOOPBACK},
                        Case{"localhost", -1, 0}, Case{"1.2.3", -1, 0}}) {
    SCOPED_TRACE(c.text);
    sockaddr_in addr{};
    int result = wpi::uv::NameToAddr(c.text, 5812, &addr);
    if (c.result == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(addr.sin_family, AF_INET);
      EXPECT_EQ(ntohs(addr.sin_port), 5812);
      EXPECT_EQ(ntohl(addr.sin_addr.s_addr), c.address);
    } else {
      EXPECT_LT(result, 0);
    }
  }
}

TEST(Tcp, ListenAfterAFailedBindOpensNoPort) {
  // Another socket holds a port.
  ztk::test::TestSocket holder = ztk::test::TestSocket::Listen(0, false);
  ASSERT_TRUE(holder.Valid());
  const unsigned int heldPort = holder.LocalPort();

  struct Case {
    const char* name;
    const char* address;
    unsigned int port;
  };
  wpi::EventLoopRunner runner;
  // 192.0.2.1 is a documentation address no interface here carries.
  for (const Case& c :
       {Case{"port in use", "127.0.0.1", heldPort}, Case{"address not local", "192.0.2.1", 0}}) {
    SCOPED_TRACE(c.name);
    const auto before = OwnListeningSockets();
    int errors = RunOnLoop(runner, [&](wpi::uv::Loop& loop) {
      auto listener = wpi::uv::Tcp::Create(loop);
      // The counter is shared-owned because the error handler connected to the listener may
      // outlive this lambda; the count is returned from the same loop task that called Bind and
      // Listen.
      auto count = std::make_shared<int>(0);
      listener->error.connect([count](wpi::uv::Error) { ++*count; });
      sockaddr_in addr{};
      wpi::uv::NameToAddr(c.address, c.port, &addr);
      listener->Bind(addr);
      listener->Listen(128);
      return *count;
    });
    EXPECT_GE(errors, 1);
    // The failed attempt must leave this process with exactly the listening sockets it had before.
    EXPECT_EQ(OwnListeningSockets(), before);
  }
}

TEST(EventLoopRunner, RunsPostedTasksInOrderOnItsThread) {
  wpi::EventLoopRunner runner;
  std::vector<int> order;
  std::thread::id loopThread;
  for (int i = 0; i < 3; ++i) {
    runner.PostToLoop([&order, &loopThread, i](wpi::uv::Loop&) {
      order.push_back(i);
      loopThread = std::this_thread::get_id();
    });
  }
  // Tasks run in the order posted, so this final task returns only after the three earlier ones
  // have run.
  RunOnLoop(runner, [](wpi::uv::Loop&) { return 0; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST(EventLoopRunner, StopClosesKeepAliveConnectionsAndJoins) {
  auto server = std::make_unique<TestServer>();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(server->port()));
    ASSERT_TRUE(clients.back()->Send("GET /kept HTTP/1.1\r\n\r\n"));
    EXPECT_NE(clients.back()->ReadResponse().find("/kept"), std::string::npos);
  }
  // Five connections were each served once and left open. Stop must close them all before
  // returning, so the server's live count reads 0 and each client gets end of stream with no
  // bytes.
  server->runner().Stop();
  EXPECT_EQ(server->log().liveConnections.load(), 0);
  for (auto& client : clients) {
    EXPECT_EQ(client->ReadToEnd(), "");
    EXPECT_TRUE(client->ended());
  }
  // Nothing runs on the loop afterwards; a second stop does nothing.
  std::atomic<bool> ran{false};
  server->runner().PostToLoop([&ran](wpi::uv::Loop&) { ran = true; });
  server->runner().Stop();
  server.reset();
  EXPECT_FALSE(ran.load());
}

}  // namespace
