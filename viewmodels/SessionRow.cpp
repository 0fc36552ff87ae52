/*
 * Turns a flat list of frames into session rows and derives the shown texts and figures of each
 * row. Build is the entry: it groups frames by target name, filter and the night from NightOf,
 * orders the frames inside each row, then orders the rows. The other members read the row's frame
 * list when called, so they work on the shared frame objects and store no results. The medians run
 * through MedianOf into Median, which skips missing values, and the integration text is the summed
 * exposure passed through FormatIntegration.
 */
#include "viewmodels/SessionRow.h"

#include "common/DateTime.h"
#include "common/Numeric.h"
#include "common/QtText.h"
#include "sessions/FrameRow.h"
#include "viewmodels/DisplayFormat.h"
#include "viewmodels/ObservableObject.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace vantorel {
namespace {

// Reads one optional getter from each frame through a member pointer. Missing readings are passed
// on as none, so Median leaves them out instead of counting them as 0.
std::optional<double> MedianOf(const std::vector<std::shared_ptr<FrameRow>>& frames,
                               std::optional<double> (FrameRow::*member)() const) {
    std::vector<std::optional<double>> values;
    values.reserve(frames.size());
    for (const auto& frame : frames)
        values.push_back(((*frame).*member)());
    return SessionRow::Median(values);
}

int CompareIgnoreCase(const QString& a, const QString& b) {
    return CompareOrdinalIgnoreCase(a, b);
}

} // namespace

QString SessionRow::NightText() const {
    // The month name follows the application's default locale, so this text is for display and not
    // for sorting.
    if (!m_night)
        return QStringLiteral("date unknown");
    return QLocale().toString(*m_night, QStringLiteral("d MMM yyyy"));
}

QString SessionRow::ExposureText() const {
    // Holds each different exposure once, with "missing" as a value of its own. Three frames of
    // 300 s leave one entry and show count and exposure; two frames that both lack an exposure
    // also leave one entry, but an empty one, and show "2 frames"; one of 300 s beside one without
    // gives "2 frames, mixed".
    std::vector<std::optional<double>> distinct;
    for (const auto& frame : m_frames) {
        const std::optional<double> exposure = frame->Exposure();
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const std::optional<double>& value) {
            // The order matters: the first test makes both present or both missing, so the
            // dereferences are reached only when both hold a value.
            return value.has_value() == exposure.has_value() &&
                   (!value || ObservableObject::SameValue(*value, *exposure));
        });
        if (!seen)
            distinct.push_back(exposure);
    }
    const QString count = QString::number(FrameCount());
    if (distinct.size() == 1 && distinct.front())
        return count + QStringLiteral(" × ") + DisplayFormat::Decimals(*distinct.front(), 2) + QStringLiteral(" s");
    if (distinct.size() == 1)
        return count + QStringLiteral(" frames");
    return count + QStringLiteral(" frames, mixed");
}

double SessionRow::IntegrationSeconds() const {
    double total = 0;
    for (const auto& frame : m_frames)
        total += frame->Exposure().value_or(0.0);
    return total;
}

QString SessionRow::IntegrationText() const {
    return FormatIntegration(IntegrationSeconds());
}

QString SessionRow::FormatIntegration(double total) {
    // A total that is not finite (an exposure text reading "NaN" or "Infinity") shows nothing.
    if (!std::isfinite(total) || total <= 0)
        return {};
    // From one hour up, both parts are rounded down: 3900 s gives 1 hour with 300 s over, hence "1
    // h 05 min". The clamp keeps a floating-point error in the subtraction from showing a minute
    // outside 0 to 59.
    if (total >= 3600) {
        const auto hours = static_cast<long long>(std::floor(total / 3600));
        const auto minutes = static_cast<int>(std::floor((total - double(hours) * 3600) / 60));
        return QString::number(hours) + QStringLiteral(" h ") +
               QStringLiteral("%1").arg(std::clamp(minutes, 0, 59), 2, 10, QLatin1Char('0')) + QStringLiteral(" min");
    }
    // Under an hour the minutes are rounded, then raised to at least 1: 20 s rounds to 0 and shows
    // "1 min", so a short total never looks like none.
    const double minutes = std::max(1.0, RoundToEven(total / 60));
    return QString::number(static_cast<int>(minutes)) + QStringLiteral(" min");
}

int SessionRow::NinaCount() const {
    return static_cast<int>(std::count_if(m_frames.begin(), m_frames.end(),
                                          [](const auto& frame) { return frame->Nina() != nullptr; }));
}

QString SessionRow::NinaText() const {
    const int nina = NinaCount();
    if (nina == 0)
        return {};
    if (nina == FrameCount())
        return QStringLiteral("✓ all");
    return QString::number(nina) + QStringLiteral(" of ") + QString::number(FrameCount());
}

std::optional<double> SessionRow::MedianGuiding() const {
    return MedianOf(m_frames, &FrameRow::GuidingRms);
}
std::optional<double> SessionRow::MedianFwhm() const {
    return MedianOf(m_frames, &FrameRow::EffectiveFwhm);
}
std::optional<double> SessionRow::MedianHfr() const {
    return MedianOf(m_frames, &FrameRow::EffectiveHfr);
}

QString SessionRow::Camera() const {
    // Takes the first frame, in list order, that names a camera; later frames with another camera
    // do not show.
    for (const auto& frame : m_frames) {
        const QString camera = frame->Camera();
        if (!camera.isEmpty())
            return camera;
    }
    return {};
}

QString SessionRow::Folder() const {
    if (m_frames.empty())
        return {};
    QSet<QString> folders;
    for (const auto& frame : m_frames)
        folders.insert(frame->Folder());
    if (folders.size() == 1)
        return m_frames.front()->Folder();
    return QString::number(folders.size()) + QStringLiteral(" folders");
}

QString SessionRow::Status() const {
    // The two counts are independent. With 5 frames, 3 synced and 1 left out, the text is "3 of 5
    // on Vantorel · 1 left out (look stacked)"; with both at 0 it is empty.
    int synced = 0;
    int leftOut = 0;
    for (const auto& frame : m_frames) {
        synced += frame->IsSynced() ? 1 : 0;
        leftOut += frame->IsLeftOut() ? 1 : 0;
    }
    QStringList parts;
    if (synced == FrameCount() && synced > 0)
        parts << QStringLiteral("on Vantorel");
    else if (synced > 0)
        parts << QString::number(synced) + QStringLiteral(" of ") + QString::number(FrameCount()) +
                     QStringLiteral(" on Vantorel");
    if (leftOut > 0)
        parts << QString::number(leftOut) + QStringLiteral(" left out (look stacked)");
    return parts.join(QStringLiteral(" · "));
}

std::optional<QDate> SessionRow::NightOf(const FrameRow& row) {
    const auto& dateObs = row.Result().DateObs;
    if (!dateObs)
        return std::nullopt;
    const std::optional<DateText> parsed = DateTime::ParseHeaderDate(*dateObs);
    if (!parsed)
        return std::nullopt;
    const std::optional<DateTime> instant = parsed->AsUtc();
    if (!instant)
        return std::nullopt;
    try {
        // Wall-clock arithmetic: 12 hours off the local clock reading, whatever the clocks did that day.
        const DateTime local = instant->ToLocalTime();
        // Local 10 March 01:30 becomes 9 March 13:30 and counts as the 9th, while 10 March 12:00
        // becomes 00:00 and stays on the 10th. Evening and following morning thus share one date.
        const std::int64_t ticks = local.Ticks() - 12 * DateTime::TicksPerHour;
        // A reading within the first 12 hours of the tick range would go below zero, so it yields
        // no night.
        if (ticks < 0)
            return std::nullopt;
        const DateTime shifted(ticks, DateTimeKind::Unspecified);
        return QDate(shifted.Year(), shifted.Month(), shifted.Day());
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::optional<double> SessionRow::Median(const std::vector<std::optional<double>>& values) {
    std::vector<double> present;
    for (const auto& value : values)
        if (value)
            present.push_back(*value);
    if (present.empty())
        return std::nullopt;
    // Plain less-than is not a strict weak ordering once a NaN is among the values, and std::sort
    // requires one, hence the special comparator.
    std::sort(present.begin(), present.end(), NanFirstLess());
    // Three values 1, 2, 3 give middle 1 and the median 2; four values 1, 2, 3, 4 give middle 2
    // and the mean of 2 and 3, which is 2.5.
    const std::size_t middle = present.size() / 2;
    const double median =
        present.size() % 2 == 1 ? present[middle] : (present[middle - 1] + present[middle]) / 2;
    return RoundHalfEven(median, 2);
}

std::vector<std::shared_ptr<SessionRow>> SessionRow::Build(const std::vector<std::shared_ptr<FrameRow>>& rows) {
    std::vector<std::shared_ptr<SessionRow>> sessions;
    for (const auto& frame : rows) {
        const FrameResult& result = frame->Result();
        if (!result.IsLightFrame() || result.Error)
            continue;
        const QString target = frame->TargetName();
        const QString filter = frame->Filter();
        const std::optional<QDate> night = NightOf(*frame);
        // Matches on the raw target name, not the shown one, so frames without a target stay apart
        // from a target really called "(no target)". Two missing nights compare equal, so undated
        // frames of the same target and filter share a row.
        auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& session) {
            return session->m_groupTarget == target && session->m_filter == filter && session->m_night == night;
        });
        if (found == sessions.end()) {
            auto session = std::make_shared<SessionRow>();
            session->m_groupTarget = target;
            session->m_target = target.isEmpty() ? QStringLiteral("(no target)") : target;
            session->m_filter = filter;
            session->m_night = night;
            sessions.push_back(session);
            // push_back may reallocate the vector and invalidate the iterator, so it is set again
            // to the new last element.
            found = sessions.end() - 1;
        }
        (*found)->m_frames.push_back(frame);
    }
    for (auto& session : sessions) {
        // Taken is read once per frame before sorting, so the comparisons work on fixed keys.
        // Frames with equal text keep their input order.
        std::vector<std::pair<QString, std::shared_ptr<FrameRow>>> keyed;
        for (auto& frame : session->m_frames)
            keyed.emplace_back(frame->Taken(), frame);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return QString::compare(a.first, b.first) < 0; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            session->m_frames[i] = keyed[i].second;
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        // Newest night first; a session without a night counts as the earliest date.
        if (a->m_night != b->m_night) {
            // The nights differ here, so at most one of them is missing; the row that has a night
            // goes first, which puts undated rows last.
            if (!a->m_night || !b->m_night)
                return a->m_night.has_value();
            return *a->m_night > *b->m_night;
        }
        if (const int byTarget = CompareIgnoreCase(a->m_target, b->m_target))
            return byTarget < 0;
        return CompareIgnoreCase(a->m_filter, b->m_filter) < 0;
    });
    return sessions;
}

} // namespace vantorel
