// The extractor helper's side: a loop that takes one document at a time
// from the search, extracts it under a processor-time and memory limit of
// its own, and answers in frames. A document that crashes or hangs the
// helper ends only the helper; the search starts another.
#pragma once

#include <string>

#include "extract/Document.h"

namespace vyn::extract {

// Called with each part before it is sent (tests make a helper crash or
// hang here, on a document that asks for it); null: none.
using PartHook = void (*)(const Part& part);

// Serves requests on socket until the search closes it; the PDF module is
// looked for in moduleDir. Returns the process's exit status.
int Serve(int socket, const std::string& moduleDir, PartHook hook = nullptr);

// The directory of the running program.
std::string ProgramDir();

}  // namespace vyn::extract
