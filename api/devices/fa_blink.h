// The per-context drive blinker, created at the end of an open and deleted
// by close (its blinking arrives with the device services).
#pragma once

class FSA_BLINK_MANAGER {
 public:
  FSA_BLINK_MANAGER() = default;
  ~FSA_BLINK_MANAGER() = default;
  FSA_BLINK_MANAGER(const FSA_BLINK_MANAGER&) = delete;
  FSA_BLINK_MANAGER& operator=(const FSA_BLINK_MANAGER&) = delete;
};
