// The list's proxy and delegate: the name filter as it is typed, lines kept
// in order whatever the sort, and a line drawn with its number and marks.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "gui/ResultsView.h"
#include "gui/ShownText.h"
#include "gui/VYNSearchWindow.h"
#include "walk/Plan.h"

namespace vyn {

TVYNSortedResults::TVYNSortedResults(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(Qt::UserRole);
  setSortCaseSensitivity(Qt::CaseInsensitive);
}

void TVYNSortedResults::SetNameMasks(const std::string& masks) {
  std::vector<std::string> parts = walk::MaskParts(masks);
  if (parts == masks_) return;
  masks_ = std::move(parts);
  invalidateFilter();
}

bool TVYNSortedResults::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (sourceParent.isValid() || masks_.empty()) return true;
  const auto* model = static_cast<const TVYNResultsModel*>(sourceModel());
  return walk::MatchesAny(model->File(sourceRow).filename, masks_);
}

bool TVYNSortedResults::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // A file's lines keep their order however the files are sorted; the
  // proxy turns the answer round for a descending sort.
  if (TVYNResultsModel::IsLine(left)) return (left.row() < right.row()) != (sortOrder() == Qt::DescendingOrder);
  return QSortFilterProxyModel::lessThan(left, right);
}

void TVYNResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* line = index.data(TVYNResultsModel::kLineRole).value<const TVYNFoundLine*>();
  if (line == nullptr) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  item.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
  const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
  const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  // The text's own colour, fainter: a theme's placeholder colour can
  // all but vanish on its base.
  QColor dim = text;
  if (!selected) dim.setAlphaF(0.6f);
  const QFontMetrics metrics(item.font);
  // Room for the numbers of a file of a million lines.
  const int gutter = metrics.horizontalAdvance(QStringLiteral("0000000"));

  painter->save();
  painter->setClipRect(area);
  painter->setFont(item.font);
  if (line->kind == TVYNFoundLine::kBreak || line->kind == TVYNFoundLine::kNote) {
    QFont font = item.font;
    font.setItalic(line->kind == TVYNFoundLine::kNote);
    painter->setFont(font);
    painter->setPen(dim);
    const QRect room = line->kind == TVYNFoundLine::kBreak
                           ? QRect(area.left(), area.top(), gutter, area.height())
                           : area.adjusted(gutter + metrics.averageCharWidth(), 0, 0, 0);
    painter->drawText(room, Qt::AlignVCenter | (line->kind == TVYNFoundLine::kBreak ? Qt::AlignRight : Qt::AlignLeft),
                      line->kind == TVYNFoundLine::kBreak ? QString(QChar(0x22EF)) : line->text);
    painter->restore();
    return;
  }
  painter->setPen(line->kind == TVYNFoundLine::kMatched ? text : dim);
  painter->drawText(QRect(area.left(), area.top(), gutter, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                    QString::number(line->number));
  QTextLayout layout(line->text, item.font);
  QList<QTextLayout::FormatRange> marks;
  for (const auto& [from, to] : line->marks) {
    QTextLayout::FormatRange mark;
    mark.start = from;
    mark.length = to - from;
    mark.format.setBackground(kHitBackground);
    mark.format.setForeground(kHitText);
    marks << mark;
  }
  layout.setFormats(marks);
  layout.beginLayout();
  QTextLine shown = layout.createLine();
  shown.setLineWidth(metrics.horizontalAdvance(line->text) + 1);
  layout.endLayout();
  painter->setPen(line->kind == TVYNFoundLine::kMatched ? text : dim);
  const int left = area.left() + gutter + metrics.averageCharWidth() * 2;
  layout.draw(painter, QPointF(left, area.top() + (area.height() - shown.height()) / 2));
  painter->restore();
}

}  // namespace vyn
