// The window and application icon and the maker's logo. Both are built from the stroke letters and
// the mark of Glyphs, in mid-tone colours that read on light and on dark window backgrounds alike.

#include "Glyphs.h"
#include "Kit.h"
#include "Pictures.h"
#include "Shapes.h"

#include <QLinearGradient>
#include <QRadialGradient>

namespace artwork {

namespace {

const QColor markTeal(24, 168, 156);
const QColor markBlue(38, 98, 190);
const QColor markDot(244, 140, 36);
const QColor wordColour(58, 112, 182);

void paintLogo(QPainter &p)
{
    const QSize canvas(600, 140);
    QPointF tip;
    const QPointF markCentre(62, 64);
    const QPainterPath mark = brandMark(markCentre, 42, 15, &tip);
    const QPainterPath word = wordmark(QStringLiteral("Quarnix"), QPointF(136, 108), 56, 15);

    // Centre mark and word together on the canvas.
    QRectF all = mark.boundingRect().united(word.boundingRect());
    all = all.united(QRectF(tip - QPointF(11, 11), QSizeF(22, 22)));
    p.translate((canvas.width() - all.width()) / 2 - all.left(), (canvas.height() - all.height()) / 2 - all.top());

    QLinearGradient mg(markCentre + QPointF(-42, -42), markCentre + QPointF(42, 42));
    mg.setColorAt(0, markTeal);
    mg.setColorAt(1, markBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(mg);
    p.drawPath(mark);
    p.setBrush(markDot);
    p.drawEllipse(tip, 10, 10);

    QLinearGradient wg(0, 30, 0, 110);
    wg.setColorAt(0, shade(wordColour, 112));
    wg.setColorAt(1, shade(wordColour, 92));
    p.setBrush(wg);
    p.drawPath(word);
}

// The application icon on a 256 x 256 design grid. Icons of 32 pixels and less leave out the soft
// shadows and the gloss, which only blur at that size, fill the canvas but for one pixel all round,
// and draw the mark with a heavier stroke so that it still reads as a ring with a probe.
QList<Shape> windowIcon(int pixels)
{
    const bool small = pixels <= 32;
    const qreal px = 256.0 / pixels; // one target pixel in design units
    const QRectF tile = small ? QRectF(px, px, 256 - 2 * px, 256 - 2 * px) : QRectF(12, 12, 232, 232);
    const qreal corner = tile.width() * 54 / 232;
    const auto rounded = [](const QRectF &r, qreal radius) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        return path;
    };
    const auto disc = [](const QPointF &c, qreal r) {
        QPainterPath path;
        path.addEllipse(c, r, r);
        return path;
    };
    QList<Shape> shapes;
    if (!small) {
        for (int i = 0; i < 6; ++i)
            shapes.append({rounded(tile.adjusted(-i + 1, -i + 4, i - 1, i + 3), 56 + i), QColor(0, 0, 0, 10)});
    }
    QLinearGradient face(tile.topLeft(), tile.bottomRight());
    face.setColorAt(0, markTeal);
    face.setColorAt(1, markBlue);
    shapes.append({rounded(tile, corner), face, QPen(shade(markBlue, 70), small ? px * 0.6 : 2)});
    if (!small) {
        QLinearGradient gloss(0, tile.top(), 0, tile.center().y());
        gloss.setColorAt(0, QColor(255, 255, 255, 70));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        shapes.append({rounded(tile.adjusted(4, 4, -4, -tile.height() / 2), 50), gloss});
    }

    QPointF tip;
    const QPainterPath mark = brandMark(QPointF(118, 116), small ? 62 : 64, small ? 32 : 24, &tip);
    const qreal dot = small ? 22 : 17;
    if (!small)
        shapes.append({mark.translated(0, 4), QColor(0, 0, 0, 45)});
    shapes.append({mark, QColor(255, 255, 255)});
    if (!small)
        shapes.append({disc(tip + QPointF(0, 4), dot), QColor(0, 0, 0, 45)});
    shapes.append({disc(tip, dot), markDot});
    if (!small)
        shapes.append({disc(tip + QPointF(-5, -5), 6), QColor(255, 255, 255, 110)});
    return shapes;
}

const QSize iconDesign(256, 256);
const QString iconName = QStringLiteral("com.quarnix.DeviceManager");

} // namespace

QList<Picture> brandPictures()
{
    QList<Picture> pictures = {
        {QStringLiteral("images/icon.png"), iconDesign,
         [](QPainter &p) { paintShapes(p, windowIcon(256), iconDesign, iconDesign); }},
        {QStringLiteral("images/logo.png"), QSize(600, 140), paintLogo},
    };
    // The theme sizes desktops look up; the file names are the ones the installation uses.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QSize target(size, size);
        pictures.append({QStringLiteral("hicolor/%1x%1/apps/%2.png").arg(size).arg(iconName), target,
                         [target](QPainter &p) { paintShapes(p, windowIcon(target.width()), iconDesign, target); }});
    }
    return pictures;
}

QList<VectorPicture> brandVectors()
{
    return {
        {QStringLiteral("hicolor/scalable/apps/%1.svg").arg(iconName),
         [] { return svgDocument(windowIcon(256), iconDesign); }},
    };
}

} // namespace artwork
