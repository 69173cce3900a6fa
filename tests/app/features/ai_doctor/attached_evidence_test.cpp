/*
 * Checks how pasted text and attached files become evidence for the chat: cutting long text,
 * joining it with an incident's context, and accepting or refusing a file by its name and bytes.
 * Most checks are tables of inputs with the exact text or message expected.
 */
#include "app/features/ai_doctor/attached_evidence.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// Turns the outcome into text so that good and bad files fit one table. Any other exception type
// passes through and fails the test.
std::string attachmentTestFailure(const QByteArray& bytes, const std::string& name) {
  try {
    readAttachment(bytes, name);
  } catch (const UnsupportedAttachmentException& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(AttachedEvidence, CutsAt12000UnitsAndMarksOnlyLongerTexts) {
  EXPECT_FALSE(attachedEvidenceFromText("a", std::string(12000, 'x')).truncated);
  const auto cut = attachedEvidenceFromText("a", std::string(30000, 'x'));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), 12000u);
  // A character outside the basic plane is never split into half a pair.
  const auto emoji = attachedEvidenceFromText("a", std::string(11999, 'x') + "\xF0\x9F\x98\x80");
  EXPECT_TRUE(emoji.truncated);
  EXPECT_EQ(emoji.text, std::string(11999, 'x'));
}

TEST(AttachedEvidence, CombinesTheContextAndTheAttachment) {
  const auto log = attachedEvidenceFromText("log.txt", "a");
  struct Case {
    std::optional<std::string> context;
    std::optional<AttachedEvidence> attachment;
    std::optional<std::string> pasted;
  };
  // A context of blanks counts as none, and spaces around a real one are trimmed. The file header
  // appears with or without a context; a blank line separates the two when both are there.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string("   "), std::nullopt, std::nullopt},
      {std::string(" Incident at 9:00 "), std::nullopt, std::string("Incident at 9:00")},
      {std::string("Incident"), log,
       std::string("Incident\n\n--- User-attached file: log.txt ---\na")},
      {std::nullopt, log, std::string("--- User-attached file: log.txt ---\na")},
  };
  for (const auto& c : cases) EXPECT_EQ(combineEvidence(c.context, c.attachment), c.pasted);
}

TEST(AttachedEvidence, ReadsTextAndDumpsAndNamesWhatItCannotRead) {
  const std::string unsupported =
      "AI Doctor can read text files (.txt, .log, .md, .csv, .json, .html) and Windows crash dumps "
      "(.dmp, .mdmp). ";
  struct Case {
    const char* name;
    QByteArray bytes;
    std::string failure;
  };
  // The extension is matched without regard to case. In bad.log the byte C3 is not followed by a
  // continuation byte, and cut.log ends inside a three-byte character, so neither is valid UTF-8.
  // The explicit lengths, 8 and 5, count the raw bytes.
  const std::vector<Case> cases = {
      {"NOTES.TXT", "hello", "(no failure)"},
      {"readme", "hello", unsupported + "\"readme\" is not one of those."},
      {"manual.pdf", "%PDF", unsupported + "\"manual.pdf\" is not one of those."},
      {"bad.log", QByteArray("ok \xC3\x28 no", 8),
       "\"bad.log\" does not look like a text file AI Doctor can read."},
      {"cut.log", QByteArray("ok \xE2\x82", 5),
       "\"cut.log\" does not look like a text file AI Doctor can read."},
      {"crash.DMP", "not a dump at all", "\"crash.DMP\": "},
  };
  for (const auto& c : cases) {
    const std::string failure = attachmentTestFailure(c.bytes, c.name);
    // Compared as a prefix, because the message for the broken dump goes on after the file name
    // with a reason the table leaves open.
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.name;
  }
  EXPECT_EQ(readAttachment("hello", "NOTES.TXT").text, "hello");

  QFile dump(QStringLiteral(MINIDUMP_FIXTURES "/seed-access-violation.mdmp"));
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  const auto summary = readAttachment(dump.readAll(), "game.mdmp");
  EXPECT_FALSE(summary.text.empty());
  // The name alone decides, by its last extension, so a dump's name with .txt added counts as
  // text.
  EXPECT_TRUE(isBinaryAttachment("game.mdmp"));
  EXPECT_FALSE(isBinaryAttachment("game.mdmp.txt"));
}

}  // namespace
}  // namespace lanternwick
