// DATE conversions: days since 1899-12-30 with the time of day as a positive fraction, years 100
// to 9999, the proleptic Gregorian calendar.
#include <cmath>
#include <cstdio>

#include "oleauto/var_internal.h"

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

// SystemTimeToVariantTime and VarDateFromUdate repair the day as Windows does: a day up to 31
// counts on from the first of the month (2001-02-29 is 2001-03-01) and day 0 is the last day of
// the previous month. The month and the time of day are not repaired.
bool fields_to_date_fixing_day(const DateFields &f, double &out) {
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

struct Scanner {
  const OLECHAR *p;
  void blanks() {
    while (*p == u' ' || *p == u'\t') ++p;
  }
  bool number(int &v, int &ndigits) {
    ndigits = 0;
    v = 0;
    while (*p >= u'0' && *p <= u'9' && ndigits < 6) {
      v = v * 10 + (*p++ - u'0');
      ++ndigits;
    }
    return ndigits > 0;
  }
  bool word(const char *w) {
    const OLECHAR *q = p;
    for (; *w; ++w, ++q) {
      OLECHAR c = *q;
      if (c >= u'a' && c <= u'z') c = OLECHAR(c - 32);
      if (c != OLECHAR(*w)) return false;
    }
    p = q;
    return true;
  }
};

int expand_year(int y, int ndigits) {
  // Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999.
  if (ndigits <= 2) return y < 30 ? 2000 + y : 1900 + y;
  return y;
}

// h:mm[:ss] [AM|PM]
bool scan_time(Scanner &s, DateFields &f) {
  int h, m, sec = 0, n;
  if (!s.number(h, n) || *s.p != u':') return false;
  ++s.p;
  if (!s.number(m, n)) return false;
  if (*s.p == u':') {
    ++s.p;
    if (!s.number(sec, n)) return false;
  }
  s.blanks();
  if (s.word("AM") || s.word("A")) {
    if (h < 1 || h > 12) return false;
    h %= 12;
  } else if (s.word("PM") || s.word("P")) {
    if (h < 1 || h > 12) return false;
    h = h % 12 + 12;
  }
  f.hour = h;
  f.minute = m;
  f.second = sec;
  return true;
}

// M/D/YYYY, M/D/YY, YYYY-MM-DD, YYYY/MM/DD (numbers only)
bool scan_date(Scanner &s, DateFields &f) {
  const OLECHAR *start = s.p;
  int a, b, c, na, nb, nc;
  if (!s.number(a, na)) return false;
  OLECHAR sep = *s.p;
  if (sep != u'/' && sep != u'-') {
    s.p = start;
    return false;
  }
  ++s.p;
  if (!s.number(b, nb) || *s.p != sep) {
    s.p = start;
    return false;
  }
  ++s.p;
  if (!s.number(c, nc)) {
    s.p = start;
    return false;
  }
  if (na >= 3) {
    f.year = a;
    f.month = b;
    f.day = c;
  } else {
    f.month = a;
    f.day = b;
    f.year = expand_year(c, nc);
  }
  return true;
}

bool is_letter(OLECHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A month by its English name or its three-letter abbreviation.
bool scan_month(Scanner &s, int &month) {
  static const char *const kNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                         "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  const OLECHAR *start = s.p;
  for (int i = 0; i < 12; ++i) {
    const char abbr[4] = {kNames[i][0], kNames[i][1], kNames[i][2], 0};
    if ((s.word(kNames[i]) || s.word(abbr)) && !is_letter(*s.p)) {
      month = i + 1;
      return true;
    }
    s.p = start;
  }
  return false;
}

// Month D[,] YYYY; D Month YYYY; D-Mon-YYYY
bool scan_named_date(Scanner &s, DateFields &f) {
  const OLECHAR *start = s.p;
  int m, d, y, nd, ny;
  bool ok;
  if (scan_month(s, m)) {
    s.blanks();
    ok = s.number(d, nd);
    if (ok && *s.p == u',') ++s.p;
    s.blanks();
    ok = ok && s.number(y, ny);
  } else {
    ok = s.number(d, nd) && (*s.p == u'-' || *s.p == u' ');
    if (ok) {
      OLECHAR sep = *s.p++;
      s.blanks();
      ok = scan_month(s, m);
      if (ok && sep == u'-') ok = *s.p++ == u'-';
      s.blanks();
      ok = ok && s.number(y, ny);
    }
  }
  if (!ok) {
    s.p = start;
    return false;
  }
  f.year = expand_year(y, ny);
  f.month = m;
  f.day = d;
  return true;
}

}  // namespace

HRESULT text_to_date(const OLECHAR *text, double &out) {
  if (!text) return DISP_E_TYPEMISMATCH;
  Scanner s{text};
  DateFields f{1899, 12, 30};
  s.blanks();
  bool have_date = scan_date(s, f) || scan_named_date(s, f);
  s.blanks();
  bool have_time = false;
  if (*s.p) {
    have_time = scan_time(s, f);
    if (!have_time) return DISP_E_TYPEMISMATCH;
    s.blanks();
  }
  if (*s.p || (!have_date && !have_time)) return DISP_E_TYPEMISMATCH;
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
