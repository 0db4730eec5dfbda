// The drive blinker of one open adapter (FSA_BLINK_MANAGER): a list of the
// drives being blinked and one worker thread per drive, which reads single
// blocks at random places three times a second so that the drive's activity
// light flashes. Created at open, deleted at close, which stops and joins
// every worker first.
#pragma once

#include <vector>

#include "api/fa_context.h"

// One blinking drive; made by the manager, freed by the worker serving it.
struct tag_Blinker_Control_Entry {
  tag_Blinker_Control_Entry* next;
  tag_Blinker_Control_Entry* prev;
  u32 remaining;  // seconds; 0xFFFFFFFF until stopped
  FSA_STORAGE_DEVICE device;
};

class FSA_BLINK_MANAGER {
 public:
  FSA_BLINK_MANAGER();
  // Stops every worker and waits for each to end.
  ~FSA_BLINK_MANAGER();
  FSA_BLINK_MANAGER(const FSA_BLINK_MANAGER&) = delete;
  FSA_BLINK_MANAGER& operator=(const FSA_BLINK_MANAGER&) = delete;

  // Blinks the drive for `seconds` (0xFFFFFFFF until stopped); a drive that
  // blinks already gets the new time (0 stops it after its current round).
  // Returns 1; a drive the adapter does not describe is thrown as its status.
  FSA_STATUS BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, u32 seconds);
  int IsDriveBlinking(const FSA_STORAGE_DEVICE* device);

  // List operations; the caller holds the mutex for Locate, the others take it.
  tag_Blinker_Control_Entry* LocateDeviceEntry(const FSA_STORAGE_DEVICE* device);
  void AddDeviceEntry(tag_Blinker_Control_Entry* entry);
  void UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry);

  // The number of workers started and not yet ended (for tests and traces).
  int WorkerCount();

 private:
  friend void* FAB_WorkerRoutine(void* startArgument);
  struct Worker {
    u64 id;
    void* thread;
    bool ended;
  };
  // Called by a worker as its last act: its entry goes, its slot is marked.
  void WorkerEnded(tag_Blinker_Control_Entry* entry, u64 workerId);
  // Joins the workers that have ended; called without the mutex held.
  void JoinEnded();

  int m_workerCount = 0;
  tag_Blinker_Control_Entry* m_first = nullptr;
  void* m_mutex = nullptr;
  FSAAPI_CONTEXT* m_context = nullptr;
  // Set when the manager goes: sleeping workers wake and end at once.
  void* m_closing = nullptr;
  std::vector<Worker> m_workers;
  u64 m_nextWorkerId = 1;
};

// The body of a blink worker thread; returns 0.
void* FAB_WorkerRoutine(void* startArgument);
