/*
 * Orders file paths by their last component, walking two names in step, one digit run or one byte
 * at a time. The comparison returns at the first difference it meets, so it gives zero only for
 * byte-identical keys. Sorting pairs each key with its path's position, orders the pairs, then
 * moves the paths out in that order.
 */
#include "extractor/natural_order.h"

#include <algorithm>
#include <string>

#include "common/utf8_text.h"

namespace zelvan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes beyond ASCII pass unchanged and no locale is asked, so letters outside ASCII order by
// their UTF-8 bytes.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int sign(int v) { return (v > 0) - (v < 0); }

int compare_bytes(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

std::string sort_key(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  // An empty key sorts before every other name, and such names tie with each other, so a stable
  // sort leaves them in the order given.
  if (!is_valid_utf8(name)) return {};
  return name;
}

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t run_a_end = i, run_b_end = j;
      while (run_a_end < a.size() && is_digit(a[run_a_end])) ++run_a_end;
      while (run_b_end < b.size() && is_digit(b[run_b_end])) ++run_b_end;
      const std::string_view run_a = a.substr(i, run_a_end - i);
      const std::string_view run_b = b.substr(j, run_b_end - j);
      // A run of zeros has no other digit, so the search gives npos; the clamp to the run's size
      // turns that into an empty value instead of an out-of-range substr.
      const std::string_view value_a = run_a.substr(std::min(run_a.find_first_not_of('0'), run_a.size()));
      const std::string_view value_b = run_b.substr(std::min(run_b.find_first_not_of('0'), run_b.size()));
      // Without leading zeros the longer value is the larger: "2" against "10" is 1 digit against
      // 2. Nothing is converted to an integer, so runs of any length compare without overflow.
      if (value_a.size() != value_b.size()) return value_a.size() < value_b.size() ? -1 : 1;
      if (int c = compare_bytes(value_a, value_b)) return c;
      // Equal values: more leading zeros sorts later.
      if (run_a.size() != run_b.size()) return run_a.size() < run_b.size() ? -1 : 1;
      i = run_a_end;
      j = run_b_end;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    const auto fa = static_cast<unsigned char>(fold(a[i])), fb = static_cast<unsigned char>(fold(b[j]));
    if (fa != fb) return fa < fb ? -1 : 1;
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  const size_t rest_a = a.size() - i, rest_b = b.size() - j;
  if (rest_a == rest_b) return 0;
  return rest_a < rest_b ? -1 : 1;
}

bool natural_path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return natural_compare(sort_key(a), sort_key(b)) < 0;
}

std::vector<std::filesystem::path> natural_sorted(std::vector<std::filesystem::path> paths) {
  // Keys are computed once; a path's file name is not free to take.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) keys.emplace_back(sort_key(paths[k]), k);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& x, const auto& y) { return natural_compare(x.first, y.first) < 0; });
  std::vector<std::filesystem::path> sorted;
  sorted.reserve(paths.size());
  // Each position occurs in one key only, so no path is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(paths[key.second]));
  return sorted;
}

}  // namespace zelvan
