// Console services for the interpreter and the handlers, and the program's
// own texts: the usage text of -h and the start-up banner.
#include "console/fcux_misc.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/vrencli.h"
#include "console/fcux_termio.h"
#include "messages/intl_msg.h"
#include "port/faux_debug.h"

namespace {

int bQATestMode = 0;

constexpr unsigned kTextSize = 256;

u32 NoAdapterOem() {
  FSA_GENERAL_INFO info;
  FsaGetGeneralInformation(nullptr, &info);
  return info.oemFlavour;
}

// Prints one message with "%s\n"; a text that cannot be fetched prints as an
// empty line.
void PrintMessageLine(CVrenCmdCLI* cli, unsigned id) {
  char text[kTextSize] = "";
  unsigned size = kTextSize;
  fcux_GetString(text, &size, id);
  text[kTextSize - 1] = '\0';
  cli->DisplayOutputF("%s\n", text);
}

// The product title takes the numbers 2 and 4 for its "%d" conversions. The
// text is filled here rather than handed to printf as a format, so a title
// with other conversions prints as it stands.
std::string FillTitle(const char* title) {
  static const int kNumbers[2] = {2, 4};
  std::string out;
  int used = 0;
  for (const char* p = title; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd' && used < 2) {
      out += std::to_string(kNumbers[used++]);
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

int fcos_TestOutputToDisplay() { return fcux_TestOutputToDisplay(); }

void fcos_ForceOutputToDisplay() { fcux_ForceOutputToDisplay(); }

void fcos_TurnOffOutputToDisplay() { fcux_TurnOffOutputToDisplay(); }

int fcos_getScreenWidth() { return fcux_TermGetOutputScreenWidth(); }

void fcos_resetWindow(CVrenCmdCLI* cli) {
  (void)cli;
  fcux_resetCurses();
}

FSA_STATUS fcos_LoginCallback(char* user, char* password, void* data) {
  (void)user;
  (void)password;
  (void)data;
  return 6;
}

void fcos_displayCreateSuccess(CVrenCmdCLI* cli, tag_FSA_CONTAINER* container) {
  // Containers above 23 have no device name on this host.
  constexpr u32 kHighestNamedContainer = 23;
  constexpr u32 kDescriptionSize = 4084;
  const u32 number = container->number;
  alignas(FSA_CONTAINER_INFO) unsigned char buffer[kDescriptionSize] = {};
  FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer);
  const FSA_STATUS status =
      FsaGetContainerInfo(cli->GetCommonInfo()->handle, 0, container, info, kDescriptionSize);
  info->rawDeviceName[sizeof(info->rawDeviceName) - 1] = '\0';
  if (number <= kHighestNamedContainer && status == FSA_STS_SUCCESS && info->rawDeviceName[0] != '\0')
    cli->DisplayOutputF("Container %d created at %s", static_cast<int>(number), info->rawDeviceName);
  else
    cli->DisplayOutputF("Container %d created", static_cast<int>(number));
}

char* fcos_GetAdapterName(char* name, wchar_t* wideName, char* unused) {
  (void)unused;
  if (!name) return name;
  name[0] = '\0';
  if (!wideName) return name;
  constexpr size_t kNameBytes = 17;
  // wcstombs writes no partial character; a name that cannot be converted
  // is left empty.
  size_t written = std::wcstombs(name, wideName, kNameBytes - 1);
  if (written == static_cast<size_t>(-1)) written = 0;
  name[written] = '\0';
  return name;
}

void fcos_exit(int status) {
  // No thread of the library may outlive what the exit frees: the event
  // thread and the blink workers of every adapter still open stop first.
  // Then no report can come after the held ones are written.
  FsaStopThreadsForExit();
  fcux_WriteHeldStatusReports();
  fcux_endCurses();
  std::fflush(stdout);
  std::exit(status);
}

int fcos_IsQATesting() { return getQATestingMode(); }

int getQATestingMode() { return bQATestMode; }

void setQATestingModeTrue() { bQATestMode = 1; }

void setQATestingModeFalse() { bQATestMode = 0; }

// The message language is fixed; these only mark an error-text lookup.
void* SwitchToEnglish() {
  FsaUxDbgFilePrintf(FAUX_MOD_TEXT, 4, "%s:%s\n", "fcux_misc", "SwitchToEnglish");
  return nullptr;
}

void SwitchToOldLanguage(void* previous) {
  (void)previous;
  FsaUxDbgFilePrintf(FAUX_MOD_TEXT, 4, "%s:%s\n", "fcux_misc", "SwitchToOldLanguage");
}

char* fcux_GetString(char* buffer, unsigned* size, unsigned id) {
  u32 room = size ? *size : 0;
  FsaGetStringA(buffer, &room, id);
  if (size) *size = room;
  return buffer;
}

void fcux_displayHelp(CVrenCmdCLI* cli) {
  u32 oem = NoAdapterOem();
  cli->DisplayOutputF("\n\n");
  PrintMessageLine(cli, oem == 3 ? 1190 : 1191);
  for (unsigned id = 1192; id <= 1193; ++id) {
    cli->DisplayOutputF("\n");
    PrintMessageLine(cli, id);
  }
  for (unsigned id = 1194; id <= 1196; ++id) PrintMessageLine(cli, id);
  for (unsigned id = 1197; id <= 1199; ++id) {
    cli->DisplayOutputF("\n");
    PrintMessageLine(cli, id);
  }
  for (unsigned id = 1200; id <= 1219; ++id) PrintMessageLine(cli, id);
  cli->DisplayOutputF("\n\n");
}

void fcux_displayBanner(CVrenCmdCLI* cli) {
  std::string dashes(static_cast<size_t>(fcos_getScreenWidth() + 1), '-');
  u32 oem = NoAdapterOem();
  unsigned titleId = oem == 3 ? 1221 : oem == 4 ? 1222 : 1223;

  char title[255] = "";
  u32 titleSize = sizeof title;
  int haveTitle = FsaGetStringA(title, &titleSize, titleId) == FSA_MSG_OK;
  title[sizeof title - 1] = '\0';

  char notice[kTextSize] = "";
  u32 noticeSize = kTextSize;
  int haveNotice = FsaGetStringA(notice, &noticeSize, 1224) == FSA_MSG_OK;
  notice[kTextSize - 1] = '\0';

  cli->DisplayOutputF("%s\n", dashes.c_str());
  if (haveTitle) cli->DisplayOutputF("%s\n", FillTitle(title).c_str());
  if (haveNotice) cli->DisplayOutputF("%s\n", notice);
  cli->DisplayOutputF("%s\n", dashes.c_str());
  cli->DisplayOutputF("\n");
}
