// The hosts' side of a tree edit in the builder dialog: OnDlgCustomize
// assigns the change notification, which tells a tree edit from a memo
// change and writes the tree's text into the memo.
#include <QTimer>

#include <memory>
#include <string>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/BuilderHost.h"

namespace vyn {
namespace {

// The tree's text in either interface: in the text one the form's own
// text of the tree is the memo's.
std::string TreeText(TVYNRVEForm& form) {
  const bool simple = form.SimpleInterface();
  form.SetSimpleInterface(false);
  std::string text = form.BuildSearchString(nullptr, "AND");
  form.SetSimpleInterface(simple);
  return text;
}

// What the notification saw last. A notification with the memo unchanged
// comes from a tree command; one of those that left the tree as it was
// (or as the memo's last rebuild drew it) is no edit.
struct Seen {
  std::string memo;
  std::string tree;
  bool writing = false;
};

void Follow(TVYNRVEForm& form) {
  auto seen = std::make_shared<Seen>();
  seen->memo = form.SearchMemo->Text();
  seen->tree = TreeText(form);
  // Connected after the form's own handler: the tree is drawn anew by then.
  QObject::connect(form.UpdateTimer, &QTimer::timeout, &form, [&form, seen] { seen->tree = TreeText(form); });
  form.SetOnChangeSearchString(TOnVYNRVEChange([&form, seen](TObject*, const std::string&) {
    if (seen->writing) return;
    const std::string memo = form.SearchMemo->Text();
    if (memo != seen->memo) {
      // The memo changed; its tree follows when the rebuild timer runs.
      seen->memo = memo;
      return;
    }
    const std::string tree = TreeText(form);
    if (tree == seen->tree) return;
    seen->tree = tree;
    seen->memo = tree;
    seen->writing = true;
    form.SearchMemo->SetText(tree);
    // The tree already shows what the memo now says; a rebuild would only
    // redraw it, and lose a part the text cannot hold.
    form.UpdateTimer->stop();
    seen->writing = false;
  }));
}

}  // namespace

void FollowTreeEdits(TVYNRefine& refine) {
  const TNotifyEvent before = refine.OnDlgCustomize();
  refine.SetOnDlgCustomize(TNotifyEvent([before](TObject* sender) {
    before.Fire(sender);
    if (auto* form = dynamic_cast<TVYNRVEForm*>(sender)) Follow(*form);
  }));
}

}  // namespace vyn
