// File types as ripgrep has them: named lists of globs over file names
// (py: *.py, *.pyi), chosen with -t/--type and left out with
// -T/--type-not, listed with --type-list and extended with --type-add.
// The table of the types the command knows lives here and nowhere else.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "components/VYNSearchFileGrep.h"

namespace vyn::cli {

struct FileTypeOptions {
  // -t and -T in the order given: the type's name, and whether it is left out.
  std::vector<std::pair<std::string, bool>> chosen;
  // --type-add, in the order given: "name:glob[,glob...]" or
  // "name:include:type[,type...]".
  std::vector<std::string> added;
  bool list = false;  // --type-list
};

// Adds -t/--type, -T/--type-not, --type-add and --type-list.
void AddFileTypeOptions(CLI::App& command, FileTypeOptions& options);

// The globs of the chosen types in the component's form, in the order
// chosen, the left-out ones with '!'. A usage error for a type nobody
// defined or a --type-add that does not read.
std::vector<TVYNQSelectGlob> ChosenTypeGlobs(const FileTypeOptions& options);

// The types, --type-add's included, one a line in the order of their
// names: "py: *.py, *.pyi".
std::string TypeList(const FileTypeOptions& options);

}  // namespace vyn::cli
