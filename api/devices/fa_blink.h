// The drive blinker of one open adapter (FSA_BLINK_MANAGER): a list of the
// drives being blinked and one worker thread per drive, which reads single
// blocks at random places three times a second so that the drive's activity
// light flashes. Created at open, stopped and deleted at close. A worker that
// does not end within the stop's limit (stuck in a controller call) is left
// behind: it shares the list with the manager, and the adapter's context,
// which it reads through, is handed to it and goes with the last such worker.
#pragma once

#include <memory>

#include "api/fa_context.h"

// One blinking drive; made by the manager, freed by the worker serving it.
struct tag_Blinker_Control_Entry {
  tag_Blinker_Control_Entry* next;
  tag_Blinker_Control_Entry* prev;
  u32 remaining;  // seconds; 0xFFFFFFFF until stopped
  FSA_STORAGE_DEVICE device;
};

// How long stopping the blinker waits for its workers, in all.
constexpr unsigned FSA_BLINK_STOP_WAIT_MS = 5000;

// What the manager and its workers share; it lives as long as either.
struct FSA_BLINK_SHARED;

class FSA_BLINK_MANAGER {
 public:
  FSA_BLINK_MANAGER();
  // Stops the workers (Stop) unless that was done.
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

  // Tells every worker to end and waits for them, FSA_BLINK_STOP_WAIT_MS at
  // most; those that ended are joined. A worker still inside a controller
  // call then is traced and left behind. True when none was.
  bool Stop();
  // After a Stop that left workers behind: `dispose(ctx)` runs when the last
  // of them has ended, on its thread (at once, here, when none is left). The
  // context, its channel and this manager must stay until then; `dispose`
  // may delete them.
  void HandOver(FSAAPI_CONTEXT* ctx, void (*dispose)(FSAAPI_CONTEXT*));

 private:
  std::shared_ptr<FSA_BLINK_SHARED> m_shared;
};

// The body of a blink worker thread; returns 0.
void* FAB_WorkerRoutine(void* startArgument);
