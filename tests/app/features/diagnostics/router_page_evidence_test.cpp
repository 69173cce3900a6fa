// The router review's guards: which addresses may be opened, whether the page in view is still
// the chosen router's, and the evidence text made from an untrusted page record.
#include "app/features/diagnostics/router_page_evidence.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

TEST(LocalRouterUri, AcceptedAndRefusedAddresses) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"192.168.1.1", "http://192.168.1.1"},
      {"  192.168.1.1  ", "http://192.168.1.1"},
      {"https://10.0.0.1:8443/admin/index.html", "https://10.0.0.1:8443/admin/index.html"},
      {"172.16.0.1", "http://172.16.0.1"},
      {"172.31.255.254", "http://172.31.255.254"},
      {"http://192.168.178.1/", "http://192.168.178.1/"},
      {"172.15.0.1", std::nullopt},
      {"172.32.0.1", std::nullopt},
      {"169.254.1.1", std::nullopt},
      {"100.64.0.1", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"8.8.8.8", std::nullopt},
      {"fritz.box", std::nullopt},
      {"router.local", std::nullopt},
      {"[fe80::1]", std::nullopt},
      {"http://[fd00::1]/", std::nullopt},
      {"http://admin:secret@192.168.1.1/", std::nullopt},
      {"http://admin@192.168.1.1/", std::nullopt},
      {"http://@192.168.1.1/", std::nullopt},
      {"http://192.168.1.1/?", std::nullopt},
      {"http://192.168.1.1/login?next=x", std::nullopt},
      {"http://192.168.1.1/#", std::nullopt},
      {"http://192.168.1.1/#top", std::nullopt},
      {"ftp://192.168.1.1/", std::nullopt},
      {"file://192.168.1.1/etc/passwd", std::nullopt},
      {"javascript://192.168.1.1/", std::nullopt},
      {"http://192.168.1.1.evil.example/", std::nullopt},
      {"http://192.168.1/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(localRouterUri(typed), expected);
  }
}

TEST(SameRouterOrigin, SchemeHostAndPortMustAllMatch) {
  struct Case {
    const char* router;
    const char* page;
    bool same;
  };
  const std::vector<Case> cases = {
      {"http://192.168.1.1", "http://192.168.1.1/status.html?tab=wan", true},
      {"http://192.168.1.1", "http://192.168.1.1:80/", true},
      {"https://10.0.0.1:8443/admin", "https://10.0.0.1:8443/other#x", true},
      {"http://192.168.1.1", "http://192.168.1.1:8080/", false},
      {"http://192.168.1.1", "https://192.168.1.1/", false},
      {"http://192.168.1.1", "http://192.168.1.2/", false},
      {"http://192.168.1.1", "http://example.com/", false},
      {"http://192.168.1.1", "about:blank", false},
      {"http://192.168.1.1", "data:text/html,hi", false},
      {"http://192.168.1.1", "", false},
      {"not an address", "http://192.168.1.1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.router) + " / " + c.page);
    EXPECT_EQ(sameRouterOrigin(c.router, c.page), c.same);
  }
}

std::string routerPageUpper(const std::string& text) {
  std::string out = text;
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(RouterPageEvidence, WritesTheUntrustedTextThenRedactsIt) {
  const Json record = Json::parse(R"({
    "origin": "http://192.168.1.1",
    "title": "FRITZ!Box 7590",
    "text": "Internet\nSIP ALG enabled",
    "choices": [
      {"label": "SIP ALG", "choice": "on"},
      {"label": "QoS", "choice": 3},
      {"choice": "off"},
      "stray",
      {"label": "Mode", "choice": "Bridge, Router"}
    ],
    "truncated": true
  })");
  std::string redacted;
  EvidenceRedaction redact = [&](const std::string& text) {
    redacted = text;
    return "<<" + text + ">>";
  };
  const std::string evidence = routerPageEvidence(record, "http://192.168.1.1/wan.html", redact);
  EXPECT_EQ(redacted,
            "Router page review (untrusted page data)\n"
            "Title: FRITZ!Box 7590\n"
            "Visible text and named toggle/selection states only. Text/password field values, "
            "cookies and storage excluded. Iframes and shadow content not included.\n"
            "Internet\nSIP ALG enabled\n"
            "SIP ALG: on\n"
            "Mode: Bridge, Router\n"
            "[Page review truncated]");
  EXPECT_EQ(evidence, "<<" + redacted + ">>");
  // The JSON text form reads the same; a title or text of the wrong type is empty.
  EvidenceRedaction upper = routerPageUpper;
  const std::string fromText =
      routerPageEvidence(std::string(R"({"origin":"http://192.168.1.1","title":7,"text":null})"),
                         "http://192.168.1.1", upper);
  EXPECT_NE(fromText.find("TITLE: \n"), std::string::npos);
  EXPECT_EQ(fromText.find("TRUNCATED]"), std::string::npos);
}

TEST(RouterPageEvidence, RefusesRecordsFromAnyOtherOrigin) {
  EvidenceRedaction keep = [](const std::string& text) { return text; };
  const std::vector<std::string> records = {
      R"({"origin":"http://192.168.1.1:8080","text":"x"})",
      R"({"origin":"https://192.168.1.1","text":"x"})",
      R"({"origin":"http://evil.example","text":"x"})",
      R"({"text":"x"})",
      R"({"origin":null})",
      R"(["http://192.168.1.1"])",
      R"("http://192.168.1.1")",
  };
  for (const auto& record : records) {
    SCOPED_TRACE(record);
    try {
      routerPageEvidence(record, "http://192.168.1.1/", keep);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), kRouterPageMovedAway);
    }
  }
  EXPECT_ANY_THROW(routerPageEvidence(std::string("{not json"), "http://192.168.1.1/", keep));
  // Read through the guarded reader: a record of more keys than any page has is refused.
  std::string crowded = R"({"origin":"http://192.168.1.1","title":"t","text":"x")";
  for (int i = 0; i < 2000; ++i) crowded += ",\"k" + std::to_string(i) + "\":0";
  EXPECT_ANY_THROW(routerPageEvidence(crowded + "}", "http://192.168.1.1/", keep));
}

TEST(RouterPageEvidence, CapsAtTwelveThousandCharacters) {
  const std::string exact(12000, 'a');
  EXPECT_EQ(capRouterPageEvidence(exact), exact);
  const std::string over(12001, 'a');
  EXPECT_EQ(capRouterPageEvidence(over), std::string(11970, 'a') + "\n[Page review truncated]");
  // Characters, not bytes: 12000 two-byte letters are kept whole, and a cut never splits a
  // surrogate pair.
  std::string umlauts;
  for (int i = 0; i < 12000; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(capRouterPageEvidence(umlauts), umlauts);
  std::string emoji(11969, 'a');
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string cut = capRouterPageEvidence(emoji);
  EXPECT_EQ(cut, std::string(11969, 'a') + "\n[Page review truncated]");
}

}  // namespace
}  // namespace lanternwick
