// Searches a template in a string through the installed library, in the
// 8-bit code page and in UTF-8 (which brings in the Unicode tables).
#include <cstdio>

#include "components/VYNRefineUnit.h"

int main() {
  vyn::TVYNRefine refine;
  refine.SetTemplate("report* AND (memo OR letter)");
  vyn::TVYNRefineDetail details;
  const bool matched = refine.SearchTemplateEx("The memo about the reports", details);
  refine.SetTextEncoding(vyn::teUTF8);
  refine.SetTemplate("caf\xC3\xA9");
  const bool folded = refine.SearchTemplate("Un CAF\xC3\x89 noir");
  std::printf("%s %zu %s\n", matched ? "match" : "no match", details.size(), folded ? "match" : "no match");
  return matched && details.size() == 3 && folded ? 0 : 1;
}
