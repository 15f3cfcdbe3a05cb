// The platform's sorted-list order: case-insensitive, alphabetical for the
// user's locale (ICU's collator at secondary strength).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mivrel {

class Collator {
 public:
  // The collation of `locale` (an ICU locale id); nullptr takes the user's
  // locale from the environment.
  explicit Collator(const char* locale = nullptr);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;
  // A key whose byte order is the collation order of the UTF-8 text.
  std::string SortKey(const std::string& text) const;
  // The same key appended to `out`, without a buffer of its own; returns
  // its length. Safe to call from several threads at once.
  size_t AppendSortKey(std::string_view text, std::string& out) const;
  static const Collator& Default();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mivrel
