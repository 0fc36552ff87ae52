#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

namespace vantorel {

// One icon geometry of the theme on its 24 x 24 grid, scaled into the item: stroked with round caps and joins
// (or filled) in one colour. Painted with QPainter so that it is smooth on the software and the OpenGL
// renderer alike (Qt Quick Shapes are jagged on OpenGL without multisampling).
class VectorIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString pathData READ PathData WRITE SetPathData NOTIFY pathDataChanged)
    Q_PROPERTY(QColor color READ Color WRITE SetColor NOTIFY colorChanged)
    Q_PROPERTY(bool filled READ Filled WRITE SetFilled NOTIFY filledChanged)
    Q_PROPERTY(double strokeWidth READ StrokeWidth WRITE SetStrokeWidth NOTIFY strokeWidthChanged)

public:
    explicit VectorIcon(QQuickItem* parent = nullptr);
    ~VectorIcon() override;

    QString PathData() const { return m_pathData; }
    void SetPathData(const QString& value);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& value);
    bool Filled() const { return m_filled; }
    void SetFilled(bool value);
    double StrokeWidth() const { return m_strokeWidth; }
    void SetStrokeWidth(double value);

    void paint(QPainter* painter) override;

    // The SVG document drawn for a geometry: a 24 x 24 view box holding the one path.
    static QByteArray SvgDocument(const QString& pathData, const QColor& color, bool filled, double strokeWidth);

signals:
    void pathDataChanged();
    void colorChanged();
    void filledChanged();
    void strokeWidthChanged();

private:
    void Rebuild();

    QString m_pathData;
    QColor m_color = Qt::white;
    bool m_filled = false;
    double m_strokeWidth = 2.1;
    std::unique_ptr<QSvgRenderer> m_renderer;
};

} // namespace vantorel
