// The window icon and the maker's logo. Both are built from the stroke letters and the mark of
// Glyphs, in mid-tone colours that read on light and on dark window backgrounds alike.

#include "Glyphs.h"
#include "Kit.h"
#include "Pictures.h"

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

void paintWindowIcon(QPainter &p)
{
    const QRectF tile(12, 12, 232, 232);
    // Soft shadow under the tile.
    for (int i = 0; i < 6; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(tile.adjusted(-i + 1, -i + 4, i - 1, i + 3), 56 + i, 56 + i);
    }
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, markTeal);
    g.setColorAt(1, markBlue);
    p.setPen(QPen(shade(markBlue, 70), 2));
    p.setBrush(g);
    p.drawRoundedRect(tile, 54, 54);
    // Gloss over the upper half.
    QLinearGradient gloss(0, tile.top(), 0, tile.center().y());
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(tile.adjusted(4, 4, -4, -tile.height() / 2), 50, 50);

    QPointF tip;
    const QPainterPath mark = brandMark(QPointF(118, 116), 64, 24, &tip);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawPath(mark.translated(0, 4));
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(mark);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawEllipse(tip + QPointF(0, 4), 17, 17);
    p.setBrush(markDot);
    p.drawEllipse(tip, 17, 17);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(tip + QPointF(-5, -5), 6, 6);
}

} // namespace

QList<Picture> brandPictures()
{
    return {
        {QStringLiteral("images/icon.png"), QSize(256, 256), paintWindowIcon},
        {QStringLiteral("images/logo.png"), QSize(600, 140), paintLogo},
    };
}

} // namespace artwork
