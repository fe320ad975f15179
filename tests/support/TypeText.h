// Typing text of any script into a widget, one key press per character (a
// pair of surrogates is one character), as a keyboard or an input method
// delivers it. QTest::keyClicks knows Latin-1 only.
#pragma once

#include <QtTest>

namespace vyn::test {

inline void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, character, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, character, Qt::NoModifier);
    i += length - 1;
  }
}

}  // namespace vyn::test
