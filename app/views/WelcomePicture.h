#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// The welcome card's face, painted with QPainter so that it looks the same on the software renderer (where
// masks and shader effects draw nothing) and on OpenGL: the picture filling the card (aspect kept, excess
// cropped, aligned to the top), the dark fade over it, the 5-pixel colour strip along the top and the card's
// 1-pixel border, all inside the card's rounded corners.
class WelcomePicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ Source WRITE SetSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ Radius WRITE SetRadius NOTIFY radiusChanged)
    // The interface scale the view is drawn at: the texture is painted that much larger, so it stays crisp.
    Q_PROPERTY(double renderScale READ RenderScale WRITE SetRenderScale NOTIFY renderScaleChanged)

public:
    // The card's border colour and the height of the colour strip along its top, in pixels.
    static constexpr QRgb BorderColour = 0xFF2C3644;
    static constexpr double StripHeight = 5.0;

    explicit WelcomePicture(QQuickItem* parent = nullptr);

    QString Source() const { return m_source; }
    void SetSource(const QString& value);
    double Radius() const { return m_radius; }
    void SetRadius(double value);
    double RenderScale() const { return m_renderScale; }
    void SetRenderScale(double value);

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void radiusChanged();
    void renderScaleChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void UpdateTextureSize();

    QString m_source;
    QImage m_picture;
    double m_radius = 14.0;
    double m_renderScale = 1.0;
};

} // namespace vantorel
