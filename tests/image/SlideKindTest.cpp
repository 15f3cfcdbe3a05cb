// The slide-kind rule: which names are slides, of which reader, in which mode.
#include <gtest/gtest.h>

#include "image/SlideKind.h"

namespace mivrel {
namespace {

TEST(SlideKind, NamesAKindOnlyByItsExactUpperCasedExtension) {
  struct Case {
    const char* ext;
    bool plainShown, encryptedShown;
    SlideReader reader;  // of the kind, when shown
    SlideReader readerByName;
  };
  const Case cases[] = {
      {".JPG", true, true, SlideReader::Jpeg, SlideReader::Jpeg},
      {".JPEG", true, true, SlideReader::Jpeg, SlideReader::Jpeg},
      {".BMP", true, true, SlideReader::Bmp, SlideReader::Bmp},
      // Enciphered kinds: the reader of what they decipher into; by name, a
      // file that is still enciphered is no BMP.
      {".BMR", false, true, SlideReader::Bmp, SlideReader::Jpeg},
      {".JMR", false, true, SlideReader::Jpeg, SlideReader::Jpeg},
      {".jpg", false, false, SlideReader::Jpeg, SlideReader::Jpeg},  // the caller upper-cases
      {".PNG", false, false, SlideReader::Jpeg, SlideReader::Jpeg},
      {".JPGX", false, false, SlideReader::Jpeg, SlideReader::Jpeg},
      {"", false, false, SlideReader::Jpeg, SlideReader::Jpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const SlideKind* plain = ShownSlideKind(c.ext, false);
    const SlideKind* encrypted = ShownSlideKind(c.ext, true);
    EXPECT_EQ(plain != nullptr, c.plainShown);
    EXPECT_EQ(encrypted != nullptr, c.encryptedShown);
    EXPECT_EQ(SlideKindOf(c.ext), encrypted);
    if (encrypted) {
      EXPECT_EQ(encrypted->reader, c.reader);
      EXPECT_EQ(encrypted->enciphered, !c.plainShown);
      EXPECT_EQ(IsEncipheredKind(c.ext), !c.plainShown);
    }
    EXPECT_EQ(ReaderForExtension(c.ext), c.readerByName);
  }
}

TEST(SlideKind, TheFolderMasksNameTheKindsOfEachMode) {
  EXPECT_EQ(SlideListMask(false), "*.jpg;*.jpeg;*.bmp");
  EXPECT_EQ(SlideListMask(true), "*.jpg;*.jpeg;*.bmp;*.bmr;*.jmr");
}

}  // namespace
}  // namespace mivrel
