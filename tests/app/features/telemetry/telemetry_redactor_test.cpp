#include "app/features/telemetry/telemetry_redactor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

namespace lanternwick {
namespace {

using Json = nlohmann::ordered_json;

// One text in and what must come out of it.
struct Redaction {
  const char* in;
  const char* out;
};

void expectRedactions(const TelemetryRedactor& r, std::initializer_list<Redaction> cases) {
  for (const auto& c : cases) EXPECT_EQ(r.redact(std::string(c.in)), c.out) << c.in;
}

// A machine of user "Mark" (a name that is also a word), profile "C:\Users\Mark.Owens-PC", and
// computer "DESKTOP-7Q2LZ9K".
TelemetryRedactor markMachine() {
  return TelemetryRedactor(
      {"Mark", "C:\\Users\\Mark.Owens-PC", "DESKTOP-7Q2LZ9K", "MARKOW~1", "Søren Ångström"});
}

TEST(TelemetryRedactor, RemovesWhatIdentifiesTheUserOrTheMachine) {
  const auto r = markMachine();
  expectRedactions(
      r, {
             // The profile is a local identifier and goes first; what is left is not identifying.
             {"Crash in C:\\Users\\Mark.Owens-PC\\AppData\\app.dll",
              "Crash in [redacted-local]\\AppData\\app.dll"},
             {"Crash in C:\\Users\\Someone\\AppData\\app.dll", "Crash in [redacted-path]"},
             {"user Mark on DESKTOP-7Q2LZ9K", "user [redacted-local] on [redacted-local]"},
             {"host desktop-7q2lz9k answered", "host [redacted-local] answered"},
             {R"({"path":"C:\\Users\\Mark.Owens-PC"})", R"({"path":"[redacted-local]"})"},
             {"profile c:\\users\\mark.owens-pc is full", "profile [redacted-local] is full"},
             {"temp MARKOW~1 folder", "temp [redacted-local] folder"},
             {"opened file:///C:/Users/Mark/report.html", "opened file:///[redacted-path]"},
             {"share \\\\NAS-01\\public\\movie.mkv failed", "share [redacted-path] failed"},
             {"cwd /home/mark/projects", "cwd [redacted-path]"},
             {"mail mark.owens+isp@example.co.uk now", "mail [redacted-local][redacted-email] now"},
             {"mail j.doe@example.com now", "mail [redacted-email] now"},
             {"gw 192.168.1.10 up", "gw [redacted-ip] up"},
             {"v6 2001:db8:85a3::8a2e:370:7334 ok", "v6 [redacted-ip] ok"},
             {"ll fe80::1%12 ok", "ll [redacted-ip] ok"},
             {"loopback ::1 stays", "loopback ::1 stays"},
             {"mac 00:1A:2b:3C:4d:5E", "mac [redacted-mac]"},
             {"mac 00-1A-2B-3C-4D-5E", "mac [redacted-mac]"},
             {"mac 001a.2b3c.4d5e", "mac [redacted-mac]"},
             {"Authorization: Bearer abc123def456ghi", "Authorization: Bearer [redacted-token]"},
             {"sent Bearer 0123456789abcdef", "sent Bearer [redacted-token]"},
             {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_part-1", "token [redacted-token]"},
             {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "jwt [redacted-token]"},
             {"GET /cb?access_token=ya29.a0AfH6SM&state=1",
              "GET /cb?access_token=[redacted-token]&state=1"},
             {"password: hunter22", "password: [redacted-token]"},
             {"password: abc", "password: abc"},
             {R"({"api_key": "k-12345678"})", R"({"api_key": "[redacted-token]"})"},
             {"key sk_live_51HxYzAbCdEf", "key [redacted-token]"},
             {"pat ghp_16C7e42F292c6912E7710c838347Ae178B4a", "pat [redacted-token]"},
             {"sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
              "sha [redacted-token]"},
             {"Søren Ångström ran it", "[redacted-local] ran it"},
         });
}

// Texts without a space still reach every rule: each of these carries only one or two of the
// characters the rules need, or only a rule's length; plain short words come through as they are.
TEST(TelemetryRedactor, TextsWithoutSpacesStillMeetEveryRule) {
  const TelemetryRedactor r;
  expectRedactions(r, {
                          {"j.doe@example.com", "[redacted-email]"},
                          {"192.168.1.10", "[redacted-ip]"},
                          {"2001:db8::1", "[redacted-ip]"},
                          {"00:1A:2b:3C:4d:5E", "[redacted-mac]"},
                          {"00-1A-2B-3C-4D-5E", "[redacted-mac]"},
                          {"001a.2b3c.4d5e", "[redacted-mac]"},
                          {"/home/someone", "[redacted-path]"},
                          {"C:\\Temp", "[redacted-path]"},
                          {"\\\\NAS\\share", "[redacted-path]"},
                          {"sk_live_51HxYzAbCdEf", "[redacted-token]"},
                          {"password=hunter22", "password=[redacted-token]"},
                          {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "[redacted-token]"},
                          {"9f86d081884c7d659a2feaa0c55ad015", "[redacted-token]"},
                          {"home", "home"},
                          {"Settings", "Settings"},
                          {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
                      });
}

// A profile folder with a space in it is redacted whole, not up to the space; a path's last part
// still ends at a space, and two paths in one sentence stay two.
TEST(TelemetryRedactor, AWindowsPathWithSpacesInItsFoldersIsRedactedWhole) {
  const TelemetryRedactor r;
  expectRedactions(
      r, {
             {"Crash in C:\\Users\\John Smith\\AppData\\Local\\app.dll now",
              "Crash in [redacted-path] now"},
             {"log at c:/Users/Mary Ann Lee/Documents/My Games/x.log", "log at [redacted-path]"},
             {R"({"path":"C:\\Users\\John Smith\\AppData"})", R"({"path":"[redacted-path]"})"},
             {"C:\\Users\\John Smith\\note.txt and more", "[redacted-path] and more"},
             {"copied C:\\a b\\x to D:\\c d\\y", "copied [redacted-path] to [redacted-path]"},
             {"drive C:\\ is full", "drive [redacted-path] is full"},
             {"line C:\\one\nC:\\two", "line [redacted-path]\n[redacted-path]"},
         });
}

// A computer name under four characters is still the computer's name: removed where it stands as
// a word of its own, never from inside a longer word or number.
TEST(TelemetryRedactor, ShortHostNamesAreRedactedAsWholeWords) {
  TelemetryRedactor r;
  r.addHostName("PC1");
  r.addHostName("ox.home.arpa");
  r.addHostName("mark-pc.example.lan");
  expectRedactions(r, {
                          {"ping PC1 failed", "ping [redacted-local] failed"},
                          {"host pc1.local answered", "host [redacted-local].local answered"},
                          {"from \\\\PC1\\share", "from \\\\[redacted-local]\\share"},
                          {"ox.home.arpa and OX", "[redacted-local] and [redacted-local]"},
                          {"reached mark-pc at noon", "reached [redacted-local] at noon"},
                          {"mark-pc.example.lan", "[redacted-local]"},
                          // Glued to letters, digits or "_": another word.
                          {"PC12 and XPC1 and pc1_x", "PC12 and XPC1 and pc1_x"},
                          {"the box of oxen", "the box of oxen"},
                      });
  // One character is too little to tell from prose.
  TelemetryRedactor single;
  single.addHostName("a");
  EXPECT_EQ(single.redact(std::string("a b")), "a b");
}

TEST(TelemetryRedactor, OrdinaryProseComesThroughUnchanged) {
  const auto r = markMachine();
  for (const char* prose :
       {"The benchmark marked a remarkable drop in latency.",
        "Latency rose by 38.5 ms under load, graded C; the median was 12 ms at 18:30:12.",
        "Version 1.2.3 of the router firmware is installed.",
        "Download 245.3 Mbps, upload 19.8 Mbps, jitter 2.1 ms, loss 0.0%.",
        "SETTINGS_KEY_FOR_THE_UPLOAD_LIMITER_VALUE stays a constant name.",
        "Ångström units are not ours.", "It took 3 attempts: ok, ok, failed."}) {
    EXPECT_EQ(r.redact(std::string(prose)), prose);
  }
}

TEST(TelemetryRedactor, ALocalNameIsRemovedWhereverNoOtherLetterIsGluedToIt) {
  const TelemetryRedactor r({"alice", "Mark"});
  expectRedactions(
      r, {
             // Digits, "_", ".", "-" and path separators end a name.
             {"user alice2 signed in", "user [redacted-local]2 signed in"},
             {"copy alice_backup made", "copy [redacted-local]_backup made"},
             {"file alice.old", "file [redacted-local].old"},
             {"host alice-laptop", "host [redacted-local]-laptop"},
             {"dir 2alice/x and y\\alice\\z", "dir 2[redacted-local]/x and y\\[redacted-local]\\z"},
             {"ALICE_2024", "[redacted-local]_2024"},
             {"Mark_PC and mark99", "[redacted-local]_PC and [redacted-local]99"},
             // Glued to letters it is another word.
             {"malice and palaces", "malice and palaces"},
             {"the benchmark marked a remarkable drop", "the benchmark marked a remarkable drop"},
             {"Marks and Alicent", "Marks and Alicent"},
         });
}

TEST(TelemetryRedactor, IdentifiersNeedFourCharactersAndGoLongestFirst) {
  TelemetryRedactor r({"Ann", "  Anna  ", "Anna", "C:\\Users\\Anna"});
  EXPECT_EQ(r.localIdentifiers(), (std::vector<std::string>{"C:\\Users\\Anna", "Anna"}));
  EXPECT_EQ(r.redact(std::string("Ann and Anna")), "Ann and [redacted-local]");
  EXPECT_EQ(r.redact(std::string("at C:\\Users\\Anna")), "at [redacted-local]");
  EXPECT_EQ(r.redact(std::nullopt), "");
  EXPECT_EQ(r.redact(std::string()), "");
}

TEST(TelemetryRedactor, ForThisMachineReadsTheUsualVariables) {
  setenv("USERNAME", "Annabelle Smith", 1);
  setenv("USERPROFILE", "C:\\Users\\Annabelle Smith", 1);
  setenv("COMPUTERNAME", "LAPTOP-QQ12", 1);
  const auto r = TelemetryRedactor::forThisMachine();
  unsetenv("USERNAME");
  unsetenv("USERPROFILE");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(r.redact(std::string("Annabelle Smith on LAPTOP-QQ12 in ANNABE~1")),
            "[redacted-local] on [redacted-local] in [redacted-local]");
  setenv("COMPUTERNAME", "PC7", 1);
  const auto shortNamed = TelemetryRedactor::forThisMachine();
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(shortNamed.redact(std::string("on PC7 today")), "on [redacted-local] today");
  // Names outside ASCII (tests/windows/telemetry_win_test.cpp sets them in the wide environment).
  setenv("USERNAME", "Jörg Ünal", 1);
  const auto accented = TelemetryRedactor::forThisMachine();
  unsetenv("USERNAME");
  EXPECT_EQ(accented.redact(std::string("signed in as Jörg Ünal")),
            "signed in as [redacted-local]");
}

TEST(TelemetryRedactor, ValuesBelowFourMapsBecomeNullAndOtherValuesKeepTheirShape) {
  const auto r = markMachine();
  const Json chain = Json::parse(R"({"a":{"b":{"c":{"d":{"e":{"f":1}}}}}})");
  EXPECT_EQ(r.redactMetadata(chain), Json::parse(R"({"a":{"b":{"c":{"d":{"e":{"f":null}}}}}})"));
  EXPECT_EQ(r.redactValue(Json::parse(R"([1, "Mark", true, null])")),
            Json::parse(R"([1, "[redacted-local]", true, null])"));
  EXPECT_EQ(r.redactValue(Json(42.5)), Json(42.5));
  // Keys are redacted too; two keys that become one keep the later value.
  const Json keys = Json::parse(R"({"Mark": 1, "DESKTOP-7Q2LZ9K": 2, "x": "192.168.0.1"})");
  EXPECT_EQ(r.redactMetadata(keys).dump(), R"({"[redacted-local]":2,"x":"[redacted-ip]"})");
}

}  // namespace
}  // namespace lanternwick
