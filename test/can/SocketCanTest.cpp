/*
 * Tests the Linux SocketCAN side of the CAN layer. FindCanInterfaces and ReadInterfaceUp run
 * against a fake sysfs tree built in a temp folder. InterfaceSetUp is driven through
 * FakeConfiguration to check that it brings a down interface up and later undoes only what it
 * changed. The candle and pcan entry points must return empty results or failure when the kernel
 * lacks CAN sockets. CanSocket sends and receives real frames over a vcan interface, and those
 * tests skip where the interface cannot be created.
 */
#include <gtest/gtest.h>
#include <linux/can.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CanSocket.h"
#include "CandleApi.h"
#include "InterfaceConfiguration.h"
#include "InterfaceSetUp.h"
#include "PcanBasicApi.h"
#include "SocketCanInterfaces.h"

namespace platform::can {
namespace {

namespace fs = std::filesystem;

// The sysfs type values of a CAN and an Ethernet interface, the kernel's ARPHRD_CAN and
// ARPHRD_ETHER.
constexpr int kArphrdCan = 280;
constexpr int kArphrdEther = 1;

// A small sysfs: class/net/<name>/{type,ifindex,flags} and device/driver linking to the driver's
// folder, as the kernel lays them out.
class FakeSysfs {
 public:
  // The root name includes the pid so parallel test processes never share a tree; anything left
  // under that name is removed first.
  FakeSysfs() : root_(fs::temp_directory_path() / ("ztk-sysfs-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "net");
  }
  ~FakeSysfs() { fs::remove_all(root_); }

  // Builds devices/<name> with type and ifindex and links it from class/net/<name>. Only for a
  // non-empty driver does it add device/driver, a link to bus/usb/drivers/<driver>, so an
  // interface with no driver looks like vcan.
  void AddInterface(const std::string& name, int type, const std::string& ifindex,
                    const std::string& driver) {
    const fs::path dir = root_ / "devices" / name;
    fs::create_directories(dir);
    Write(dir / "type", std::to_string(type) + "\n");
    Write(dir / "ifindex", ifindex + "\n");
    if (!driver.empty()) {
      const fs::path driverDir = root_ / "bus" / "usb" / "drivers" / driver;
      fs::create_directories(driverDir);
      fs::create_directories(dir / "device");
      fs::create_symlink(driverDir, dir / "device" / "driver");
    }
    fs::create_directory_symlink(dir, root_ / "class" / "net" / name);
  }

  // The flags text is written exactly as given, with no newline added, so each case controls the
  // whole file.
  void SetFlags(const std::string& name, const std::string& text) {
    Write(root_ / "devices" / name / "flags", text);
  }

  const fs::path& Root() const { return root_; }

 private:
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  fs::path root_;
};

std::vector<std::string> Names(const std::vector<CanInterface>& interfaces) {
  std::vector<std::string> names;
  for (const auto& interface : interfaces) names.push_back(interface.name);
  return names;
}

TEST(SocketCanInterfaces, FindsTheInterfacesOfOneDriverInIndexOrder) {
  FakeSysfs sysfs;
  sysfs.AddInterface("can0", kArphrdCan, "9", "gs_usb");
  sysfs.AddInterface("can1", kArphrdCan, "4", "peak_usb");
  sysfs.AddInterface("can2", kArphrdCan, "5", "gs_usb");
  sysfs.AddInterface("can3", kArphrdCan, "12", "peak_usb");
  sysfs.AddInterface("eth0", kArphrdEther, "2", "gs_usb");  // not a CAN interface
  sysfs.AddInterface("vcan0", kArphrdCan, "3", "");         // no device behind it
  sysfs.AddInterface("can4", kArphrdCan, "7x", "gs_usb");   // unreadable index
  sysfs.AddInterface("can5", kArphrdCan, "6", "mcp251x");

  // The order follows numeric ifindex: can2 (5) before can0 (9), and can1 (4) before can3 (12),
  // which text order would reverse. eth0, vcan0, can4 and can5 drop out for their type, missing
  // driver, unreadable index and other driver.
  const auto candle = FindCanInterfaces(sysfs.Root(), kCandleDriver);
  EXPECT_EQ(Names(candle), (std::vector<std::string>{"can2", "can0"}));
  EXPECT_EQ(candle[0].index, 5u);
  EXPECT_EQ(Names(FindCanInterfaces(sysfs.Root(), kPeakUsbDriver)),
            (std::vector<std::string>{"can1", "can3"}));
}

TEST(SocketCanInterfaces, AMissingTreeListsNothing) {
  // A root that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(FindCanInterfaces("/nonexistent-sysfs", kCandleDriver).empty());
}

TEST(SocketCanInterfaces, TheUpStateIsTheUpBitOfTheFlagsAttribute) {
  struct Case {
    const char* flags;
    std::optional<bool> up;
  };
  // Up is bit 0x1 of the flags. The cases accept only 0x, hex digits and a newline within 32 bits,
  // and any other text gives nullopt.
  const Case cases[] = {
      {"0x1003\n", true},
      {"0x1002\n", false},
      {"0x0\n", false},
      {"0xffffffff\n", true},
      {"", std::nullopt},
      {"up\n", std::nullopt},
      {"1003\n", std::nullopt},         // not the kernel's form: no 0x
      {"0x\n", std::nullopt},           // no digits
      {"0x1003 \n", std::nullopt},      // trailing text
      {"0x-1\n", std::nullopt},         // signed
      {"0x100000000\n", std::nullopt},  // beyond the kernel's unsigned flags
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree; the destructor removes the folder before the next case rebuilds
    // it under the same path.
    FakeSysfs sysfs;
    sysfs.AddInterface("can0", kArphrdCan, "3", "gs_usb");
    sysfs.SetFlags("can0", c.flags);
    EXPECT_EQ(ReadInterfaceUp(sysfs.Root(), "can0"), c.up) << "flags " << c.flags;
  }
}

TEST(SocketCanInterfaces, TheUpStateOfAnInterfaceWithoutFlagsIsUnknown) {
  FakeSysfs sysfs;
  sysfs.AddInterface("can0", kArphrdCan, "3", "gs_usb");
  // A missing flags file and a missing interface both give nullopt.
  EXPECT_EQ(ReadInterfaceUp(sysfs.Root(), "can0"), std::nullopt);
  EXPECT_EQ(ReadInterfaceUp(sysfs.Root(), "can9"), std::nullopt);
}

// An interface and the right to configure it, recording every step asked of it. Like the
// kernel, it takes a bit rate only while down.
class FakeConfiguration final : public InterfaceConfiguration {
 public:
  FakeConfiguration(bool up, bool readable, bool allowed)
      : up_(up), readable_(readable), allowed_(allowed) {}

  // While unreadable, IsUp reports nullopt whatever up_ holds.
  std::optional<bool> IsUp(const CanInterface& /*interface*/) const override {
    if (!readable_) return std::nullopt;
    return up_;
  }
  // Every request is recorded, even a refused one; it succeeds only with the right and while the
  // interface is down.
  bool SetBitrate(const CanInterface& interface, uint32_t bitrate) override {
    steps_.push_back("set-bitrate " + interface.name + " " + std::to_string(bitrate));
    return allowed_ && !up_;
  }
  bool Start(const CanInterface& interface) override { return Switch(interface, "start", true); }
  bool Stop(const CanInterface& interface) override { return Switch(interface, "stop", false); }

  bool Up() const { return up_; }
  // The steps asked since the last call.
  std::vector<std::string> TakeSteps() { return std::exchange(steps_, {}); }

 private:
  // Records the step, then changes the state only when allowed.
  bool Switch(const CanInterface& interface, const std::string& step, bool up) {
    steps_.push_back(step + " " + interface.name);
    if (!allowed_) return false;
    up_ = up;
    return true;
  }

  bool up_;
  bool readable_;
  bool allowed_;
  std::vector<std::string> steps_;
};

TEST(SocketCanInterfaceSetUp, TheInterfaceIsLeftAsItWasFound) {
  using Steps = std::vector<std::string>;
  // The two steps for an interface found down: bit rate 1000000, then start.
  const Steps bringUp = {"set-bitrate can0 1000000", "start can0"};
  struct Case {
    const char* what;
    bool up;
    bool readable;
    bool allowed;
    Steps setUpSteps;
    bool upInUse;
    Steps restoreSteps;
  };
  // Found up: nothing is touched. Found down with the right: bit rate and start, then Restore
  // stops it. Found down without the right: both steps are tried and fail, leaving nothing to
  // undo. Unreadable state: no step at all, up or not.
  const Case cases[] = {
      {"found up", true, true, true, {}, true, {}},
      {"found up, no right", true, true, false, {}, true, {}},
      {"found down", false, true, true, bringUp, true, {"stop can0"}},
      {"found down, no right", false, true, false, bringUp, false, {}},
      {"down, state unreadable", false, false, true, {}, false, {}},
      {"up, state unreadable", true, false, true, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConfiguration configuration(c.up, c.readable, c.allowed);
    InterfaceSetUp setUp(configuration, {"can0", 3});
    // The steps the libraries take on open, in the program's order.
    setUp.SetBitrate(1000000);
    setUp.Start();
    EXPECT_EQ(configuration.TakeSteps(), c.setUpSteps);
    EXPECT_EQ(configuration.Up(), c.upInUse);

    setUp.Restore();
    EXPECT_EQ(configuration.TakeSteps(), c.restoreSteps);
    // Whatever happened, Restore leaves the interface in the state it was found in.
    EXPECT_EQ(configuration.Up(), c.up);
    // A second Restore asks for no step, so restoring twice never stops an interface again.
    setUp.Restore();
    EXPECT_EQ(configuration.TakeSteps(), Steps{});
  }
}

TEST(SocketCanLibraries, WithoutKernelCanSupportNoAdapterIsFound) {
  // Runs only where the kernel has no CAN sockets; elsewhere real adapters could be found.
  if (KernelHasCanSockets()) GTEST_SKIP() << "this kernel has CAN sockets";
  candle_list_handle list = nullptr;
  // Scanning still succeeds with an empty list, and asking it for device 0 fails.
  ASSERT_TRUE(candle_list_scan(&list));
  uint8_t length = 0xFF;
  EXPECT_TRUE(candle_list_length(list, &length));
  EXPECT_EQ(length, 0);
  candle_handle device = nullptr;
  EXPECT_FALSE(candle_dev_get(list, 0, &device));
  candle_list_free(list);

  // Each pcan call returns a nonzero status.
  EXPECT_NE(pcan_initialize(0x51, 0x0014, 0, 0, 0), 0u);
  PcanMessage message{};
  PcanTimestamp timestamp{};
  EXPECT_NE(pcan_read(0x51, &message, &timestamp), 0u);
  EXPECT_NE(pcan_write(0x51, &message), 0u);
}

TEST(SocketCanLibraries, CandleIdentifiersKeepTheirFlagBitsApart) {
  struct Case {
    uint32_t identifier;
    uint32_t id;
    bool extended;
  };
  // Bit 31 of identifier marks an extended id, and candle_frame_id drops it: 0x9F0B03FF gives
  // 0x1F0B03FF and 0x80000123 gives 0x123.
  for (const Case& c : {Case{0x9F0B03FF, 0x1F0B03FF, true}, Case{0x00000123, 0x123, false},
                        Case{0x80000123, 0x123, true}}) {
    candle_frame_t frame{};
    frame.identifier = c.identifier;
    EXPECT_EQ(candle_frame_id(&frame), c.id);
    EXPECT_EQ(candle_frame_is_extended_id(&frame), c.extended);
  }
}

// The socket path needs a kernel with CAN and a virtual CAN interface (vcan), which the test
// creates in its own network namespace.
class VirtualCanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KernelHasCanSockets()) GTEST_SKIP() << "the kernel has no CAN sockets (no CAN support)";
    // Needs the vcan module and the right to add links; without either the test skips.
    if (std::system("ip link add dev ztkvcan0 type vcan 2>/dev/null && "
                    "ip link set ztkvcan0 up") != 0) {
      GTEST_SKIP() << "cannot create a vcan interface (no vcan module or no right to)";
    }
    // ReadIndex returns 0 when the ifindex file cannot be read.
    const auto index = ReadIndex();
    ASSERT_NE(index, 0u);
    interface_ = {"ztkvcan0", index};
  }
  void TearDown() override {
    // The link is deleted only when SetUp got as far as setting interface_.
    if (!interface_.name.empty()) std::system("ip link del dev ztkvcan0 2>/dev/null");
  }

  static unsigned ReadIndex() {
    std::ifstream in("/sys/class/net/ztkvcan0/ifindex");
    unsigned index = 0;
    in >> index;
    return index;
  }

  CanInterface interface_;
};

TEST_F(VirtualCanTest, FramesPassBothWaysAndReadsNeverWait) {
  auto sender = CanSocket::Open(interface_);
  auto receiver = CanSocket::Open(interface_);
  ASSERT_TRUE(sender && receiver);

  can_frame frame{};
  // Receive does not block: with no frame queued it returns false at once.
  EXPECT_FALSE(receiver->Receive(frame));  // nothing waiting: at once false

  // One extended id carrying CAN_EFF_FLAG and one standard id; each must arrive with its flag as
  // sent.
  for (const canid_t id : {canid_t{0x1F0B03FF} | CAN_EFF_FLAG, canid_t{0x123}}) {
    can_frame sent{};
    sent.can_id = id;
    sent.len = 3;
    sent.data[0] = 0xAB;
    ASSERT_TRUE(sender->Send(sent, std::chrono::milliseconds(1000)));
    can_frame received{};
    // Polls up to 1000 times at 1 ms apart, since Receive never waits.
    for (int attempt = 0; attempt < 1000 && !receiver->Receive(received); ++attempt) usleep(1000);
    EXPECT_EQ(received.can_id, id);
    EXPECT_EQ(received.len, 3);
    EXPECT_EQ(received.data[0], 0xAB);
  }
  EXPECT_FALSE(sender->Receive(frame));  // a socket does not hear its own frames
}

TEST_F(VirtualCanTest, AFullTransmitQueueIsRetriedUntilTheFramesAreTaken) {
  // A burst far beyond the socket's send buffer: every frame must still be taken.
  auto sender = CanSocket::Open(interface_);
  auto receiver = CanSocket::Open(interface_);
  ASSERT_TRUE(sender && receiver);
  constexpr int kBurst = 5000;
  int received = 0;
  for (int i = 0; i < kBurst; ++i) {
    can_frame sent{};
    sent.can_id = 0x1F0B04FF | CAN_EFF_FLAG;
    sent.len = 8;
    // Send may wait up to 1000 ms for room in a full queue.
    ASSERT_TRUE(sender->Send(sent, std::chrono::milliseconds(1000))) << "frame " << i;
    // Draining after each send keeps the receiver's buffer from filling during the burst.
    can_frame incoming{};
    while (receiver->Receive(incoming)) ++received;
  }
  can_frame incoming{};
  // Frames still in flight get up to 100 further rounds of 1 ms.
  for (int attempt = 0; attempt < 100 && received < kBurst; ++attempt) {
    while (receiver->Receive(incoming)) ++received;
    usleep(1000);
  }
  EXPECT_EQ(received, kBurst);
}

}  // namespace
}  // namespace platform::can
