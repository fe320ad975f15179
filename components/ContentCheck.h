// The file search's template as its content checks run it: compiled on the
// main thread as each check compiles it, and compiled again when the
// refine component's template or options change while the search runs.
#pragma once

#include <memory>
#include <string>

#include "walk/FileCheck.h"

namespace vyn {

class TVYNRefine;

// The template of a search, compiled on the main thread as each check
// compiles it: the search's template must compile with refine, and then
// refine's own Template (with its options at that moment) is what runs.
class ContentCheck : public walk::ContentSource {
 public:
  ContentCheck(TVYNRefine& refine, std::string searchTemplate);

  // Compiles again when refine's Template, MatchCase or TextEncoding
  // changed since the last call.
  const scan::ContentProgram* Prepare(scan::ContentOptions& options, walk::CheckKey& key) override;
  std::shared_ptr<const scan::ContentProgram> FirstProgram() const override { return first_; }
  const walk::CheckKey& FirstKey() const override { return firstKey_; }
  bool Unchanged() const override { return program_ == first_ && key_ == firstKey_; }

 private:
  void Compile();

  TVYNRefine& refine_;
  std::string searchTemplate_;
  walk::CheckKey key_;
  std::shared_ptr<const scan::ContentProgram> program_;  // null: nothing matches
  std::shared_ptr<const scan::ContentProgram> first_;
  walk::CheckKey firstKey_;
};

}  // namespace vyn
