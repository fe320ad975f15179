// Searches a template in a string through the installed library, in the
// 8-bit code page and in UTF-8 (which brings in the Unicode tables), and
// builds the index component from its public header alone.
#include <cstdio>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchIndex.h"

int main() {
  vyn::TVYNRefine refine;
  refine.SetTemplate("report* AND (memo OR letter)");
  vyn::TVYNRefineDetail details;
  const bool matched = refine.SearchTemplateEx("The memo about the reports", details);
  refine.SetTextEncoding(vyn::teUTF8);
  refine.SetTemplate("caf\xC3\xA9");
  const bool folded = refine.SearchTemplate("Un CAF\xC3\x89 noir");
  vyn::TVYNSearchIndex index;
  const bool indexed = index.RefreshOptions().QuickCheck && index.LastCounts().Files == 0;
  std::printf("%s %zu %s %s\n", matched ? "match" : "no match", details.size(), folded ? "match" : "no match",
              indexed ? "index" : "no index");
  return matched && details.size() == 3 && folded && indexed ? 0 : 1;
}
