/*
 * Decodes UTF-8 strictly into QString and shortens text to a number of UTF-16 units. The functions
 * share no state. An empty result is the one sign of failure utf8ToWide gives, and
 * commandLineArgumentsUtf8 relies on it to tell valid arguments from invalid ones.
 */
#include "host/text_conversion.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace lanternwick {

QString utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A leading byte-order mark is kept as a character: this is a conversion, not a file reader.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString wide = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (decoder.hasError()) return {};
  return wide;
}

QString cutToUnits(const QString& text, qsizetype maxUnits) {
  if (text.size() <= maxUnits) return text;
  QString cut = text.left(maxUnits);
  // One chop is enough, since only the last kept unit can be a pair's first half. The isEmpty test
  // keeps back() off an empty text when maxUnits is 0.
  if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
  return cut;
}

QString trayMenuTitle(const QString& title) {
  if (title.size() <= kMenuTitleUnits) return title;
  return cutToUnits(title, kMenuTitleUnits - 1) + QChar(0x2026);
}

std::vector<std::string> commandLineArgumentsUtf8(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i] == nullptr ? std::string() : std::string(argv[i]);
    arguments.push_back(utf8ToWide(argument).isEmpty() ? std::string() : argument);
  }
  return arguments;
}

std::string commandLineText(int argc, char** argv) {
  std::string text;
  // Starts at 0, so the program's name is part of the text that switch look-ups search.
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (!text.empty()) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace lanternwick
