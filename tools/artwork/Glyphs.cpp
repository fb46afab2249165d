/*
 * Builds the wordmark, the mark and the wrench as filled outlines that a caller paints with a
 * brush of its own. The first two begin as centre lines, which strokeOutline widens; the wrench is
 * a widened line joined to a disc and then cut by subtraction. The text path walks a position
 * along the baseline, letter by letter, collecting lines and filled dots in two paths that are
 * merged at the end.
 */
#include "Glyphs.h"

#include "Kit.h"

#include <QTransform>
#include <QtMath>

namespace artwork {

namespace {

// Centre line of one letter, its left edge at x on the baseline b; returns the letter's width.
// Dots (of the i) are added to `solid` as filled shapes.
qreal letter(QChar ch, qreal x, qreal b, qreal xh, qreal sw, QPainterPath &line, QPainterPath &solid)
{
    // Centre lines keep half a stroke away from baseline and x-height, so the widened letter fills
    // that band: with b 108, xh 56 and sw 15 they run from 59.5 to 100.5 and the ink from 52 to
    // 108.
    const qreal h = sw / 2;
    const qreal top = b - xh + h;
    const qreal bottom = b - h;
    switch (ch.unicode()) {
    case 'Q': {
        const qreal cap = xh * 1.38;
        const QPointF c(x + cap / 2, b - cap / 2);
        const qreal r = cap / 2 - h;
        line.addEllipse(c, r, r);
        line.moveTo(c + QPointF(r * 0.28, r * 0.28));
        line.lineTo(c + QPointF(r * 1.02, r * 1.02));
        return cap + r * 0.12;
    }
    case 'u': {
        const qreal w = xh * 0.86 - sw;
        line.moveTo(x + h, top);
        line.lineTo(x + h, bottom - w / 2);
        // A positive sweep goes anticlockwise from the left, so the bowl passes through the
        // bottom; the n below uses -180 to pass over the top.
        line.arcTo(QRectF(x + h, bottom - w, w, w), 180, 180);
        line.lineTo(x + h + w, top);
        line.moveTo(x + h + w, top);
        line.lineTo(x + h + w, bottom);
        return w + sw;
    }
    case 'n': {
        const qreal w = xh * 0.86 - sw;
        line.moveTo(x + h, bottom);
        line.lineTo(x + h, top);
        line.moveTo(x + h, top + w / 2);
        line.arcTo(QRectF(x + h, top, w, w), 180, -180);
        line.lineTo(x + h + w, bottom);
        return w + sw;
    }
    case 'a': {
        const qreal r = xh / 2 - h;
        const QPointF c(x + xh / 2, b - xh / 2);
        line.addEllipse(c, r, r);
        line.moveTo(c.x() + r, top);
        line.lineTo(c.x() + r, bottom);
        return xh;
    }
    case 'r': {
        const qreal rr = xh * 0.34;
        line.moveTo(x + h, bottom);
        line.lineTo(x + h, top);
        line.moveTo(x + h, top + rr);
        line.arcTo(QRectF(x + h, top, 2 * rr, 2 * rr), 180, -90);
        line.lineTo(x + h + rr * 1.35, top);
        return sw + rr * 1.35;
    }
    case 'i': {
        line.moveTo(x + h, top);
        line.lineTo(x + h, bottom);
        // Kept out of `line`, where widening would turn the dot into a ring. Its lower edge clears
        // the x-height by 0.33 of the stroke.
        solid.addEllipse(QPointF(x + h, b - xh - sw * 0.95), sw * 0.62, sw * 0.62);
        return sw;
    }
    case 'x': {
        const qreal w = xh * 0.86;
        line.moveTo(x + h, top);
        line.lineTo(x + w - h, bottom);
        line.moveTo(x + w - h, top);
        line.lineTo(x + h, bottom);
        return w;
    }
    default:
        return xh * 0.5;
    }
}

} // namespace

QPainterPath wordmark(const QString &text, const QPointF &origin, qreal xHeight, qreal stroke)
{
    QPainterPath line;
    QPainterPath solid;
    qreal x = origin.x();
    for (const QChar ch : text)
        x += letter(ch, x, origin.y(), xHeight, stroke, line, solid) + stroke * 0.62;
    QPainterPath outline = strokeOutline(line, stroke);
    outline.addPath(solid);
    outline.setFillRule(Qt::WindingFill);
    return outline.simplified();
}

QPainterPath brandMark(const QPointF &centre, qreal radius, qreal thickness, QPointF *tip)
{
    QPainterPath line;
    // Ring from 25 degrees below the right-hand horizontal, round to 65 degrees below it.
    line.arcMoveTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -25);
    // The sweep ends at 295 degrees, leaving a 40 degree gap centred on the 45 degree tail.
    line.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -25, 320);
    const QPointF dir(qCos(qDegreesToRadians(45.0)), qSin(qDegreesToRadians(45.0)));
    const QPointF end = centre + dir * radius * 1.28;
    line.moveTo(centre + dir * radius * 0.3);
    line.lineTo(end);
    if (tip)
        *tip = end;
    return strokeOutline(line, thickness);
}

QPainterPath wrench(const QRectF &bounds)
{
    // Designed on a 64 x 64 grid, then mapped onto `bounds`.
    QPainterPath handleLine;
    handleLine.moveTo(22, 22);
    handleLine.lineTo(53, 53);
    QPainterPath shape = strokeOutline(handleLine, 11);
    QPainterPath head;
    head.addEllipse(QPointF(20, 20), 15, 15);
    shape = shape.united(head);
    // Jaw opening facing the top left, and the hanging hole in the handle's end.
    QPainterPath jaw;
    jaw.addRect(QRectF(-6, -20, 12, 40));
    jaw.addEllipse(QPointF(0, 20), 6, 6);
    // Calls on a QTransform take effect in reverse for a mapped point: up by 22, turned by -45
    // degrees, then moved to the head's centre. The local point (0, 20) lands near (18.6, 18.6).
    QTransform jawPlace;
    jawPlace.translate(20, 20);
    jawPlace.rotate(-45);
    jawPlace.translate(0, -22);
    shape = shape.subtracted(jawPlace.map(jaw));
    QPainterPath hole;
    hole.addEllipse(QPointF(51, 51), 2.6, 2.6);
    shape = shape.subtracted(hole);
    QTransform fit;
    fit.translate(bounds.left(), bounds.top());
    fit.scale(bounds.width() / 64.0, bounds.height() / 64.0);
    return fit.map(shape.simplified());
}

} // namespace artwork
