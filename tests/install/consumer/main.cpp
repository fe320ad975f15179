// Searches a template in a string through the installed library.
#include <cstdio>

#include "components/VYNRefineUnit.h"

int main() {
  vyn::TVYNRefine refine;
  refine.SetTemplate("report* AND (memo OR letter)");
  vyn::TVYNRefineDetail details;
  const bool matched = refine.SearchTemplateEx("The memo about the reports", details);
  std::printf("%s %zu\n", matched ? "match" : "no match", details.size());
  return matched && details.size() == 3 ? 0 : 1;
}
