#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// A soft shadow painted with QPainter, for the software renderer as much as for OpenGL (where a shader effect
// would do, the software renderer draws nothing). The shape is the item's rectangle less `blur` on every side:
// a rounded rectangle of corner `radius`, or, when `text` is set, that text in `font`, centred. The shape is
// filled with `color` and blurred so that its edge fades out over `blur` pixels (a Gaussian of standard
// deviation blur / 2, approximated by three box passes). Place it behind what casts it, grown by `blur` and
// moved by the shadow's offset.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ Color WRITE SetColor NOTIFY changed)
    Q_PROPERTY(double blur READ Blur WRITE SetBlur NOTIFY changed)
    Q_PROPERTY(double radius READ Radius WRITE SetRadius NOTIFY changed)
    Q_PROPERTY(QString text READ Text WRITE SetText NOTIFY changed)
    Q_PROPERTY(QFont font READ Font WRITE SetFont NOTIFY changed)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    QColor Color() const { return m_color; }
    void SetColor(const QColor& value);
    double Blur() const { return m_blur; }
    void SetBlur(double value);
    double Radius() const { return m_radius; }
    void SetRadius(double value);
    QString Text() const { return m_text; }
    void SetText(const QString& value);
    QFont Font() const { return m_font; }
    void SetFont(const QFont& value);

    void paint(QPainter* painter) override;

    // Blurs an 8-bit alpha image in place: three box passes of the given radius in each direction.
    static void BlurAlpha(QImage& alpha, int boxRadius);

signals:
    void changed();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void Invalidate();
    QImage Render() const;

    QColor m_color = QColor::fromRgba(0xA0000000);
    double m_blur = 10.0;
    double m_radius = 0.0;
    QString m_text;
    QFont m_font;
    QImage m_cache;
};

} // namespace vantorel
