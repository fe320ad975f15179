// How the extractor helper finds and opens the PDF module (vynsearch-pdf.so,
// beside the helper): the module is loaded at run time so that the rest of
// vynsearch links no GPL library.
#pragma once

#include <string>

namespace vyn::extract {

inline constexpr const char* kPdfModuleFileName = "vynsearch-pdf.so";
// Bumped whenever the PdfExtractor signature changes.
inline constexpr int kPdfModuleAbi = 1;

// Loads the module from dir and installs its extractor; false, with error
// set, when it is not there or belongs to another version.
bool LoadPdfModule(const std::string& dir, std::string& error);

}  // namespace vyn::extract
