/*
 * Declares the columns of three grids and holds the two steps that turn a row into cell text.
 * ReadRowMember fetches a property by the column's member name, and FormatGridValue turns the
 * result into text by the column's format. The names are resolved at run time, so renaming a row
 * property still compiles but leaves its cells empty.
 */
#include "app/grid/GridColumn.h"

#include "common/Numeric.h"

#include <QLocale>
#include <QMetaProperty>
#include <QObject>

#include <cmath>

namespace vantorel {
namespace {

// Rounds before formatting, so the locale only has to print the digits: 0.125 at two decimals
// gives 0.12, with the user's decimal sign. Group separators are left out, so 1234.5 keeps its
// four digits together.
QString Fixed(double value, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(RoundHalfEven(value, decimals), 'f', decimals);
}

// bool is not counted as a number, nor is a string of digits; both are shown as their own text
// whatever the format.
bool IsNumber(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

QString FormatGridValue(const QVariant& value, GridFormat format)
{
    if (!value.isValid() || value.isNull()) {
        return {};
    }
    if (format == GridFormat::Plain || !IsNumber(value)) {
        // Integers are printed without group separators: 12345 stays 12345.
        if (IsNumber(value) && value.metaType().id() != QMetaType::Double) {
            QLocale locale;
            locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
            return locale.toString(value.toLongLong());
        }
        if (value.metaType().id() == QMetaType::Double) {
            // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3.
            return QLocale().toString(value.toDouble(), 'g', 15);
        }
        return value.toString();
    }
    const double number = value.toDouble();
    // Under the fixed formats a NaN counts as a missing value and leaves the cell empty.
    if (std::isnan(number)) {
        return {};
    }
    switch (format) {
    case GridFormat::Fixed1Deg:
        return Fixed(number, 1) + QChar(0x00B0);
    case GridFormat::Fixed2:
        return Fixed(number, 2);
    case GridFormat::Fixed3:
        return Fixed(number, 3);
    // Plain has already returned above; the case is here so that the switch names each format.
    case GridFormat::Plain:
        break;
    }
    return {};
}

QVariant ReadRowMember(const QVariant& row, const QString& member)
{
    if (!row.isValid() || member.isEmpty()) {
        return {};
    }
    const QByteArray name = member.toLatin1();
    // QObject rows come first because property() on the object also finds dynamic properties,
    // which the static lookup below would miss.
    if (row.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* object = row.value<QObject*>();
        return object ? object->property(name.constData()) : QVariant();
    }
    const QMetaObject* meta = row.metaType().metaObject();
    if (!meta) {
        return {};
    }
    const int index = meta->indexOfProperty(name.constData());
    // An unknown member gives an invalid value, which FormatGridValue turns into "".
    if (index < 0) {
        return {};
    }
    const QMetaProperty property = meta->property(index);
    // For a pointer row, constData() is the address of the stored pointer, so it is dereferenced
    // once; for a row held by value it is the gadget itself.
    if (row.metaType().flags() & QMetaType::PointerToGadget) {
        const void* gadget = *static_cast<const void* const*>(row.constData());
        return gadget ? property.readOnGadget(gadget) : QVariant();
    }
    return property.readOnGadget(row.constData());
}

// Columns that show prepared text name a separate sort member, since as text "10" would sort
// before "9".
QList<GridColumn> SessionGridColumns()
{
    return {
        {"Night", 135, "nightText", GridFormat::Plain, "night"},
        {"Target", 170, "target"},
        {"Filter", 80, "filter"},
        {"Frames", 150, "exposureText", GridFormat::Plain, "frameCount"},
        {"Integration", 120, "integrationText", GridFormat::Plain, "integrationSeconds"},
        {"Status", 230, "status"},
        {"NINA", 100, "ninaText", GridFormat::Plain, "ninaCount"},
        {"FWHM", 80, "medianFwhm", GridFormat::Fixed2},
        {"HFR", 70, "medianHfr", GridFormat::Fixed2},
        {QStringLiteral("Guiding \u2033"), 96, "medianGuiding", GridFormat::Fixed2},
        {"Camera", 170, "camera"},
        {"Folder", 260, "folder"},
    };
}

// The "" sort member only fills its place so that the sortable flag can follow; SortBy() then
// falls back to the shown member.
QList<GridColumn> BatchGridColumns()
{
    return {
        {"Upload", 90, "isIncluded", GridFormat::Plain, "", false},
        {"Target", 170, "targetLabel"},
        {"Project", 200, "projectState", GridFormat::Plain, "", false},
        {"Frames", 84, "frameCount"},
        {"Gear", 200, "gearLabel"},
        {"Location", 200, "locationText", GridFormat::Plain, "", false},
        {"Equipment", 200, "equipmentText", GridFormat::Plain, "", false},
        {"Status", 160, "displayStatus", GridFormat::Plain, "", false},
    };
}

// Status names its own member for sorting just to reach the later fields: the colour member and
// the tool tip.
QList<GridColumn> FrameGridColumns()
{
    QList<GridColumn> columns = {
        {"Frame", 260, "name"},
        {"Status", 300, "status", GridFormat::Plain, "status", true, "statusBrush", true},
        {"Target", 150, "targetName"},
        {"Filter", 84, "filter"},
        {"Exposure", 110, "exposureText", GridFormat::Plain, "exposure"},
        {"Taken (UTC)", 200, "taken"},
        {"NINA", 84, "ninaMark", GridFormat::Plain, "hasNinaData"},
        {QStringLiteral("Guiding \u2033"), 96, "guidingRms", GridFormat::Fixed2},
        {"HFR", 70, "effectiveHfr", GridFormat::Fixed2},
        {QStringLiteral("HFR \u03C3"), 84, "effectiveHfrStDev", GridFormat::Fixed2},
        {"FWHM", 84, "effectiveFwhm", GridFormat::Fixed2},
        {QStringLiteral("FWHM \u2033"), 92, "fwhmArcsec", GridFormat::Fixed2},
        {"Eccentricity", 120, "effectiveEccentricity", GridFormat::Fixed3},
        {"Stars", 70, "stars"},
        {"Altitude", 80, "altitude", GridFormat::Fixed1Deg},
        {"Camera", 160, "camera"},
        {"Folder", 260, "folder"},
    };
    return columns;
}

} // namespace vantorel
