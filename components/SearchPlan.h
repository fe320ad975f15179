// The one place where the file search's settings become its walk: the
// published properties, with the values GrepFiles is handed, mapped onto a
// walk::Plan. A new walk filter is a field of the plan, its property and
// one line here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "components/VYNSearchFileGrep.h"
#include "walk/Plan.h"

namespace vyn {

// What GrepFiles is handed; Execute hands it the component's own settings.
struct GrepArguments {
  std::string dirs;
  std::string masks;
  bool recurse = true;
  int32_t minSize = 0;
  int32_t maxSize = 0;
  // ORDER TVYNQCheckDate; 0 or less: not used.
  std::array<TDateTime, 6> limits{};
  uint16_t attr = kAttrAnyFile;
  bool withTemplate = false;
};

// The arguments Execute hands GrepFiles for grep's settings now.
GrepArguments OwnArguments(const TVYNSearchFileGrep& grep);

// The walk of a search of grep with arguments, its other settings as they
// are now.
walk::Plan SearchPlan(const TVYNSearchFileGrep& grep, const GrepArguments& arguments);

// What grep reads as text: its Documents, SearchArchives, ArchiveDepth and
// extractor settings.
extract::Settings DocumentSettings(const TVYNSearchFileGrep& grep);

// Whether the hit record needs an entry's status for results.
bool RecordNeedsStatus(TVYNQResults results);

}  // namespace vyn
