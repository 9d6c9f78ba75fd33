// The locales the platform knows: their number and date conventions and the automation
// boolean words. Internal to the platform library.
#pragma once
#include "winnt.h"

namespace wxp::detail {

struct LocaleData {
  LCID lcid;
  const char16_t *name;          // "en-US"
  const char16_t *english_language;
  const char16_t *english_country;
  const char16_t *decimal;
  const char16_t *thousand;
  const char16_t *list;
  const char16_t *date_sep;
  const char16_t *short_date;
  const char16_t *true_word;     // the automation words for VARIANT_LOCALBOOL
  const char16_t *false_word;
};

// The locale an LCID names, the user default standing for 0, LOCALE_USER_DEFAULT,
// LOCALE_SYSTEM_DEFAULT and the invariant locale (whose conventions are those of en-US); the
// sort identifier is ignored. nullptr for an unknown locale.
WXP_API const LocaleData *find_locale(LCID lcid);

}  // namespace wxp::detail
