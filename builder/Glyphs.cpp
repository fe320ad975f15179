// The builder's pictures: the tree's five node images and the glyphs of the
// tree interface's buttons, drawn on a 16-unit grid and rendered at 16 and
// 32 pixels so that they stay sharp on scaled screens.
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "builder/VYNRVEFormUnit.h"

namespace vyn {
namespace {

// Colours are shared between pictures: kFrameA and kFrameB tint both the group frames and the two
// button boxes, so a change to either shows in three glyphs.
const QColor kInk(40, 40, 60);
const QColor kPaper(255, 255, 255);
const QColor kPaperLines(150, 160, 180);
const QColor kGlass(190, 225, 250);
const QColor kHandle(120, 70, 20);
const QColor kBracket(20, 60, 160);
const QColor kFrameA(0, 120, 90);
const QColor kFrameB(170, 110, 0);
const QColor kStrike(220, 20, 20);

QPen Pen(const QColor& color, qreal width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A page with a folded corner and lines of text, a magnifier over it.
void DrawTerm(QPainter& p) {
  // Half-unit coordinates keep one-unit strokes sharp: a line centred on 1.5 covers 1 to 2,
  // exactly one pixel column at size 16.
  QPainterPath page;
  page.moveTo(1.5, 0.5);
  page.lineTo(8.5, 0.5);
  page.lineTo(11.5, 3.5);
  page.lineTo(11.5, 14.5);
  page.lineTo(1.5, 14.5);
  page.closeSubpath();
  p.setPen(Pen(kInk, 1));
  p.setBrush(kPaper);
  p.drawPath(page);
  p.drawPolyline(QPolygonF({QPointF(8.5, 0.5), QPointF(8.5, 3.5), QPointF(11.5, 3.5)}));
  p.setPen(Pen(kPaperLines, 1));
  for (qreal y : {5.5, 7.5, 9.5, 11.5}) p.drawLine(QPointF(3.5, y), QPointF(7.5, y));
  // The handle goes before the lens, whose opaque fill and rim then cover the handle's round inner
  // end.
  p.setPen(Pen(kHandle, 2.2));
  p.drawLine(QPointF(12.2, 12.2), QPointF(15, 15));
  p.setPen(Pen(kInk, 1.2));
  p.setBrush(kGlass);
  p.drawEllipse(QPointF(9.8, 9.8), 3.3, 3.3);
}

// A pair of round brackets.
void DrawOperator(QPainter& p) {
  p.setPen(Pen(kBracket, 1.8));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This arc
  // runs from 100 to 260 degrees, the left side; the next runs from -80 to 80, the right side.
  p.drawArc(QRectF(2.5, 1, 6, 14), 100 * 16, 160 * 16);
  p.drawArc(QRectF(7.5, 1, 6, 14), -80 * 16, 160 * 16);
}

// Two overlapping frames.
void DrawGroup(QPainter& p) {
  // The fills are translucent (alpha 60 and 70 of 255), so the first frame stays visible where the
  // second overlaps it.
  p.setBrush(QColor(kFrameA.red(), kFrameA.green(), kFrameA.blue(), 60));
  p.setPen(Pen(kFrameA, 1.2));
  p.drawRect(QRectF(1, 1.5, 9, 8));
  p.setBrush(QColor(kFrameB.red(), kFrameB.green(), kFrameB.blue(), 70));
  p.setPen(Pen(kFrameB, 1.2));
  p.drawRect(QRectF(5.5, 6, 9, 8.5));
}

// Also drawn alone as the Cross glyph, with a heavier width than over another picture.
void DrawStrike(QPainter& p, qreal width) {
  p.setPen(Pen(kStrike, width));
  p.drawLine(QPointF(2, 2), QPointF(14, 14));
  p.drawLine(QPointF(14, 2), QPointF(2, 14));
}

void DrawBox(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(Pen(color.darker(140), 1));
  p.setBrush(color);
  p.drawRect(box);
}

// Two boxes inside one frame.
void DrawFramedBoxes(QPainter& p) {
  QPen frame = Pen(kInk, 1);
  frame.setStyle(Qt::DashLine);
  p.setPen(frame);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
  DrawBox(p, QRectF(3, 3.5, 4.5, 4.5), kFrameA.lighter(150));
  DrawBox(p, QRectF(8.5, 8, 4.5, 4.5), kFrameB.lighter(150));
}

// The same two boxes pushed apart, with arrows showing the way out.
void DrawBoxesApart(QPainter& p) {
  DrawBox(p, QRectF(0.5, 0.5, 5, 5), kFrameA.lighter(150));
  DrawBox(p, QRectF(10.5, 10.5, 5, 5), kFrameB.lighter(150));
  // DrawBox leaves its own outline pen set, so the arrows need the ink pen again.
  p.setPen(Pen(kInk, 1));
  p.drawLine(QPointF(6.5, 9.5), QPointF(9.5, 6.5));
  p.drawPolyline(QPolygonF({QPointF(7, 6.5), QPointF(9.5, 6.5), QPointF(9.5, 9)}));
  p.drawPolyline(QPolygonF({QPointF(6.5, 7), QPointF(6.5, 9.5), QPointF(9, 9.5)}));
}

QPixmap Render(TVYNGlyph glyph, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are uninitialised, so it must be cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The floating divisor keeps fractional scales; integer division would turn 24 / 16 into 1
  // instead of 1.5.
  p.scale(size / 16.0, size / 16.0);
  // The NOT variants draw the plain picture first and strike it last. A value without a case
  // leaves the pixmap transparent.
  switch (glyph) {
    case TVYNGlyph::Group:
      DrawGroup(p);
      break;
    case TVYNGlyph::Term:
      DrawTerm(p);
      break;
    case TVYNGlyph::Operator:
      DrawOperator(p);
      break;
    case TVYNGlyph::TermNot:
      DrawTerm(p);
      DrawStrike(p, 1.6);
      break;
    case TVYNGlyph::OperatorNot:
      DrawOperator(p);
      DrawStrike(p, 1.6);
      break;
    case TVYNGlyph::Cross:
      DrawStrike(p, 2.6);
      break;
    case TVYNGlyph::FramedBoxes:
      DrawFramedBoxes(p);
      break;
    case TVYNGlyph::BoxesApart:
      DrawBoxesApart(p);
      break;
  }
  return pixmap;
}

}  // namespace

// Every call renders both sizes again. QPixmap needs the GUI application object to exist first.
QIcon BuilderGlyph(TVYNGlyph glyph) {
  QIcon icon;
  icon.addPixmap(Render(glyph, 16));
  icon.addPixmap(Render(glyph, 32));
  return icon;
}

TVYNImageList::TVYNImageList(QObject* parent) : QObject(parent) {}

QIcon TVYNImageList::Icon(int index) const {
  // The range check precedes the cast, which would turn -1 into a huge index; an index outside the
  // list yields a null icon.
  if (index < 0 || index >= Count()) return QIcon();
  return icons_[static_cast<size_t>(index)];
}

}  // namespace vyn
