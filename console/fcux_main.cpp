// The program's entry and main loop: options, trace-file check, console,
// command context, root tables, command-line commands and the prompt loop.
#include "console/fcux_main.h"

#include <cstring>
#include <string>

#include "cli/fc_tables.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"
#include "console/fcux_termio.h"
#include "port/faux_debug.h"

// The one interpreter object: fcux_Main drives it through its CVrenCmdCLI base, and its four
// Display overrides send all output to the console layer.
MyCli cliInstance;

// Cleared by -k, -s and -qa, and by any command word left in the arguments; 1 starts the curses
// screen, 0 prints the banner on plain output.
int bUseFancyDisplayRoutines = 1;
// Cleared by -k and -qa, so that the prompt loop follows the command-line commands instead of an
// exit.
int bExitWhenDone = 1;
// Set when a word not starting with '-' stays in argv; fcux_Main then runs the words left in argv
// as commands.
int bLeftOvers = 0;
int bDkiTable = 0;
int bTestTable = 0;
// RunCommandLine splits the joined command words at any character of this text; -d replaces its
// first character.
char mbSeparator[10] = ":";

namespace {

// Holds a line of up to 1023 characters and its terminator; both the prompt's lines and the joined
// command words must fit it.
constexpr int kCommandBufferSize = 1024;
// Room of the option buffer: an option word with its joined value.
constexpr size_t kOptionBufferSize = 30;

}  // namespace

// ---------------------------------------------------------------------------
// MyCli

void MyCli::DisplayOutput(const char* text) {
  FCUX_ENUM_DISPLAY_TOGGLE toggle = fcos_TestOutputToDisplay() ? FCUX_DISPLAY_TEXT : FCUX_DISPLAY_QUIET;
  // A 0 means the user stopped at a paging prompt; the program then ends with status 1.
  if (!fcux_PrintOutput(FCUX_PAGING_ON, toggle, text)) fcos_exit(1);
}

void MyCli::DisplayAsyncOutput(const char* text) {
  if (!fcux_PrintOutput(FCUX_PAGING_OFF, FCUX_DISPLAY_QUIET, text)) fcos_exit(1);
}

void MyCli::DisplayStatusOutput(const char* text) { fcux_PrintStatus(text); }

void MyCli::DisplayCleanLine(const char* text) {
  if (!fcux_PrintOutput(FCUX_PAGING_OFF, FCUX_DISPLAY_ECHO, text)) fcos_exit(1);
}

// ---------------------------------------------------------------------------
// Arguments

namespace {

// Sets the separator from the text after "-d": one character, or one
// character between two equal quote characters.
void SetSeparator(const std::string& value) {
  // Example: "-d;" gives the value ";", and "-d'|'" gives "'|'", whose matching outer quotes leave
  // '|'; a value of any other length leaves the separator unchanged.
  if (value.size() == 1) {
    mbSeparator[0] = value[0];
    mbSeparator[1] = '\0';
  } else if (value.size() == 3 && value[0] == value[2]) {
    mbSeparator[0] = value[1];
    mbSeparator[1] = '\0';
  }
}

}  // namespace

int doArgs(int argc, char** argv, CVrenCmdCLI* cli) {
  // With no arguments, the defaults above stand.
  if (argc < 2) return 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (!std::strcmp(arg, "dki")) {
      bDkiTable = 1;
      // A consumed word is set to null so JoinCommandWords skips it; only the words left in argv
      // become command text.
      argv[i] = nullptr;
    } else if (!std::strcmp(arg, "ttbl")) {
      bTestTable = 1;
      argv[i] = nullptr;
    } else if (!std::strcmp(arg, "clusterforall")) {
      clusterForAll = 1;
      argv[i] = nullptr;
    } else if (!std::strcmp(arg, "-k")) {
      bExitWhenDone = 0;
      bUseFancyDisplayRoutines = 0;
      argv[i] = nullptr;
    } else if (!std::strcmp(arg, "-s")) {
      bUseFancyDisplayRoutines = 0;
      argv[i] = nullptr;
    } else if (!std::strcmp(arg, "-h")) {
      fcux_displayHelp(cli);
      // -h shows the usage text and ends the program with status 0; doArgs does not return.
      fcos_exit(0);
    } else if (!std::strcmp(arg, "-qa")) {
      setQATestingModeTrue();
      bExitWhenDone = 0;
      bUseFancyDisplayRoutines = 0;
      argv[i] = nullptr;
    } else if (std::strlen(arg) == 2 && i == argc - 1) {
      // A trailing option that lacks its value: nothing is set.
    } else if (arg[0] != '-') {
      // A command word stays in argv; it also turns off the curses screen.
      bLeftOvers = 1;
      bUseFancyDisplayRoutines = 0;
    } else {
      // An option with a value; a two-character option takes the next
      // argument as its value.
      std::string option(arg);
      int valueIndex = -1;
      // Example: "-d" followed by "|" becomes the option "-d|", and the value's index is kept so
      // that both entries can be consumed together.
      if (option.size() == 2 && i + 1 < argc && argv[i + 1]) {
        valueIndex = i + 1;
        option += argv[i + 1];
      }
      // An option cut to its buffer would be another option (a trace file
      // name cut short, say): it is refused, and nothing runs.
      if (option.size() >= kOptionBufferSize) {
        CFCString message;
        message.Format("The option '%s' is longer than %d characters; nothing was run.", option.c_str(),
                       static_cast<int>(kOptionBufferSize - 1));
        cli->DisplayCommandError(message.GetString());
        // fcux_Main exits with status 1 on this 0, before any command runs.
        return 0;
      }
      int consumed = 0;
      if (option.compare(0, 2, "-d") == 0) {
        SetSeparator(option.substr(2));
        consumed = 1;
      } else {
        char buffer[kOptionBufferSize];
        // The size check above keeps option.size() + 1 within the 30-byte buffer, so the copy fits
        // with its terminator.
        std::memcpy(buffer, option.c_str(), option.size() + 1);
        consumed = FsaUxParseCmdLineArg(buffer) != 0;
      }
      // An option that is neither -d nor accepted by FsaUxParseCmdLineArg keeps its entries, so it
      // is joined into the command text when command words run.
      if (consumed) {
        argv[i] = nullptr;
        if (valueIndex >= 0) argv[valueIndex] = nullptr;
      }
      // The value word is skipped whether or not it was consumed, so it is never read as an option
      // of its own.
      if (valueIndex >= 0) i = valueIndex;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// main

namespace {

// Joins the command words into one text; false when they do not fit the
// command buffer, since dropping a word would run a different command.
bool JoinCommandWords(int argc, char** argv, std::string& text) {
  text.clear();
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    size_t length = std::strlen(argv[i]);
    // Each word adds its length and one space; the text must stay within 1023 characters.
    if (text.size() + length + 1 > static_cast<size_t>(kCommandBufferSize - 1)) return false;
    text += argv[i];
    text += ' ';
  }
  return true;
}

void RunCommandLine(int argc, char** argv, CVrenCmdCLI* cli) {
  std::string text;
  if (!JoinCommandWords(argc, argv, text)) {
    cli->DisplayCommandError("The commands given on the command line are too long; none was run.");
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    // Example with ':': the words "container", "list:task" and "list" join to "container list:task
    // list ", which runs as "container list" and then "task list "; two separators in a row give
    // an empty piece, which is skipped.
    size_t end = text.find_first_of(mbSeparator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      std::string command = text.substr(start, end - start);
      cli->DisplayOutputF("\n");
      // Each command is recorded in the history as a typed line would be, before it runs.
      fcux_AddCommandToList(cli->GetHistorySize(), command.c_str());
      cli->SendLine(CFCString(command.c_str()));
    }
    start = end + 1;
  }
}

}  // namespace

int fcux_Main(int argc, char** argv) {
  CVrenCmdCLI* cli = &cliInstance;
  char buffer[kCommandBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  // The separator is reset before the options are read, so only a -d in these arguments changes
  // it.
  std::strcpy(mbSeparator, ":");

  if (!doArgs(argc, argv, cli)) fcos_exit(1);

  FSA_STATUS status = FsaUxDbgFileInUse();
  // When FsaUxDbgFileInUse answers 1, the trace file is opened empty and closed, and that call's
  // status decides; a 502 from either call is reported and the program returns without starting
  // the console.
  if (status == 1) status = FsaUxDbgFileOpenEmptyClose();
  if (status == 502) {
    FsaCheckStatus(502, cli);
    return 0;
  }

  // fcux_initCurses shows the banner itself, so the plain path prints it here.
  if (bUseFancyDisplayRoutines)
    fcux_initCurses();
  else
    fcux_displayBanner(cli);

  cli->SetCurrentContext();

  // The non-adapter and standard tables are always added; the dki and test tables only when their
  // start-up words were given.
  cli->AddTablePointer(&CommandTableForNonAdpt);
  if (bDkiTable) cli->AddTablePointer(&CommandTableForDki);
  cli->AddTablePointer(&CommandTableForStd);
  if (bTestTable) cli->AddTablePointer(&CommandTableForTest);

  // Command-line commands run before the prompt; unless -k or -qa was given, the program then ends
  // with status 1.
  if (bLeftOvers) {
    RunCommandLine(argc, argv, cli);
    if (bExitWhenDone) fcos_exit(1);
  }

  // Counts every line read, refused ones included, so that the numbers in the messages below match
  // the lines of standard input.
  unsigned linesRead = 0;
  for (;;) {
    // Output-to-screen state, the window's line count and paging are reset before each prompt.
    fcux_InitOutputToScreen();
    CFCString prompt;
    cli->GetPrompt(prompt);
    cli->DisplayOutputF("%s", prompt.GetString());
    const int got = fcux_GetUserInput(buffer, kCommandBufferSize);
    // End of input is the loop's only exit.
    if (got == FCUX_INPUT_ENDED) break;
    ++linesRead;
    cli->DisplayOutputF("\n");
    if (got == FCUX_INPUT_TOO_LONG) {
      cli->DisplayOutputF("Line %u of standard input is longer than %d characters and was not run.\n", linesRead,
                          kCommandBufferSize - 1);
      continue;
    }
    if (got == FCUX_INPUT_HOLDS_NUL) {
      cli->DisplayOutputF("Line %u of standard input holds a NUL character and was not run.\n", linesRead);
      continue;
    }
    // An empty line is not recorded, since fcux_AddCommandToList ignores it.
    fcux_AddCommandToList(cli->GetHistorySize(), buffer);
    if (buffer[0] != '\0') {
      cli->SendLine(CFCString(buffer));
      std::memset(buffer, 0, sizeof buffer);
    } else {
      // An empty line runs nothing; it pops the current command table instead.
      cli->PopCommandTable();
    }
  }
  // fcos_exit stops the library's threads, writes any held status reports and ends curses before
  // exiting with status 1.
  fcos_exit(1);
}
