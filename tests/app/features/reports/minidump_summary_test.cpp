#include "app/features/reports/minidump_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "minidump_builder.h"

namespace lanternwick {
namespace {

using ::testing::HasSubstr;
using testing::MinidumpBuilder;
using ::testing::Not;

std::string summaryOf(const std::vector<std::uint8_t>& bytes) {
  return summarizeMinidump(bytes);
}

TEST(MinidumpSummary, RefusesInputWithoutTheSignature) {
  std::vector<std::uint8_t> shortInput = MinidumpBuilder().build();
  shortInput.resize(31);
  std::vector<std::uint8_t> wrongSignature = MinidumpBuilder().build();
  wrongSignature[0] = 'X';
  for (const auto& input : {shortInput, wrongSignature, std::vector<std::uint8_t>{}}) {
    try {
      summaryOf(input);
      ADD_FAILURE() << "no failure for " << input.size() << " bytes";
    } catch (const MinidumpFormatException& e) {
      EXPECT_EQ(e.message(), "This is not a Windows minidump: the MDMP signature is missing.");
    }
  }
}

TEST(MinidumpSummary, WritesEveryStreamOfACrashDump) {
  EXPECT_EQ(summaryOf(testing::fullCrashMinidump()),
            "Windows minidump summary\n"
            "Captured: 2023-11-14T22:13:20.000Z\n"
            "Process id: 4242\n"
            "OS: Windows 10.0 build 22631 (Service Pack 1), x64, 8 logical processors\n"
            "Threads: 12\n"
            "\n"
            "Exception: access violation (EXCEPTION_ACCESS_VIOLATION), code 0xc0000005\n"
            "Exception address: 0x140001008\n"
            "Faulting thread id: 7\n"
            "Attempted to read from 0x8 — a near-null address, almost always a null pointer "
            "dereference.\n"
            "Faulting module: game.exe (offset 0x1008, version 1.2.3.4)\n"
            "\n"
            "Loaded modules (2):\n"
            "- game.exe 1.2.3.4\n"
            "- ntdll.dll (no version)");
}

TEST(MinidumpSummary, HangDumpWithoutStreamsOrStamp) {
  const std::string text = summaryOf(MinidumpBuilder().processId(9, false).build());
  EXPECT_EQ(text,
            "Windows minidump summary\n\nNo exception record: this dump was written without a "
            "crash (a hang dump, or one taken manually), so there is no faulting instruction to "
            "point at.\n\nLoaded modules: not recorded in this dump.");
}

struct ExceptionCase {
  std::uint32_t code;
  std::uint64_t address;
  std::vector<std::uint64_t> parameters;
  std::vector<std::string> expected;
  std::vector<std::string> absent;
};

TEST(MinidumpSummary, DescribesTheException) {
  const std::vector<ExceptionCase> cases = {
      {0xC0000005, 0x10, {1, 0x10000}, {"Attempted to write to 0x10000.\n"}, {"near-null"}},
      {0xC0000005,
       0x10,
       {1, 0xFFFFFFFFFFFFFFF0},
       {"Attempted to write to 0xfffffffffffffff0.\n"},
       {"near-null"}},
      {0xC0000006,
       0x10,
       {8, 0xFFFF},
       {"Attempted to execute (DEP violation) at 0xffff — a near-null"},
       {}},
      {0xC0000005, 0x10, {3, 0x20000}, {"Attempted to access 0x20000."}, {}},
      {0xC0000005, 0x10, {0}, {"Exception: access violation"}, {"Attempted"}},
      {0xC0000094,
       0x10,
       {0, 0},
       {"integer divide by zero (EXCEPTION_INT_DIVIDE_BY_ZERO), code 0xc0000094"},
       {"Attempted"}},
      {0x12345678, 0x10, {}, {"Exception: code 0x12345678 (not a commonly named code)\n"}, {}},
      {0xE06D7363,
       0x8000000000000000,
       {},
       {"Exception address: 0x8000000000000000\n",
        "Faulting module: none — the address is outside every loaded module (typical of a jump "
        "through a corrupted pointer or JIT-compiled code)."},
       {}},
  };
  for (const auto& c : cases) {
    const std::string text =
        summaryOf(MinidumpBuilder().exception(c.code, c.address, c.parameters).build());
    for (const auto& line : c.expected) EXPECT_THAT(text, HasSubstr(line)) << std::hex << c.code;
    for (const auto& line : c.absent) EXPECT_THAT(text, Not(HasSubstr(line))) << std::hex << c.code;
  }
}

TEST(MinidumpSummary, ParameterCountIsCappedAtFifteen) {
  std::vector<std::uint64_t> parameters(15, 0);
  parameters[1] = 0x8;
  const std::string text =
      summaryOf(MinidumpBuilder().exception(0xC0000005, 0, parameters, 1, 0xFFFFFFFF).build());
  EXPECT_THAT(text, HasSubstr("Attempted to read from 0x8"));
}

TEST(MinidumpSummary, ListsEightyModulesAndCountsTheRest) {
  for (const auto& [count, more] :
       std::vector<std::pair<int, std::string>>{{100, "- … 20 more not listed"}, {80, ""}}) {
    std::vector<MinidumpBuilder::Module> list;
    for (int i = 0; i < count; ++i) {
      list.push_back({0x1000u * static_cast<std::uint64_t>(i + 1), 0x1000,
                      u"m" + std::u16string(1, u'a'), 0, 0});
    }
    const std::string text = summaryOf(MinidumpBuilder().modules(list).build());
    EXPECT_THAT(text, HasSubstr("Loaded modules (" + std::to_string(count) + "):\n"));
    const auto listed = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (more.empty()) {
      EXPECT_THAT(text, Not(HasSubstr("more not listed")));
      EXPECT_EQ(listed, 84u);
    } else {
      EXPECT_TRUE(text.ends_with(more)) << text.substr(text.size() - 40);
    }
  }
}

TEST(MinidumpSummary, ModuleNamesAndVersions) {
  std::u16string longName(2049, u'x');  // 4098 bytes: over the 4096-byte limit
  const std::string text =
      summaryOf(MinidumpBuilder()
                    .modules({{0x1000, 0x10, u"C:\\a\\b/lib.dll", 0x000A0000, 0x4A610001},
                              {0x2000, 0x10, longName, 0, 1},
                              {0x3000, 0x10, u"caf\u00e9\xD800.dll", 0, 0}})
                    .build());
  EXPECT_THAT(text, HasSubstr("- lib.dll 10.0.19041.1\n"));
  EXPECT_THAT(text, HasSubstr("-  0.0.0.1\n"));
  EXPECT_THAT(text, HasSubstr("- caf\u00e9\uFFFD.dll (no version)"));
}

TEST(MinidumpSummary, SystemInfoLine) {
  const struct {
    std::uint16_t architecture;
    std::uint8_t processors;
    std::string expected;
  } cases[] = {
      {9, 8, "OS: Windows 10.0 build 22631, x64, 8 logical processors\n"},
      {12, 1, "OS: Windows 10.0 build 22631, ARM64, 1 logical processor\n"},
      {0, 2, ", x86 (32-bit), 2 logical processors"},
      {5, 2, ", ARM (32-bit), 2"},
      {6, 2, ", architecture 6, 2"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(
        summaryOf(MinidumpBuilder().systemInfo(c.architecture, c.processors, 10, 0, 22631).build()),
        HasSubstr(c.expected));
  }
}

TEST(MinidumpSummary, DirectoryReadsSixtyFourEntriesAndTheFirstOfEachType) {
  MinidumpBuilder builder;
  builder.threads(3).threads(99).declaredStreams(1000);
  std::vector<std::uint8_t> bytes = builder.build();
  EXPECT_THAT(summarizeMinidump(bytes), HasSubstr("Threads: 3\n"));

  // 64 filler entries push the thread list to entry 65: it must not be read.
  MinidumpBuilder many;
  for (int i = 0; i < 64; ++i) many.stream(1000, {});
  many.threads(5).declaredStreams(1000);
  EXPECT_THAT(summarizeMinidump(many.build()), Not(HasSubstr("Threads")));
}

// Streams that point past the end, or directories that run off the input, leave lines out
// and never read outside the buffer (ASan checks the latter).
TEST(MinidumpSummary, TruncatedStreamsAreLeftOut) {
  const std::vector<std::uint8_t> full = testing::fullCrashMinidump();
  for (std::size_t size = 32; size < full.size(); ++size) {
    const std::vector<std::uint8_t> cut(full.begin(),
                                        full.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string text = summarizeMinidump(cut);
    EXPECT_TRUE(text.starts_with("Windows minidump summary")) << size;
  }
  std::vector<std::uint8_t> farDirectory = full;
  farDirectory[12] = 0xF8;
  farDirectory[13] = farDirectory[14] = farDirectory[15] = 0xFF;  // RVA 0xFFFFFFF8
  EXPECT_THAT(summarizeMinidump(farDirectory), HasSubstr("Loaded modules: not recorded"));
}

// Inputs the fuzz driver once found troublesome stay here as fixed cases.
TEST(MinidumpSummary, KeptFuzzInputsSummariseOrFailCleanly) {
  const std::filesystem::path folder = MINIDUMP_FIXTURES;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mdmp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    // Exactly sized, so that ASan sees a read past the end.
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    try {
      EXPECT_TRUE(summarizeMinidump(bytes).starts_with("Windows minidump summary")) << entry.path();
    } catch (const MinidumpFormatException&) {
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace lanternwick
