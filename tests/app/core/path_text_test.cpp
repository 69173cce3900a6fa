#include "app/core/path_text.h"
#include "app/core/atomic_file_writer.h"
#include "app/core/tolerant_json_reader.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

namespace lanternwick {
namespace {

struct NameCase {
  const char* name;
  const char* utf8;
};

// User and folder names as they reach the program: accented Latin, Cyrillic, CJK, a character
// outside the Basic Multilingual Plane (a surrogate pair on Windows), and plain ASCII.
const NameCase kNames[] = {
    {"latin_accents", "Jörg Ünal"}, {"cyrillic", "Дмитрий"}, {"cjk", "李雷"},
    {"outside_bmp", "Spiel 🎮"},     {"ascii", "Profile"},
};

TEST(PathText, NamesRoundTripBetweenTextsAndPaths) {
  for (const auto& row : kNames) {
    SCOPED_TRACE(row.name);
    const QString text = QString::fromUtf8(row.utf8);
    const std::filesystem::path fromText = pathFromQString(text);
    const std::filesystem::path fromUtf8 = pathFromUtf8(row.utf8);
    EXPECT_EQ(fromText, fromUtf8);
    EXPECT_EQ(pathToQString(fromText), text);
    EXPECT_EQ(pathToUtf8(fromUtf8), row.utf8);
    // A joined path keeps the name as one element, unchanged.
    const std::filesystem::path joined = pathFromUtf8("base") / fromText / "file.json";
    EXPECT_EQ(pathToUtf8(joined.parent_path().filename()), row.utf8);
    EXPECT_EQ(pathToQString(joined.parent_path().filename()), text);
  }
}

// The name reaches the disk as written: Qt's own listing of the folder finds it, and a file created
// through one side of the conversion is read through the other.
TEST(PathText, FilesUnderNonAsciiFoldersAreCreatedAndReadBack) {
  const test::TempDir dir;
  const QString root = pathToQString(dir.path());
  for (const auto& row : kNames) {
    SCOPED_TRACE(row.name);
    const QString text = QString::fromUtf8(row.utf8);
    const std::filesystem::path folder = dir.path() / pathFromQString(text) / "Documents";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directories(folder, error)) << error.message();
    EXPECT_TRUE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(text));

    const std::filesystem::path written = folder / "report.json";
    const auto outcome =
        AtomicFileWriter().write(written, std::string("{\"user\":\"") + row.utf8 + "\"}");
    ASSERT_TRUE(outcome) << outcome.error;
    QFile viaQt(pathToQString(written));
    ASSERT_TRUE(viaQt.open(QIODevice::ReadOnly)) << viaQt.errorString().toStdString();
    EXPECT_EQ(viaQt.readAll().toStdString(), std::string("{\"user\":\"") + row.utf8 + "\"}");

    QFile fromQt(root + QLatin1Char('/') + text + QStringLiteral("/Documents/setting.txt"));
    ASSERT_TRUE(fromQt.open(QIODevice::WriteOnly));
    fromQt.write(row.utf8);
    fromQt.close();
    EXPECT_EQ(
        readFileCapped(pathFromUtf8(pathToUtf8(folder / "setting.txt"))).value_or("(missing)"),
        row.utf8);
    std::ifstream viaStream(folder / "setting.txt", std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(viaStream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, row.utf8);
  }
}

TEST(PathText, EmptyTextsGiveAnEmptyPath) {
  EXPECT_TRUE(pathFromQString(QString()).empty());
  EXPECT_TRUE(pathFromUtf8("").empty());
  EXPECT_TRUE(pathToQString({}).isEmpty());
  EXPECT_TRUE(pathToUtf8({}).empty());
}

}  // namespace
}  // namespace lanternwick
