#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// The system's fonts that QML cannot ask for by itself: the fixed-width font, for texts whose columns must line
// up (the upload preview's JSON).
class SystemFonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont fixed READ Fixed CONSTANT)
public:
    using QObject::QObject;

    static QFont Fixed() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }
};

} // namespace vantorel
