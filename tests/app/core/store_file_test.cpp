#include "app/core/store_file.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace lanternwick {
namespace {

void storeFilePut(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string storeFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first copy kept aside beside `file`.
std::filesystem::path firstCopyOf(const std::filesystem::path& file) {
  return file.parent_path() / (keptAsidePrefix(file) + "1");
}

TEST(StoreFile, AReadSaysWhyItGaveNothing) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<ReadFailure> failure;  // none: read
  } cases[] = {
      {"an object", [](const auto& f) { storeFilePut(f, R"({"a":1})"); }, std::nullopt},
      {"nothing there", [](const auto&) {}, ReadFailure::missing},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); },
       ReadFailure::unreadable},
      {"a link to an object",
       [](const auto& f) {
         storeFilePut(f.string() + ".real", R"({"a":1})");
         std::filesystem::create_symlink(f.string() + ".real", f);
       },
       ReadFailure::unreadable},
      {"one byte over the cap", [](const auto& f) { storeFilePut(f, std::string(65, ' ')); },
       ReadFailure::tooLarge},
      {"cut short", [](const auto& f) { storeFilePut(f, R"({"a":)"); }, ReadFailure::damaged},
      {"not UTF-8", [](const auto& f) { storeFilePut(f, "{\"a\":\"\xff\"}"); }, ReadFailure::damaged},
      {"a list, not an object", [](const auto& f) { storeFilePut(f, "[1]"); }, ReadFailure::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir.file("state.json");
    c.place(path);
    StoreFile file(path, {}, 64);
    const auto read = file.readJsonObject();
    EXPECT_EQ(read.ok(), !c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(read.failure(), *c.failure) << readFailureName(read.failure());
    } else {
      EXPECT_EQ((*read)["a"], 1);
    }
  }
}

TEST(StoreFile, AWriteKeepsADamagedFileAsideAndAWholeOneNot) {
  test::TempDir dir;
  const auto path = dir.path() / "data" / "state.json";
  StoreFile file(path);
  ASSERT_TRUE(test::runTask(file.write(R"({"n":1})")));
  ASSERT_TRUE(test::runTask(file.write(R"({"n":2})")));
  EXPECT_FALSE(std::filesystem::exists(firstCopyOf(path)));

  storeFilePut(path, R"({"n":)");
  EXPECT_EQ(file.readJsonObject().failure(), ReadFailure::damaged);
  ASSERT_TRUE(test::runTask(file.write(R"({"n":3})")));
  EXPECT_EQ(storeFileBytes(firstCopyOf(path)), R"({"n":)");
  EXPECT_EQ((*file.readJsonObject())["n"], 3);
}

TEST(StoreFile, AWriteInsideTheQueueKeepsAsideToo) {
  test::TempDir dir;
  const auto path = dir.file("state.json");
  storeFilePut(path, "garbage");
  StoreFile file(path);
  auto op = [&file]() -> QCoro::Task<FileWriteOutcome> {
    co_return co_await file.writeNow(R"({"n":1})");
  };
  ASSERT_TRUE(test::runTask(file.queue().run(op)));
  EXPECT_EQ(storeFileBytes(firstCopyOf(path)), "garbage");
  EXPECT_EQ(storeFileBytes(path), R"({"n":1})");
}

}  // namespace
}  // namespace lanternwick
