// The container rows that `container list` prints, shared with the commands
// that show a container they have just made or changed, and the row of a
// container's file system.
#pragma once

#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_readonly.h"

class CVrenCmdCLI;

// Row flags of DoShowContainerEntry.
constexpr int FC_ROW_KIND_MASK = 0xF;
constexpr int FC_ROW_IN_CONTEXT = 1;   // shown in a multilevel or reconfiguration context
constexpr int FC_ROW_DISKS = 2;        // a container with disk members
constexpr int FC_ROW_MEMBER = 3;       // a member container under a multilevel container
constexpr int FC_ROW_FULL = 16;        // the "/full" columns
constexpr int FC_ROW_SNAPSHOTTED = 256;  // stands for a container a snapshot was taken of
constexpr int FC_ROW_SNAPSHOT = 512;     // stands for a snapshot
constexpr int FC_ROW_LISTED_SHIFT = 16;  // bits 16-23: the listed container's number
constexpr int FC_ROW_LISTED_MASK = 0xFF << FC_ROW_LISTED_SHIFT;

// One container row with its member lines and name line; 1.
int DoShowContainerEntry(CVrenCmdCLI* cli, const FSA_CONTAINER_INFO* info, int flags, int showName);
// A container that takes part in a reconfiguration, in the given role, with
// its member containers; 0 after reporting a failed read, else 1.
int DisplayMorphContainer(CVrenCmdCLI* cli, tag_FSA_CONTAINER container, FSA_MORPH_TYPE role, int flags);
// One row of `container show file_system`: the container, its file system's
// size and free space, block and fragment sizes, inode density and how far
// it can grow.
void OutputFileSystemRow(CVrenCmdCLI* cli, const FSA_FILE_SYSTEM_PARAMETERS& parameters,
                         const FSA_FILE_SYSTEM_INFO& info);
