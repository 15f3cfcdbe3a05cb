#include "platform/Collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstring>

#include <vector>

namespace mivrel {

struct Collator::Impl {
  UCollator* coll = nullptr;
};

Collator::Collator(const char* locale) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  // The default locale comes from the environment (LANG, LC_ALL). ICU maps
  // the C and POSIX locales to en_US_POSIX, whose order is code point order
  // with capitals first; those users get the root collation instead.
  if (!locale) locale = uloc_getDefault();
  if (std::strncmp(locale, "en_US_POSIX", 11) == 0) locale = "";
  impl_->coll = ucol_open(locale, &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    impl_->coll = ucol_open("", &status);
  }
  if (impl_->coll) {
    status = U_ZERO_ERROR;
    ucol_setStrength(impl_->coll, UCOL_SECONDARY);  // letter case ignored
  }
}

Collator::~Collator() {
  if (impl_->coll) ucol_close(impl_->coll);
}

const Collator& Collator::Default() {
  static const Collator instance;
  return instance;
}

std::string Collator::SortKey(const std::string& text) const {
  if (!impl_->coll) return text;
  std::vector<UChar> u16(text.size() + 1);
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Bytes that are not UTF-8 become U+FFFD; such names still sort, just coarsely.
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return text;
  std::string key(len * 4 + 16, '\0');
  int32_t n = ucol_getSortKey(impl_->coll, u16.data(), len, reinterpret_cast<uint8_t*>(key.data()),
                              static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(n);
    n = ucol_getSortKey(impl_->coll, u16.data(), len, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? n - 1 : 0);  // drop the terminating zero
  return key;
}

}  // namespace mivrel
