#pragma once

#include "engine/FrameResult.h"
#include "sessions/NinaSessionFiles.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace vantorel {

// One frame of the frame table: the frame's measurement record plus its file and folder names, its target name,
// its upload state, its NINA image record, the user's choice to include a frame that looks stacked, and the values
// computed from them (effective star measures, display texts, status). It is the one frame type the screens,
// the session grouping and the upload share; it lives and changes on the UI thread only.
//
// Every observable change is announced through the property's own NOTIFY signal (for QML) and then through
// propertyChanged with the property's name (for C++ listeners); a value set to what it already holds announces
// nothing. Computed values are announced together with what they depend on.
class FrameRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(QString folder READ Folder CONSTANT)
    Q_PROPERTY(QString syncNote READ SyncNote WRITE SetSyncNote NOTIFY syncNoteChanged)
    Q_PROPERTY(QString targetName READ TargetName WRITE SetTargetName NOTIFY targetNameChanged)
    Q_PROPERTY(bool forceInclude READ ForceInclude WRITE SetForceInclude NOTIFY forceIncludeChanged)
    Q_PROPERTY(bool hasNinaData READ HasNinaData NOTIFY hasNinaDataChanged)
    Q_PROPERTY(QString ninaMark READ NinaMark NOTIFY ninaMarkChanged)
    Q_PROPERTY(bool ninaStars READ NinaStars NOTIFY ninaChanged)
    Q_PROPERTY(QVariant measuredHfr READ MeasuredHfrValue CONSTANT)
    Q_PROPERTY(QVariant measuredHfrStDev READ MeasuredHfrStDevValue CONSTANT)
    Q_PROPERTY(QVariant measuredFwhm READ MeasuredFwhmValue CONSTANT)
    Q_PROPERTY(QVariant effectiveHfr READ EffectiveHfrValue NOTIFY effectiveHfrChanged)
    Q_PROPERTY(QVariant effectiveHfrStDev READ EffectiveHfrStDevValue NOTIFY effectiveHfrStDevChanged)
    Q_PROPERTY(QVariant effectiveFwhm READ EffectiveFwhmValue NOTIFY effectiveFwhmChanged)
    Q_PROPERTY(QVariant effectiveEccentricity READ EffectiveEccentricityValue NOTIFY effectiveEccentricityChanged)
    Q_PROPERTY(QVariant stars READ StarsValue NOTIFY starsChanged)
    Q_PROPERTY(QVariant guidingRms READ GuidingRmsValue NOTIFY guidingRmsChanged)
    Q_PROPERTY(QVariant fwhmArcsec READ FwhmArcsecValue NOTIFY fwhmArcsecChanged)
    Q_PROPERTY(QVariant altitude READ AltitudeValue CONSTANT)
    Q_PROPERTY(QString filter READ Filter CONSTANT)
    Q_PROPERTY(QString camera READ Camera CONSTANT)
    Q_PROPERTY(QVariant exposure READ ExposureValue CONSTANT)
    Q_PROPERTY(QString exposureText READ ExposureText CONSTANT)
    Q_PROPERTY(QString taken READ Taken CONSTANT)
    Q_PROPERTY(QVariant leftOutReason READ LeftOutReasonValue CONSTANT)
    Q_PROPERTY(bool isLeftOut READ IsLeftOut NOTIFY isLeftOutChanged)
    Q_PROPERTY(bool canUpload READ CanUpload CONSTANT)
    Q_PROPERTY(bool isSynced READ IsSynced NOTIFY syncNoteChanged)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged)
    Q_PROPERTY(QColor statusBrush READ StatusBrush NOTIFY statusBrushChanged)

public:
    // The status colours, shared by all rows.
    static const QColor ErrorBrush;       // a frame that failed to read
    static const QColor NotUploadedBrush; // a status saying the frame will not be uploaded
    static const QColor NormalBrush;      // every other status

    // The row of a scanned frame. For a light frame read without error, the target that
    // BatchTargetGuess::ObjectOrGuess infers replaces the result's object name when it differs, in the shared
    // result itself, so grouping and the upload see the same name.
    explicit FrameRow(std::shared_ptr<FrameResult> result, QObject* parent = nullptr);
    explicit FrameRow(FrameResult result, QObject* parent = nullptr);

    // The frame's record; never absent.
    const FrameResult& Result() const noexcept { return *m_result; }
    const std::shared_ptr<FrameResult>& SharedResult() const noexcept { return m_result; }

    const QString& Name() const noexcept { return m_name; }
    const QString& Folder() const noexcept { return m_folder; }

    const QString& SyncNote() const noexcept { return m_syncNote; }
    void SetSyncNote(const QString& value);
    const QString& TargetName() const noexcept { return m_targetName; }
    void SetTargetName(const QString& value);
    const NinaSessionFiles::ImagePtr& Nina() const noexcept { return m_nina; }
    void SetNina(NinaSessionFiles::ImagePtr value);
    bool ForceInclude() const noexcept { return m_forceInclude; }
    void SetForceInclude(bool value);

    bool HasNinaData() const noexcept { return m_nina != nullptr; }
    QString NinaMark() const;
    // NINA measured the stars of this frame (an HFR above 0), so its values take precedence.
    bool NinaStars() const noexcept;

    // The engine's measures scaled back to the frame's own pixels, to 2 decimals.
    std::optional<double> MeasuredHfr() const;
    std::optional<double> MeasuredHfrStDev() const;
    std::optional<double> MeasuredFwhm() const;
    // The NINA value where NINA measured one, else the engine's.
    std::optional<double> EffectiveHfr() const;
    std::optional<double> EffectiveHfrStDev() const;
    std::optional<double> EffectiveFwhm() const;
    std::optional<double> EffectiveEccentricity() const;
    std::optional<int> Stars() const;
    std::optional<double> GuidingRms() const;
    std::optional<double> FwhmArcsec() const;
    std::optional<double> Altitude() const;

    QString Filter() const;
    QString Camera() const;
    std::optional<double> Exposure() const;
    QString ExposureText() const;
    QString Taken() const;

    // Why the frame looks stacked or processed (light frames read without error only).
    std::optional<QString> LeftOutReason() const;
    bool IsLeftOut() const;
    bool CanUpload() const noexcept;
    bool IsSynced() const;
    QString Status() const;
    QColor StatusBrush() const;

signals:
    void propertyChanged(const QString& name);
    void syncNoteChanged();
    void targetNameChanged();
    void forceIncludeChanged();
    void ninaChanged();
    void hasNinaDataChanged();
    void ninaMarkChanged();
    void effectiveHfrChanged();
    void effectiveHfrStDevChanged();
    void effectiveFwhmChanged();
    void effectiveEccentricityChanged();
    void starsChanged();
    void guidingRmsChanged();
    void fwhmArcsecChanged();
    void isLeftOutChanged();
    void statusChanged();
    void statusBrushChanged();

private:
    void Announce(void (FrameRow::*notify)(), const char* name);
    bool IsLightWithoutError() const noexcept;

    QVariant MeasuredHfrValue() const;
    QVariant MeasuredHfrStDevValue() const;
    QVariant MeasuredFwhmValue() const;
    QVariant EffectiveHfrValue() const;
    QVariant EffectiveHfrStDevValue() const;
    QVariant EffectiveFwhmValue() const;
    QVariant EffectiveEccentricityValue() const;
    QVariant StarsValue() const;
    QVariant GuidingRmsValue() const;
    QVariant FwhmArcsecValue() const;
    QVariant AltitudeValue() const;
    QVariant ExposureValue() const;
    QVariant LeftOutReasonValue() const;

    std::shared_ptr<FrameResult> m_result;
    QString m_name;
    QString m_folder;
    QString m_syncNote;
    QString m_targetName;
    NinaSessionFiles::ImagePtr m_nina;
    bool m_forceInclude = false;
};

} // namespace vantorel
