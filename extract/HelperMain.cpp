// vynsearch-extract: the extractor helper that searches start, one per
// thread that reads documents, with its socket as descriptor 3. Not a
// command for people: it answers only the search that started it.
#include <cstdio>
#include <cstring>

#include "extract/Helper.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
    std::fputs("vynsearch-extract: started by vynsearch to read documents; not run by hand\n", stderr);
    return 2;
  }
  return vyn::extract::Serve(3, vyn::extract::ProgramDir());
}
