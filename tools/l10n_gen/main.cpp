// lanternwick_l10n_gen: turns the message files into the catalogue classes.
//
//   lanternwick_l10n_gen --messages <folder> --out <folder> [--allow-missing]
//                        [--namespace <C++ namespace>] [--include-dir <path used in #include>]
//
// It refuses (exit status 1, one line per problem) when the files do not make one complete,
// consistent catalogue, so that a gap in a translation fails the build instead of the screen.

#include "catalogue_writer.h"
#include "message_catalogue.h"

#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage(std::string_view problem) {
  std::cerr << "lanternwick_l10n_gen: " << problem << "\n"
            << "usage: lanternwick_l10n_gen --messages <folder> --out <folder> [--allow-missing]"
               " [--namespace <name>] [--include-dir <path>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lanternwick::l10n_gen;
  std::string messages;
  std::string out;
  LoadOptions loadOptions;
  WriteOptions writeOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--allow-missing") {
      loadOptions.allowMissing = true;
    } else if (arg == "--messages" && hasValue) {
      messages = argv[++i];
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else if (arg == "--namespace" && hasValue) {
      writeOptions.cppNamespace = argv[++i];
    } else if (arg == "--include-dir" && hasValue) {
      writeOptions.includeDir = argv[++i];
    } else {
      return usage("unknown or incomplete argument \"" + std::string(arg) + "\"");
    }
  }
  if (messages.empty() || out.empty()) return usage("--messages and --out are required");

  const LoadResult loaded = loadCatalogue(messages, loadOptions);
  for (const auto& warning : loaded.warnings) {
    std::cerr << "lanternwick_l10n_gen: warning: " << warning << "\n";
  }
  if (!loaded.catalogue) {
    for (const auto& error : loaded.errors) {
      std::cerr << "lanternwick_l10n_gen: error: " << error << "\n";
    }
    std::cerr << "lanternwick_l10n_gen: " << loaded.errors.size()
              << " problem(s) in the message files of " << messages << "; nothing generated\n";
    return 1;
  }
  const auto errors = writeCatalogue(*loaded.catalogue, out, writeOptions);
  for (const auto& error : errors) {
    std::cerr << "lanternwick_l10n_gen: error: " << error << "\n";
  }
  return errors.empty() ? 0 : 1;
}
