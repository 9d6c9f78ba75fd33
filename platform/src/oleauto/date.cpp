// DATE conversions: days since 1899-12-30 with the time of day as a positive fraction, years 100
// to 9999, the proleptic Gregorian calendar.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "oleauto/var_internal.h"
#include "winbase.h"
#include "wxp/utf.h"

namespace wxp::oa {
namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 to January 1 of year y (y >= 1).
long long days_before_year(long long y) {
  long long p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400;
}

int days_before_month(int y, int m) {
  int n = 0;
  for (int i = 1; i < m; ++i) n += days_in_month(y, i);
  return n;
}

// Ordinal day (0 = 0001-01-01) of 1899-12-30, the DATE epoch.
const long long kEpoch = days_before_year(1899) + days_before_month(1899, 12) + 29;

long long day_number(int y, int m, int d) { return days_before_year(y) + days_before_month(y, m) + d - 1 - kEpoch; }

void civil_from_day(long long n, DateFields &f) {
  long long ord = n + kEpoch;
  long long y = ord * 400 / 146097 + 1;
  while (days_before_year(y) > ord) --y;
  while (days_before_year(y + 1) <= ord) ++y;
  int doy = int(ord - days_before_year(y));  // 0-based
  int m = 1;
  while (doy >= days_in_month(int(y), m)) doy -= days_in_month(int(y), m++);
  f.year = int(y);
  f.month = m;
  f.day = doy + 1;
  f.day_of_year = days_before_month(int(y), m) + doy + 1;
  // 1899-12-30 was a Saturday.
  f.day_of_week = int(((n + 6) % 7 + 7) % 7);
}

bool valid_fields(const DateFields &f) {
  return f.year >= 100 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= days_in_month(f.year, f.month) && f.hour >= 0 && f.hour < 24 && f.minute >= 0 &&
         f.minute < 60 && f.second >= 0 && f.second < 60;
}

}  // namespace

bool date_to_fields(double date, DateFields &out) {
  if (!(date > DATE_MIN - 1.0 && date < DATE_MAX + 1.0)) return false;
  double whole = std::trunc(date);
  long long day = static_cast<long long>(whole);
  double frac = std::fabs(date - whole);
  long long secs = static_cast<long long>(std::floor(frac * 86400.0 + 0.5));
  if (secs >= 86400) {
    // Rounding reached midnight: the next calendar day, also before the epoch.
    secs -= 86400;
    ++day;
  }
  DateFields f;
  civil_from_day(day, f);
  if (f.year < 100 || f.year > 9999) return false;
  f.hour = int(secs / 3600);
  f.minute = int(secs / 60 % 60);
  f.second = int(secs % 60);
  out = f;
  return true;
}

namespace {

double compose(long long day, const DateFields &f) {
  double t = (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
  return day >= 0 ? double(day) + t : double(day) - t;
}

int expand_year(int y, int ndigits) {
  // Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999.
  if (ndigits <= 2) return y < 30 ? 2000 + y : 1900 + y;
  return y;
}

// SystemTimeToVariantTime and VarDateFromUdate repair the day as documented: a day up to 31
// counts on from the first of the month (2001-02-29 is 2001-03-01) and day 0 is the last day of
// the previous month. The month and the time of day are not repaired. A year below 100 is a
// two-digit year.
bool fields_to_date_fixing_day(const DateFields &f_in, double &out) {
  DateFields f = f_in;
  if (f.year >= 0 && f.year < 100) f.year = expand_year(f.year, 2);
  if (f.day < 0 || f.day > 31) return false;
  DateFields first = f;
  first.day = 1;
  if (!valid_fields(first)) return false;
  long long day = day_number(f.year, f.month, 1) + f.day - 1;
  if (double(day) < DATE_MIN) return false;  // day 0 of January 100
  out = compose(day, f);
  return true;
}

}  // namespace

bool fields_to_date(const DateFields &f, double &out) {
  if (!valid_fields(f)) return false;
  out = compose(day_number(f.year, f.month, f.day), f);
  return true;
}

HRESULT date_to_text(double date, ULONG flags, std::u16string &out) {
  DateFields f;
  if (!date_to_fields(date, f)) return E_INVALIDARG;
  bool has_time = f.hour || f.minute || f.second;
  bool epoch_day = f.year == 1899 && f.month == 12 && f.day == 30;
  // Day 0 shows as a time only, midnight included.
  bool show_date = !(flags & VAR_TIMEVALUEONLY) && (!epoch_day || (flags & VAR_DATEVALUEONLY));
  bool show_time = !(flags & VAR_DATEVALUEONLY) && (has_time || !show_date);
  char buf[64];
  std::string s;
  if (show_date) {
    std::snprintf(buf, sizeof buf, "%d/%d/%d", f.month, f.day, f.year);
    s = buf;
  }
  if (show_time) {
    int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, f.minute, f.second, f.hour < 12 ? "AM" : "PM");
    if (!s.empty()) s += ' ';
    s += buf;
  }
  out = widen(s);
  return S_OK;
}

namespace {

// A date text read into tokens first, so that no rule looks beyond the end of the text.
enum class Tok { Number, Month, AmPm, Colon, Sep, Blank };
struct Token {
  Tok kind;
  int value = 0;    // the number, the month (1-12), 1 for PM and 0 for AM, the separator
  int digits = 0;   // digits of a number
};

bool is_letter(OLECHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_digit(OLECHAR c) { return c >= u'0' && c <= u'9'; }

// The word [p, e) upper-cased equals w.
bool word_is(const OLECHAR *p, const OLECHAR *e, const char *w) {
  for (; p < e && *w; ++p, ++w) {
    OLECHAR c = *p;
    if (c >= u'a' && c <= u'z') c = OLECHAR(c - 32);
    if (c != OLECHAR(*w)) return false;
  }
  return p == e && !*w;
}

// A month by its English name or its three-letter abbreviation; 0 for any other word.
int month_of_word(const OLECHAR *p, const OLECHAR *e) {
  static const char *const kNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                         "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  for (int i = 0; i < 12; ++i) {
    const char abbr[4] = {kNames[i][0], kNames[i][1], kNames[i][2], 0};
    if (word_is(p, e, kNames[i]) || word_is(p, e, abbr)) return i + 1;
  }
  return 0;
}

bool tokenize(const OLECHAR *p, const OLECHAR *end, std::vector<Token> &out) {
  while (p < end) {
    OLECHAR c = *p;
    if (c == u' ' || c == u'\t' || c == u',') {
      // A comma reads as a blank: "January 2, 2000".
      while (p < end && (*p == u' ' || *p == u'\t' || *p == u',')) ++p;
      out.push_back({Tok::Blank});
    } else if (is_digit(c)) {
      Token t{Tok::Number};
      while (p < end && is_digit(*p)) {
        if (++t.digits > 9) return false;
        t.value = t.value * 10 + (*p++ - u'0');
      }
      out.push_back(t);
    } else if (is_letter(c)) {
      const OLECHAR *w = p;
      while (p < end && is_letter(*p)) ++p;
      if (word_is(w, p, "AM") || word_is(w, p, "A")) {
        out.push_back({Tok::AmPm, 0});
      } else if (word_is(w, p, "PM") || word_is(w, p, "P")) {
        out.push_back({Tok::AmPm, 1});
      } else if (int m = month_of_word(w, p)) {
        out.push_back({Tok::Month, m});
      } else {
        return false;
      }
    } else if (c == u':') {
      out.push_back({Tok::Colon});
      ++p;
    } else if (c == u'/' || c == u'-' || c == u'.') {
      out.push_back({Tok::Sep, int(c)});
      ++p;
    } else {
      return false;
    }
  }
  return true;
}

int current_year() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wYear;
}

// Takes the time out of the tokens: h:mm[:ss] [AM|PM] or h AM|PM. An hour with AM or PM runs
// from 0 to 12 (0 and 12 AM are midnight, 0 and 12 PM noon).
bool take_time(std::vector<Token> &t, DateFields &f, bool &found) {
  found = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tok::Number) continue;
    size_t j = i + 1;
    int h = t[i].value, m = 0, s = 0;
    bool colon = j + 1 < t.size() && t[j].kind == Tok::Colon && t[j + 1].kind == Tok::Number;
    if (colon) {
      m = t[j + 1].value;
      j += 2;
      if (j + 1 < t.size() && t[j].kind == Tok::Colon && t[j + 1].kind == Tok::Number) {
        s = t[j + 1].value;
        j += 2;
      }
    }
    size_t k = j < t.size() && t[j].kind == Tok::Blank ? j + 1 : j;
    bool ampm = k < t.size() && t[k].kind == Tok::AmPm;
    if (!colon && !ampm) continue;
    if (ampm) {
      if (h > 12) return false;
      h = h % 12 + 12 * t[k].value;
      j = k + 1;
    }
    if (h > 23 || m > 59 || s > 59) return false;
    f.hour = h;
    f.minute = m;
    f.second = s;
    t.erase(t.begin() + long(i), t.begin() + long(j));
    found = true;
    return true;
  }
  return true;
}

// The date from what is left: numbers and at most one month name, with one kind of separator
// between them ('/', '-' or '.') or blanks only.
bool take_date(const std::vector<Token> &t, DateFields &f, bool &found) {
  std::vector<Token> parts;
  int sep = 0;
  bool blank_gap = false, pending_sep = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token &x = t[i];
    if (x.kind == Tok::Blank) {
      if (!parts.empty() && !pending_sep) blank_gap = true;
      continue;
    }
    if (x.kind == Tok::Sep) {
      if (parts.empty() || pending_sep || (sep && sep != x.value)) return false;
      sep = x.value;
      pending_sep = true;
      continue;
    }
    if (x.kind != Tok::Number && x.kind != Tok::Month) return false;  // a stray colon or AM
    if (!parts.empty() && !pending_sep && !blank_gap) return false;
    if (!parts.empty() && sep && !pending_sep) return false;  // "2-Jan 2000"
    if (pending_sep && blank_gap) return false;
    parts.push_back(x);
    pending_sep = blank_gap = false;
  }
  if (pending_sep) return false;
  found = !parts.empty();
  if (!found) return true;
  int month_at = -1;
  std::vector<Token> nums;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind == Tok::Month) {
      if (month_at >= 0) return false;
      month_at = int(i);
    } else {
      nums.push_back(parts[i]);
    }
  }
  auto is_year = [](const Token &n) { return n.digits >= 3 || n.value > 31; };
  int y = 0, m = 0, d = 1;
  if (month_at >= 0) {
    m = parts[size_t(month_at)].value;
    if (nums.size() == 1) {
      // "January 1970" or "2 January" / "January 2" in the current year.
      if (is_year(nums[0])) {
        y = expand_year(nums[0].value, nums[0].digits);
      } else {
        d = nums[0].value;
        y = current_year();
      }
    } else if (nums.size() == 2) {
      int a = 0, b = 1;
      if (is_year(nums[0]) && !is_year(nums[1])) std::swap(a, b);  // "2000 Jan 2"
      d = nums[size_t(a)].value;
      y = expand_year(nums[size_t(b)].value, nums[size_t(b)].digits);
    } else {
      return false;
    }
  } else if (nums.size() == 3) {
    if (is_year(nums[0])) {
      y = nums[0].value;
      m = nums[1].value;
      d = nums[2].value;
    } else {
      m = nums[0].value;
      d = nums[1].value;
      y = expand_year(nums[2].value, nums[2].digits);
      if (m > 12 && d <= 12) std::swap(m, d);  // "13-1-1970" is day, month, year
    }
  } else if (nums.size() == 2) {
    if (is_year(nums[1])) {
      m = nums[0].value;  // month and year
      y = expand_year(nums[1].value, nums[1].digits);
    } else if (is_year(nums[0])) {
      y = nums[0].value;
      m = nums[1].value;
    } else {
      m = nums[0].value;
      d = nums[1].value;
      if (m > 12 && d <= 12) std::swap(m, d);
      y = current_year();
    }
  } else {
    return false;  // a lone number is no date
  }
  f.year = y;
  f.month = m;
  f.day = d;
  return true;
}

}  // namespace

HRESULT text_to_date(const OLECHAR *text, double &out) {
  if (!text) return DISP_E_TYPEMISMATCH;
  std::vector<Token> tokens;
  if (!tokenize(text, text + u16len(text), tokens)) return DISP_E_TYPEMISMATCH;
  DateFields f{1899, 12, 30};
  bool have_time = false, have_date = false;
  if (!take_time(tokens, f, have_time) || !take_date(tokens, f, have_date)) return DISP_E_TYPEMISMATCH;
  if (!have_date && !have_time) return DISP_E_TYPEMISMATCH;
  double v;
  if (!fields_to_date(f, v)) return DISP_E_TYPEMISMATCH;
  out = v;
  return S_OK;
}

namespace {

void to_system_time(const DateFields &f, SYSTEMTIME &st) {
  st.wYear = WORD(f.year);
  st.wMonth = WORD(f.month);
  st.wDayOfWeek = WORD(f.day_of_week);
  st.wDay = WORD(f.day);
  st.wHour = WORD(f.hour);
  st.wMinute = WORD(f.minute);
  st.wSecond = WORD(f.second);
  st.wMilliseconds = 0;
}

}  // namespace
}  // namespace wxp::oa

using namespace wxp::oa;

INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE *pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  // wMilliseconds and wDayOfWeek are ignored.
  DateFields f{lpSystemTime->wYear,   lpSystemTime->wMonth,  lpSystemTime->wDay,
               lpSystemTime->wHour,   lpSystemTime->wMinute, lpSystemTime->wSecond};
  double v;
  if (!fields_to_date_fixing_day(f, v)) return FALSE;
  *pvtime = v;
  return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return FALSE;
  DateFields f;
  if (!date_to_fields(vtime, f)) return FALSE;
  to_system_time(f, *lpSystemTime);
  return TRUE;
}

HRESULT VarDateFromUdateEx(UDATE *pudateIn, LCID lcid, ULONG dwFlags, DATE *pdateOut) {
  (void)lcid;
  if (!pudateIn || !pdateOut) return E_INVALIDARG;
  const SYSTEMTIME &st = pudateIn->st;
  DateFields f{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  if (dwFlags & VAR_TIMEVALUEONLY) {
    f.year = 1899;
    f.month = 12;
    f.day = 30;
  }
  if (dwFlags & VAR_DATEVALUEONLY) f.hour = f.minute = f.second = 0;
  double v;
  if (!fields_to_date_fixing_day(f, v)) return E_INVALIDARG;
  *pdateOut = v;
  return S_OK;
}

HRESULT VarDateFromUdate(UDATE *pudateIn, ULONG dwFlags, DATE *pdateOut) {
  return VarDateFromUdateEx(pudateIn, LOCALE_USER_DEFAULT, dwFlags, pdateOut);
}

HRESULT VarUdateFromDate(DATE dateIn, ULONG dwFlags, UDATE *pudateOut) {
  if (!pudateOut) return E_INVALIDARG;
  DateFields f;
  if (!date_to_fields(dateIn, f)) return E_INVALIDARG;
  if (dwFlags & VAR_DATEVALUEONLY) f.hour = f.minute = f.second = 0;
  to_system_time(f, pudateOut->st);
  pudateOut->wDayOfYear = USHORT(f.day_of_year);
  return S_OK;
}
