// The program's entry: the console's interpreter object, the start-up
// options and the argument reading.
#pragma once

#include "cli/vrencli.h"

// The interpreter as the console shows it: command output, asynchronous
// output, the status line and the command echo go to the console layer.
class MyCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override;
  void DisplayAsyncOutput(const char* text) override;
  void DisplayStatusOutput(const char* text) override;
  void DisplayCleanLine(const char* text) override;
  ~MyCli() override {}
};

extern MyCli cliInstance;

// Start-up options, set while the arguments are read.
extern int bUseFancyDisplayRoutines;
extern int bExitWhenDone;
extern int bLeftOvers;
extern int bDkiTable;
extern int bTestTable;
extern char mbSeparator[10];

// Reads the program's options into the globals above and sets every argument
// entry it consumed to null; what stays is command text. 0 after an option
// that does not fit its buffer was reported: the program runs nothing.
int doArgs(int argc, char** argv, CVrenCmdCLI* cli);

int fcux_Main(int argc, char** argv);
