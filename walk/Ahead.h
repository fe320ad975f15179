// The fast walk's source: other threads read directories and check files
// ahead of the walk, for searches whose caller declares that nothing
// changes the tree while they run. The threads share a stack of
// directories to read; each reader lists a directory, pushes its
// subdirectories and checks its candidates, and idle threads help with the
// checks of listings that others made. The walk stays where the order is
// kept: it takes the listings and answers it reaches, in walk order, and
// does itself what no thread has started.
#pragma once

#include <memory>

#include "walk/Tree.h"

namespace vyn::walk {

// threads counts the walk's thread: 0 picks one per processor, 1 reads
// nothing ahead (the walk reads and checks everything itself, once).
std::unique_ptr<DirSource> MakeAheadSource(const Plan& plan, const std::vector<RootSpec>& roots,
                                           int threads, WalkThread& thread);

}  // namespace vyn::walk
