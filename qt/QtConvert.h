// Small conversions between the logic's types and Qt's: texts, the Japanese
// locale and face, key presses as typed characters, bitmaps as images.
#pragma once

#include <QFont>
#include <QImage>
#include <QLocale>
#include <QString>

#include <string>

#include "image/Bitmap.h"
#include "base/TextEncoding.h"

class QKeyEvent;

namespace mivrel::qt {

// The logic's text as Qt text to show. File names keep their own bytes in
// the logic, and those need not be UTF-8: they are shown as DisplayText
// reads them rather than with replacement characters.
inline QString Q(const std::string& s) { return QString::fromStdString(DisplayText(s)); }

// Qt's own text where its Japanese translation is installed, so that the
// dialogs read as Qt's do; else the Japanese given here.
QString QtText(const char* context, const char* source, const char* japanese);

// The locale the lists show sizes, dates and order in.
QLocale JapaneseLocale();

// A name as the lists and the status bar show it: as DisplayText reads its
// bytes (CP932 where it decodes, "\x82" otherwise), with a line break as "↵"
// and other control characters as "\x01", so that every name takes one line.
QString ShownName(const std::string& bytes);

// "ＭＳ Ｐゴシック" at the given pixel height, falling back to an installed
// Japanese Gothic face.
QFont JapaneseGothicFont(int pixelHeight);

// The characters a key press types, as FormKeyPress receives them: the
// typed text's bytes, Esc as 27; keys that type nothing give nothing.
std::string KeyChars(const QKeyEvent& event);

// Wraps a bitmap's pixels without copying; valid while the bitmap lives unchanged.
QImage WrapBitmap(const Bitmap& bitmap);

}  // namespace mivrel::qt
