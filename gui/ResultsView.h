// How the window's list shows the files found: sorted and filtered by the
// name masks as they are typed (the lines under a file stay in their
// order), and the lines drawn with their numbers and their hits marked.
#pragma once

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace vyn {

// The list's order and filter over a TVYNResultsModel.
class TVYNSortedResults : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit TVYNSortedResults(QObject* parent = nullptr);

  // Shows only the files whose names match masks (a ';' list, as the
  // search takes it); an empty list shows every file.
  void SetNameMasks(const std::string& masks);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  std::vector<std::string> masks_;
};

// Draws a line under a file: its number in a column of its own (dimmer for
// a line of context), its text with the hits marked; a break and a note in
// the placeholder's colour. Files are drawn as any row is.
class TVYNResultsDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vyn
