// Renders the program's embedded images: the application artwork (from artwork.svg) as app.png and as the
// seven PNG sizes that make-assets.sh joins into app.ico, and the welcome card's black-and-white illustration
// logo.jpg, drawn from a fixed seed so that every run gives the same picture.
//
//   vantorel-make-assets <artwork.svg> <output folder>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QSvgRenderer>

#include <cmath>
#include <cstdio>

namespace {

// Every random draw comes from one generator with this seed, so adding or removing a draw also
// changes everything drawn after it.
constexpr quint32 kLogoSeed = 20261218;
constexpr int kLogoSize = 2048;

bool RenderArtwork(QSvgRenderer& svg, int size, const QString& path)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before the artwork is painted over
    // it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&p, QRectF(0, 0, size, size));
    p.end();
    return image.save(path, "PNG");
}

void DrawPlanet(QPainter& p, QPointF centre, double radius, double light, bool ringed)
{
    // The gradient is centred up and to the left, which makes the light seem to fall from there.
    // For a radius of 330 the centre shifts by 132 each way and the gradient reaches 495, so the
    // far edge turns nearly black.
    QRadialGradient body(centre + QPointF(-radius * 0.4, -radius * 0.4), radius * 1.5);
    body.setColorAt(0, QColor::fromRgbF(light, light, light));
    body.setColorAt(0.6, QColor::fromRgbF(light * 0.45, light * 0.45, light * 0.45));
    body.setColorAt(1, QColor(8, 8, 8));
    // The rings come first so that the body, painted afterwards, covers their middle. Save and
    // restore keep the tilt away from the body.
    if (ringed) {
        p.save();
        p.translate(centre);
        p.rotate(-18);
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 5; ++i) {
            // Rings darken outwards, from 0.85 for the innermost to 0.37 for the fifth.
            p.setPen(QPen(QColor::fromRgbF(0.85 - i * 0.12, 0.85 - i * 0.12, 0.85 - i * 0.12), radius * 0.05));
            p.drawEllipse(QPointF(0, 0), radius * (1.55 + i * 0.09), radius * (0.38 + i * 0.025));
        }
        p.restore();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(centre, radius, radius);
}

void DrawBand(QPainter& p, QRandomGenerator& rng, int index)
{
    // Bands start near heights 512, 880 and 1249, each lowered by up to 119 pixels.
    const double y0 = kLogoSize * (0.25 + 0.18 * index) + rng.bounded(120);
    QPainterPath band;
    // The curve begins and ends 100 pixels outside the picture. The pen is at most 199 wide, so
    // its round caps stay out of sight.
    band.moveTo(-100, y0);
    band.cubicTo(kLogoSize * 0.3, y0 - 500 + rng.bounded(200), kLogoSize * 0.7, y0 + 300 + rng.bounded(200),
                 kLogoSize + 100, y0 - 200);
    const double width = 60 + rng.bounded(140);
    // The shade is fixed around y0 and does not follow the curve. Beyond one width above or below
    // y0 it is transparent, so the band fades out where the curve bends away.
    QLinearGradient shade(0, y0 - width, 0, y0 + width);
    shade.setColorAt(0, QColor(255, 255, 255, 0));
    shade.setColorAt(0.5, QColor(255, 255, 255, 70 + rng.bounded(60)));
    shade.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(QPen(QBrush(shade), width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(band);
}

bool DrawLogo(const QString& path)
{
    QRandomGenerator rng(kLogoSeed);
    QImage image(kLogoSize, kLogoSize, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kLogoSize);
    sky.setColorAt(0, QColor(18, 18, 18));
    sky.setColorAt(1, QColor(2, 2, 2));
    p.fillRect(image.rect(), sky);
    // Painting order sets the depth: sky, bands, stars, and planets on top of them all.
    for (int i = 0; i < 3; ++i) {
        DrawBand(p, rng, i);
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 2600; ++i) {
        const QPointF at(rng.bounded(kLogoSize), rng.bounded(kLogoSize));
        // The sixth power makes most stars tiny: a draw of 0.5 gives a radius of about 0.68, and
        // 0.9 gives about 3.26.
        const double r = 0.6 + std::pow(rng.generateDouble(), 6) * 5.0;
        const int grey = 140 + rng.bounded(116);
        p.setBrush(QColor(grey, grey, grey));
        p.drawEllipse(at, r, r);
    }
    DrawPlanet(p, QPointF(kLogoSize * 0.68, kLogoSize * 0.38), 330, 0.95, true);
    DrawPlanet(p, QPointF(kLogoSize * 0.24, kLogoSize * 0.72), 170, 0.8, false);
    DrawPlanet(p, QPointF(kLogoSize * 0.42, kLogoSize * 0.2), 60, 0.7, false);
    p.end();
    return image.convertToFormat(QImage::Format_Grayscale8).save(path, "JPEG", 88);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantorel-make-assets <artwork.svg> <output folder>\n");
        // Exit code 2 means wrong arguments; 1 means that the artwork could not be read or an
        // image could not be written.
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    bool ok = RenderArtwork(svg, 1024, out + QStringLiteral("/app.png"));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // The first failure stops all further drawing. Saving does not create the output folder,
        // so it has to exist.
        ok = ok && RenderArtwork(svg, size, out + QStringLiteral("/icon-%1.png").arg(size));
    }
    ok = ok && DrawLogo(out + QStringLiteral("/logo.jpg"));
    return ok ? 0 : 1;
}
