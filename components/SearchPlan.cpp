// The file search's settings as its walk's plan.
#include "components/SearchPlan.h"

#include <algorithm>

#include "extract/Document.h"

namespace vyn {

GrepArguments OwnArguments(const TVYNSearchFileGrep& grep) {
  GrepArguments arguments;
  arguments.dirs = grep.Dirs();
  arguments.masks = grep.FileMasks();
  arguments.recurse = grep.RecurseSubDirs();
  arguments.minSize = grep.MinSize();
  arguments.maxSize = grep.MaxSize();
  for (int which = scdCreateAfter; which <= scdModifiedBefore; ++which) {
    arguments.limits[static_cast<size_t>(which)] = grep.GetCheckDate(static_cast<TVYNQCheckDate>(which));
  }
  arguments.attr = grep.getAttr();
  arguments.withTemplate = !grep.GetTemplate().empty();
  return arguments;
}

bool RecordNeedsStatus(TVYNQResults results) {
  for (TVYNQResult member : {srsAttr, srsSize, srsCreateDate, srsLastAccessDate, srsLastModifiedDate}) {
    if (results.Contains(member)) return true;
  }
  return false;
}

extract::Settings DocumentSettings(const TVYNSearchFileGrep& grep) {
  extract::Settings settings;
  // Unknown format names are left out, as the property says.
  std::string list = grep.Documents();
  std::replace(list.begin(), list.end(), ' ', ',');
  std::replace(list.begin(), list.end(), ';', ',');
  for (size_t start = 0; start < list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    extract::Formats one = 0;
    std::string error;
    if (comma > start && extract::ParseFormats(list.substr(start, comma - start), one, error)) {
      settings.documents |= one;
    }
    start = comma + 1;
  }
  settings.archives = grep.SearchArchives();
  settings.archiveDepth = grep.ArchiveDepth();
  settings.helper = grep.ExtractorHelper();
  settings.wallMilliseconds = grep.DocumentMilliseconds();
  return settings;
}

walk::Plan SearchPlan(const TVYNSearchFileGrep& grep, const GrepArguments& arguments) {
  walk::Plan plan;
  plan.roots = walk::SplitList(arguments.dirs);
  plan.masks = walk::SplitList(arguments.masks);
  plan.recurse = arguments.recurse;
  plan.minSize = grep.MinSize64() != 0 ? grep.MinSize64() : arguments.minSize;
  plan.maxSize = grep.MaxSize64() != 0 ? grep.MaxSize64() : arguments.maxSize;
  plan.limits = arguments.limits;
  plan.attr = arguments.attr;
  plan.withTemplate = arguments.withTemplate;
  plan.excludeMasks = walk::MaskParts(grep.ExcludeMasks());
  plan.excludeDirMasks = walk::MaskParts(grep.ExcludeDirMasks());
  plan.maxDepth = grep.MaxDepth();
  plan.followLinks = grep.FollowLinks();
  plan.oneFileSystem = grep.OneFileSystem();
  plan.kinds = static_cast<walk::Kinds>(grep.EntryKind());  // ORDER TVYNQEntryKind
  plan.skipHidden = grep.SkipHidden();
  plan.useIgnoreFiles = grep.UseIgnoreFiles();
  plan.gitignoreNeedsWorkTree = grep.GitignoreNeedsWorkTree();
  plan.skipBinary = grep.SkipBinary();
  plan.globs = grep.PathSelection();
  plan.globsOverride = grep.PathGlobsOverride();
  plan.types = grep.TypeSelection();
  plan.sortNames = grep.SortedWalk();
  plan.documents = DocumentSettings(grep);
  plan.keepDocumentText = grep.KeepDocumentText();
  std::array<int64_t, 6> relative{};
  for (int index = 0; index < 6; ++index) relative[static_cast<size_t>(index)] = grep.RelativeDate(index);
  plan.relative = walk::RelativeLimits(relative);
  plan.dateLimits = walk::DateLimits::FromBits(grep.CheckDates().ToBits());  // ORDER TVYNQCheckDate
  plan.recordNeedsStatus = RecordNeedsStatus(grep.ResultValues());
  plan.recordShowsAccess = grep.ResultValues().Contains(srsLastAccessDate);
  return plan;
}

}  // namespace vyn
