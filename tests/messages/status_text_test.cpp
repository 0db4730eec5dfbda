// Tests of the status texts: the status-to-message table, its lookups and
// replacements, and the formatted texts of the port layer's statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "messages/intl_msg.h"
#include "messages/intl_status.h"

namespace {

const char kUntranslated[] = "ERROR TEXT: Could not translate message to its text description. ";

class StatusText : public ::testing::Test {
 protected:
  void SetUp() override { FsaFreeStringResources(); }
  void TearDown() override { FsaFreeStringResources(); }
};

std::string StatusString(FSA_STATUS status, u32* result = nullptr) {
  char text[FSA_ERROR_TEXT_SIZE];
  memset(text, 'x', sizeof(text));
  u32 r = FsaGetErrorTextA(status, text);
  if (result != nullptr) *result = r;
  return std::string(text, strnlen(text, sizeof(text)));
}

std::string MessageString(u32 id) {
  char buffer[FSA_ERROR_TEXT_SIZE];
  u32 size = sizeof(buffer);
  EXPECT_EQ(FsaGetStringA(buffer, &size, id), FSA_MSG_OK) << id;
  return buffer;
}

u32 Needed(u32 id) {
  char buffer[1];
  u32 size = 0;
  FsaGetStringA(buffer, &size, id);
  return size;
}

// The statuses 1 to 599 that have no row of their own.
const std::set<FSA_STATUS> kWithoutRow = {52, 53, 283, 297, 311, 460, 500, 501, 521, 536, 537, 538, 539, 582};

TEST_F(StatusText, SuccessHasItsText) {
  u32 result = 0;
  EXPECT_EQ(StatusString(1, &result), "OK: The operation was successful.");
  EXPECT_EQ(result, 1u);
}

TEST_F(StatusText, StatusWithoutRowGetsTheUntranslatedText) {
  for (FSA_STATUS status : {0u, 52u, 600u, 1000u, 0xFFFFFFFFu}) {
    u32 result = 7;
    EXPECT_EQ(StatusString(status, &result), kUntranslated) << status;
    EXPECT_EQ(result, 0u) << status;
  }
}

TEST_F(StatusText, StatusAndMessageNumbersDiffer) {
  EXPECT_EQ(StatusString(473), "The requested controller is of the wrong type.");
  EXPECT_EQ(StatusString(473), MessageString(4));
  EXPECT_EQ(StatusString(4), MessageString(5));
  EXPECT_EQ(StatusString(304), kUntranslated);  // status 304 is message 312
  EXPECT_EQ(IntlStatusMessageId(393), 403u);
  EXPECT_EQ(IntlStatusMessageId(516), 404u);
}

// The statuses above 599 with rows of their own: why a disk cannot be a hot
// spare (610 to 615) and a host disk tool that failed (616).
constexpr FSA_STATUS kFirstLaterStatus = 610, kLastLaterStatus = 617;

TEST_F(StatusText, TableHas595RowsCoveringEveryStatusButTheListedOnes) {
  ASSERT_EQ(IntlStatusRowCount(), 595u);
  std::multiset<FSA_STATUS> rows;
  for (u32 i = 0; i < IntlStatusRowCount(); ++i) rows.insert(IntlStatusRowStatus(i));
  EXPECT_EQ(IntlStatusRowStatus(0), 1u);
  EXPECT_EQ(IntlStatusRowStatus(3), 473u);
  EXPECT_EQ(IntlStatusRowStatus(4), 4u);
  for (FSA_STATUS status = 1; status <= 599; ++status) {
    size_t expected = kWithoutRow.count(status) ? 0 : (status == 393 || status == 516 ? 2 : 1);
    EXPECT_EQ(rows.count(status), expected) << status;
  }
  for (FSA_STATUS status = kFirstLaterStatus; status <= kLastLaterStatus; ++status) {
    EXPECT_EQ(rows.count(status), 1u) << status;
    EXPECT_NE(StatusString(status), kUntranslated) << status;
  }
}

// Every status 1 to 599 has a text that fits the status buffer: its own
// when it has a row, the untranslated text otherwise (the statuses without a
// row include some the library raises, such as 521 and 536 to 539).
TEST_F(StatusText, EveryStatusHasAText) {
  std::set<u32> messageIds;
  for (FSA_STATUS status = 1; status <= 599; ++status) {
    u32 result = 7;
    std::string text = StatusString(status, &result);
    ASSERT_FALSE(text.empty()) << status;
    ASSERT_LT(text.size(), FSA_ERROR_TEXT_SIZE) << status;
    if (kWithoutRow.count(status)) {
      EXPECT_EQ(result, 0u) << status;
      EXPECT_EQ(text, kUntranslated) << status;
    } else {
      EXPECT_EQ(result, 1u) << status;
      EXPECT_EQ(text, MessageString(IntlStatusMessageId(status))) << status;
      messageIds.insert(IntlStatusMessageId(status));
    }
  }
  EXPECT_EQ(messageIds.size(), 585u);
}

// Status texts are sentences an administrator reads; no two statuses with
// rows of their own share one (the two repeated rows name the same id).
TEST_F(StatusText, StatusTextsAreDistinct) {
  std::set<std::string> texts;
  for (FSA_STATUS status = 1; status <= 599; ++status) {
    if (kWithoutRow.count(status)) continue;
    std::string text = StatusString(status);
    if (status == 304) continue;  // shares its text with the untranslated case
    EXPECT_TRUE(texts.insert(text).second) << status << ": " << text;
  }
}

// A status text must name the condition the library raises the status for,
// so that an administrator who reads it knows what to change.
struct RaisedFor {
  FSA_STATUS status;
  const char* condition;  // how the library raises it
  std::vector<const char*> words;
};

const RaisedFor kRaisedFor[] = {
    {17, "no free container number for a new container", {"no free container number"}},
    {421, "secondary members of different types, missing or unmapped", {"missing", "same type"}},
    {461, "disks of a new container in different disk sets", {"different disk sets", "bus"}},
    {472, "snapshot create on a controller without the snapshot feature",
     {"does not offer snapshots"}},
    {525, "snapshot create while the battery is not Ok", {"snapshot", "battery"}},
    {547, "the container itself is open on the host", {"the container is in use"}},
    {27, "more disks than a mirror or spare list takes, or than the container has members",
     {"does not match the container", "more than the operation can take"}},
    {44, "the controller refused a delete, or an I/O delay", {"delete", "I/O delay"}},
    {75, "the halves of a mirror asked for that is not broken", {"broken mirror set"}},
    {112, "a suspend of a task already suspended", {"already suspended"}},
    {290, "no free space of a requested piece's size on its device", {"free space", "requested size"}},
    {335, "a stripe or a volume of mirrors from an odd number of pieces", {"stripe or volume of mirrors", "even"}},
    {348, "the controller refused a container's new label", {"label"}},
    {577, "a chunk size for a reconfiguration into a volume or a mirror", {"chunk size", "volume", "mirror"}},
    {572, "a flash set none of whose images the program writes or compares", {"does not contain an image"}},
    {610, "a spare to be that has failed or is missing", {"failover disk", "failed or is missing"}},
    {611, "a spare to be without a partition table", {"failover disk", "not initialized"}},
    {612, "a spare to be that holds a member of the container", {"failover disk", "member of the container"}},
    {613, "a spare to be that holds other containers' partitions", {"failover disk", "partitions"}},
    {614, "a spare already in the list", {"already in the failover list"}},
    {615, "a disk named twice in one command", {"more than once"}},
    {541, "a disk to remove from a disk set that is not one of its members", {"not in the disk set"}},
    {544, "more disks for a disk set than it holds", {"no more than 64 disks"}},
    {580, "a container of a disk set with pieces or relatives outside it", {"outside the disk set"}},
    {550, "an attach after which some containers of the set stayed offline", {"attached", "some", "brought online"}},
    {598, "an attach after which no container of the set came online", {"attached", "none", "brought online"}},
};

TEST_F(StatusText, StatusTextsNameTheConditionTheyAreRaisedFor) {
  for (const RaisedFor& r : kRaisedFor) {
    std::string text = StatusString(r.status);
    for (const char* word : r.words)
      EXPECT_NE(text.find(word), std::string::npos)
          << r.status << " (" << r.condition << "): \"" << text << "\" lacks \"" << word << "\"";
  }
}

TEST_F(StatusText, ReplacementNeedsARow) {
  EXPECT_EQ(FsaPutErrorTextA(52, "x"), 0u);
  EXPECT_EQ(StatusString(52), kUntranslated);
  EXPECT_EQ(StatusString(1), "OK: The operation was successful.");

  EXPECT_EQ(FsaPutErrorTextA(7, "Changed."), 1u);
  EXPECT_EQ(StatusString(7), "Changed.");
}

TEST_F(StatusText, WideFormsConvertBothWays) {
  wchar_t text[FSA_ERROR_TEXT_SIZE];
  EXPECT_EQ(FsaGetErrorTextW(1, text), 1u);
  EXPECT_EQ(std::wstring(text), L"OK: The operation was successful.");
  EXPECT_EQ(FsaGetErrorTextW(52, text), 0u);
  EXPECT_EQ(std::wstring(text).size(), strlen(kUntranslated));

  wchar_t replacement[] = L"Wide replacement.";
  EXPECT_EQ(FsaPutErrorTextW(6, replacement), 1u);
  EXPECT_EQ(StatusString(6), "Wide replacement.");
  EXPECT_EQ(std::wstring(replacement), L"Wide replacement.");
  wchar_t other[] = L"x";
  EXPECT_EQ(FsaPutErrorTextW(52, other), 0u);
}

TEST_F(StatusText, WideReplacementOfAnOverlongTextIsBounded) {
  std::wstring longText(1000, L'y');
  std::wstring copy = longText;
  EXPECT_EQ(FsaPutErrorTextW(6, copy.data()), 1u);
  std::string stored = StatusString(6);
  EXPECT_EQ(stored, std::string(stored.size(), 'y'));
  EXPECT_EQ(stored.size() + 1, Needed(6));
}

// One row per pair the port layer uses: the format fills the status's text.
struct FormatCase {
  int formatId;
  int targetId;
  FSA_STATUS status;
  const char* prefix;
};

const FormatCase kPairs[] = {
    {1160, 1161, 475, "Failed to open adapter lock file, "},
    {1162, 1163, 502, "Failed to open debug file, "},
    {1164, 1165, 476, "Failed to close adapter lock file, "},
    {1166, 1167, 477, "Failed to create adapter lock file, "},
    {1168, 1169, 478, "Failed to lock/unlock adapter lock file, "},
    {1173, 1174, 481, "Failed to mark container for delete, "},
};

TEST_F(StatusText, EachFormatPairFillsItsStatusText) {
  for (const FormatCase& c : kPairs) {
    u32 needed = Needed(c.targetId);
    EXPECT_EQ(faux_FmtString(c.formatId, c.targetId, 2, "No such file or directory"), 0);
    EXPECT_EQ(StatusString(c.status), std::string(c.prefix) + "  2=No such file or directory.")
        << c.status;
    EXPECT_EQ(Needed(c.targetId), needed) << c.status;
  }
}

TEST_F(StatusText, IoctlFailureNamesTheIoctl) {
  const char* names[] = {"SENDFIB", "OPEN_GET_ADAPTER_FIB", "CLOSE_GET_ADAPTER_FIB",
                         "QUERY_DISK", "DELETE_DISK", "FSACTL_MINIPORT_REV_CHECK"};
  for (const char* name : names) {
    EXPECT_EQ(faux_FmtString(1170, 1171, name, 5, "Input/output error"), 0);
    EXPECT_EQ(StatusString(479), std::string("The driver could not execute the requested IOCTL ") +
                                     name + ",   5=Input/output error.");
  }
  // Longer names are cut by the format to 25 characters.
  EXPECT_EQ(faux_FmtString(1170, 1171, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 1, ""), 0);
  EXPECT_EQ(StatusString(479),
            "The driver could not execute the requested IOCTL ABCDEFGHIJKLMNOPQRSTUVWXY,   1=.");
}

TEST_F(StatusText, TemporaryFileFailureNamesTheFile) {
  EXPECT_EQ(faux_FmtString(1176, 1177, "prep", 17, "File exists"), 0);
  EXPECT_EQ(StatusString(483),
            "Cannot use temporary files for delete prep or delete restore, prep caused  17=File "
            "exists.");
}

// A host disk tool that failed is named with what happened to it; a long
// account is cut by the format, inside the text's room.
TEST_F(StatusText, HostToolFailureNamesTheToolAndWhatHappened) {
  EXPECT_EQ(faux_FmtString(8021, 8022, "sdiadd", "exit code 3"), 0);
  EXPECT_EQ(StatusString(616), "The host's disk tool sdiadd failed: exit code 3.");
  EXPECT_EQ(faux_FmtString(8021, 8022, "sdirm", "not run, 13=tool dir writable by others"), 0);
  EXPECT_EQ(StatusString(616), "The host's disk tool sdirm failed: not run, 13=tool dir writable by others.");
  const std::string huge(200, 'h');
  EXPECT_EQ(faux_FmtString(8021, 8022, huge.c_str(), huge.c_str()), 0);
  EXPECT_EQ(StatusString(616), "The host's disk tool " + huge.substr(0, 10) + " failed: " + huge.substr(0, 60) + ".");
}

TEST_F(StatusText, LaterFailureReplacesTheEarlierDetails) {
  ASSERT_EQ(Needed(1163), 63u);
  faux_FmtString(1162, 1163, 2, "No such file or directory");
  EXPECT_EQ(StatusString(502), "Failed to open debug file,   2=No such file or directory.");
  faux_FmtString(1162, 1163, 13, "Permission denied");
  EXPECT_EQ(StatusString(502), "Failed to open debug file,  13=Permission denied.");
  EXPECT_EQ(Needed(1163), 63u);
}

TEST_F(StatusText, FormattedTextLongerThanTheRoomIsCut) {
  const char thirty[] = "abcdefghijklmnopqrstuvwxyz0123";
  faux_FmtString(1162, 1163, 1234, thirty);
  // 63 characters formatted, 62 of room: the final period is cut.
  EXPECT_EQ(StatusString(502), std::string("Failed to open debug file, 1234=") + thirty);
  // An errno text longer than 30 characters is cut by the format itself.
  faux_FmtString(1162, 1163, 7, "0123456789012345678901234567890123456789");
  EXPECT_EQ(StatusString(502), "Failed to open debug file,   7=012345678901234567890123456789.");
  // A huge number and text still stay inside the room.
  std::string huge(2000, 'h');
  faux_FmtString(1170, 1171, huge.c_str(), -2147483647 - 1, huge.c_str());
  EXPECT_EQ(StatusString(479).size() + 1, Needed(1171));
}

TEST_F(StatusText, FormatWithAMissingTextChangesNothing) {
  std::string before = StatusString(475);
  EXPECT_EQ(faux_FmtString(1231, 1161, 2, "x"), 0);
  EXPECT_EQ(faux_FmtString(1160, 7999, 2, "x"), 0);
  EXPECT_EQ(StatusString(475), before);
}

}  // namespace
