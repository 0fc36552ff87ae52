#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace vantorel {

class FrameRow;

// One row of the session table: the light frames of one target, taken in one observing night, through one
// filter. A snapshot of its grouping: the texts are computed on every read, so they follow later changes of the
// frames (an upload, a NINA record), while grouping and order change only when the table is rebuilt.
class SessionRow {
    Q_GADGET
    Q_PROPERTY(QString target READ Target CONSTANT)
    Q_PROPERTY(QString filter READ Filter CONSTANT)
    Q_PROPERTY(QString nightText READ NightText CONSTANT)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(QString exposureText READ ExposureText CONSTANT)
    Q_PROPERTY(double integrationSeconds READ IntegrationSeconds CONSTANT)
    Q_PROPERTY(QString integrationText READ IntegrationText CONSTANT)
    Q_PROPERTY(QString ninaText READ NinaText CONSTANT)
    Q_PROPERTY(QString camera READ Camera CONSTANT)
    Q_PROPERTY(QString folder READ Folder CONSTANT)
    Q_PROPERTY(QString status READ Status CONSTANT)
    // Sort keys and measured values for the sessions grid; none is an invalid variant.
    Q_PROPERTY(QVariant night READ NightValue CONSTANT)
    Q_PROPERTY(int ninaCount READ NinaCount CONSTANT)
    Q_PROPERTY(QVariant medianGuiding READ MedianGuidingValue CONSTANT)
    Q_PROPERTY(QVariant medianFwhm READ MedianFwhmValue CONSTANT)
    Q_PROPERTY(QVariant medianHfr READ MedianHfrValue CONSTANT)
public:
    QString Target() const { return m_target; }
    QString Filter() const { return m_filter; }
    // Ordered by the frames' Taken text.
    const std::vector<std::shared_ptr<FrameRow>>& Frames() const { return m_frames; }
    // The observing night, or none when no frame carries a readable date.
    std::optional<QDate> Night() const { return m_night; }

    QString NightText() const;
    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    QString ExposureText() const;
    // The sum of the frames' exposures, a missing exposure counting 0.
    double IntegrationSeconds() const;
    QString IntegrationText() const;
    int NinaCount() const;
    QString NinaText() const;
    std::optional<double> MedianGuiding() const;
    std::optional<double> MedianFwhm() const;
    std::optional<double> MedianHfr() const;
    QString Camera() const;
    QString Folder() const;
    QString Status() const;

    QVariant NightValue() const { return m_night ? QVariant(*m_night) : QVariant(); }
    QVariant MedianGuidingValue() const { return Optional(MedianGuiding()); }
    QVariant MedianFwhmValue() const { return Optional(MedianFwhm()); }
    QVariant MedianHfrValue() const { return Optional(MedianHfr()); }

    // Groups the light frames without an error by target, night and filter, newest night first, then target
    // and filter ignoring case.
    static std::vector<std::shared_ptr<SessionRow>> Build(const std::vector<std::shared_ptr<FrameRow>>& rows);
    // The observing night of a frame: its DATE-OBS (a time without zone taken as UTC) in local wall-clock time,
    // less 12 hours, as a date. A frame taken before local noon belongs to the night before.
    static std::optional<QDate> NightOf(const FrameRow& row);
    // The median of the present values, to 2 decimals (halves to even); none when none is present.
    static std::optional<double> Median(const std::vector<std::optional<double>>& values);
    // The integration text of a total in seconds: "1 h 05 min", "50 min", at least "1 min"; empty for a total
    // of 0 or less and for one that is not a number.
    static QString FormatIntegration(double totalSeconds);

private:
    static QVariant Optional(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

    QString m_groupTarget; // the frames' target name as grouped (may be empty)
    QString m_target;
    QString m_filter;
    std::optional<QDate> m_night;
    std::vector<std::shared_ptr<FrameRow>> m_frames;
};

} // namespace vantorel

Q_DECLARE_METATYPE(vantorel::SessionRow)
