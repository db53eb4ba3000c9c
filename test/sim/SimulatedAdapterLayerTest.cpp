// The simulated adapter layer against a bus side of the tests' own, through the same candle and
// PCAN-Basic calls the program makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "BusEndpoint.h"
#include "BusPlatform.h"
#include "CandleApi.h"
#include "PcanBasicApi.h"

namespace ztk::sim {
namespace {

// The one PCAN channel that every pcan_ call in these tests names; opening, reading, writing and
// closing must all use the same channel.
constexpr PcanChannel kChannel = 0x51;
// Bit-rate code handed to pcan_initialize; the candle flavour sets its rate in bits per second
// instead.
constexpr uint16_t k1Mbit = 0x0014;
// Upper bound for every wait on the bus side or the adapter, so a layer that loses a frame fails
// the test instead of hanging it.
constexpr auto kWait = std::chrono::seconds(5);

// One adapter flavour of the layer, opened and read the way the program does it.
class Flavour {
 public:
  virtual ~Flavour() = default;
  // The bus variable this flavour's layer takes its bus address from; SetUp clears both and
  // OpenAndAccept sets only this one.
  virtual const char* Variable() const = 0;
  // False when the layer finds no bus to connect to.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // The next received frame as the program sees it, with its millisecond stamp.
  virtual std::optional<std::pair<BusFrame, uint32_t>> Read() = 0;
  // False when the layer refuses the frame or can no longer deliver it.
  virtual bool Send(const BusFrame& frame) = 0;
};

class CandleFlavour : public Flavour {
 public:
  const char* Variable() const override { return "ZTK_SIMBUS_CANDLE"; }
  // Scans the device list, opens its first device, sets the bit rate and starts channel 0; the
  // list is freed on both the success and the failure path.
  bool Open() override {
    candle_list_handle list = nullptr;
    // A failed scan returns before there is a list to free.
    if (!candle_list_scan(&list)) return false;
    uint8_t length = 0;
    // The && chain stops early, so an empty list never reaches candle_dev_get and an unobtained
    // device is never opened.
    bool opened = candle_list_length(list, &length) && length > 0 &&
                  candle_dev_get(list, 0, &device_) && candle_dev_open(device_);
    if (opened) {
      // These results are not checked; Open's result rests only on finding and opening the device.
      candle_channel_set_bitrate(device_, 0, 1000000);
      candle_channel_start(device_, 0, 0x10);
    }
    // The list is freed only after the device handle was taken from it, and device_ stays in use
    // after this.
    candle_list_free(list);
    return opened;
  }
  void Close() override {
    // The channel is stopped before its device is closed.
    candle_channel_stop(device_, 0);
    candle_dev_close(device_);
  }
  std::optional<std::pair<BusFrame, uint32_t>> Read() override {
    candle_frame_t record{};
    // A timeout of 0 returns at once when nothing is queued; ReadWithin does the waiting.
    if (!candle_frame_read(device_, &record, 0)) return std::nullopt;
    BusFrame frame;
    frame.id = candle_frame_id(&record);
    frame.extended = candle_frame_is_extended_id(&record);
    frame.length = candle_frame_dlc(&record);
    // All 8 bytes are copied whatever the length, so bytes past the length also take part in
    // BusFrame's == comparison.
    std::copy(record.data, record.data + 8, frame.data.begin());
    // Microseconds become whole milliseconds; for example 1234567 µs gives 1234 ms.
    return std::pair{frame, candle_frame_timestamp_us(&record) / 1000};
  }
  bool Send(const BusFrame& frame) override {
    candle_frame_t record{};
    // The top bit marks an extended identifier; for example extended 0x1F0B03FF goes out as
    // 0x9F0B03FF, while standard 0x42 stays 0x42.
    record.identifier = frame.id | (frame.extended ? 0x80000000u : 0u);
    record.length = frame.length;
    std::copy(frame.data.begin(), frame.data.end(), record.data);
    return candle_frame_send(device_, 0, &record, true, 1000);
  }

 private:
  // Null until Open obtains a device.
  candle_handle device_ = nullptr;
};

class PcanFlavour : public Flavour {
 public:
  const char* Variable() const override { return "ZTK_SIMBUS_PCAN"; }
  // Status 0 is success; any other status counts as a failed open.
  bool Open() override { return pcan_initialize(kChannel, k1Mbit, 0, 0, 0) == 0; }
  void Close() override { pcan_uninitialize(kChannel); }
  std::optional<std::pair<BusFrame, uint32_t>> Read() override {
    PcanMessage message{};
    PcanTimestamp stamp{};
    // Any non-zero status is taken as "no frame", whether the queue is empty or the read failed.
    if (pcan_read(kChannel, &message, &stamp) != 0) return std::nullopt;
    // The microsecond part must stay below one millisecond, so that millis alone carries every
    // whole millisecond.
    EXPECT_LT(stamp.micros, 1000);
    BusFrame frame;
    frame.id = message.id;
    frame.extended = message.messageType == 2;
    // Only message types 0 (standard) and 2 (extended) may come from the layer.
    EXPECT_TRUE(message.messageType == 0 || message.messageType == 2);
    frame.length = message.length;
    std::copy(message.data, message.data + 8, frame.data.begin());
    return std::pair{frame, stamp.millis};
  }
  bool Send(const BusFrame& frame) override {
    PcanMessage message{};
    message.id = frame.id;
    // The reverse of Read's mapping: 2 for an extended identifier, 0 for a standard one.
    message.messageType = frame.extended ? 2 : 0;
    message.length = frame.length;
    std::copy(frame.data.begin(), frame.data.end(), message.data);
    return pcan_write(kChannel, &message) == 0;
  }
};

// Builds a BusFrame for the tests' expected values with MakeBusFrame.
BusFrame Frame(uint32_t id, bool extended, std::initializer_list<uint8_t> bytes) {
  return MakeBusFrame(id, extended, bytes);
}

// Reads until a frame arrives; the layer itself never waits.
std::optional<BusFrame> ReadWithin(Flavour& flavour, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so the total wait stays near limit however long each Read takes.
  auto until = std::chrono::steady_clock::now() + limit;
  // do-while makes at least one Read even when limit is zero.
  do {
    if (auto got = flavour.Read()) return got->first;
    // Short sleeps between polls keep delivery latency well under a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

enum class Transport { kUnix, kTcp };

// Parameterised by flavour name and transport; the instantiation below runs all four combinations.
class SimulatedAdapterLayer : public testing::TestWithParam<std::tuple<const char*, Transport>> {
 protected:
  void SetUp() override {
    ClearBusVariable("ZTK_SIMBUS_CANDLE");
    ClearBusVariable("ZTK_SIMBUS_PCAN");
    // "candle" picks the candle flavour; any other name picks PCAN. The flavour is made before the
    // skip because TearDown calls flavour_->Variable() even for a skipped test.
    if (std::string(std::get<0>(GetParam())) == "candle")
      flavour_ = std::make_unique<CandleFlavour>();
    else
      flavour_ = std::make_unique<PcanFlavour>();
    if (std::get<1>(GetParam()) == Transport::kUnix && !PacketSocketsAvailable())
      GTEST_SKIP() << "this platform has no SOCK_SEQPACKET sockets";
    // The directory is made for both transports; TearDown removes it either way, and the Unix
    // socket path lies inside it.
    directory_ = MakeTemporaryDirectory("ztk-layer-test-");
    listener_ = std::get<1>(GetParam()) == Transport::kTcp
                    ? BusListener::ListenTcp(0)
                    : BusListener::ListenUnix((directory_ / "bus.sock").string());
  }
  void TearDown() override {
    // opened_ keeps Close away from an adapter that was never opened, as after a skip or a failed
    // Open.
    if (opened_) flavour_->Close();
    bus_.reset();
    listener_.reset();
    std::filesystem::remove_all(directory_);
    // Only this flavour's variable was set; SetUp already cleared the other.
    ClearBusVariable(flavour_->Variable());
  }

  // Points the layer at the listener, opens the adapter and accepts its connection.
  void OpenAndAccept() {
    // The variable is set before Open, because the connection is accepted right after Open
    // returns.
    SetBusVariable(flavour_->Variable(), listener_->Address());
    // The assignment inside the assertion records the result, so TearDown closes only an adapter
    // that opened.
    ASSERT_TRUE(opened_ = flavour_->Open());
    // Accept waits up to kWait and yields null when the layer never connects.
    bus_ = listener_->Accept(kWait);
    ASSERT_NE(bus_, nullptr);
  }

  bool IsTcp() const { return std::get<1>(GetParam()) == Transport::kTcp; }

  std::unique_ptr<Flavour> flavour_;
  std::filesystem::path directory_;
  std::unique_ptr<BusListener> listener_;
  // The bus side's end of the layer's connection; tests send, start and disconnect through it.
  std::unique_ptr<BusConnection> bus_;
  bool opened_ = false;
};

TEST_P(SimulatedAdapterLayer, DeliversEveryKindOfFrameInOrder) {
  OpenAndAccept();
  const BusFrame frames[] = {
      Frame(0x1F0B0103, true, {0, 0x39, 0x30, 0, 0x23, 0x01, 0xD7, 0}),
      Frame(0x123, false, {1, 2, 3}),
      Frame(0x7FF, false, {}),
      Frame(0x0, true, {0xFF}),
      Frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8}),
      Frame(0x123, true, {9, 9, 9, 9, 9}),
  };
  // Every frame is sent before any is read, so the layer must hold all six queued and in order.
  for (const auto& frame : frames) ASSERT_TRUE(bus_->Send(frame));
  for (const auto& frame : frames) EXPECT_EQ(ReadWithin(*flavour_, kWait), frame);
  // An immediate Read after the six shows that no extra frame was made.
  EXPECT_FALSE(flavour_->Read());
}

TEST_P(SimulatedAdapterLayer, DropsMalformedRecordsAndKeepsReading) {
  OpenAndAccept();
  BusRecord tooLong = EncodeBusRecord(Frame(0x100, true, {1}));
  // One byte is overwritten so the record no longer decodes to a frame; it goes first and must not
  // surface.
  tooLong[4] = 9;
  BusRecord flagBitsSet = EncodeBusRecord(Frame(0x123, false, {1, 2}));
  flagBitsSet[1] |= 0xF8;  // bits 11-15 of a standard identifier are not part of it
  flagBitsSet[12] = 0xEE;  // past the length: ignored
  ASSERT_TRUE(bus_->SendRaw(tooLong));
  if (!IsTcp()) {
    // Only the packet form has messages of a wrong size.
    uint8_t shortRecord[15] = {};
    uint8_t longRecord[17] = {};
    ASSERT_TRUE(bus_->SendRaw(shortRecord));
    ASSERT_TRUE(bus_->SendRaw(longRecord));
    // An empty message, sent only where message sizes exist.
    ASSERT_TRUE(bus_->SendRaw({}));
  }
  ASSERT_TRUE(bus_->SendRaw(flagBitsSet));
  // Only the last record arrives, as plain standard 0x123 with zero bytes past its length.
  EXPECT_EQ(ReadWithin(*flavour_, kWait), Frame(0x123, false, {1, 2}));
  EXPECT_FALSE(flavour_->Read());
}

TEST_P(SimulatedAdapterLayer, SendsReachTheBusWithTheirIdentifierKind) {
  OpenAndAccept();
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<BusFrame> heard;
  // The handler runs on the bus side's own thread, so heard is guarded by lock and the test waits
  // on arrived.
  bus_->Start(
      [&](const BusFrame& frame) {
        std::lock_guard hold(lock);
        heard.push_back(frame);
        arrived.notify_all();
      },
      {});
  const BusFrame sent[] = {Frame(0x1F0B03FF, true, {0x0D, 0x39, 0x30, 0, 0x23, 0x01}),
                           Frame(0x42, false, {}), Frame(0x1F0B04FF, true, {1, 2, 3, 4, 5, 6, 7})};
  for (const auto& frame : sent) EXPECT_TRUE(flavour_->Send(frame));
  BusFrame nine = Frame(0x1F0B03FF, true, {});
  // Length 9 is one above the 8 bytes a frame can hold.
  nine.length = 9;
  EXPECT_FALSE(flavour_->Send(nine));  // a controller refuses a length above 8
  std::unique_lock hold(lock);
  // Waiting for three frames suffices because the refused frame must never arrive; the exact
  // comparison below checks that.
  ASSERT_TRUE(arrived.wait_for(hold, kWait, [&] { return heard.size() >= 3; }));
  EXPECT_EQ(heard, std::vector<BusFrame>(std::begin(sent), std::end(sent)));
}

TEST_P(SimulatedAdapterLayer, AfterTheBusSideHangsUpReadsAreEmptyAndSendsDropped) {
  OpenAndAccept();
  ASSERT_TRUE(bus_->Send(Frame(0x200, true, {1})));
  // Disconnect hangs up the bus side; reset then drops the connection object as well.
  bus_->Disconnect();
  bus_.reset();
  // A frame already on its way is still delivered; then nothing, for ever.
  EXPECT_EQ(ReadWithin(*flavour_, kWait), Frame(0x200, true, {1}));
  // A short window is enough here, because any later frame would be an error anyway.
  EXPECT_FALSE(ReadWithin(*flavour_, std::chrono::milliseconds(20)));
  // Several sends in a row must all fail, not only the first after the hang-up.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(flavour_->Send(Frame(0x300, true, {1})));
  EXPECT_FALSE(flavour_->Read());
}

TEST_P(SimulatedAdapterLayer, StampsCountMillisecondsFromTheOpen) {
  OpenAndAccept();
  // Taken before the first send, so elapsed bounds the time to both reads.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(bus_->Send(Frame(0x1, true, {})));
  std::optional<std::pair<BusFrame, uint32_t>> first;
  while (!(first = flavour_->Read())) std::this_thread::sleep_for(std::chrono::microseconds(100));
  // A 30 ms gap that the stamp difference below must show.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(bus_->Send(Frame(0x2, true, {})));
  std::optional<std::pair<BusFrame, uint32_t>> second;
  while (!(second = flavour_->Read())) std::this_thread::sleep_for(std::chrono::microseconds(100));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  EXPECT_GE(second->second - first->second, 30u);
  // Stamps count from the open, which came before `before`; 1000 ms of slack covers that. For
  // example, elapsed 31 allows a second stamp of at most 1031.
  EXPECT_LE(second->second, static_cast<uint32_t>(elapsed.count()) + 1000);
}

INSTANTIATE_TEST_SUITE_P(EachFlavourAndTransport, SimulatedAdapterLayer,
                         testing::Combine(testing::Values("candle", "pcan"),
                                          testing::Values(Transport::kUnix, Transport::kTcp)),
                         [](const auto& param) {
                           // Test names such as candleTcp or pcanUnix.
                           return std::string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) == Transport::kTcp ? "Tcp" : "Unix");
                         });

// With neither variable set, the candle scan succeeds with an empty list and PCAN refuses to
// initialise.
TEST(SimulatedAdapterLayerWithoutBus, NoVariableMeansNoAdapter) {
  ClearBusVariable("ZTK_SIMBUS_CANDLE");
  ClearBusVariable("ZTK_SIMBUS_PCAN");
  candle_list_handle list = nullptr;
  ASSERT_TRUE(candle_list_scan(&list));
  // Preset to 99 so that a call leaving length unwritten is caught.
  uint8_t length = 99;
  EXPECT_TRUE(candle_list_length(list, &length));
  EXPECT_EQ(length, 0);
  candle_handle device = nullptr;
  EXPECT_FALSE(candle_dev_get(list, 0, &device));
  candle_list_free(list);
  EXPECT_NE(pcan_initialize(kChannel, k1Mbit, 0, 0, 0), 0u);
}

TEST(SimulatedAdapterLayerWithoutBus, AnAddressNobodyListensOnFailsTheOpen) {
  // Covers a missing directory, a port nobody listens on, port 0, a port out of range, a
  // non-numeric port, a host name, a missing port and an empty address.
  for (const char* address :
       {"/tmp/ztk-no-such-dir/bus.sock", "tcp:127.0.0.1:1", "tcp:127.0.0.1:0",
        "tcp:127.0.0.1:70000", "tcp:127.0.0.1:12x", "tcp:localhost:5000", "tcp:127.0.0.1", ""}) {
    SCOPED_TRACE(address);
    SetBusVariable("ZTK_SIMBUS_CANDLE", address);
    SetBusVariable("ZTK_SIMBUS_PCAN", address);
    // A fresh flavour per address; a failed Open leaves nothing to close.
    CandleFlavour candle;
    EXPECT_FALSE(candle.Open());
    EXPECT_NE(pcan_initialize(kChannel, k1Mbit, 0, 0, 0), 0u);
  }
  // Cleared so that later tests start with no bus.
  ClearBusVariable("ZTK_SIMBUS_CANDLE");
  ClearBusVariable("ZTK_SIMBUS_PCAN");
}

}  // namespace
}  // namespace ztk::sim
