// The adapter's event sink.
#include "ctlemu/model/events.h"

#include <cstring>


namespace ctlemu {

namespace {
constexpr size_t kWaitingLimit = 256;
constexpr size_t kRecentLimit = 4096;
}  // namespace

_FIB MakeAif(u32 command, u32 dataBytes) {
  _FIB aif;
  std::memset(&aif, 0, sizeof(aif));
  aif.TransferFlags = FIB_XFER_SENT;
  aif.Command = AifRequest;
  aif.StructType = FIB_STRUCT_TFIB;
  aif.SenderSize = FSA_FIB_SIZE;
  if (dataBytes > AIF_DATA_SIZE) dataBytes = AIF_DATA_SIZE;
  aif.Size = static_cast<u16>(AIF_DATA_OFFSET + dataBytes);
  std::memcpy(reinterpret_cast<u8*>(&aif) + AIF_COMMAND_OFFSET, &command, 4);
  return aif;
}

void EventSink::Connect(int index, EmulatorServices* services) {
  index_ = index;
  services_ = services;
  while (services_ && !waiting_.empty()) {
    services_->RaiseEvent(index_, waiting_.front());
    waiting_.pop_front();
  }
}

void EventSink::Raise(const _FIB& aif) {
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
  _FIB aif = MakeAif(AifCmdEventNotify, 4 * static_cast<u32>(1 + words.size()));
  u8* data = reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET;
  std::memcpy(data, &code, 4);
  u32 i = 1;
  for (u32 w : words) std::memcpy(data + 4 * i++, &w, 4);
  Raise(aif);
}

}  // namespace ctlemu
