// Compiling the file search's template as each content check compiles it.
#include "components/ContentCheck.h"

#include "components/VYNRefineUnit.h"

namespace vyn {

ContentCheck::ContentCheck(TVYNRefine& refine, std::string searchTemplate)
    : refine_(refine), searchTemplate_(std::move(searchTemplate)) {
  Compile();
  first_ = program_;
  firstKey_ = key_;
}

void ContentCheck::Compile() {
  key_ = {refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength(),
          refine_.TextEncoding(), refine_.SubjectScope()};
  program_.reset();
  if (!refine_.ParseTemplate(searchTemplate_)) return;
  refine_.ParseTemplate(refine_.Template());
  auto program = std::make_shared<const scan::ContentProgram>(refine_.TemplateCode());
  if (!program->NeverMatches()) program_ = std::move(program);
}

const scan::ContentProgram* ContentCheck::Prepare(scan::ContentOptions& options, walk::CheckKey& key) {
  walk::CheckKey now{refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength(),
                     refine_.TextEncoding(), refine_.SubjectScope()};
  if (now.templateText != key_.templateText || now.matchCase != key_.matchCase ||
      now.textEncoding != key_.textEncoding) {
    Compile();
  }
  key_ = now;
  key = now;
  options = now.Options();
  return program_.get();
}

}  // namespace vyn
