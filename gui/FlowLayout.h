// A layout that sets its widgets in a row and wraps them onto further rows
// when the row is too narrow, so that a row of options fits a small window:
// its minimum width is that of its widest item.
#pragma once

#include <QLayout>
#include <QList>

namespace vyn {

class TVYNFlowLayout : public QLayout {
 public:
  explicit TVYNFlowLayout(QWidget* parent = nullptr);
  ~TVYNFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // Starts a new group: the items from here on wrap as one block (a
  // caption and its field stay together, the Search and Stop buttons too).
  void AddGroup(std::initializer_list<QWidget*> widgets);

 private:
  // Places the groups in rect (only measures when apply is false) and
  // answers the height they take.
  int Arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  // The index of the first item of each group after the first.
  QList<int> groupStarts_;
};

}  // namespace vyn
