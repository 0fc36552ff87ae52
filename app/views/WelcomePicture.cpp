#include "app/views/WelcomePicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace vantorel {

WelcomePicture::WelcomePicture(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setOpaquePainting(false);
}

void WelcomePicture::SetSource(const QString& value)
{
    if (value == m_source) {
        return;
    }
    m_source = value;
    // A resource path (":/Assets/logo.jpg") or a qrc URL; a picture that cannot be read leaves the dark panel.
    QString path = value;
    if (path.startsWith(QStringLiteral("qrc:"))) {
        path = path.mid(3);
    }
    m_picture = QImage(path);
    update();
    emit sourceChanged();
}

void WelcomePicture::SetRadius(double value)
{
    if (value == m_radius) {
        return;
    }
    m_radius = value;
    update();
    emit radiusChanged();
}

void WelcomePicture::SetRenderScale(double value)
{
    if (!(value > 0) || value == m_renderScale) {
        return;
    }
    m_renderScale = value;
    UpdateTextureSize();
    emit renderScaleChanged();
}

void WelcomePicture::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    UpdateTextureSize();
}

void WelcomePicture::UpdateTextureSize()
{
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const double factor = m_renderScale * dpr;
    setTextureSize(QSize(int(std::ceil(width() * factor)), int(std::ceil(height() * factor))));
    update();
}

void WelcomePicture::paint(QPainter* painter)
{
    const QRectF card(0, 0, width(), height());
    if (card.isEmpty()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    QPainterPath corners;
    corners.addRoundedRect(card, m_radius, m_radius);
    painter->save();
    painter->setClipPath(corners);

    // The picture fills the card with its aspect kept, aligned to the top; what does not fit is cut off.
    painter->fillRect(card, QColor::fromRgba(0xFF11151D));
    if (!m_picture.isNull()) {
        const double scale = std::max(card.width() / m_picture.width(), card.height() / m_picture.height());
        const QSizeF drawn(m_picture.width() * scale, m_picture.height() * scale);
        const QRectF target((card.width() - drawn.width()) / 2.0, 0.0, drawn.width(), drawn.height());
        painter->drawImage(target, m_picture);
    }

    // Inside the 1-pixel border: the fade from the picture into the dark panel colour, top to bottom.
    const QRectF inside = card.adjusted(1, 1, -1, -1);
    QLinearGradient fade(inside.topLeft(), inside.bottomLeft());
    fade.setColorAt(0.0, QColor::fromRgba(0x1A11151D));
    fade.setColorAt(0.28, QColor::fromRgba(0x4D11151D));
    fade.setColorAt(0.46, QColor::fromRgba(0xD911151D));
    fade.setColorAt(0.6, QColor::fromRgba(0xF211151D));
    fade.setColorAt(1.0, QColor::fromRgba(0xF711151D));
    painter->fillRect(inside, fade);

    // The colour strip along the top, left to right.
    const QRectF strip(inside.left(), inside.top(), inside.width(), StripHeight);
    QLinearGradient colours(strip.topLeft(), strip.topRight());
    colours.setColorAt(0.0, QColor::fromRgba(0xFF7C5CBF));
    colours.setColorAt(0.5, QColor::fromRgba(0xFF5E8BD6));
    colours.setColorAt(1.0, QColor::fromRgba(0xFF3FB950));
    painter->fillRect(strip, colours);
    painter->restore();

    // The border, drawn over the edge of everything above.
    QPen pen(QColor::fromRgba(BorderColour));
    pen.setWidthF(1.0);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
}

} // namespace vantorel
