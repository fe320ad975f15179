// The extractor helper as the tests run it: the real one, but with a hook
// that makes it abort on a part that says VYN-TEST-ABORT, hang on one that
// says VYN-TEST-HANG and ask for 3 GiB on one that says VYN-TEST-GREEDY,
// so that a crash, a hang and a document past the memory limit happen
// where a test puts them, never by timing.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "extract/Helper.h"

namespace {

void Hook(const vyn::extract::Part& part) {
  if (part.text.find("VYN-TEST-ABORT") != std::string::npos) std::abort();
  if (part.text.find("VYN-TEST-HANG") != std::string::npos) {
    for (;;) ::pause();
  }
  if (part.text.find("VYN-TEST-GREEDY") != std::string::npos) {
    // Called, not a new-expression, so that the compiler cannot leave it out.
    void* greedy = ::operator new(size_t{3} << 30);
    static_cast<volatile char*>(greedy)[0] = 1;
    ::operator delete(greedy);
  }
}

}  // namespace

int main() { return vyn::extract::Serve(3, VYN_TEST_MODULE_DIR, Hook); }
