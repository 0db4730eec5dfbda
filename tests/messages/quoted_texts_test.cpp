// Checks that every text fixed word for word stands in the table as written,
// and that every help id of the command tables has a text.
#include <gtest/gtest.h>

#include <string>

#include "messages/intl_msg.h"

namespace {

struct QuotedText {
  u32 number;  // message id or status
  const char* text;
};

const QuotedText kQuotedMessages[] = {
#include "messages/quoted_message_texts.inc"
};

const QuotedText kQuotedStatuses[] = {
#include "messages/quoted_status_texts.inc"
};

struct HelpId {
  u32 id;
  const char* namedBy;
};

const HelpId kTableHelpIds[] = {
#include "messages/table_help_ids.inc"
};

TEST(QuotedTexts, MessageTextsStandWordForWord) {
  FsaFreeStringResources();
  for (const QuotedText& q : kQuotedMessages) {
    char buffer[400];
    u32 size = sizeof(buffer);
    ASSERT_EQ(FsaGetStringA(buffer, &size, q.number), FSA_MSG_OK) << q.number;
    EXPECT_EQ(std::string(buffer), q.text) << "message " << q.number;
  }
}

TEST(QuotedTexts, StatusTextsStandWordForWord) {
  FsaFreeStringResources();
  for (const QuotedText& q : kQuotedStatuses) {
    char text[FSA_ERROR_TEXT_SIZE];
    EXPECT_EQ(FsaGetErrorTextA(q.number, text), 1u) << q.number;
    EXPECT_EQ(std::string(text), q.text) << "status " << q.number;
  }
}

TEST(QuotedTexts, EveryHelpIdOfTheCommandTablesHasAText) {
  FsaFreeStringResources();
  for (const HelpId& h : kTableHelpIds) {
    char buffer[400];
    u32 size = sizeof(buffer);
    EXPECT_EQ(FsaGetStringA(buffer, &size, h.id), FSA_MSG_OK) << h.id << " (" << h.namedBy << ")";
    EXPECT_GT(size, 1u) << h.id;
  }
}

}  // namespace
