#include "base/Collation.h"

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
  // Never destroyed: a folder read on the pool may still be sorting when
  // the program ends, and the process's end must not pull it from under it.
  static const Collator* const instance = new Collator;
  return *instance;
}

std::string Collator::SortKey(const std::string& text) const {
  std::string key;
  AppendSortKey(text, key);
  return key;
}

size_t Collator::AppendSortKey(std::string_view text, std::string& out) const {
  const size_t start = out.size();
  if (!impl_->coll) {
    out.append(text);
    return text.size();
  }
  // Per thread, reused: a folder of a million names makes a million keys.
  // Static TLS, as for the pool's priority (base/ThreadPool.cpp).
  [[gnu::tls_model("initial-exec")]] thread_local std::vector<UChar> u16;
  [[gnu::tls_model("initial-exec")]] thread_local std::vector<uint8_t> key;
  if (u16.size() < text.size() + 1) u16.resize(text.size() + 1);
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Bytes that are not UTF-8 become U+FFFD; such names still sort, just coarsely.
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) {
    out.append(text);
    return text.size();
  }
  const size_t want = static_cast<size_t>(len) * 4 + 16;
  if (key.size() < want) key.resize(want);
  int32_t n = ucol_getSortKey(impl_->coll, u16.data(), len, key.data(), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(n));
    n = ucol_getSortKey(impl_->coll, u16.data(), len, key.data(), n);
  }
  // Only the key's own bytes are kept, without the terminating zero.
  if (n > 1) out.append(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(n - 1));
  return out.size() - start;
}

}  // namespace mivrel
