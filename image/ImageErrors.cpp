#include "image/ImageErrors.h"

#include <string>

namespace mivrel {

EJPEG::EJPEG(int code)
    : EInvalidGraphic("JPEG エラー #" + std::to_string(code)), code_(code) {}

EDecodeCancelled::EDecodeCancelled() : Exception("画像の読み込みを中止しました") {}

}  // namespace mivrel
