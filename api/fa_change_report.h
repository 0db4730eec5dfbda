// The change record of a changing library call: the object a refusal was
// found for, and the changes the call made and did not undo before it
// failed. A command reads it right after the call and prints it before the
// error, so that the administrator knows what is left on the controller.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fsa_types.h"

class FSAAPI_CONTEXT;

// What a change did. Numbers a and b, the drive and the text of a change
// mean what the comment beside its kind says.
enum FSA_CHANGE_KIND : u32 {
  FSA_CHG_CONTAINER_DELETED = 1,      // a: the container
  FSA_CHG_CONTAINER_MADE,             // a: the new container
  FSA_CHG_CONTAINER_MOVED,            // a: from, b: to
  FSA_CHG_CONTAINER_UNMIRRORED,       // a: the mirror that is now a volume
  FSA_CHG_CONTAINER_ADDED,            // a: the container, b: the container it was added to
  FSA_CHG_CONTAINER_OFFLINE,          // a: the container taken offline
  FSA_CHG_CONTAINER_STAYS_OFFLINE,    // a: a container that was not brought back online
  FSA_CHG_CONTAINER_LOCKED,           // a: a container left locked
  FSA_CHG_CONTAINER_CLEARED,          // a: a container whose first sectors were cleared
  FSA_CHG_CONTAINER_READONLY,         // a: the container, b: 1 read-only, 0 read-write
  FSA_CHG_MEMBER_DEAD,                // a: the container, b: the member's position
  FSA_CHG_PARTITION_REMOVED,          // a: the container, drive: where its dead partition was
  FSA_CHG_DRIVE_ADDED,                // drive: added to the disk set
  FSA_CHG_DRIVE_REMOVED,              // drive: removed from the disk set
  FSA_CHG_DRIVE_PREPARED,             // drive: given a fresh partition table
  FSA_CHG_DRIVE_NOT_PREPARED,         // drive: should have been prepared and was not
  FSA_CHG_DRIVE_NOT_ADDED,            // drive: should have been added and was not
  FSA_CHG_DRIVE_NOT_REMOVED,          // drive: should have been removed and was not
  FSA_CHG_SPARE_ASSIGNED,             // drive: a spare that stays assigned; a: its container, or none
  FSA_CHG_OWNERSHIP_TAKEN,            // the disk set is now owned here
  FSA_CHG_SET_ATTACHED,               // the disk set is attached
  FSA_CHG_SET_DETACHED,               // the disk set is detached
  FSA_CHG_TASK_STOPPED,               // a: the task, b: its container, or none
  FSA_CHG_IO_DELAY_SET,               // a: the container, b: the delay now in force
  FSA_CHG_IMAGE_WRITTEN,              // text: the flash image written and completed
  FSA_CHG_IMAGE_NOT_WRITTEN,          // text: the flash image still as it was
  FSA_CHG_DISK_NOT_CHANGED,           // drive: the disk that was not initialised or zeroed
  FSA_CHG_CLEAR_STARTED,              // a: the container whose clear (a task) was started
  FSA_CHG_MIRROR_SPLIT,               // a: the mirror split, b: the container split off
  FSA_CHG_SPARE_REMOVED,              // drive: a spare that stays removed; a: its container, or none
  FSA_CHG_SNAPSHOT_REMOVED,           // a: the snapshot container that is gone
  FSA_CHG_CONTAINER_NOT_MOVED,        // a: where the container is, b: where it was to go
  FSA_CHG_SNAPSHOT_NOT_MADE,          // a: the snapshot not made again, b: the status that refused it, or 0
  FSA_CHG_CONTAINER_NOT_MOVED_BACK,   // a: the container not moved back to a, b: the status that refused it
  FSA_CHG_SET_DELETED,                // the disk set is deleted
  FSA_CHG_OWNERSHIP_RELEASED,         // the disk set's owner let it go: no one owns it now
};

// The kind of object a refusal was found for.
enum FSA_REFUSED_KIND : u32 {
  FSA_REFUSED_NONE = 0,
  FSA_REFUSED_CONTAINER,  // number
  FSA_REFUSED_DRIVE,      // drive
  FSA_REFUSED_TASK,       // number
  FSA_REFUSED_IMAGE,      // text
};

constexpr u32 FSA_CHANGE_ROOM = 128;      // changes one record holds
constexpr u32 FSA_CHANGE_TEXT_ROOM = 32;  // a change's text, terminator included

struct FSA_CHANGE {
  FSA_CHANGE_KIND kind;
  u32 a;
  u32 b;
  FSA_STORAGE_DEVICE drive;
  char text[FSA_CHANGE_TEXT_ROOM];
};

struct FSA_CHANGE_REPORT {
  FSA_REFUSED_KIND refusedKind;
  u32 refusedNumber;
  FSA_STORAGE_DEVICE refusedDrive;
  char refusedText[FSA_CHANGE_TEXT_ROOM];
  u32 count;    // changes held
  u32 dropped;  // changes that did not fit
  FSA_CHANGE changes[FSA_CHANGE_ROOM];
};

// The record of the last changing call made on the handle (an empty record
// when none was made, or the handle is not open).
FSA_STATUS FsaGetChangeReport(void* handle, FSA_CHANGE_REPORT* report);
// Empties the handle's record, so that a command that fails before its
// changing call prints nothing of an earlier command's.
void FsaClearChangeReport(void* handle);

// The outermost changing call on a context starts its record afresh; the
// calls it makes add to the same record.
class FSA_CHANGE_SCOPE {
 public:
  explicit FSA_CHANGE_SCOPE(FSAAPI_CONTEXT* ctx);
  ~FSA_CHANGE_SCOPE();
  FSA_CHANGE_SCOPE(const FSA_CHANGE_SCOPE&) = delete;
  FSA_CHANGE_SCOPE& operator=(const FSA_CHANGE_SCOPE&) = delete;

 private:
  FSAAPI_CONTEXT* m_ctx;
};

// Notes a change that was made and stays made.
void FA_NoteChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, u32 a = 0, u32 b = 0);
void FA_NoteDriveChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, const FSA_STORAGE_DEVICE& drive, u32 a = 0);
void FA_NoteTextChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, const char* text);
// Takes back the last change noted of that kind and numbers (a change that
// was undone after all).
void FA_ForgetChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, u32 a, u32 b = 0);
// Names the object a refusal was found for (the last one named holds).
void FA_NoteRefusedContainer(FSAAPI_CONTEXT* ctx, u32 container);
void FA_NoteRefusedDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& drive);
void FA_NoteRefusedTask(FSAAPI_CONTEXT* ctx, u32 task);
void FA_NoteRefusedImage(FSAAPI_CONTEXT* ctx, const char* image);
// The record as it stands (for the library's own checks and tests).
const FSA_CHANGE_REPORT& FA_ChangeReport(const FSAAPI_CONTEXT* ctx);
