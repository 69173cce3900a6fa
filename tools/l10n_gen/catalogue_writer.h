#pragma once

#include "message_catalogue.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lanternwick::l10n_gen {

struct WriteOptions {
  // The namespace of the classes and the folder that #include lines name, so that a second
  // catalogue (the tests' fixture catalogue) can live beside the application's in one program.
  std::string cppNamespace = "lanternwick";
  std::string includeDir = "app/l10n/generated";
};

// The files the generator writes, relative to the output folder: the abstract class, then a
// header and a source file per language.
std::vector<std::string> generatedFileNames();

// Writes the catalogue's C++ into `outDir`. A file whose content is unchanged is not touched,
// so an edit of one language recompiles that language only. Returns the errors.
std::vector<std::string> writeCatalogue(const Catalogue& catalogue,
                                        const std::filesystem::path& outDir,
                                        const WriteOptions& options);

}  // namespace lanternwick::l10n_gen
