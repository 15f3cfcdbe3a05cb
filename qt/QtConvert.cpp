#include "qt/QtConvert.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace mivrel::qt {

QString QtText(const char* context, const char* source, const char* japanese) {
  const QString translated = QCoreApplication::translate(context, source);
  return translated == QLatin1String(source) ? QString::fromUtf8(japanese) : translated;
}

QLocale JapaneseLocale() { return QLocale(QLocale::Japanese, QLocale::Japan); }

QString ShownName(const std::string& bytes) {
  const QString text = QString::fromStdString(DisplayText(bytes));
  QString shown;
  shown.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      shown += QChar(0x21B5);  // ↵
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      shown += c;
  }
  return shown;
}

QFont JapaneseGothicFont(int pixelHeight) {
  // The face the layout was drawn for first; the Gothic faces a Linux
  // desktop ships after it, so Qt picks the first one that is installed.
  QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAPGothic"),
                    QStringLiteral("VL PGothic"), QStringLiteral("Droid Sans Japanese")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

std::string KeyChars(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Escape) return std::string(1, '\x1b');
  return event.text().toStdString();
}

QImage WrapBitmap(const Bitmap& bitmap) {
  if (bitmap.Empty() || !bitmap.Bits()) return {};
  // Bgrx32 is Qt's RGB32 byte for byte on a little-endian machine.
  const QImage::Format format =
      bitmap.Format() == PixelFormat::Bgr24 ? QImage::Format_BGR888 : QImage::Format_RGB32;
  return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                format);
}

}  // namespace mivrel::qt
