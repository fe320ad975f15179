// What the window and `vynsearch builder` add to the builder dialog they
// open: the dialog keeps the memo as the one store of the template, so a
// host that wants a tree edit to count takes the tree's text from the
// change notification and shows it in the memo.
#pragma once

namespace vyn {

class TVYNRefine;

// Has every dialog that refine opens put the tree's text into the memo
// after an edit of the tree (a label, NOT, delete, group, ungroup, a new
// term or operator, in either interface), so that the memo shows what the
// tree shows and OK hands back that text. A handler refine already has
// for OnDlgCustomize runs first.
void FollowTreeEdits(TVYNRefine& refine);

}  // namespace vyn
