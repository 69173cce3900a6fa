// Wrapping a long text beside Qt's own layout of a text of the same length.
//
// The hostile case is a reference code of a million characters without a space, as a backend or
// router may send; the references are one QTextLayout of a million characters of prose (short
// words, which Qt wraps in linear time) and one measurement of the code's width (a single
// shaping pass). Reports each time and the ratios; a ratio that grows with the length is a
// wrapping that is not linear. Build with the release preset; run with QT_QPA_PLATFORM=offscreen.
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextLayout>

#include <cstdio>
#include <functional>

namespace {

using lanternwick::WrappedText;

QString referenceCode(qsizetype length) {
  QString code(length, Qt::Uninitialized);
  for (qsizetype i = 0; i < length; ++i)
    code[i] = QLatin1Char("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[(i * 7) % 32]);
  return code;
}

QString prose(qsizetype length) {
  const QString words =
      QStringLiteral("latency rose under load while the upload ran and the queue filled ");
  QString text;
  text.reserve(length + words.size());
  while (text.size() < length) text += words;
  text.truncate(length);
  return text;
}

double millisecondsOf(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int qtWrappedLines(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const lanternwick::TextStyle style = lanternwick::LanternwickType::bodyPanel();
  const double width = 528;  // the snack bar's text width
  std::printf("%-10s %14s %14s %14s %14s %10s %10s\n", "chars", "ours code ms", "ours prose ms",
              "qt prose ms", "qt advance ms", "code/qt", "prose/qt");
  for (const qsizetype length : {100'000, 300'000, 1'000'000}) {
    const QString code = referenceCode(length);
    const QString text = prose(length);
    int lines = 0;
    const double oursCode =
        millisecondsOf([&] { lines += WrappedText(code, style, width).lineCount(); });
    const double oursProse =
        millisecondsOf([&] { lines += WrappedText(text, style, width).lineCount(); });
    const double qtProse =
        millisecondsOf([&] { lines += qtWrappedLines(text, style.font(), width); });
    double advance = 0;
    const double qtAdvance =
        millisecondsOf([&] { advance = QFontMetricsF(style.font()).horizontalAdvance(code); });
    std::printf("%-10lld %14.1f %14.1f %14.1f %14.1f %10.2f %10.2f   (%d lines, %.0f px)\n",
                static_cast<long long>(length), oursCode, oursProse, qtProse, qtAdvance,
                oursCode / qtProse, oursProse / qtProse, lines, advance);
  }
  return 0;
}
