#pragma once

// The canonical spelling of a target name, so that differently written names of one object compare equal:
// "M 042", "m42" and "NGC 1976" all give "M42"; "ngc0224" gives "NGC 224". Safe to call from any thread.

#include <QString>

namespace vantorel::TargetCleanser {

// The empty text for a missing or blank name. Otherwise the trimmed name with runs of blanks and tabs collapsed,
// then: a known alias (ignoring case) gives its canonical name; letters and a number give the letters upper-cased,
// a blank and the number without leading zeros; "M" and a number gives "M" and the number; anything else stays.
QString Canonical(const QString& name);

} // namespace vantorel::TargetCleanser
