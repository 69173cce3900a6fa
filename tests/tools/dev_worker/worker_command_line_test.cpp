/*
 * Runs the dev worker's command line parser on argument lists and checks which side of its result
 * comes back: the parsed settings or an error text. The accepted cases compare the defaults, then
 * a line that sets geo data and faults together. The refused cases are a table of bad arguments,
 * each with a piece of text the error must contain. Geo files are real temporary files, written
 * and flushed before the parser opens them by name.
 */
#include "tools/dev_worker/worker_command_line.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

// Puts the program name first, as in argv, so the tests list just the options.
std::variant<WorkerCommandLine, QString> parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("lanternwick_dev_worker"));
  return parseWorkerCommandLine(arguments);
}

TEST(WorkerCommandLineTest, DefaultsServeTheDevelopmentAddress) {
  const auto parsed = parse({});
  // The assertion has to come before std::get, which throws when the variant holds the other type.
  ASSERT_TRUE(std::holds_alternative<WorkerCommandLine>(parsed));
  const auto& line = std::get<WorkerCommandLine>(parsed);
  EXPECT_EQ(line.options.host, QHostAddress(QHostAddress::LocalHost));
  EXPECT_EQ(line.options.port, 8787);
  EXPECT_EQ(line.geo, LoopbackWorker::defaultGeo());
  EXPECT_TRUE(line.faults.statusByPath.empty());
  EXPECT_EQ(line.faults.webSocket, WebSocketMode::Answer);
  EXPECT_FALSE(line.faults.neverAnswer);
}

TEST(WorkerCommandLineTest, ReadsGeoAndEveryFault) {
  QTemporaryFile geoFile;
  ASSERT_TRUE(geoFile.open());
  geoFile.write(R"({"city": "Bern", "colo": "ZRH"})");
  // The parser opens the file by its name, so bytes still in this object's buffer would be lost to
  // it. The object must also outlive the parse, as its destructor deletes the file.
  geoFile.flush();

  // The file gives city Bern and colo ZRH. The --geo options then replace the city with Thun and
  // add asn, and colo stays as the file had it. Each such value has a second equals sign, between
  // key and value.
  const auto parsed = parse(
      {QStringLiteral("--port=0"), QStringLiteral("--host=::1"), QStringLiteral("--geo-file"),
       geoFile.fileName(), QStringLiteral("--geo=asn=3303"), QStringLiteral("--geo=city=Thun"),
       QStringLiteral("--status=/__down=503"), QStringLiteral("--status=/__up=429"),
       QStringLiteral("--first-byte-delay-ms=250"), QStringLiteral("--stall-after-bytes=0"),
       QStringLiteral("--throttle-bytes-per-second=1000"), QStringLiteral("--throttle-ms=500"),
       QStringLiteral("--websocket=refuse"), QStringLiteral("--never-answer")});
  // The streamed text is evaluated just when the assertion fails, and then the variant does hold
  // the QString.
  ASSERT_TRUE(std::holds_alternative<WorkerCommandLine>(parsed))
      << std::get<QString>(parsed).toStdString();
  const auto& line = std::get<WorkerCommandLine>(parsed);
  EXPECT_EQ(line.options.port, 0);
  EXPECT_EQ(line.options.host, QHostAddress(QHostAddress::LocalHostIPv6));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The asn is expected as a JSON number, not as text.
  EXPECT_EQ(line.geo, (QJsonObject{{QStringLiteral("city"), QStringLiteral("Thun")},
                                   {QStringLiteral("colo"), QStringLiteral("ZRH")},
                                   {QStringLiteral("asn"), 3303}}));
  EXPECT_EQ(line.faults.statusByPath,
            (std::map<std::string, int>{{"/__down", 503}, {"/__up", 429}}));
  EXPECT_EQ(line.faults.firstByteDelay, std::chrono::milliseconds(250));
  // Zero is a value to keep here: stall before the first byte, not "no stall".
  EXPECT_EQ(line.faults.stallAfterBytes, 0);
  EXPECT_EQ(line.faults.throttleBytesPerSecond, 1000);
  EXPECT_EQ(line.faults.throttleDuration, std::chrono::milliseconds(500));
  EXPECT_EQ(line.faults.webSocket, WebSocketMode::Refuse);
  EXPECT_TRUE(line.faults.neverAnswer);
}

struct BadArguments {
  const char* name;
  QStringList arguments;
  // A part of the error text, usually the option or the bad value, so the wording around it can
  // change freely.
  const char* mentions;
};

class WorkerCommandLineErrorTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(WorkerCommandLineErrorTest, NamesWhatIsWrong) {
  const auto parsed = parse(GetParam().arguments);
  ASSERT_TRUE(std::holds_alternative<QString>(parsed));
  EXPECT_TRUE(std::get<QString>(parsed).contains(QString::fromUtf8(GetParam().mentions)))
      << std::get<QString>(parsed).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerCommandLineErrorTest,
    ::testing::Values(
        BadArguments{"UnknownOption", {QStringLiteral("--fast")}, "fast"},
        BadArguments{"Positional", {QStringLiteral("extra")}, "extra"},
        BadArguments{"NotAnAddress", {QStringLiteral("--host=localhost")}, "--host"},
        BadArguments{"NotLoopback", {QStringLiteral("--host=0.0.0.0")}, "loopback"},
        BadArguments{"PortTooLarge", {QStringLiteral("--port=70000")}, "--port"},
        BadArguments{"ZeroThreads", {QStringLiteral("--threads=0")}, "--threads"},
        BadArguments{"UnknownGeoKey", {QStringLiteral("--geo=planet=Mars")}, "planet"},
        BadArguments{"GeoWithoutValue", {QStringLiteral("--geo=city")}, "--geo"},
        BadArguments{"TextAsn", {QStringLiteral("--geo=asn=AS3303")}, "asn"},
        BadArguments{
            "MissingGeoFile", {QStringLiteral("--geo-file=/nonexistent/geo.json")}, "--geo-file"},
        BadArguments{"StatusWithoutPath", {QStringLiteral("--status=503")}, "--status"},
        BadArguments{"StatusOutOfRange", {QStringLiteral("--status=/__down=99")}, "--status"},
        BadArguments{
            "NegativeDelay", {QStringLiteral("--first-byte-delay-ms=-1")}, "--first-byte-delay-ms"},
        BadArguments{"ZeroRate",
                     {QStringLiteral("--throttle-bytes-per-second=0")},
                     "--throttle-bytes-per-second"},
        BadArguments{"WindowWithoutRate", {QStringLiteral("--throttle-ms=100")}, "--throttle-ms"},
        BadArguments{"UnknownWebSocketMode", {QStringLiteral("--websocket=maybe")}, "maybe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerCommandLineTest, RefusesAGeoFileThatIsNotAnObject) {
  QTemporaryFile geoFile;
  ASSERT_TRUE(geoFile.open());
  // Valid JSON, so the refusal must come from the check of its type and not from the JSON parser.
  geoFile.write("[1, 2]");
  geoFile.flush();
  const auto parsed = parse({QStringLiteral("--geo-file"), geoFile.fileName()});
  ASSERT_TRUE(std::holds_alternative<QString>(parsed));
  EXPECT_TRUE(std::get<QString>(parsed).contains(QStringLiteral("object")));
}

}  // namespace
}  // namespace lanternwick
