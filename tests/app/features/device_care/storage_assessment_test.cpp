/*
 * Checks how a storage diagnostic is judged from its id, its partial flag and a few context facts,
 * and how its record is stored. The policy turns these inputs into a risk with a confidence, a
 * key, and a JSON descriptor; the key then decides whether a stored explanation still applies. The
 * record tests read JSON with many wrong values and show which fields fall back and which fail the
 * read. Time is passed in as an argument, so expiry can be tested to the moment.
 */
#include "app/features/device_care/storage_assessment_policy.h"
#include "app/features/device_care/storage_models.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

StorageDiagnostic diagnosticOf(std::string id, bool partial = false,
                               std::map<std::string, std::string> context = {}) {
  StorageDiagnostic d;
  d.id = std::move(id);
  d.isPartial = partial;
  d.assessmentContext = std::move(context);
  return d;
}

const std::chrono::system_clock::time_point kAssessNow =
    std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) + 9h;

TEST(StorageAssessmentPolicy, EvaluatesByTheFirstRuleThatApplies) {
  struct Case {
    std::string id;
    bool partial;
    std::map<std::string, std::string> context;
    StorageRisk risk;
    StorageConfidence confidence;
  };
  // The order of the rules shows in the partial rows: swap and running simulators stay doNotDelete
  // with high confidence although the result is partial, so their rules must come before one that
  // would weaken a partial result. For simulators the state sets the confidence: "stopped" gives
  // high, while a missing state or the unknown "paused" gives low, with the same advice to review
  // first.
  const std::vector<Case> cases = {
      {"mac.swap", true, {}, StorageRisk::doNotDelete, StorageConfidence::high},
      {"mac.docker", true, {}, StorageRisk::unknown, StorageConfidence::low},
      {"docker", false, {}, StorageRisk::unknown, StorageConfidence::low},  // no "mac." prefix
      {"mac.simulators",
       true,
       {{"state", "running"}},
       StorageRisk::doNotDelete,
       StorageConfidence::high},
      {"mac.simulators",
       false,
       {{"state", "stopped"}},
       StorageRisk::reviewFirst,
       StorageConfidence::high},
      {"mac.oldSimulators", false, {}, StorageRisk::reviewFirst, StorageConfidence::low},
      {"mac.simulators",
       false,
       {{"state", "paused"}},
       StorageRisk::reviewFirst,
       StorageConfidence::low},
      {"mac.adobeMediaCache",
       false,
       {},
       StorageRisk::safeWithConditions,
       StorageConfidence::medium},
      {"mac.mail", false, {}, StorageRisk::reviewFirst, StorageConfidence::high},
  };
  for (const auto& c : cases) {
    const auto a = StorageAssessmentPolicy::evaluate(diagnosticOf(c.id, c.partial, c.context));
    EXPECT_EQ(a.risk, c.risk) << c.id;
    EXPECT_EQ(a.confidence, c.confidence) << c.id;
  }
}

TEST(StorageAssessmentPolicy, KeyAndDescriptorCarryOnlyTheKindAndAllowedFacts) {
  const auto d = diagnosticOf("mac.docker", false,
                              {{"age", "recent"}, {"availability", "available"}, {"state", "??"}});
  // The key joins with colons the version, the kind without its "mac." prefix, the partial flag,
  // the age, the state and the availability, and ends in "en". A change to one of these facts
  // therefore gives another key.
  EXPECT_EQ(StorageAssessmentPolicy::key(d), "v1:docker:false:recent:unknown:available:en");
  const auto descriptor = StorageAssessmentPolicy::descriptor(d);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(
      descriptor->dump(),
      R"({"kind":"docker","policyVersion":1,"partial":false,"age":"recent","state":"unknown","availability":"available"})");
  // An id without the prefix gets no key, and a kind that is not on the list gets no descriptor.
  // Both calls return nothing instead of a made-up value, and callers must check for that.
  EXPECT_FALSE(StorageAssessmentPolicy::key(diagnosticOf("docker")));
  EXPECT_FALSE(StorageAssessmentPolicy::descriptor(diagnosticOf("mac.notAKind")));
}

TEST(StorageAssessmentPolicy, AnExplanationIsCurrentOnlyForItsKeyAndBeforeItExpires) {
  auto d = diagnosticOf("mac.docker", false, {{"age", "recent"}, {"availability", "available"}});
  StorageAiExplanation e;
  e.key = "v1:docker:false:recent:unknown:available:en";
  e.explanation = "Images and volumes.";
  e.expiresAt = DateTime::utc(kAssessNow + 1h);
  d.aiExplanation = e;
  EXPECT_TRUE(StorageAssessmentPolicy::currentExplanation(d, kAssessNow));
  // The moment of expiry is already too late: at exactly one hour the explanation is no longer
  // current.
  EXPECT_FALSE(StorageAssessmentPolicy::currentExplanation(d, kAssessNow + 1h));

  // The key is worked out from the diagnostic at each call. Another age makes the stored key stop
  // matching, and putting the old age back makes it match again, since the explanation itself was
  // never dropped.
  d.assessmentContext["age"] = "twoPlus";
  EXPECT_FALSE(StorageAssessmentPolicy::currentExplanation(d, kAssessNow));
  d.assessmentContext["age"] = "recent";
  EXPECT_TRUE(StorageAssessmentPolicy::currentExplanation(d, kAssessNow));
}

TEST(StorageDiagnosticRecord, RoundTripsAndReadsTolerantlyWhereTheFormatSaysSo) {
  const Json stored = Json::parse(R"({
    "id": "mac.docker", "title": "Docker", "explanation": "Images", "bytes": 12.9,
    "items": [1, {"name": "vm", "path": "/x/vm", "bytes": 10}], "action": "teleport",
    "isPartial": true, "assessmentContext": {"age": "recent", "state": 7},
    "aiExplanation": {"key": "k", "risk": "nonsense", "confidence": 3, "explanation": "e",
                      "expiresAt": "not a time", "reviewed": 1, "fromCache": true}
  })");
  // Most flaws fall back one by one: 12.9 is cut to 12, the bare 1 among the items is dropped,
  // "teleport" becomes no action, and the number given as a state becomes "unknown". In the
  // explanation, a `reviewed` of 1 is not true, and an unreadable expiry becomes the epoch, which
  // makes it long expired.
  const auto d = StorageDiagnostic::fromJson(stored);
  EXPECT_EQ(d.bytes, 12);
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.action, StorageDiagnosticAction::none);
  EXPECT_EQ(d.assessmentContext.at("state"), "unknown");
  ASSERT_TRUE(d.aiExplanation);
  EXPECT_EQ(d.aiExplanation->risk, StorageRisk::unknown);
  EXPECT_EQ(d.aiExplanation->confidence, StorageConfidence::low);
  EXPECT_FALSE(d.aiExplanation->reviewed);
  EXPECT_TRUE(d.aiExplanation->fromCache);
  EXPECT_EQ(d.aiExplanation->expiresAt.instant.time_since_epoch().count(), 0);

  EXPECT_EQ(StorageDiagnostic::fromJson(d.toJson()), d);
  // The tolerance has an end: a title that is not a string, or items that are not a list, fail the
  // whole record.
  EXPECT_THROW(StorageDiagnostic::fromJson(Json::parse(R"({"title": 5})")), StorageRecordError);
  EXPECT_THROW(StorageDiagnostic::fromJson(Json::parse(R"({"items": {}})")), StorageRecordError);

  // The key order of the stored form.
  std::vector<std::string> keys;
  // Kept in a variable because items() refers to the document it is called on; a temporary could
  // be gone before the loop reads it.
  const Json written = d.toJson();
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "explanation", "bytes", "items", "action",
                                      "isPartial", "assessmentContext", "aiExplanation"}));
}

TEST(StorageDiagnosticRecord, AnExpiryKeepsTheFormItWasReadIn) {
  const auto utc = StorageAiExplanation::fromJson(
      Json::parse(R"({"key":"k","explanation":"e","expiresAt":"2026-03-14T10:00:00+02:00"})"));
  // A time with an offset is turned into UTC: 10:00 at +02:00 is 08:00 and gets a Z.
  EXPECT_EQ(utc.toJson()["expiresAt"], "2026-03-14T08:00:00.000Z");
  const auto local = StorageAiExplanation::fromJson(
      Json::parse(R"({"key":"k","explanation":"e","expiresAt":"2026-03-14T10:00:00"})"));
  // Without an offset the hours stay as they were read and no Z is added, so the machine's time
  // zone does not shift them.
  EXPECT_EQ(local.toJson()["expiresAt"], "2026-03-14T10:00:00.000");
}

}  // namespace
}  // namespace lanternwick
