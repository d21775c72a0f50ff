/*
 * Turns a file's size, time and inode into header values, and reads the same values back out of a
 * request to decide whether the client's version is the current one. The three checks at the end
 * share the helpers: next_tag takes entity tags off a header value one at a time, parse_http_date
 * reads a date, and seconds_of brings the file's nanoseconds down to the whole seconds a date can
 * carry. If-Match and If-None-Match, when present, settle their check alone, and the matching date
 * field is then not looked at.
 */
#include "wifi_share/http_validators.h"

#include <cstdio>
#include <ctime>

namespace zelvan {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds down, also before 1970: -1 ns gives -((1 + 999999999) / 1000000000) = -1, where a plain
// division would give 0 and place the time after the event.
int64_t seconds_of(int64_t ns) {
  return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int> month_of(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (name == kMonths[i]) return i;
  }
  return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 0 to 11).
int64_t days_from_civil(int64_t year, int month, int day) {
  int64_t m = month + 1;
  // Years are counted from March, so that a leap day falls at the year's end and shifts no later
  // month. For 1 January 1970 the year becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  year -= m <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> seconds_from(int64_t year, std::string_view month_name, int day, int hour, int minute,
                                    int second) {
  const auto month = month_of(month_name);
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (!month || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 0)
    return std::nullopt;
  return days_from_civil(year, *month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// The entity tags of an If-None-Match or If-Range value, as the opaque tags with a weakness mark.
struct Tag {
  bool weak = false;
  std::string_view opaque;  // with its quotation marks
};

// Takes the first tag off the front of `list`, so repeated calls walk it: from W/"a", "b" the
// first call returns a weak "a" and leaves the comma and "b" for the second. The end of the list
// and a malformed element both give nullopt, so a caller's loop stops at the first malformed
// element. The returned tag is a view into the header value and must not outlive it.
std::optional<Tag> next_tag(std::string_view& list) {
  list = trimmed(list);
  while (list.starts_with(',')) list = trimmed(list.substr(1));
  if (list.empty()) return std::nullopt;
  Tag tag;
  if (list.starts_with("W/")) {
    tag.weak = true;
    list.remove_prefix(2);
  }
  if (!list.starts_with('"')) return std::nullopt;
  const auto close = list.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  tag.opaque = list.substr(0, close + 1);
  list.remove_prefix(close + 1);
  return tag;
}

}  // namespace

std::string file_entity_tag(uint64_t size, int64_t modified_ns, uint64_t inode) {
  char text[64];
  // At most three numbers of 16 hex digits, two dashes and two quotation marks, 52 characters, so
  // the buffer cannot cut a tag short.
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(modified_ns), static_cast<unsigned long long>(inode));
  return text;
}

std::string http_date(int64_t unix_seconds) {
  const time_t when = static_cast<time_t>(unix_seconds);
  std::tm utc{};
  if (gmtime_r(&when, &utc) == nullptr) return "Thu, 01 Jan 1970 00:00:00 GMT";
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<int64_t> parse_http_date(std::string_view text) {
  const std::string value(trimmed(text));
  char weekday[16] = {}, month[4] = {};
  // `used` is set by %n only once the text has matched up to and including GMT. The count of 7 is
  // already reached at the seconds, so comparing `used` with the length is what rejects a missing
  // GMT or trailing text.
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(value.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", weekday, &day, month, &year, &hour,
                  &minute, &second, &used) == 7 &&
      used == static_cast<int>(value.size())) {
    return seconds_from(year, month, day, hour, minute, second);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is in
  // the past century.
  used = 0;
  if (std::sscanf(value.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", weekday, &day, month, &year,
                  &hour, &minute, &second, &used) == 7 &&
      used == static_cast<int>(value.size())) {
    std::tm now{};
    const time_t clock = ::time(nullptr);
    gmtime_r(&clock, &now);
    const int this_year = now.tm_year + 1900;
    // With 2030 as the current year, 94 first becomes 2094, which is past 2080, and so 1994; 75
    // stays 2075.
    int full = this_year / 100 * 100 + year;
    if (full > this_year + 50) full -= 100;
    return seconds_from(full, month, day, hour, minute, second);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  used = 0;
  // A blank in the pattern matches a run of blanks, so a day padded to two columns is read as
  // well.
  if (std::sscanf(value.c_str(), "%3s %3s %d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour, &minute,
                  &second, &year, &used) == 7 &&
      used == static_cast<int>(value.size())) {
    return seconds_from(year, month, day, hour, minute, second);
  }
  return std::nullopt;
}

void add_validator_fields(HeaderFields& headers, const Validators& validators) {
  headers.emplace_back("ETag", validators.entity_tag);
  headers.emplace_back("Last-Modified", http_date(seconds_of(validators.modified_ns)));
}

bool client_needs_another_version(const HeaderFields& request, const Validators& validators) {
  if (auto match = find_header_field(request, "If-Match")) {
    std::string_view list = trimmed(*match);
    if (list == "*") return false;
    // Strong comparison: a weak tag never matches.
    while (auto tag = next_tag(list)) {
      if (!tag->weak && tag->opaque == validators.entity_tag) return false;
    }
    // Reached when no strong tag was equal, also for an empty or malformed list.
    return true;
  }
  if (auto since = find_header_field(request, "If-Unmodified-Since")) {
    const auto date = parse_http_date(*since);
    // A date that cannot be parsed gives false, so the condition is ignored and the request goes
    // on as usual.
    return date && seconds_of(validators.modified_ns) > *date;
  }
  return false;
}

bool client_has_current(const HeaderFields& request, const Validators& validators) {
  if (auto none_match = find_header_field(request, "If-None-Match")) {
    std::string_view list = trimmed(*none_match);
    if (list == "*") return true;
    // Weak comparison: the opaque tags alone.
    const std::string_view current = std::string_view(validators.entity_tag);
    while (auto tag = next_tag(list)) {
      if (tag->opaque == current) return true;
    }
    return false;
  }
  if (auto since = find_header_field(request, "If-Modified-Since")) {
    const auto date = parse_http_date(*since);
    // Not later than the date is enough, since a client may send a date of its own instead of the
    // Last-Modified it was given.
    return date && seconds_of(validators.modified_ns) <= *date;
  }
  return false;
}

bool range_still_applies(const HeaderFields& request, const Validators& validators, int64_t now_s) {
  const auto if_range = find_header_field(request, "If-Range");
  if (!if_range) return true;
  std::string_view value = trimmed(*if_range);
  if (value.starts_with('"') || value.starts_with("W/")) {
    const auto tag = next_tag(value);
    // If-Range carries a single tag, so anything left after it makes the range void.
    return tag && !tag->weak && trimmed(value).empty() && tag->opaque == validators.entity_tag;
  }
  const auto date = parse_http_date(value);
  const int64_t modified = seconds_of(validators.modified_ns);
  // The date must be equal, not just later. With a file modified at second 100, the range counts
  // from second 102 on: earlier, another write within second 100 could have left the date
  // unchanged.
  return date && *date == modified && now_s > modified + 1;
}

}  // namespace zelvan
