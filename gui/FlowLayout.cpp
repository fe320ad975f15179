// The flow layout: groups of items left to right, a new row when a group
// does not fit on the one in hand.
#include <QWidget>

#include <algorithm>

#include "gui/FlowLayout.h"

namespace vyn {

TVYNFlowLayout::TVYNFlowLayout(QWidget* parent) : QLayout(parent) {}

TVYNFlowLayout::~TVYNFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TVYNFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TVYNFlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* TVYNFlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  for (int& start : groupStarts_) {
    if (start > index) --start;
  }
  return items_.takeAt(index);
}

void TVYNFlowLayout::AddGroup(std::initializer_list<QWidget*> widgets) {
  if (!items_.isEmpty()) groupStarts_.append(static_cast<int>(items_.size()));
  for (QWidget* widget : widgets) addWidget(widget);
}

int TVYNFlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize TVYNFlowLayout::minimumSize() const {
  // The widest group on a row of its own.
  QSize size;
  int group = 0, start = 0;
  for (int i = 0; i <= items_.size(); ++i) {
    if (i == items_.size() || (group < groupStarts_.size() && i == groupStarts_[group])) {
      int width = 0;
      for (int j = start; j < i; ++j) {
        if (!items_[j]->isEmpty()) width += items_[j]->minimumSize().width() + (width > 0 ? spacing() : 0);
      }
      size = size.expandedTo(QSize(width, 0));
      start = i;
      if (i < items_.size()) ++group;
    }
    if (i < items_.size() && !items_[i]->isEmpty()) size = size.expandedTo(QSize(0, items_[i]->minimumSize().height()));
  }
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize TVYNFlowLayout::sizeHint() const {
  // Everything on one row.
  int width = 0, height = 0;
  for (int i = 0; i < items_.size(); ++i) {
    if (items_[i]->isEmpty()) continue;
    const QSize hint = items_[i]->sizeHint();
    width += hint.width() + (width > 0 ? spacing() : 0);
    height = std::max(height, hint.height());
  }
  const QMargins margins = contentsMargins();
  return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void TVYNFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int TVYNFlowLayout::Arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = std::max(0, spacing());
  int x = area.x(), y = area.y(), rowHeight = 0;
  int group = 0;
  for (int start = 0; start < items_.size();) {
    const int end = group < groupStarts_.size() ? groupStarts_[group] : static_cast<int>(items_.size());
    int width = 0, height = 0;
    for (int j = start; j < end; ++j) {
      if (items_[j]->isEmpty()) continue;
      width += items_[j]->sizeHint().width() + (width > 0 ? gap : 0);
      height = std::max(height, items_[j]->sizeHint().height());
    }
    if (width == 0) {
      start = end;
      ++group;
      continue;
    }
    // A group that does not fit starts a new row, unless the row is empty.
    if (x > area.x() && x + width > area.right() + 1) {
      x = area.x();
      y += rowHeight + gap;
      rowHeight = 0;
    }
    for (int j = start; j < end; ++j) {
      if (items_[j]->isEmpty()) continue;
      const QSize hint = items_[j]->sizeHint();
      // A group wider than the row gets what is there.
      const int shown = std::min(hint.width(), std::max(items_[j]->minimumSize().width(), area.right() + 1 - x));
      if (apply) {
        items_[j]->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), QSize(shown, hint.height())));
      }
      x += shown + gap;
    }
    rowHeight = std::max(rowHeight, height);
    start = end;
    ++group;
  }
  const QMargins margins = contentsMargins();
  return y + rowHeight - rect.y() + margins.bottom();
}

}  // namespace vyn
