// The router page reader against a hostile style sheet, beside the same page read without one.
//
// The page is 2.5 KB: 512 divs, one inside the other, around one word; the sheet holds N rules
// "span div div ... div" (fifteen divs) that hide. Matching each element against each selector
// by walking its ancestors costs depth times compounds per element and selector; matching from
// the right end with what the ancestors already know costs one check per compound. Reports the
// time with the sheet, the time of the same page without one (the reference) and their ratio;
// a ratio that grows faster than N, or with the depth, is matching that is not linear. Build
// with the release preset.
#include "app/features/diagnostics/router_page_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <string>

namespace {

double millisecondsOf(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

std::string deepPage(int depth) {
  std::string page = "<body>";
  for (int d = 0; d < depth; ++d) page += "<div>";
  page += "deep";
  for (int d = 0; d < depth; ++d) page += "</div>";
  return page;
}

std::string hostileSheet(int selectors) {
  std::string sheet;
  for (int i = 0; i < selectors; ++i) {
    sheet += "span";
    for (int d = 0; d < 15; ++d) sheet += " div";
    sheet += "{display:none}\n";
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string address = "http://192.168.1.1/";
  std::printf("%-7s %-10s %14s %14s %10s\n", "depth", "selectors", "with sheet ms", "without ms",
              "ratio");
  for (const int depth : {128, 512}) {
    const std::string page = deepPage(depth);
    for (const int selectors : {1, 10, 100, 1000}) {
      const std::string sheet = hostileSheet(selectors);
      std::size_t chars = 0;
      constexpr int kRounds = 5;
      const double with = millisecondsOf([&] {
                            for (int r = 0; r < kRounds; ++r)
                              chars += lanternwick::readRouterPage(page, address, sheet)
                                           .record["text"]
                                           .get<std::string>()
                                           .size();
                          }) /
                          kRounds;
      const double without = millisecondsOf([&] {
                               for (int r = 0; r < kRounds; ++r)
                                 chars += lanternwick::readRouterPage(page, address)
                                              .record["text"]
                                              .get<std::string>()
                                              .size();
                             }) /
                             kRounds;
      std::printf("%-7d %-10d %14.2f %14.2f %10.1f   (%zu chars read)\n", depth, selectors, with,
                  without, without > 0 ? with / without : 0.0, chars);
    }
  }
  return 0;
}
