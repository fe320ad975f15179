// Bytes of a file as the window shows them, in the preview and in the
// lines under a found file alike: UTF-8 or the code page, a byte that is no
// part of a character as U+FFFD, and the hits marked in one colour.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

#include "components/VYNSearchBase.h"

namespace vyn {

// The text of bytes [from, to) of data (size bytes in all): in UTF-8 a byte
// that is no part of a character as U+FFFD, in the code page each byte as
// its character; a carriage return before a line feed is left out. Appends
// to out when given; returns the number of text positions (a character
// beyond U+FFFF takes two), and where the decoding stopped (to, or past it
// when a character reaches over it) in reached when given.
int DecodeShown(const uint8_t* data, int64_t size, int64_t from, int64_t to, TVYNQTextEncoding encoding, QString* out,
                int64_t* reached = nullptr);

// The marks of hits, and of the hit in hand: a background with its own
// text colour, so that they read the same on light and dark themes.
inline const QColor kHitBackground(255, 225, 90);
inline const QColor kCurrentHitBackground(255, 150, 50);
inline const QColor kHitText(Qt::black);

}  // namespace vyn
