/*
 * Paints a blurred rounded rectangle or text in one colour. Render draws the shape as an alpha
 * mask, blurs it with BlurAlpha and tints it; paint keeps the result in m_cache and stretches it
 * over the item. Changed properties and sizes clear that cache, so the blur is recomputed at the
 * next paint only. The item's bounds include the blur: the shape is inset by m_blur on each side.
 */
#include "app/views/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorel {
namespace {

// Large blurs are computed on a smaller image and scaled up: a blur hides the lost detail, and a 70-pixel blur
// of a full card would otherwise cost tens of milliseconds.
double Downscale(double blur)
{
    // Blur 6 keeps the full size, 16 halves each side and 70 quarters it.
    return blur > 16.0 ? 4.0 : (blur > 6.0 ? 2.0 : 1.0);
}

// One box pass along a line of `count` samples `stride` apart, edges held at zero (nothing outside the image).
void BoxLine(uchar* line, int count, int stride, int radius, std::vector<int>& buffer)
{
    // The line is overwritten in place while the sliding sum still has to subtract samples already
    // passed, hence the copy.
    buffer.assign(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        buffer[std::size_t(i)] = line[i * stride];
    }
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= std::min(radius, count - 1); ++i) {
        sum += buffer[std::size_t(i)];
    }
    for (int i = 0; i < count; ++i) {
        // Adding half the width rounds to nearest. Radius 1 turns 0, 0, 255, 0, 0 into 0, 85, 85,
        // 85, 0.
        line[i * stride] = uchar((sum + width / 2) / width);
        const int enter = i + radius + 1;
        const int leave = i - radius;
        if (enter < count) {
            sum += buffer[std::size_t(enter)];
        }
        if (leave >= 0) {
            sum -= buffer[std::size_t(leave)];
        }
    }
}

} // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SoftShadow::SetColor(const QColor& value)
{
    if (value != m_color) {
        m_color = value;
        Invalidate();
    }
}
void SoftShadow::SetBlur(double value)
{
    if (value != m_blur && value >= 0) {
        m_blur = value;
        Invalidate();
    }
}
void SoftShadow::SetRadius(double value)
{
    if (value != m_radius) {
        m_radius = value;
        Invalidate();
    }
}
void SoftShadow::SetText(const QString& value)
{
    if (value != m_text) {
        m_text = value;
        Invalidate();
    }
}
void SoftShadow::SetFont(const QFont& value)
{
    if (value != m_font) {
        m_font = value;
        Invalidate();
    }
}

void SoftShadow::Invalidate()
{
    m_cache = QImage();
    update();
    emit changed();
}

void SoftShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Moving the item keeps the cache, as the image depends on its size and not its position.
    if (newGeometry.size() != oldGeometry.size()) {
        m_cache = QImage();
        update();
    }
}

void SoftShadow::BlurAlpha(QImage& alpha, int boxRadius)
{
    if (boxRadius <= 0 || alpha.isNull()) {
        return;
    }
    std::vector<int> buffer;
    const int w = alpha.width();
    const int h = alpha.height();
    // Rows can be padded, so a step down a column is bytesPerLine, not the width. The mask must
    // have one byte per pixel.
    const int stride = int(alpha.bytesPerLine());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            BoxLine(alpha.scanLine(y), w, 1, boxRadius, buffer);
        }
        for (int x = 0; x < w; ++x) {
            BoxLine(alpha.bits() + x, h, stride, boxRadius, buffer);
        }
    }
}

QImage SoftShadow::Render() const
{
    const double down = Downscale(m_blur);
    const QSize size(std::max(1, int(std::ceil(width() / down))), std::max(1, int(std::ceil(height() / down))));
    QImage alpha(size, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // This painter ends with the block, before BlurAlpha writes the mask's bytes directly.
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.scale(1.0 / down, 1.0 / down);
        // In item units, which the painter scales down: a 200 by 100 item with blur 20 gets a 160
        // by 60 shape in a 50 by 25 mask.
        const QRectF shape(m_blur, m_blur, width() - 2 * m_blur, height() - 2 * m_blur);
        if (m_text.isEmpty()) {
            QPainterPath path;
            path.addRoundedRect(shape, m_radius, m_radius);
            p.fillPath(path, QColor(0, 0, 0, 255));
        } else {
            p.setFont(m_font);
            p.setPen(QColor(0, 0, 0, 255));
            p.drawText(shape, Qt::AlignCenter, m_text);
        }
    }
    // Three box passes of width w give a Gaussian of variance 3 (w^2 - 1) / 12 = sigma^2.
    const double sigma = m_blur / 2.0 / down;
    // The formula above solved for (w - 1) / 2. Blur 20 gives down 4, sigma 2.5 and 2.05, so
    // radius 2; blur 0 gives radius 0, which BlurAlpha leaves unblurred.
    const int boxRadius = int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
    BlurAlpha(alpha, boxRadius);

    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(m_color);
    QPainter p(&shadow);
    // DestinationIn multiplies the filled colour by the mask's alpha, so a translucent colour
    // keeps its own alpha as the upper limit.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alpha);
    return shadow;
}

void SoftShadow::paint(QPainter* painter)
{
    // Without room between the margins there is no shape to draw: blur 20 needs more than 40 in
    // each direction.
    if (width() <= 2 * m_blur || height() <= 2 * m_blur) {
        return;
    }
    if (m_cache.isNull()) {
        m_cache = Render();
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(QRectF(0, 0, width(), height()), m_cache);
}

} // namespace vantorel
