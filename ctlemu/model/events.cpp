// The adapter's event sink.
#include "ctlemu/model/events.h"

#include <cstdio>
#include <cstring>


namespace ctlemu {

namespace {
// Each queue drops its oldest entry when full: 256 AIFs wait for a connection, 4096 are kept for
// Recent, and 100 history lines are kept.
constexpr size_t kWaitingLimit = 256;
constexpr size_t kRecentLimit = 4096;
constexpr size_t kHistoryLimit = 100;
}  // namespace

_FIB MakeAif(u32 command, u32 dataBytes) {
  _FIB aif;
  std::memset(&aif, 0, sizeof(aif));
  aif.TransferFlags = FIB_XFER_SENT;
  aif.Command = AifRequest;
  aif.StructType = FIB_STRUCT_TFIB;
  aif.SenderSize = FSA_FIB_SIZE;
  // Oversized data is clamped to the AIF data area. Size counts the header up to AIF_DATA_OFFSET
  // plus the data.
  if (dataBytes > AIF_DATA_SIZE) dataBytes = AIF_DATA_SIZE;
  aif.Size = static_cast<u16>(AIF_DATA_OFFSET + dataBytes);
  // The command is copied as 4 raw bytes in host byte order.
  std::memcpy(reinterpret_cast<u8*>(&aif) + AIF_COMMAND_OFFSET, &command, 4);
  return aif;
}

void EventSink::Connect(int index, EmulatorServices* services) {
  index_ = index;
  services_ = services;
  // Waiting events go out oldest first. Connecting with null services keeps them waiting.
  while (services_ && !waiting_.empty()) {
    services_->RaiseEvent(index_, waiting_.front());
    waiting_.pop_front();
  }
}

namespace {

// The battery's states by their number in the battery event.
const char* BatteryName(u32 state) {
  static const char* const kNames[] = {"absent", "low", "ok", "reconditioning"};
  return state < 4 ? kNames[state] : "unknown";
}

// The history line the controller writes for an event notification.
std::string HistoryLine(const _FIB& aif) {
  const u8* at = reinterpret_cast<const u8*>(&aif);
  u32 command = 0;
  std::memcpy(&command, at + AIF_COMMAND_OFFSET, 4);
  // Only event notifications make history lines; the empty string returned for any other command
  // is skipped by Raise.
  if (command != AifCmdEventNotify) return "";
  u32 w[4] = {};
  std::memcpy(w, at + AIF_DATA_OFFSET, sizeof(w));
  // Lines longer than 64 bytes are truncated by snprintf.
  char line[64];
  switch (w[0]) {
    case kConfigChangedEvent: std::snprintf(line, sizeof(line), "Configuration changed\n"); break;
    case kContainerChangedEvent: std::snprintf(line, sizeof(line), "Container %u changed\n", w[1]); break;
    case kDeviceChangedEvent: std::snprintf(line, sizeof(line), "Drive 0x%X changed\n", w[1]); break;
    case kBatteryChangedEvent:
      std::snprintf(line, sizeof(line), "Battery %s (was %s)\n", BatteryName(w[2]), BatteryName(w[3]));
      break;
    default: std::snprintf(line, sizeof(line), "Event %u: %08X %08X\n", w[0], w[1], w[2]); break;
  }
  return line;
}

}  // namespace

std::deque<std::string> EventSink::TakeHistory() {
  std::deque<std::string> lines;
  // Swapping empties history_, so each line is returned once.
  lines.swap(history_);
  return lines;
}

void EventSink::Raise(const _FIB& aif) {
  const std::string line = HistoryLine(aif);
  if (!line.empty()) {
    if (history_.size() >= kHistoryLimit) history_.pop_front();
    history_.push_back(line);
  }
  // Every event is kept in recent_, whether it goes out now or waits.
  if (recent_.size() >= kRecentLimit) recent_.pop_front();
  recent_.push_back(aif);
  if (services_) {
    services_->RaiseEvent(index_, aif);
    return;
  }
  if (waiting_.size() >= kWaitingLimit) waiting_.pop_front();
  waiting_.push_back(aif);
}

void EventSink::Notify(u32 code, std::initializer_list<u32> words) {
  // The data holds the code word plus the arguments: two words give 12 bytes.
  _FIB aif = MakeAif(AifCmdEventNotify, 4 * static_cast<u32>(1 + words.size()));
  u8* data = reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET;
  std::memcpy(data, &code, 4);
  u32 i = 1;
  for (u32 w : words) std::memcpy(data + 4 * i++, &w, 4);
  Raise(aif);
}

}  // namespace ctlemu
