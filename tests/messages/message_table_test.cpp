// Tests of the message table: lookups, the size protocol, replacement and
// clipping, the layout of the text block, and a first build from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messages/intl_msg.h"
#include "messages/intl_msg_ids.h"
#include "messages/intl_msg_table.h"

namespace {

// Every test starts from a freshly built table, so replacements don't leak.
class MessageTable : public ::testing::Test {
 protected:
  // Freeing in TearDown as well keeps a replacement made in one test from reaching any code that
  // runs after this fixture.
  void SetUp() override { FsaFreeStringResources(); }
  void TearDown() override { FsaFreeStringResources(); }
};

// Fetches into a 1024-byte buffer; a failed lookup is recorded with its id but does not stop the
// test, and the result is the text up to its first NUL.
std::string Text(u32 id) {
  char buffer[1024];
  u32 size = sizeof(buffer);
  EXPECT_EQ(FsaGetStringA(buffer, &size, id), FSA_MSG_OK) << "id " << id;
  return buffer;
}

// A size of 0 must be answered with BUFFER_TOO_SMALL, and the needed size written back into size
// is what this returns.
u32 Needed(u32 id) {
  char buffer[1];
  u32 size = 0;
  EXPECT_EQ(FsaGetStringA(buffer, &size, id), FSA_MSG_BUFFER_TOO_SMALL) << "id " << id;
  return size;
}

TEST_F(MessageTable, FirstLookupCopiesTheTextAndReportsTheNeededSize) {
  char buffer[320];
  memset(buffer, 'x', sizeof(buffer));
  u32 size = sizeof(buffer);
  ASSERT_EQ(FsaGetStringA(buffer, &size, 1), FSA_MSG_OK);
  // The text has 33 characters, so 34 counts its terminating NUL: on success size is set to the
  // needed size, not left at 320.
  EXPECT_EQ(size, 34u);
  EXPECT_STREQ(buffer, "OK: The operation was successful.");
}

TEST_F(MessageTable, TooSmallBufferIsLeftAloneAndTheNeededSizeReported) {
  char buffer[10];
  memset(buffer, 'x', sizeof(buffer));
  u32 size = sizeof(buffer);
  ASSERT_EQ(FsaGetStringA(buffer, &size, 1), FSA_MSG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 34u);
  // Every byte still being 'x' shows that no part of the text is copied when 10 is below the
  // needed 34.
  for (char c : buffer) EXPECT_EQ(c, 'x');
}

TEST_F(MessageTable, ExactlyTheNeededSizeIsEnough) {
  char buffer[34];
  u32 size = sizeof(buffer);
  ASSERT_EQ(FsaGetStringA(buffer, &size, 1), FSA_MSG_OK);
  EXPECT_STREQ(buffer, "OK: The operation was successful.");
}

TEST_F(MessageTable, UnknownIdsAnswerNotFoundAndWriteNothing) {
  // Ids on each side of the two runs, 1..1230 and 8000..8028, plus 0 and the largest u32; on not
  // found, size keeps the value it was given.
  for (u32 id : {0u, 1231u, 4000u, 7999u, 8029u, 9000u, 0xFFFFFFFFu}) {
    char buffer[64] = "untouched";
    u32 size = sizeof(buffer);
    EXPECT_EQ(FsaGetStringA(buffer, &size, id), FSA_MSG_NOT_FOUND) << id;
    EXPECT_EQ(size, sizeof(buffer)) << id;
    EXPECT_STREQ(buffer, "untouched") << id;
    u32 putSize = 5;
    EXPECT_EQ(FsaPutStringA("x", &putSize, id), FSA_MSG_NOT_FOUND) << id;
    wchar_t wide[8];
    u32 wideSize = 8;
    EXPECT_EQ(FsaGetStringW(wide, &wideSize, id), FSA_MSG_NOT_FOUND) << id;
  }
}

TEST_F(MessageTable, HighestIdIsFoundAndTheRecordArrayHasRoomForEveryId) {
  EXPECT_FALSE(Text(8028).empty());
  EXPECT_FALSE(Text(8000).empty());
  EXPECT_FALSE(Text(1230).empty());
  // TotalRecord holds the highest id, not the count: 1230 ids plus 8000..8028 (29) make the 1259
  // records.
  EXPECT_EQ(TotalRecord, 8028u);
  EXPECT_EQ(RecordPtr - RecordTable, 1259);
}

TEST_F(MessageTable, RoomCountsEachDoubleQuoteOnceMore) {
  std::string t516 = Text(516);
  ASSERT_EQ(std::count(t516.begin(), t516.end(), '"'), 2);
  // Each double quote adds one byte of room: 516 has 2 quotes, so it needs its length plus the NUL
  // plus 2.
  EXPECT_EQ(Needed(516), t516.size() + 1 + 2);
  // Six quotes: the protocol text of status 253.
  std::string t262 = Text(262);
  ASSERT_EQ(std::count(t262.begin(), t262.end(), '"'), 6);
  EXPECT_EQ(Needed(262), t262.size() + 1 + 6);
  // The spare room is NUL-filled, so the copy holds the plain text.
  char buffer[400];
  memset(buffer, 'x', sizeof(buffer));
  u32 size = sizeof(buffer);
  ASSERT_EQ(FsaGetStringA(buffer, &size, 516), FSA_MSG_OK);
  // After OK, size is the needed size, so this walks the spare room between the text's end and
  // that size.
  for (u32 i = t516.size(); i < size; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST_F(MessageTable, ReplacementIsClippedToTheRoomAndTheRoomNeverChanges) {
  // A needed size of 70 means a room of 69 characters plus the NUL.
  ASSERT_EQ(Needed(1161), 70u);
  std::string longText(100, 'a');
  for (int i = 0; i < 100; ++i) longText[i] = static_cast<char>('A' + i % 26);
  u32 size = 320;
  ASSERT_EQ(FsaPutStringA(longText.c_str(), &size, 1161), FSA_MSG_OK);
  // The 100 characters are clipped to the room, and size comes back as the 69 characters stored.
  EXPECT_EQ(size, 69u);
  EXPECT_EQ(Text(1161), longText.substr(0, 69));
  // The text after the room is untouched: the next text still reads whole.
  EXPECT_EQ(Text(1162), "Failed to open debug file, %3d=%.30s.");

  size = 320;
  ASSERT_EQ(FsaPutStringA("0123456789", &size, 1161), FSA_MSG_OK);
  EXPECT_EQ(Text(1161), "0123456789");
  // A shorter replacement leaves the room, and so the needed size, as it was.
  EXPECT_EQ(Needed(1161), 70u);

  // A size below the room is left as given.
  size = 4;
  ASSERT_EQ(FsaPutStringA("abc", &size, 1161), FSA_MSG_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Text(1161), "abc");
}

TEST_F(MessageTable, ReplacementOfTheLastTextStaysInsideTheBlock) {
  u32 needed = Needed(8028);
  std::string longText(2000, 'z');
  u32 size = 5000;
  ASSERT_EQ(FsaPutStringA(longText.c_str(), &size, 8028), FSA_MSG_OK);
  // Clipping to needed - 1 keeps a replacement of the last text inside the block.
  EXPECT_EQ(size, needed - 1);
  EXPECT_EQ(Text(8028), longText.substr(0, needed - 1));
}

TEST_F(MessageTable, WideLookupKeepsTheSizeProtocolInWideCharacters) {
  wchar_t buffer[64];
  u32 size = 10;
  // Sizes here count wide characters: 10 is too small and the needed 34 is reported, the same as
  // the narrow lookup.
  ASSERT_EQ(FsaGetStringW(buffer, &size, 1), FSA_MSG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 34u);
  size = 64;
  ASSERT_EQ(FsaGetStringW(buffer, &size, 1), FSA_MSG_OK);
  EXPECT_EQ(size, 34u);
  EXPECT_EQ(std::wstring(buffer), L"OK: The operation was successful.");
  EXPECT_EQ(buffer[33], L'\0');
}

TEST_F(MessageTable, WideReplacementRefusesTooLongTextsAndStoresOthers) {
  std::wstring tooLong(70, L'w');
  u32 size = 100;
  // Unlike the narrow call, the wide replacement does not clip: 70 characters against a room of 69
  // are refused, size is set to the needed 70, and the text stays as it was.
  ASSERT_EQ(FsaPutStringW(tooLong.c_str(), &size, 1161), FSA_MSG_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 70u);
  EXPECT_EQ(Text(1161), "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss.");

  std::wstring fits(69, L'w');
  size = 100;
  ASSERT_EQ(FsaPutStringW(fits.c_str(), &size, 1161), FSA_MSG_OK);
  EXPECT_EQ(size, 69u);
  EXPECT_EQ(Text(1161), std::string(69, 'w'));
}

TEST_F(MessageTable, FreeingTheTableRebuildsItOnTheNextCall) {
  u32 size = 320;
  ASSERT_EQ(FsaPutStringA("changed", &size, 1), FSA_MSG_OK);
  // Freeing returns 0 and clears both pointers; the next lookup builds the table again, so the
  // replaced text of id 1 is gone.
  EXPECT_EQ(FsaFreeStringResources(), 0u);
  EXPECT_EQ(RecordTable, nullptr);
  EXPECT_EQ(MessageBuffer, nullptr);
  EXPECT_EQ(FsaFreeStringResources(), 0u);  // twice is harmless
  EXPECT_EQ(Text(1), "OK: The operation was successful.");
}

TEST_F(MessageTable, IdsRunWithoutGapsAndOffsetsFollowTheRooms) {
  Text(1);  // builds the table
  ASSERT_EQ(RecordPtr - RecordTable, 1259);
  EXPECT_EQ(IntlMsgTextCount(), 1259u);
  u32 expectedOffset = 0;
  for (const MESSAGE_RECORD* r = RecordTable; r != RecordPtr; ++r) {
    u32 index = static_cast<u32>(r - RecordTable);
    // Indices 0..1229 hold ids 1..1230; from index 1230 on, ids continue at 8000.
    u32 expectedId = index < 1230 ? index + 1 : 8000 + (index - 1230);
    ASSERT_EQ(r->id, expectedId);
    ASSERT_EQ(r->offset, expectedOffset) << "id " << r->id;
    const char* text = MessageBuffer + r->offset;
    ASSERT_EQ(r->length, IntlMsgRoom(text)) << "id " << r->id;
    ASSERT_GT(strlen(text), 0u) << "id " << r->id;
    ASSERT_EQ(text[r->length], '\0') << "id " << r->id;
    // Each text starts right after the previous room and its NUL, so offsets are the running sum
    // of length + 1.
    expectedOffset += r->length + 1;
  }
  EXPECT_EQ(expectedOffset, IntlMsgTextBytes());
  EXPECT_EQ(TotalBufferSize, 99226u);
  EXPECT_LE(IntlMsgTextBytes(), TotalBufferSize);
}

// Help output fetches texts into a 400-byte buffer and statuses into 320
// bytes: every help text must fit the first, every other text the second.
TEST_F(MessageTable, EveryTextFitsTheBufferItIsFetchedInto) {
  // The lookup builds the table before RecordTable is walked.
  Text(1);
  for (const MESSAGE_RECORD* r = RecordTable; r != RecordPtr; ++r) {
    bool help = (r->id >= 572 && r->id <= 1159) || r->id == 1189 || r->id == 8002 ||
                r->id == 8004 || r->id == 8005;
    // length + 1 is the size a lookup needs, NUL included.
    EXPECT_LE(r->length + 1, help ? 400u : FSA_ERROR_TEXT_SIZE) << "id " << r->id;
  }
}

TEST_F(MessageTable, ProductTitlesTakeAtMostTwoIntegers) {
  for (u32 id : {1221u, 1222u, 1223u}) {
    std::string title = Text(id);
    size_t conversions = 0;
    // The search resumes at p + 2, past the conversion letter, so "%%" is counted as a conversion
    // and fails the 'd' check.
    for (size_t p = title.find('%'); p != std::string::npos; p = title.find('%', p + 2)) {
      // A '%' as the last character fails here rather than being read past the end.
      ASSERT_LT(p + 1, title.size()) << id;
      EXPECT_EQ(title[p + 1], 'd') << id;
      ++conversions;
    }
    EXPECT_LE(conversions, 2u) << id;
  }
}

TEST_F(MessageTable, PagingPromptsGetNarrower) {
  EXPECT_GT(Text(INTL_MSG_PAGING_WIDE).size(), Text(INTL_MSG_PAGING_MEDIUM).size());
  EXPECT_GT(Text(INTL_MSG_PAGING_MEDIUM).size(), Text(INTL_MSG_PAGING_NARROW).size());
}

TEST_F(MessageTable, TwoThreadsMakingTheFirstCallBothGetTheText) {
  for (int round = 0; round < 20; ++round) {
    // Each round frees the table, so the two threads race to make the first build.
    FsaFreeStringResources();
    std::atomic<bool> go{false};
    std::string results[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Both threads spin until go is set, so their first calls overlap as closely as possible.
        while (!go.load()) {
        }
        char buffer[320];
        u32 size = sizeof(buffer);
        // The first id and the last, so a half-built table would fail at least one of them.
        if (FsaGetStringA(buffer, &size, t == 0 ? 1 : 8028) == FSA_MSG_OK) results[t] = buffer;
      });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(results[0], "OK: The operation was successful.");
    EXPECT_EQ(results[1], Text(8028));
    // A count of 1259 after the race shows no records were added twice.
    EXPECT_EQ(RecordPtr - RecordTable, 1259);
  }
}

// A reader never sees half of a replacement made on another thread.
TEST_F(MessageTable, LookupsSeeWholeReplacementsOnly) {
  // Both texts fill the 69-character room exactly, so neither is clipped.
  const std::string first(69, 'a');
  const std::string second(69, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      u32 size = 320;
      FsaPutStringA((i % 2 ? first : second).c_str(), &size, 1161);
    }
    stop = true;
  });
  size_t mixed = 0;
  while (!stop.load()) {
    std::string seen = Text(1161);
    // Besides the two replacements, the original text may be seen before the writer's first store.
    if (seen != first && seen != second &&
        seen != "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss.")
      ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0u);
}

}  // namespace
