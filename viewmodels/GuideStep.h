#pragma once

#include "viewmodels/Command.h"
#include "viewmodels/ObservableObject.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// One step of the getting-started guide: its number, title and action are fixed; whether it is done or the
// current one, its explanation and its button caption follow the program's state on every guide refresh.
// Each setter announces nothing when the value is unchanged (texts compared exactly); the computed IsTodo and
// HasAction are announced after the property they follow from, when their own value turns over.
class GuideStep : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Guide steps are made by the main view model")
    Q_PROPERTY(int number READ Number CONSTANT)
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(vantorel::Command* command READ GetCommand CONSTANT)
    Q_PROPERTY(QString detail READ Detail NOTIFY detailChanged)
    Q_PROPERTY(QString actionText READ ActionText NOTIFY actionTextChanged)
    Q_PROPERTY(bool isDone READ IsDone NOTIFY isDoneChanged)
    Q_PROPERTY(bool isCurrent READ IsCurrent NOTIFY isCurrentChanged)
    Q_PROPERTY(bool isTodo READ IsTodo NOTIFY isTodoChanged)
    Q_PROPERTY(bool hasAction READ HasAction NOTIFY hasActionChanged)

public:
    // `command` is what the step's button runs; the step does not own it.
    GuideStep(int number, QString title, Command* command, QObject* parent = nullptr);

    int Number() const noexcept { return m_number; }
    const QString& Title() const noexcept { return m_title; }
    Command* GetCommand() const noexcept { return m_command; }
    const QString& Detail() const noexcept { return m_detail; }
    const QString& ActionText() const noexcept { return m_actionText; }
    bool IsDone() const noexcept { return m_isDone; }
    bool IsCurrent() const noexcept { return m_isCurrent; }
    // Neither done nor the current step: the step is still ahead.
    bool IsTodo() const noexcept { return !m_isDone && !m_isCurrent; }
    bool HasAction() const noexcept { return !m_actionText.isEmpty(); }

    void SetDetail(const QString& value);
    // Announces HasAction (when it turns over), then ActionText.
    void SetActionText(const QString& value);
    // Announces IsDone, then IsTodo (when it turns over).
    void SetIsDone(bool value);
    // Announces IsCurrent, then IsTodo (when it turns over).
    void SetIsCurrent(bool value);

signals:
    void detailChanged();
    void actionTextChanged();
    void isDoneChanged();
    void isCurrentChanged();
    void isTodoChanged();
    void hasActionChanged();

private:
    int m_number;
    QString m_title;
    Command* m_command;
    QString m_detail;
    QString m_actionText;
    bool m_isDone = false;
    bool m_isCurrent = false;
};

} // namespace vantorel
