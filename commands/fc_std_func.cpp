// Shared helpers of the command handlers: reporting a failed library call,
// the task-progress status line, size texts and container-type labels.
#include "commands/fc_std_func.h"

#include <cstdio>

#include "api/fa_api.h"
#include "cli/vrencli.h"
#include "console/fcux_misc.h"
#include "messages/intl_msg.h"

namespace {

struct CodeText {
  u32 code;
  const char* text;
};

const CodeText kTaskFunctionCodes[] = {
    {0, "SCZ"},  {1, "SCV"},  {2, "SCX"},  {3, "CTC"},  {4, "CCP"},  {5, "MCR"},
    {7, "MSC"},  {8, "R5R"},  {9, "R5S"},  {12, "SVR"}, {14, "RCF"}, {15, "NTF"},
    {16, "FTF"}, {17, "MRB"}, {18, "SSU"}, {20, "UNK"},
};

const CodeText kTaskStateCodes[] = {
    {0, "RUN"}, {1, "SUS"}, {2, "DNE"}, {3, "BAD"}, {5, "UNK"},
};

const CodeText kContainerTypeLabels[] = {
    {0, "None  "}, {1, "Mirror"}, {2, "Stripe"}, {3, "Volume"},
    {4, "RAID-5"}, {16, "Reconf"}, {21, "Legacy"}, {22, "Unknwn"},
};

template <size_t N>
const char* Lookup(const CodeText (&table)[N], u32 code, const char* otherwise) {
  // Linear scan returning the first matching row's text.
  for (const CodeText& row : table)
    if (row.code == code) return row.text;
  return otherwise;
}

// Reports of this task function are not shown.
constexpr u32 kSilentTaskFunction = FSA_TASK_ADAPTER_JOB;
// The status a final report of a single-task registration carries.
constexpr FSA_STATUS kFinalReportStatus = 99;

}  // namespace

int FsaCheckStatus(FSA_STATUS status, CVrenCmdCLI* cli) { return FsaCheckStatusOf(status, cli, nullptr); }

// Answers 1 on success without printing; otherwise prints the error text and answers 0, which
// handlers return as their own result.
int FsaCheckStatusOf(FSA_STATUS status, CVrenCmdCLI* cli, const char* subject) {
  if (status == FSA_STS_SUCCESS) return 1;
  // The error text is fetched in English and the previous language is restored before returning.
  void* language = SwitchToEnglish();
  char text[1024] = "";
  FsaGetErrorTextA(status, text);
  // Terminated at the last byte whatever the call wrote.
  text[sizeof text - 1] = '\0';
  if (subject == nullptr) {
    cli->DisplayCommandError(text);
  } else {
    char line[sizeof text + 64];
    // The subject is cut to 63 characters ahead of the error text.
    std::snprintf(line, sizeof line, "%.63s: %s", subject, text);
    cli->DisplayCommandError(line);
  }
  SwitchToOldLanguage(language);
  return 0;
}

void TestCallback(FSA_STATUS status, const FSA_TASK_INFO* info, void* data) {
  CVrenCmdCLI* cli = static_cast<CVrenCmdCLI*>(data);
  if (!info || !cli) return;
  const FSA_TASK_DESCRIPTOR& task = info->task;
  if (task.function == kSilentTaskFunction) return;

  char stat[8], id[16], func[8], ctr[16], state[8], done[16];
  // Success shows OK!, the final report of a single-task registration LCB, anything else UNK.
  const char* statText = status == FSA_STS_SUCCESS ? "OK!" : status == kFinalReportStatus ? "LCB" : "UNK";
  std::snprintf(stat, sizeof stat, "%3.3s", statText);
  std::snprintf(id, sizeof id, "%4d", static_cast<int>(task.taskId));
  std::snprintf(func, sizeof func, "%3.3s", Lookup(kTaskFunctionCodes, task.function, "???"));
  // A task without a container leaves the Ctr column blank.
  if (task.container.number == FSA_CONTAINER_NONE)
    std::snprintf(ctr, sizeof ctr, "  ");
  else
    std::snprintf(ctr, sizeof ctr, "%2d", static_cast<int>(task.container.number));
  std::snprintf(state, sizeof state, "%3.3s", Lookup(kTaskStateCodes, info->state, "???"));
  // Progress is divided by ten, so a progress of 735 shows as " 73.5" percent.
  std::snprintf(done, sizeof done, "%5.1f", info->progress / 10.0);
  cli->DisplayStatusOutputF("Stat:%s, Task:%s, Func:%s Ctr:%s, State:%s %s%%\n", stat, id, func, ctr,
                            state, done);
}

// Answers 1 unless FsaIsUnixOS reports the running OS as Unix.
int bPrintIfNotUnix() { return FsaIsUnixOS(FsaGetOSType()) ? 0 : 1; }

char* SpaceSize2Text(u64 bytes, char* out, int withFraction) {
  constexpr u64 K = 1024, M = K << 10, G = M << 10, T = G << 10;
  u64 value, remainder;
  char unit;
  // Each range keeps whole units in value and the leftover in the next smaller unit in remainder,
  // 0 to 1023; 1536 bytes gives value 1, remainder 512, unit K.
  if (bytes < K) {
    value = bytes, remainder = 0, unit = ' ';
  } else if (bytes < M) {
    value = bytes >> 10, remainder = bytes & (K - 1), unit = 'K';
  } else if (bytes < G) {
    value = bytes >> 20, remainder = (bytes & (M - 1)) >> 10, unit = 'M';
  } else if (bytes < T) {
    value = bytes >> 30, remainder = (bytes & (G - 1)) >> 20, unit = 'G';
  } else {
    value = bytes / T, remainder = (bytes % T) >> 30, unit = 'T';
  }
  // Four digits fill the room; larger counts (which no disk of this kind
  // reaches, but a corrupt reply may carry) are shown as the largest that fits.
  if (value > 9999) value = 9999, remainder = 0;
  // The remainder as thousandths of a unit, truncated: 512 * 1000 >> 10 = 500.
  const unsigned thousandths = static_cast<unsigned>(remainder * 1000 >> 10);

  int n = std::snprintf(out, SPACE_SIZE_TEXT_ROOM, "%u", static_cast<unsigned>(value));
  // Only counts of one or two digits get a fraction: 1 becomes "1.50", 12 "12.0", and 123 stays
  // "123".
  if (n < 3 && withFraction) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%03u", thousandths);
    out[n++] = '.';
    // The number part stays at most 4 characters; the fraction is cut, not rounded.
    for (int i = 0; n < 4; ++i) out[n++] = fraction[i];
  }
  // The unit letter is a space below 1024 bytes, e.g. 512 bytes gives "512 B".
  out[n++] = unit;
  out[n++] = 'B';
  out[n] = '\0';
  return out;
}

void OutputContainerType(CVrenCmdCLI* cli, FSA_CONTAINER_TYPE type) {
  cli->DisplayOutputF("%s", Lookup(kContainerTypeLabels, type, "??????"));
}
