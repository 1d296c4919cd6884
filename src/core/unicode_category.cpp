#include "core/unicode_category.h"

#include <algorithm>
#include <iterator>

namespace portal {

namespace {

struct CategoryRun {
  char32_t first;
  char32_t last;
  char major;
};

constexpr CategoryRun kCategoryRuns[] = {
#include "core/unicode_category_table.inc"
};

}  // namespace

char majorCategory(char32_t c) {
  // The first run that ends at or after c is the only one that may hold it.
  const auto* run = std::lower_bound(std::begin(kCategoryRuns), std::end(kCategoryRuns), c,
                                     [](const CategoryRun& r, char32_t value) { return r.last < value; });
  if (run == std::end(kCategoryRuns) || c < run->first) return 'C';
  return run->major;
}

bool isPrintable(char32_t c) {
  if (c == U' ') return true;
  switch (majorCategory(c)) {
    case 'L':
    case 'M':
    case 'N':
    case 'P':
    case 'S': return true;
    default: return false;
  }
}

}  // namespace portal
