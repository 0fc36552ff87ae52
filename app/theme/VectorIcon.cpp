/*
 * Draws one theme icon by turning its path text and paint settings into a small SVG document and
 * rendering that into the item. A setter that receives a changed value stores it, calls Rebuild
 * for a new renderer and a repaint request, and then emits its change signal. paint draws from the
 * prepared renderer, so a repaint alone does not parse the SVG again.
 */
#include "app/theme/VectorIcon.h"

#include <QPainter>
#include <QSvgRenderer>


namespace vantorel {

VectorIcon::VectorIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

// Defined here, where QSvgRenderer is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
VectorIcon::~VectorIcon() = default;

QByteArray VectorIcon::SvgDocument(const QString& pathData, const QColor& color, bool filled, double strokeWidth)
{
    // Colour and opacity go into separate SVG attributes: red with alpha 128 gives "#ff0000" and
    // "0.502".
    const QString rgb = color.name(QColor::HexRgb);
    const QString alpha = QString::number(color.alphaF(), 'g', 4);
    QString paint;
    if (filled) {
        paint = QStringLiteral("fill=\"%1\" fill-opacity=\"%2\" stroke=\"none\"").arg(rgb, alpha);
    } else {
        paint = QStringLiteral("fill=\"none\" stroke=\"%1\" stroke-opacity=\"%2\" stroke-width=\"%3\" "
                               "stroke-linecap=\"round\" stroke-linejoin=\"round\"")
                    .arg(rgb, alpha, QString::number(strokeWidth, 'g', 6));
    }
    QString escaped = pathData.toHtmlEscaped();
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                          "viewBox=\"0 0 24 24\"><path d=\"%1\" %2/></svg>")
        .arg(escaped, paint)
        .toUtf8();
}

void VectorIcon::SetPathData(const QString& value)
{
    if (value == m_pathData) {
        return;
    }
    m_pathData = value;
    Rebuild();
    emit pathDataChanged();
}

void VectorIcon::SetColor(const QColor& value)
{
    if (value == m_color) {
        return;
    }
    m_color = value;
    Rebuild();
    emit colorChanged();
}

void VectorIcon::SetFilled(bool value)
{
    if (value == m_filled) {
        return;
    }
    m_filled = value;
    Rebuild();
    emit filledChanged();
}

void VectorIcon::SetStrokeWidth(double value)
{
    if (value == m_strokeWidth) {
        return;
    }
    m_strokeWidth = value;
    Rebuild();
    emit strokeWidthChanged();
}

void VectorIcon::Rebuild()
{
    // An empty path leaves no renderer, so paint draws nothing; update still runs so that the old
    // icon disappears.
    m_renderer.reset();
    if (!m_pathData.isEmpty()) {
        m_renderer = std::make_unique<QSvgRenderer>(SvgDocument(m_pathData, m_color, m_filled, m_strokeWidth));
    }
    update();
}

void VectorIcon::paint(QPainter* painter)
{
    if (!m_renderer || !m_renderer->isValid()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    m_renderer->render(painter, QRectF(0, 0, width(), height()));
}

} // namespace vantorel
