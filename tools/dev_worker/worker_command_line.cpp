/*
 * Turns the program's arguments into a checked WorkerCommandLine, or into one sentence about the
 * first thing found wrong. The option definitions are shared by parsing and by the help text, so
 * the two cannot drift apart. Values are checked in a fixed order, whatever their order on the
 * command line, and the helpers hand their error text back to the parser, which returns it at
 * once. Nothing is printed and the process is not ended here; the caller decides what to do with
 * the result.
 */
#include "tools/dev_worker/worker_command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <optional>

namespace lanternwick {

namespace {

// Bounds what is read into memory, whatever the path points to.
constexpr qint64 kMaxGeoFileBytes = 1024 * 1024;
// One hour, the upper limit for both --first-byte-delay-ms and --throttle-ms.
constexpr qint64 kMaxDelayMs = 3600 * 1000;

// With integer set, a --geo value must parse as a whole number and is stored as a JSON number;
// otherwise it is stored as a string, even if it looks like a number. Keys in a --geo-file are not
// checked against this table.
struct ContextKey {
  const char* name;
  bool integer;
};

// The keys a connection context reads from "/__geo".
constexpr std::array<ContextKey, 14> kContextKeys{{
    {"city", false},
    {"region", false},
    {"country", false},
    {"isp", false},
    {"asn", true},
    {"colo", false},
    {"networkFingerprint", false},
    {"interfaceType", false},
    {"wifiTxRateMbps", true},
    {"wifiSignalDbm", true},
    {"wifiBand", false},
    {"wifiNoiseDbm", true},
    {"wifiPhyMode", false},
    {"wifiChannelWidthMhz", true},
}};

// Defaults are given as text and pass through the same checks as typed values. Options without a
// default are looked at only when isSet() says they were given. An option without a value name,
// such as never-answer, is a plain flag.
struct Options {
  QCommandLineOption host{QStringLiteral("host"),
                          QStringLiteral("Loopback address to listen on (default 127.0.0.1)."),
                          QStringLiteral("address"), QStringLiteral("127.0.0.1")};
  QCommandLineOption port{QStringLiteral("port"),
                          QStringLiteral("Port to listen on; 0 picks a free one (default %1).")
                              .arg(kDefaultDevWorkerPort),
                          QStringLiteral("n"), QString::number(kDefaultDevWorkerPort)};
  QCommandLineOption threads{QStringLiteral("threads"),
                             QStringLiteral("Threads serving connections, 1 to 64 (default 4)."),
                             QStringLiteral("n"), QStringLiteral("4")};
  QCommandLineOption geo{QStringLiteral("geo"),
                         QStringLiteral("Set one key of the /__geo answer, such as city=Bern or "
                                        "asn=3303. Repeatable."),
                         QStringLiteral("key=value")};
  QCommandLineOption geoFile{QStringLiteral("geo-file"),
                             QStringLiteral("Answer /__geo with this JSON object (--geo entries "
                                            "are applied on top)."),
                             QStringLiteral("path")};
  QCommandLineOption status{QStringLiteral("status"),
                            QStringLiteral("Answer every request on a path with a status, such "
                                           "as /__down=503. Repeatable."),
                            QStringLiteral("path=code")};
  QCommandLineOption firstByteDelay{QStringLiteral("first-byte-delay-ms"),
                                    QStringLiteral("Wait this long before answering a request."),
                                    QStringLiteral("ms")};
  QCommandLineOption stallAfter{QStringLiteral("stall-after-bytes"),
                                QStringLiteral("Stop download bodies after this many bytes and "
                                               "keep the connection open."),
                                QStringLiteral("n")};
  QCommandLineOption throttleRate{QStringLiteral("throttle-bytes-per-second"),
                                  QStringLiteral("Send downloads and read uploads at most this "
                                                 "fast."),
                                  QStringLiteral("n")};
  QCommandLineOption throttleMs{QStringLiteral("throttle-ms"),
                                QStringLiteral("Throttle only the first ms of each body (default: "
                                               "the whole body)."),
                                QStringLiteral("ms")};
  QCommandLineOption webSocket{QStringLiteral("websocket"),
                               QStringLiteral("How /__ws behaves: answer, refuse, close or "
                                              "silent (default answer)."),
                               QStringLiteral("mode"), QStringLiteral("answer")};
  QCommandLineOption neverAnswer{QStringLiteral("never-answer"),
                                 QStringLiteral("Accept connections but never answer them.")};

  // The parser keeps its own copies, and values are later looked up through the members here. A
  // new option has to be added to this list too, or the parser rejects it as unknown.
  void addTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription(
        QStringLiteral("Loopback speed-test worker for development and tests."));
    parser.addHelpOption();
    for (const QCommandLineOption* option :
         {&host, &port, &threads, &geo, &geoFile, &status, &firstByteDelay, &stallAfter,
          &throttleRate, &throttleMs, &webSocket, &neverAnswer}) {
      parser.addOption(*option);
    }
  }
};

// Both ends are included. Empty text, trailing characters and numbers too big for 64 bits fail the
// conversion, so they give nothing just like a value out of range.
std::optional<qint64> parseCount(const QString& text, qint64 min, qint64 max) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok || value < min || value > max) return std::nullopt;
  return value;
}

QString rangeError(const QString& option, const QString& value, qint64 min, qint64 max) {
  return QStringLiteral("--%1: \"%2\" is not a whole number from %3 to %4")
      .arg(option, value)
      .arg(min)
      .arg(max);
}

// Returns the error, or nothing on success. "asn=3303" splits into "asn" and "3303" and stores the
// number 3303. Storing replaces an earlier value, so the last entry for a key wins.
std::optional<QString> applyGeoEntry(QJsonObject& geo, const QString& entry) {
  // The first equals sign splits, so a value may contain more of them: "isp=a=b" stores "a=b".
  const qsizetype eq = entry.indexOf(QLatin1Char('='));
  // Without an equals sign the whole entry counts as the key, so a misspelt key is reported as
  // unknown rather than as lacking a value.
  const QString key = eq < 0 ? entry : entry.first(eq);
  for (const ContextKey& known : kContextKeys) {
    if (key != QLatin1String(known.name)) continue;
    if (eq < 0) return QStringLiteral("--geo: \"%1\" has no value (use key=value)").arg(entry);
    const QString value = entry.sliced(eq + 1);
    if (!known.integer) {
      geo.insert(key, value);
      return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok) return QStringLiteral("--geo: %1 must be a whole number, not \"%2\"").arg(key, value);
    geo.insert(key, number);
    return std::nullopt;
  }
  return QStringLiteral("--geo: unknown key \"%1\"").arg(key);
}

// Replaces geo as a whole, and only once the file has passed every check; on an error geo is left
// as it was.
std::optional<QString> readGeoFile(const QString& path, QJsonObject& geo) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("--geo-file: cannot read %1: %2").arg(path, file.errorString());
  }
  // Asking for one byte over the limit shows that a file is too large without reading the rest: a
  // result of exactly 1 MiB is accepted, one byte more is not.
  const QByteArray bytes = file.read(kMaxGeoFileBytes + 1);
  if (bytes.size() > kMaxGeoFileBytes) {
    return QStringLiteral("--geo-file: %1 is larger than 1 MiB").arg(path);
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    return QStringLiteral("--geo-file: %1 is not valid JSON: %2").arg(path, error.errorString());
  }
  if (!document.isObject()) {
    return QStringLiteral("--geo-file: %1 must hold a JSON object").arg(path);
  }
  geo = document.object();
  return std::nullopt;
}

}  // namespace

std::variant<WorkerCommandLine, QString> parseWorkerCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  const Options options;
  options.addTo(parser);
  // parse() reports errors through errorText(), whereas process() would print them and exit by
  // itself.
  if (!parser.parse(arguments)) return parser.errorText();
  if (!parser.positionalArguments().isEmpty()) {
    return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().front());
  }

  WorkerCommandLine result;
  // Comes before the values are checked, so --help works even next to a bad --port. An unknown
  // option or a stray argument is still reported first.
  if (parser.isSet(QStringLiteral("help"))) {
    result.help = true;
    return result;
  }

  const QString hostText = parser.value(options.host);
  QHostAddress host;
  // Takes literal IPv4 or IPv6 addresses only and looks up no names, so "::1" passes and
  // "localhost" does not.
  if (!host.setAddress(hostText)) {
    return QStringLiteral("--host: \"%1\" is not an IP address").arg(hostText);
  }
  // This worker is for development on one machine; it never offers itself to a network.
  if (!host.isLoopback()) {
    return QStringLiteral("--host: %1 is not a loopback address").arg(hostText);
  }
  result.options.host = host;

  // The range makes the narrowing to quint16 below lossless. 0 is allowed and asks for a free
  // port.
  const auto port = parseCount(parser.value(options.port), 0, 65535);
  if (!port) return rangeError(QStringLiteral("port"), parser.value(options.port), 0, 65535);
  result.options.port = static_cast<quint16>(*port);

  const auto threads = parseCount(parser.value(options.threads), 1, 64);
  if (!threads) return rangeError(QStringLiteral("threads"), parser.value(options.threads), 1, 64);
  result.options.threads = static_cast<int>(*threads);

  // Three layers, each over the last: the built-in answer, then the file, which replaces it
  // entirely, then the single --geo entries. Reading the file after the entries would wipe them
  // out.
  result.geo = LoopbackWorker::defaultGeo();
  if (parser.isSet(options.geoFile)) {
    if (auto error = readGeoFile(parser.value(options.geoFile), result.geo)) return *error;
  }
  for (const QString& entry : parser.values(options.geo)) {
    if (auto error = applyGeoEntry(result.geo, entry)) return *error;
  }

  for (const QString& entry : parser.values(options.status)) {
    // The last equals sign splits here, since a path may contain one and a code cannot: "/a=b=503"
    // gives the path "/a=b" and the code 503. With none at all, the path stays empty and fails the
    // check for a leading slash.
    const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
    const QString path = eq < 0 ? QString() : entry.first(eq);
    const auto code = eq < 0 ? std::nullopt : parseCount(entry.sliced(eq + 1), 200, 599);
    if (!path.startsWith(QLatin1Char('/')) || !code) {
      return QStringLiteral(
                 "--status: \"%1\" is not path=code with a path starting with / and a "
                 "code from 200 to 599")
          .arg(entry);
    }
    // A path given twice keeps its last code.
    result.faults.statusByPath[path.toStdString()] = static_cast<int>(*code);
  }

  if (parser.isSet(options.firstByteDelay)) {
    const QString value = parser.value(options.firstByteDelay);
    const auto ms = parseCount(value, 0, kMaxDelayMs);
    if (!ms) return rangeError(QStringLiteral("first-byte-delay-ms"), value, 0, kMaxDelayMs);
    result.faults.firstByteDelay = std::chrono::milliseconds(*ms);
  }
  if (parser.isSet(options.stallAfter)) {
    const QString value = parser.value(options.stallAfter);
    // 0 is a real setting: the head goes out and the body stalls before its first byte. The upper
    // limit is 2 to the power of 40 bytes, or 1 TiB.
    const auto bytes = parseCount(value, 0, qint64(1) << 40);
    if (!bytes) return rangeError(QStringLiteral("stall-after-bytes"), value, 0, qint64(1) << 40);
    result.faults.stallAfterBytes = *bytes;
  }
  if (parser.isSet(options.throttleRate)) {
    const QString value = parser.value(options.throttleRate);
    // Starts at 1 because a rate of 0 means no throttling to the connection code.
    const auto rate = parseCount(value, 1, qint64(1) << 40);
    if (!rate) {
      return rangeError(QStringLiteral("throttle-bytes-per-second"), value, 1, qint64(1) << 40);
    }
    result.faults.throttleBytesPerSecond = *rate;
  }
  if (parser.isSet(options.throttleMs)) {
    const QString value = parser.value(options.throttleMs);
    const auto ms = parseCount(value, 0, kMaxDelayMs);
    if (!ms) return rangeError(QStringLiteral("throttle-ms"), value, 0, kMaxDelayMs);
    // Must follow the block for the rate. An accepted rate is at least 1, so 0 here means that
    // none was given and the duration would have nothing to limit. A duration of 0 throttles the
    // whole body, as leaving the option out does.
    if (result.faults.throttleBytesPerSecond == 0) {
      return QStringLiteral("--throttle-ms needs --throttle-bytes-per-second");
    }
    result.faults.throttleDuration = std::chrono::milliseconds(*ms);
  }

  // Has a default, so it needs no isSet() test. The comparison is exact, so "Answer" is rejected.
  const QString mode = parser.value(options.webSocket);
  if (mode == QLatin1String("answer")) {
    result.faults.webSocket = WebSocketMode::Answer;
  } else if (mode == QLatin1String("refuse")) {
    result.faults.webSocket = WebSocketMode::Refuse;
  } else if (mode == QLatin1String("close")) {
    result.faults.webSocket = WebSocketMode::CloseAfterOpen;
  } else if (mode == QLatin1String("silent")) {
    result.faults.webSocket = WebSocketMode::Silent;
  } else {
    return QStringLiteral("--websocket: \"%1\" is not answer, refuse, close or silent").arg(mode);
  }
  result.faults.neverAnswer = parser.isSet(options.neverAnswer);
  return result;
}

// Sets up a parser of its own and reads no arguments, so it can be called whether or not parsing
// succeeded.
QString workerCommandLineHelp() {
  QCommandLineParser parser;
  const Options options;
  options.addTo(parser);
  return parser.helpText();
}

}  // namespace lanternwick
