/*
 * Keeps each frame read from the adapter in two containers with separate locks: a map holding the
 * newest frame per identifier, read by ReadLatestCANFrame, and a first-in first-out queue emptied
 * by TakeReceivedFrame. StoreReceivedFrame feeds both. SendCANFrame copies the caller's bytes into
 * a fixed 8-byte buffer before handing them to the adapter.
 */
#include <deque>
#include <mutex>
#include <unordered_map>

#include "Adapter.h"
#include "CANServices.h"

namespace ztk {

namespace {

// The two process-wide frame containers. They are built before main runs and destroyed after it
// returns, so they outlive every thread that main's objects start.
std::mutex latestFrameByIdLock;
// Only this file can reach the map. insert_or_assign replaces a stored frame of the same
// identifier, and no entry is ever removed.
std::unordered_map<uint32_t, CANFrameRecord> latestFrameById;
std::mutex receivedFrameQueueLock;
std::deque<CANFrameRecord> receivedFrameQueue;

constexpr uint8_t kMaxDataBytes = 8;

// Caps copy counts at 8: a length of 12 copies 8 bytes, a length of 5 copies 5.
uint8_t BoundedLength(uint8_t length) { return length < kMaxDataBytes ? length : kMaxDataBytes; }

}  // namespace

void StoreReceivedFrame(const CANFrameRecord& frame) {
  {
    // Neither lock is held while the other is taken. A reader may see the map already updated
    // while the queue is not yet.
    std::lock_guard lock(latestFrameByIdLock);
    latestFrameById.insert_or_assign(frame.id, frame);
  }
  std::lock_guard lock(receivedFrameQueueLock);
  receivedFrameQueue.push_back(frame);
}

std::optional<CANFrameRecord> TakeReceivedFrame() {
  std::lock_guard lock(receivedFrameQueueLock);
  if (receivedFrameQueue.empty()) return std::nullopt;
  // The frame is copied out before pop_front, which destroys the element front() refers to.
  CANFrameRecord front = receivedFrameQueue.front();
  receivedFrameQueue.pop_front();
  return front;
}

void SendCANFrame(uint32_t id, const uint8_t* data, uint8_t length, int32_t /*periodMs*/,
                  int32_t* status) {
  // Zero-initialised, so with length 3, bytes 3 to 7 are sent as zeros.
  uint8_t buffer[kMaxDataBytes] = {};
  for (uint8_t i = 0; i < BoundedLength(length); ++i) buffer[i] = data[i];
  WriteAdapterFrame(id, length, buffer);
  *status = kCanStatusOk;
}

void ReadLatestCANFrame(uint32_t* id, uint32_t /*mask*/, uint8_t* data, uint8_t* length,
                        uint32_t* timestampMs, int32_t* status) {
  CANFrameRecord found;
  {
    std::lock_guard lock(latestFrameByIdLock);
    auto entry = latestFrameById.find(*id);
    if (entry == latestFrameById.end()) {
      *status = kCanStatusNothingReceived;
      return;
    }
    // The copy is taken under the lock; the outputs below are written after it is released.
    found = entry->second;
  }
  *length = found.length;
  *timestampMs = found.timestampMs;
  for (uint8_t i = 0; i < BoundedLength(found.length); ++i) data[i] = found.data[i];
  *id = found.id;
  *status = kCanStatusOk;
}

}  // namespace ztk
