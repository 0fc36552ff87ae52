/*
 * Stores a guide step's changing state and announces what each change touches. Except for the
 * detail text, a setter returns early on an equal value, reads the computed property, stores the
 * new value and then announces, so a handler that reads the step back sees its new state.
 */
#include "viewmodels/GuideStep.h"

#include <utility>

namespace vantorel {

GuideStep::GuideStep(int number, QString title, Command* command, QObject* parent)
    : ObservableObject(parent), m_number(number), m_title(std::move(title)), m_command(command) {}

void GuideStep::SetDetail(const QString& value) {
    SetProperty(m_detail, value, &GuideStep::detailChanged, "Detail");
}

void GuideStep::SetActionText(const QString& value) {
    if (m_actionText == value)
        return;
    // Read before the store: "" to "Open" turns HasAction over, "Open" to "Scan" does not.
    const bool hadAction = HasAction();
    m_actionText = value;
    if (HasAction() != hadAction)
        Announce(&GuideStep::hasActionChanged, "HasAction");
    Announce(&GuideStep::actionTextChanged, "ActionText");
}

void GuideStep::SetIsDone(bool value) {
    if (m_isDone == value)
        return;
    const bool wasTodo = IsTodo();
    m_isDone = value;
    Announce(&GuideStep::isDoneChanged, "IsDone");
    if (IsTodo() != wasTodo)
        Announce(&GuideStep::isTodoChanged, "IsTodo");
}

void GuideStep::SetIsCurrent(bool value) {
    if (m_isCurrent == value)
        return;
    const bool wasTodo = IsTodo();
    m_isCurrent = value;
    Announce(&GuideStep::isCurrentChanged, "IsCurrent");
    if (IsTodo() != wasTodo)
        Announce(&GuideStep::isTodoChanged, "IsTodo");
}

} // namespace vantorel
