/*
 * Wraps one shared frame record and derives from it what a table row shows. The constructor
 * completes the record and settles the object name; after that the setters change the sync note,
 * target name, NINA record and include choice. Getters compute their values afresh on each call
 * and cache nothing, so each setter has to announce the computed values that depend on what it
 * changed. Star measures prefer NINA's figures over the engine's, and the status text is built
 * from the record, the choice and the note, with the colour following from that text.
 */
#include "sessions/FrameRow.h"

#include "common/CultureFormat.h"
#include "common/DateTime.h"
#include "common/Numeric.h"
#include "common/QtText.h"
#include "sessions/BatchGroupBuilder.h"
#include "sessions/BatchTargetGuess.h"

#include <QLocale>

#include <cmath>
#include <utility>

namespace vantorel {

namespace {

constexpr auto LightNote = QLatin1StringView("light");
// Compared exactly by IsSynced, so whoever marks a row as uploaded must set this very text.
constexpr auto SyncedNote = QLatin1StringView("synced");

// A missing value becomes an invalid QVariant, which QML sees as undefined rather than as 0.
template <class T> QVariant AsVariant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The index of the separator before the file name, or -1.
qsizetype LastSeparator(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#if defined(Q_OS_WIN)
    cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return cut;
}

QString Lowered(const std::optional<std::string>& text) {
    return ToLowerInvariant(ToQString(text.value_or(std::string())));
}

// A number as the user's culture writes it with at most two decimals and no thousands separators ("0.##").
QString FormatUpToTwoDecimals(double value) {
    const QLocale locale;
    QString text = FormatFixed(value, 2, locale);
    const QString point = locale.decimalPoint();
    // FormatFixed has written two decimals, so removing zeros stops at the decimal point at the
    // latest: "300.00" becomes "300." and then "300", never "3". Text for infinity or NaN is left
    // as it is.
    if (std::isfinite(value)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

} // namespace

const QColor FrameRow::ErrorBrush = QColor::fromRgba(0xFFF85149);
const QColor FrameRow::NotUploadedBrush = QColor::fromRgba(0xFFD29922);
const QColor FrameRow::NormalBrush = QColor::fromRgba(0xFFA9B4C0);

FrameRow::FrameRow(FrameResult result, QObject* parent)
    : FrameRow(std::make_shared<FrameResult>(std::move(result)), parent) {}

// A null pointer is replaced by an empty record, so the other methods can dereference m_result and
// its header without a check.
FrameRow::FrameRow(std::shared_ptr<FrameResult> result, QObject* parent)
    : QObject(parent), m_result(result ? std::move(result) : std::make_shared<FrameResult>()),
      m_syncNote(LightNote) {
    // Grouping and the status read the header of every row; a record without one reads as an empty header.
    if (!m_result->Header)
        m_result->Header = std::make_shared<HeaderDictionary>();
    const QString path = ToQString(m_result->Path);
    const qsizetype cut = LastSeparator(path);
    m_name = cut < 0 ? path : path.mid(cut + 1);
    // A file directly under the root keeps the separator as its folder: "/a.fits" gives name
    // "a.fits" and folder "/", not an empty folder.
    m_folder = cut < 0 ? QString() : path.left(cut == 0 ? 1 : cut);

    if (IsLightWithoutError()) {
        const QString object = ToQString(m_result->Object.value_or(std::string()));
        const QString guess = BatchTargetGuess::ObjectOrGuess(object, path);
        // An empty guess never erases an existing object name. The write goes into the shared
        // record, so every other holder of it sees the new name.
        if (!guess.isEmpty() && (!m_result->Object || guess != object))
            m_result->Object = ToUtf8(guess);
    }
    // Read after the guess was stored, so both agree at the start. SetTargetName later changes
    // only this copy, not the record's Object.
    m_targetName = ToQString(m_result->Object.value_or(std::string()));
}

bool FrameRow::IsLightWithoutError() const noexcept {
    return m_result->IsLightFrame() && !m_result->Error;
}

// Callers must store the new value first, because directly connected listeners run inside this
// call and may read the getters at once.
void FrameRow::Announce(void (FrameRow::*notify)(), const char* name) {
    (this->*notify)();
    emit propertyChanged(QString::fromLatin1(name));
}

void FrameRow::SetSyncNote(const QString& value) {
    if (value == m_syncNote)
        return;
    m_syncNote = value;
    // Status reads the note, so text and colour may change with it. For isSynced, QML relies on
    // syncNoteChanged; C++ listeners get no "IsSynced" and must watch "SyncNote".
    Announce(&FrameRow::statusChanged, "Status");
    Announce(&FrameRow::statusBrushChanged, "StatusBrush");
    Announce(&FrameRow::syncNoteChanged, "SyncNote");
}

void FrameRow::SetTargetName(const QString& value) {
    if (value == m_targetName)
        return;
    m_targetName = value;
    Announce(&FrameRow::targetNameChanged, "TargetName");
}

void FrameRow::SetNina(NinaSessionFiles::ImagePtr value) {
    // Compares pointers, not contents: changing the same record in place and setting it again
    // announces nothing. Null is accepted and removes the NINA data.
    if (value == m_nina)
        return;
    m_nina = std::move(value);
    // A new getter that reads m_nina needs its own line here, or views keep showing the old value.
    // StatusBrush is absent because NINA data only switches the status between "header only" and
    // "header + NINA", which share one colour.
    Announce(&FrameRow::fwhmArcsecChanged, "FwhmArcsec");
    Announce(&FrameRow::statusChanged, "Status");
    Announce(&FrameRow::ninaChanged, "Nina");
    Announce(&FrameRow::hasNinaDataChanged, "HasNinaData");
    Announce(&FrameRow::ninaMarkChanged, "NinaMark");
    Announce(&FrameRow::guidingRmsChanged, "GuidingRms");
    Announce(&FrameRow::effectiveHfrChanged, "EffectiveHfr");
    Announce(&FrameRow::effectiveHfrStDevChanged, "EffectiveHfrStDev");
    Announce(&FrameRow::effectiveFwhmChanged, "EffectiveFwhm");
    Announce(&FrameRow::effectiveEccentricityChanged, "EffectiveEccentricity");
    Announce(&FrameRow::starsChanged, "Stars");
}

void FrameRow::SetForceInclude(bool value) {
    if (value == m_forceInclude)
        return;
    m_forceInclude = value;
    Announce(&FrameRow::forceIncludeChanged, "ForceInclude");
    // The choice decides whether a frame that looks stacked is left out and how its status is
    // worded; the reason itself does not depend on it.
    Announce(&FrameRow::isLeftOutChanged, "IsLeftOut");
    Announce(&FrameRow::statusChanged, "Status");
    Announce(&FrameRow::statusBrushChanged, "StatusBrush");
}

QString FrameRow::NinaMark() const {
    return m_nina ? QStringLiteral("\u2713") : QString();
}

// Decides the source for HFR, HFR spread and star count together, so that these three are not
// mixed from two measurements. FWHM and eccentricity test their own fields instead.
bool FrameRow::NinaStars() const noexcept {
    return m_nina && m_nina->HFR && *m_nina->HFR > 0;
}

std::optional<double> FrameRow::MeasuredHfr() const {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(m_result->MedianHfr > 0))
        return std::nullopt;
    // The measure is in binned pixels, so the bin factor scales it up: 1.25 at bin 2 gives 2.5.
    return RoundHalfEven(m_result->MedianHfr * m_result->AnalysisBin, 2);
}

std::optional<double> FrameRow::MeasuredHfrStDev() const {
    if (!(m_result->HfrStDev > 0))
        return std::nullopt;
    return RoundHalfEven(m_result->HfrStDev * m_result->AnalysisBin, 2);
}

std::optional<double> FrameRow::MeasuredFwhm() const {
    if (!m_result->MoffatFwhm)
        return std::nullopt;
    return RoundHalfEven(*m_result->MoffatFwhm * m_result->AnalysisBin, 2);
}

std::optional<double> FrameRow::EffectiveHfr() const {
    return NinaStars() ? std::optional<double>(RoundHalfEven(*m_nina->HFR, 2)) : MeasuredHfr();
}

std::optional<double> FrameRow::EffectiveHfrStDev() const {
    // Follows the NINA HFR test: where NINA measured the stars, its spread stands even when it is absent.
    return NinaStars() ? m_nina->HFRStDev : MeasuredHfrStDev();
}

std::optional<double> FrameRow::EffectiveFwhm() const {
    // Tested apart from NinaStars, so a NINA record with an HFR but no FWHM still falls back to
    // the engine's FWHM.
    if (m_nina && m_nina->FWHM && *m_nina->FWHM > 0)
        return RoundHalfEven(*m_nina->FWHM, 2);
    return MeasuredFwhm();
}

std::optional<double> FrameRow::EffectiveEccentricity() const {
    if (m_nina && m_nina->Eccentricity && *m_nina->Eccentricity > 0)
        return m_nina->Eccentricity;
    return m_result->MoffatEccentricity;
}

std::optional<int> FrameRow::Stars() const {
    if (NinaStars())
        return m_nina->DetectedStars;
    // An unmeasured frame has no count at all, which keeps it apart from a measured frame with 0
    // stars.
    if (m_result->Measured)
        return m_result->NStars;
    return std::nullopt;
}

std::optional<double> FrameRow::GuidingRms() const {
    if (m_nina && m_nina->GuidingRMSArcSec && *m_nina->GuidingRMSArcSec > 0)
        return RoundHalfEven(*m_nina->GuidingRMSArcSec, 2);
    return std::nullopt;
}

std::optional<double> FrameRow::FwhmArcsec() const {
    const std::optional<double> fwhm = EffectiveFwhm();
    const std::optional<double>& scale = m_result->PixelScale;
    if (!fwhm || !scale || !(*scale > 0) || m_result->AnalysisBin <= 0)
        return std::nullopt;
    // MeasuredFwhm was multiplied by the bin factor, and the division takes that out again. A
    // Moffat FWHM of 2.5 at bin 2 gives 5 pixels; with a pixel scale of 1.2 the result is 5 * 1.2
    // / 2 = 3 arcseconds.
    return RoundHalfEven(*fwhm * *scale / m_result->AnalysisBin, 2);
}

std::optional<double> FrameRow::Altitude() const {
    if (!m_result->Altitude)
        return std::nullopt;
    return RoundHalfEven(*m_result->Altitude, 1);
}

QString FrameRow::Filter() const {
    return ToQString(m_result->Filter.value_or(std::string()));
}

QString FrameRow::Camera() const {
    return ToQString(m_result->Instrument.value_or(std::string()));
}

std::optional<double> FrameRow::Exposure() const {
    if (!m_result->ExpTime)
        return std::nullopt;
    return ParseDouble(*m_result->ExpTime);
}

QString FrameRow::ExposureText() const {
    if (const std::optional<double> exposure = Exposure())
        return FormatUpToTwoDecimals(*exposure) + QStringLiteral(" s");
    // An exposure that does not parse as a number is shown as the header wrote it, without a unit.
    return ToQString(m_result->ExpTime.value_or(std::string()));
}

QString FrameRow::Taken() const {
    const std::string text = m_result->DateObs.value_or(std::string());
    // Both the parsing and the conversion to UTC must succeed; otherwise the header's own text is
    // shown unchanged.
    if (const std::optional<DateText> parsed = DateTime::ParseHeaderDate(text))
        if (const std::optional<DateTime> utc = parsed->AsUtc())
            return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", utc->Year(), utc->Month(), utc->Day(),
                                     utc->Hour(), utc->Minute(), utc->Second());
    return ToQString(text);
}

std::optional<QString> FrameRow::LeftOutReason() const {
    if (!IsLightWithoutError())
        return std::nullopt;
    // The constructor guarantees the header that is dereferenced here.
    return BatchGroupBuilder::IntegratedReason(*m_result->Header, ToQString(m_result->Path));
}

bool FrameRow::IsLeftOut() const {
    return !m_forceInclude && LeftOutReason().has_value();
}

// A frame that was never measured passes, since its star count is not known. Being left out is not
// considered, so callers must ask IsLeftOut as well.
bool FrameRow::CanUpload() const noexcept {
    return IsLightWithoutError() && (!m_result->Measured || m_result->NStars > 0);
}

bool FrameRow::IsSynced() const {
    return m_syncNote == SyncedNote;
}

// The first case that fits wins, so the order matters: a read error hides everything else, and a
// frame that looks stacked says so even when its note is "synced". The star count is looked at
// only for frames not yet uploaded.
QString FrameRow::Status() const {
    if (m_result->Error)
        return QStringLiteral("unreadable - ") + ToQString(*m_result->Error);
    if (!m_result->IsLightFrame()) {
        if (!m_result->ImageType || m_result->ImageType->empty())
            return QStringLiteral("not a light frame");
        return Lowered(m_result->ImageType) + QStringLiteral(" - not uploaded");
    }
    if (const std::optional<QString> reason = LeftOutReason()) {
        if (m_forceInclude)
            return QStringLiteral("included by you - looked stacked (") + *reason + QStringLiteral(")");
        return QStringLiteral("not uploaded - looks stacked (") + *reason + QStringLiteral(")");
    }
    if (IsSynced())
        return QStringLiteral("uploaded");
    if (m_result->Measured)
        return m_result->NStars != 0 ? QString() : QStringLiteral("no stars - not uploaded");
    return NinaStars() ? QStringLiteral("header + NINA") : QStringLiteral("header only");
}

QColor FrameRow::StatusBrush() const {
    if (m_result->Error)
        return ErrorBrush;
    // The colour depends on the wording in Status: dropping "not uploaded" from a text there also
    // changes its colour. "not a light frame" lacks the phrase and so gets the normal colour.
    if (Status().contains(QLatin1StringView("not uploaded")))
        return NotUploadedBrush;
    return NormalBrush;
}

// These wrappers serve the Q_PROPERTY readers, turning an absent optional into an invalid
// QVariant; C++ code uses the typed getters.
QVariant FrameRow::MeasuredHfrValue() const { return AsVariant(MeasuredHfr()); }
QVariant FrameRow::MeasuredHfrStDevValue() const { return AsVariant(MeasuredHfrStDev()); }
QVariant FrameRow::MeasuredFwhmValue() const { return AsVariant(MeasuredFwhm()); }
QVariant FrameRow::EffectiveHfrValue() const { return AsVariant(EffectiveHfr()); }
QVariant FrameRow::EffectiveHfrStDevValue() const { return AsVariant(EffectiveHfrStDev()); }
QVariant FrameRow::EffectiveFwhmValue() const { return AsVariant(EffectiveFwhm()); }
QVariant FrameRow::EffectiveEccentricityValue() const { return AsVariant(EffectiveEccentricity()); }
QVariant FrameRow::StarsValue() const { return AsVariant(Stars()); }
QVariant FrameRow::GuidingRmsValue() const { return AsVariant(GuidingRms()); }
QVariant FrameRow::FwhmArcsecValue() const { return AsVariant(FwhmArcsec()); }
QVariant FrameRow::AltitudeValue() const { return AsVariant(Altitude()); }
QVariant FrameRow::ExposureValue() const { return AsVariant(Exposure()); }
QVariant FrameRow::LeftOutReasonValue() const { return AsVariant(LeftOutReason()); }

} // namespace vantorel
