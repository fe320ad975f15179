// The extractor helper as the tests run it: the real one, but with a hook
// that makes it abort on a part that says VYN-TEST-ABORT and hang on one
// that says VYN-TEST-HANG, so that a crash and a hang happen where a test
// puts them, never by timing.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "extract/Helper.h"

namespace {

void Hook(const vyn::extract::Part& part) {
  if (part.text.find("VYN-TEST-ABORT") != std::string::npos) std::abort();
  if (part.text.find("VYN-TEST-HANG") != std::string::npos) {
    for (;;) ::pause();
  }
}

}  // namespace

int main() { return vyn::extract::Serve(3, VYN_TEST_MODULE_DIR, Hook); }
