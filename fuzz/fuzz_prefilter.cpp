// The index's prefilter against the executer, on code cells, a subject and
// options (either text encoding) from the input: whenever the executer
// matches the subject, the prefilter's tree admits its set of grams, both
// as a file of trigrams and as a dense one; the store's MATCH expression of
// any tree runs and admits whatever the tree admits.
#include <cstdint>
#include <string>
#include <vector>

#include "index/Grams.h"
#include "index/Prefilter.h"
#include "index/Store.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzCode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn;
  fuzz::CodeInput input;
  fuzz::ReadCodeInput(data, size, input);
  if (!fuzz::WithinBounds(input.code, static_cast<int64_t>(input.subject.size()))) return 0;

  const bool match = fuzz::ExecuterMatches(input);

  const index::Prefilter prefilter = index::PrefilterFromCode(input.code);
  if (match) FUZZ_CHECK(prefilter.kind != index::Prefilter::Kind::kNoFile);
  if (prefilter.kind != index::Prefilter::Kind::kMatch) return 0;

  index::IndexStore store(":memory:", index::IndexStore::Mode::kWrite);
  store.Begin();
  const int64_t tree = store.AddTree("/t/");
  index::FileRecord file;
  file.dir = store.AddDir({0, tree, 0, "/t/", 0});
  // The subject twice: with its trigrams, and as a dense file with its
  // runs of four too.
  bool treeAdmits[2] = {false, false};
  for (const bool dense : {false, true}) {
    file.name = dense ? "dense" : "subject";
    file.pos = dense;
    index::GramSet grams;
    grams.Clear(dense);
    grams.Feed(reinterpret_cast<const uint8_t*>(input.subject.data()), input.subject.size());
    const std::vector<index::GramId> ids = grams.Grams();
    treeAdmits[dense] = index::Satisfies(prefilter.tree, ids);
    if (match) FUZZ_CHECK(treeAdmits[dense]);
    store.AddFile(file, &ids);
  }
  store.Commit();
  bool admitted[2] = {false, false};
  try {
    store.Candidates(prefilter, [&admitted](const index::FileRecord& found) { admitted[found.pos] = true; });
  } catch (const index::EIndexError&) {
    FUZZ_CHECK(!"the MATCH expression runs");
  }
  for (int i = 0; i < 2; ++i) FUZZ_CHECK(!treeAdmits[i] || admitted[i]);
  return 0;
}
