/*
 * Paints the parts of an instrument front panel with QPainter, from the cabinet and display to
 * knobs, sockets, lamps and warning signs. A drawing starts with a transparent image, prepare()
 * turns on smoothing for its painter, and the part functions then paint over each other in call
 * order, so backgrounds must come first. Depth is faked by layering: shadow, gradient body, then
 * detail, with tones derived from one base colour through shade(). The public part functions
 * bracket their painter changes with save() and restore(), while the internal helpers digit() and
 * yellowTriangle() leave pen or brush changed and rely on their callers for that.
 */
#include "Kit.h"

#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>

namespace artwork {

QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this fill the parts would be painted over
    // garbage.
    image.fill(Qt::transparent);
    return image;
}

// The hints are part of the painter's saved state, so calling this between save() and restore()
// loses them again at the restore().
void prepare(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Blends all four channels, alpha included, in a straight line from a at t = 0 to b at t = 1.
// Nothing clamps t, so keep it within 0 to 1. Red values 0.2 and 0.8 with t = 0.25 give 0.35.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    const auto lerp = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}

// The factor is a percentage of brightness: 100 keeps the colour, higher values lighten and lower
// ones darken. It must be positive, since it is used as a divisor below 100.
QColor shade(const QColor &c, int factor)
{
    // darker() takes an inverse percentage, so the factor is turned round with integer division:
    // 50 becomes darker(200), half as bright, and 82 becomes darker(121).
    return factor >= 100 ? c.lighter(factor) : c.darker(10000 / factor);
}

QPainterPath strokeOutline(const QPainterPath &centreLine, qreal width, Qt::PenCapStyle cap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // A stroked curve can overlap itself. simplified() merges those overlaps, so the result can be
    // given its own outline without stray lines inside.
    return stroker.createStroke(centreLine).simplified();
}

// The radial gradient is a circle, so the shadow is painted as a circle of the footprint's width
// and squashed vertically by the painter. A 200 by 40 footprint scales by 0.2, turning the radius
// of 100 into an ellipse 100 wide and 20 high from its centre. The footprint needs a width above
// zero because it is the divisor.
void floorShadow(QPainter &p, const QRectF &footprint)
{
    p.save();
    const QPointF c = footprint.center();
    QRadialGradient g(c, footprint.width() / 2);
    g.setColorAt(0.0, QColor(0, 0, 0, 90));
    g.setColorAt(0.7, QColor(0, 0, 0, 40));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    // Moving the centre to the origin before scaling, and back afterwards, keeps the ellipse on
    // the footprint. Scaling alone would also squash the distance from the top of the canvas and
    // shift the shadow.
    p.translate(c);
    p.scale(1.0, footprint.height() / footprint.width());
    p.translate(-c);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, footprint.width() / 2, footprint.width() / 2);
    p.restore();
}

// The front face fills the given rectangle, and the visible top surface rises above it by depth,
// so the caller must leave that much room. A depth of zero or less draws the face alone.
void box(QPainter &p, const QRectF &front, const QColor &panel, qreal depth, qreal radius)
{
    p.save();
    if (depth > 0) {
        // The back edge is drawn in at both ends for perspective: depth 20 moves each end in by
        // 22. The front must be wider than twice this amount, or the back corners cross over.
        const qreal in = depth * 1.1;
        QPolygonF top;
        // The near corners reach down to front.top() + radius, behind the face. The face is
        // painted later and hides that overlap, so no gap shows beside its rounded corners.
        top << QPointF(front.left() + 1, front.top() + radius) << QPointF(front.left() + in, front.top() - depth)
            << QPointF(front.right() - in, front.top() - depth) << QPointF(front.right() - 1, front.top() + radius);
        QLinearGradient tg(0, front.top() - depth, 0, front.top());
        tg.setColorAt(0, shade(panel, 125));
        tg.setColorAt(1, shade(panel, 150));
        p.setPen(QPen(shade(panel, 60), 1.2));
        p.setBrush(tg);
        p.drawPolygon(top);
    }
    QLinearGradient g(0, front.top(), 0, front.bottom());
    g.setColorAt(0.0, shade(panel, 118));
    g.setColorAt(0.45, panel);
    g.setColorAt(1.0, shade(panel, 82));
    p.setPen(QPen(shade(panel, 55), 1.6));
    p.setBrush(g);
    p.drawRoundedRect(front, radius, radius);
    // Light catches the folded upper edge of the panel.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.4));
    // The line stops one radius short of each side because the top edge curves away there.
    p.drawLine(QPointF(front.left() + radius, front.top() + 1.6), QPointF(front.right() - radius, front.top() + 1.6));
    p.restore();
}

// Makes an area look sunk into the panel. A dark copy shifted up by 1 and a light copy shifted
// down by 1 go under the fill, leaving a thin dark rim above and a light rim below. The fill
// should be opaque, as both copies lie beneath its whole area.
void inset(QPainter &p, const QRectF &r, const QColor &fill, qreal radius)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(r.translated(0, -1), radius, radius);
    p.setBrush(QColor(255, 255, 255, 50));
    p.drawRoundedRect(r.translated(0, 1), radius, radius);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

// Paints the frame and the glass, and returns the glass rectangle so that the caller can place a
// reading or a reflection inside the frame.
QRectF displayWindow(QPainter &p, const QRectF &bezel, const QColor &glass)
{
    p.save();
    p.setPen(QPen(QColor(0, 0, 0, 150), 1.2));
    QLinearGradient bg(0, bezel.top(), 0, bezel.bottom());
    bg.setColorAt(0, QColor(30, 32, 36));
    bg.setColorAt(1, QColor(58, 62, 68));
    p.setBrush(bg);
    p.drawRoundedRect(bezel, 4, 4);
    // The frame is 7% of the height but at least 3 units: height 100 gives 7, while height 40
    // would give 2.8 and so uses 3. The same margin is taken from all four sides.
    const qreal m = qMax<qreal>(3.0, bezel.height() * 0.07);
    const QRectF glassRect = bezel.adjusted(m, m, -m, -m);
    QLinearGradient gg(0, glassRect.top(), 0, glassRect.bottom());
    gg.setColorAt(0, shade(glass, 125));
    gg.setColorAt(1, glass);
    p.setPen(Qt::NoPen);
    p.setBrush(gg);
    p.drawRoundedRect(glassRect, 2, 2);
    p.restore();
    return glassRect;
}

// Lays a faint white band over the left of the glass, with a slanted right edge running from 55%
// of the width at the top to 25% at the bottom. Being translucent, it belongs after the display
// contents.
void glassReflection(QPainter &p, const QRectF &glass)
{
    p.save();
    // This replaces any clip the caller had set, which comes back with restore().
    p.setClipRect(glass);
    QPainterPath band;
    band.moveTo(glass.left(), glass.top());
    band.lineTo(glass.left() + glass.width() * 0.55, glass.top());
    band.lineTo(glass.left() + glass.width() * 0.25, glass.bottom());
    band.lineTo(glass.left(), glass.bottom());
    band.closeSubpath();
    QLinearGradient g(glass.topLeft(), glass.bottomLeft());
    g.setColorAt(0, QColor(255, 255, 255, 38));
    g.setColorAt(1, QColor(255, 255, 255, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(band);
    p.restore();
}

namespace {

// Segment bits: a b c d e f g (a = top, then clockwise, g = middle).
int segmentsOf(QChar ch)
{
    // Bit 6 is segment a and bit 0 is segment g, so '7' is 0b1110000: a, b and c. Characters
    // without a pattern, such as a space or a letter, return 0 and still take up a blank cell.
    switch (ch.unicode()) {
    case '0':
        return 0b1111110;
    case '1':
        return 0b0110000;
    case '2':
        return 0b1101101;
    case '3':
        return 0b1111001;
    case '4':
        return 0b0110011;
    case '5':
        return 0b1011011;
    case '6':
        return 0b1011111;
    case '7':
        return 0b1110000;
    case '8':
        return 0b1111111;
    case '9':
        return 0b1111011;
    case '-':
        return 0b0000001;
    default:
        return 0;
    }
}

// Builds a flat hexagon with its points at x0 and x1 on the centre line y, and thickness t. The
// length must be at least t, otherwise the shoulders cross.
QPolygonF hSegment(qreal x0, qreal x1, qreal y, qreal t)
{
    const qreal h = t / 2;
    return QPolygonF({QPointF(x0, y), QPointF(x0 + h, y - h), QPointF(x1 - h, y - h), QPointF(x1, y),
                      QPointF(x1 - h, y + h), QPointF(x0 + h, y + h)});
}

// The upright counterpart of hSegment(), with its points at y0 and y1 on the centre line x.
QPolygonF vSegment(qreal x, qreal y0, qreal y1, qreal t)
{
    const qreal h = t / 2;
    return QPolygonF({QPointF(x, y0), QPointF(x + h, y0 + h), QPointF(x + h, y1 - h), QPointF(x, y1),
                      QPointF(x - h, y1 - h), QPointF(x - h, y0 + h)});
}

// Draws all seven segments and the point each time, using the off colour for unlit ones, so the
// dark segments stay faintly visible. The caller must have switched the pen off, and gets the
// brush back changed.
void digit(QPainter &p, const QRectF &cell, int bits, bool point, const QColor &on, const QColor &off)
{
    const qreal t = cell.width() * 0.2;
    const qreal gap = t * 0.18;
    // Centre lines sit half a thickness inside the cell, so the outer segments touch its edges. A
    // cell 50 by 100 at the origin gives t = 10, x from 5 to 45 and y at 5, 50 and 95; the gap of
    // 1.8 keeps neighbouring tips apart.
    const qreal x0 = cell.left() + t / 2;
    const qreal x1 = cell.right() - t / 2;
    const qreal y0 = cell.top() + t / 2;
    const qreal y1 = cell.bottom() - t / 2;
    const qreal ym = (y0 + y1) / 2;
    const QPolygonF segs[7] = {
        hSegment(x0 + gap, x1 - gap, y0, t), // a
        vSegment(x1, y0 + gap, ym - gap, t), // b
        vSegment(x1, ym + gap, y1 - gap, t), // c
        hSegment(x0 + gap, x1 - gap, y1, t), // d
        vSegment(x0, ym + gap, y1 - gap, t), // e
        vSegment(x0, y0 + gap, ym - gap, t), // f
        hSegment(x0 + gap, x1 - gap, ym, t), // g
    };
    for (int i = 0; i < 7; ++i) {
        // The array runs from a to g while a is the highest bit, hence the reversed shift: index 0
        // tests bit 6 and index 6 tests bit 0.
        const bool lit = bits & (1 << (6 - i));
        p.setBrush(lit ? on : off);
        p.drawPolygon(segs[i]);
    }
    p.setBrush(point ? on : off);
    // The point lies to the right of the cell, in the space sevenSegment() leaves between digits.
    // For a 50 wide cell it spans 52.3 to 64.7, clear of the next cell at 72.
    p.drawEllipse(QPointF(cell.right() + t * 0.85, cell.bottom() - t * 0.45), t * 0.62, t * 0.62);
}

} // namespace

void sevenSegment(QPainter &p, const QRectF &area, const QString &text, const QColor &on, const QColor &off)
{
    struct Cell {
        int bits;
        bool point;
    };
    QList<Cell> cells;
    for (const QChar ch : text) {
        // A dot takes no cell of its own but lights the point of the digit before it, so "-1.25"
        // makes four cells with the point on the second. The empty check also protects last().
        if (ch == u'.' && !cells.isEmpty()) {
            cells.last().point = true;
            continue;
        }
        cells.append({segmentsOf(ch), false});
    }
    if (cells.isEmpty())
        return;
    // Cell width 0.5 h, pitch 0.72 h; shrink the height if the row would be too wide.
    qreal h = area.height();
    const qreal n = cells.size();
    // A row of n cells is n pitches less the final space, or h * (0.72 n - 0.22). Four cells in an
    // area 200 by 100 would need 266, so h drops to about 75.2 and the row fills the 200 exactly.
    if (h * (0.72 * n - 0.22) > area.width())
        h = area.width() / (0.72 * n - 0.22);
    const qreal w = h * 0.5;
    const qreal pitch = h * 0.72;
    const qreal total = pitch * n - (pitch - w);
    const qreal left = area.right() - total; // right-aligned like a meter reading
    const qreal top = area.center().y() - h / 2;

    p.save();
    p.setPen(Qt::NoPen);
    // Slight forward slant of the digits, sheared about the row's baseline.
    p.translate(0, top + h);
    // With y pointing down, the negative shear pushes points above the baseline to the right. The
    // top of a digit 100 high moves by 8 while its foot stays in place.
    p.shear(-0.08, 0);
    p.translate(0, -(top + h));
    for (int i = 0; i < cells.size(); ++i)
        digit(p, QRectF(left + i * pitch, top, w, h), cells[i].bits, cells[i].point, on, off);
    p.restore();
}

// Draws count bars, of which the first lit ones glow. A lit value of zero or less leaves all dark,
// and one at or above count lights them all. No bars are drawn if count is zero or less.
void barGraph(QPainter &p, const QRectF &area, int count, int lit)
{
    p.save();
    p.setPen(Qt::NoPen);
    const qreal pitch = area.width() / count;
    for (int i = 0; i < count; ++i) {
        QColor c
            = i < count * 0.6 ? QColor(70, 220, 90) : (i < count * 0.85 ? QColor(250, 200, 40) : QColor(245, 70, 50));
        if (i >= lit)
            c = QColor(c.red() / 5, c.green() / 5, c.blue() / 5 + 10);
        p.setBrush(c);
        p.drawRect(QRectF(area.left() + i * pitch + pitch * 0.12, area.top(), pitch * 0.76, area.height()));
    }
    p.restore();
}

// Built outwards in: shadow, skirt, grip marks, cap and pointer. The shadow reaches about 1.16 r
// below the centre, so allow for more than r there.
void knob(QPainter &p, const QPointF &c, qreal r, const QColor &cap, qreal angleDeg)
{
    p.save();
    // Skirt with knurling.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(c + QPointF(0, r * 0.12), r * 1.04, r * 1.04);
    QRadialGradient skirt(c - QPointF(r * 0.3, r * 0.4), r * 1.4);
    skirt.setColorAt(0, shade(cap, 140));
    skirt.setColorAt(1, shade(cap, 55));
    p.setBrush(skirt);
    p.setPen(QPen(shade(cap, 40), 1.0));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(shade(cap, 45), qMax<qreal>(0.8, r * 0.06)));
    for (int i = 0; i < 24; ++i) {
        const qreal a = qDegreesToRadians(i * 15.0);
        // The marks run from 0.82 r to 0.97 r, between the cap's edge at 0.74 r and the skirt's
        // rim, so the cap painted later does not cover them.
        p.drawLine(c + QPointF(qCos(a), qSin(a)) * r * 0.82, c + QPointF(qCos(a), qSin(a)) * r * 0.97);
    }
    // Cap.
    QRadialGradient top(c - QPointF(r * 0.25, r * 0.3), r * 0.9);
    top.setColorAt(0, shade(cap, 175));
    top.setColorAt(1, shade(cap, 90));
    p.setPen(QPen(shade(cap, 50), 0.8));
    p.setBrush(top);
    p.drawEllipse(c, r * 0.74, r * 0.74);
    // Pointer line.
    const qreal a = qDegreesToRadians(angleDeg - 90);
    p.setPen(QPen(QColor(250, 250, 250), qMax<qreal>(1.2, r * 0.13), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(qCos(a), qSin(a)) * r * 0.25, c + QPointF(qCos(a), qSin(a)) * r * 0.66);
    p.restore();
}

void bindingPost(QPainter &p, const QPointF &c, qreal r, const QColor &cap)
{
    p.save();
    // Hex nut behind the cap.
    QPolygonF hex;
    for (int i = 0; i < 6; ++i) {
        const qreal a = qDegreesToRadians(30.0 + i * 60.0);
        // The flats of a hexagon lie at 0.866 of its corner radius, here about 1.08 r, so the nut
        // still shows all round the cap of radius r.
        hex << c + QPointF(qCos(a), qSin(a)) * r * 1.25;
    }
    p.setPen(QPen(QColor(90, 90, 90), 0.8));
    p.setBrush(QColor(190, 190, 185));
    p.drawPolygon(hex);
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.35), r * 1.1);
    g.setColorAt(0, shade(cap, 170));
    g.setColorAt(1, shade(cap, 75));
    p.setPen(QPen(shade(cap, 45), 0.9));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    // Socket for a 4 mm plug.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(c, r * 0.36, r * 0.36);
    p.setBrush(QColor(200, 170, 90));
    p.drawEllipse(c, r * 0.2, r * 0.2);
    p.restore();
}

// A lit lamp gets a halo of 2.4 r, which spills over whatever was painted near it, so draw
// neighbouring parts in the order they should cover each other. An unlit lamp uses darkened tones
// of the same colour and has no halo.
void led(QPainter &p, const QPointF &c, qreal r, const QColor &colour, bool on)
{
    p.save();
    p.setPen(QPen(QColor(20, 20, 20, 160), 0.8));
    if (on) {
        QRadialGradient halo(c, r * 2.4);
        halo.setColorAt(0, QColor(colour.red(), colour.green(), colour.blue(), 110));
        halo.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
        // The halo must have no outline, or a hard ring would show at its rim. The pen is set
        // again afterwards for the lamp body.
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(c, r * 2.4, r * 2.4);
        p.setPen(QPen(QColor(20, 20, 20, 160), 0.8));
    }
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.3), r * 1.2);
    g.setColorAt(0, on ? shade(colour, 170) : shade(colour, 60));
    g.setColorAt(1, on ? colour : shade(colour, 30));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.restore();
}

void pushButton(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawRoundedRect(r.translated(0, 1.2), 2.5, 2.5);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, shade(colour, 140));
    g.setColorAt(1, shade(colour, 80));
    p.setPen(QPen(shade(colour, 50), 0.8));
    p.setBrush(g);
    p.drawRoundedRect(r, 2.5, 2.5);
    p.restore();
}

void powerSwitch(QPainter &p, const QRectF &r)
{
    p.save();
    p.setPen(QPen(QColor(15, 15, 15), 1.0));
    p.setBrush(QColor(35, 35, 35));
    p.drawRoundedRect(r, 2, 2);
    const QRectF rocker = r.adjusted(r.width() * 0.15, r.height() * 0.1, -r.width() * 0.15, -r.height() * 0.1);
    QLinearGradient g(0, rocker.top(), 0, rocker.bottom());
    g.setColorAt(0, QColor(110, 110, 110));
    g.setColorAt(0.5, QColor(60, 60, 60));
    g.setColorAt(1, QColor(25, 25, 25));
    p.setBrush(g);
    p.drawRoundedRect(rocker, 1.5, 1.5);
    p.setPen(QPen(QColor(230, 230, 230), qMax<qreal>(1.0, r.width() * 0.1), Qt::SolidLine, Qt::RoundCap));
    // The mark covers 18% to 42% of the rocker's height, which keeps it in the upper half.
    p.drawLine(QPointF(rocker.center().x(), rocker.top() + rocker.height() * 0.18),
               QPointF(rocker.center().x(), rocker.top() + rocker.height() * 0.42));
    p.restore();
}

void screw(QPainter &p, const QPointF &c, qreal r)
{
    p.save();
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.3), r * 1.3);
    g.setColorAt(0, QColor(235, 235, 235));
    g.setColorAt(1, QColor(120, 120, 125));
    p.setPen(QPen(QColor(70, 70, 75), 0.7));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(60, 60, 65), qMax<qreal>(0.8, r * 0.28)));
    p.drawLine(c + QPointF(-r * 0.6, r * 0.25), c + QPointF(r * 0.6, -r * 0.25));
    p.restore();
}

void rackEar(QPainter &p, const QRectF &r, const QColor &metal)
{
    p.save();
    QLinearGradient g(r.left(), 0, r.right(), 0);
    g.setColorAt(0, shade(metal, 90));
    g.setColorAt(1, shade(metal, 120));
    p.setPen(QPen(shade(metal, 55), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 2, 2);
    // Oblong mounting slots.
    const qreal sw = r.width() * 0.42;
    // The slot height is limited by the ear's height and by the slot's own width, so tall ears do
    // not get overlong slots. An ear 20 by 200 has a slot 8.4 wide, and 1.9 times that, about 16,
    // wins over 32.
    const qreal sh = qMin<qreal>(r.height() * 0.16, sw * 1.9);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 28));
    for (const qreal f : {0.22, 0.78}) {
        const QPointF c(r.center().x(), r.top() + r.height() * f);
        p.drawRoundedRect(QRectF(c.x() - sw / 2, c.y() - sh / 2, sw, sh), sw / 2, sw / 2);
    }
    p.restore();
}

void handle(QPainter &p, const QRectF &r)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // A corner radius of half the width turns the ends into semicircles, which suits an upright
    // rectangle. The gradient runs across the width to make the bar look round.
    p.drawRoundedRect(r.translated(1.5, 1.5), r.width() / 2, r.width() / 2);
    QLinearGradient g(r.left(), 0, r.right(), 0);
    g.setColorAt(0, QColor(130, 133, 138));
    g.setColorAt(0.4, QColor(235, 236, 238));
    g.setColorAt(1, QColor(110, 112, 118));
    p.setPen(QPen(QColor(70, 72, 76), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    p.restore();
}

// Slots are spread across the width if vertical, otherwise down the height, each half a pitch
// thick and centred in its share. Five vertical slots in a width of 100 have a pitch of 20, with
// the first running from 5 to 15.
void vents(QPainter &p, const QRectF &r, int count, bool vertical)
{
    p.save();
    p.setPen(Qt::NoPen);
    const qreal pitch = (vertical ? r.width() : r.height()) / count;
    const qreal thick = pitch * 0.5;
    for (int i = 0; i < count; ++i) {
        QRectF s = vertical ? QRectF(r.left() + i * pitch + (pitch - thick) / 2, r.top(), thick, r.height())
                            : QRectF(r.left(), r.top() + i * pitch + (pitch - thick) / 2, r.width(), thick);
        p.setBrush(QColor(255, 255, 255, 45));
        // The light copy goes first and slightly offset, so the dark slot covers all but a thin
        // bright edge on one side.
        p.drawRoundedRect(vertical ? s.translated(0.8, 0) : s.translated(0, 0.9), thick / 2, thick / 2);
        p.setBrush(QColor(10, 10, 12, 200));
        p.drawRoundedRect(s, thick / 2, thick / 2);
    }
    p.restore();
}

// Paints concentric layers from the flange inwards, so each disc must be smaller than the one
// before it. The flange extends to 1.15 r from the centre, beyond the nominal radius.
void bnc(QPainter &p, const QPointF &c, qreal r, const QColor &ring, bool triax)
{
    p.save();
    // Square flange with four rivets.
    p.setPen(QPen(QColor(80, 80, 85), 0.8));
    p.setBrush(QColor(175, 177, 180));
    p.drawRoundedRect(QRectF(c.x() - r * 1.15, c.y() - r * 1.15, r * 2.3, r * 2.3), r * 0.25, r * 0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 115));
    for (const QPointF d : {QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)})
        p.drawEllipse(c + d * r * 0.85, r * 0.1, r * 0.1);
    // Barrel.
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.35), r * 1.2);
    g.setColorAt(0, QColor(250, 250, 250));
    g.setColorAt(1, QColor(135, 137, 142));
    p.setPen(QPen(QColor(70, 70, 75), 0.9));
    p.setBrush(g);
    p.drawEllipse(c, r * 0.85, r * 0.85);
    // Bayonet studs.
    p.setBrush(QColor(200, 200, 205));
    p.drawEllipse(c + QPointF(-r * 0.92, 0), r * 0.14, r * 0.14);
    p.drawEllipse(c + QPointF(r * 0.92, 0), r * 0.14, r * 0.14);
    // The extra pair of discs, 0.66 r and 0.55 r, leaves a dark ring between the barrel and an
    // inner metal one. The coloured disc at 0.45 r then fits inside in both variants.
    if (triax) {
        p.setBrush(QColor(60, 60, 64));
        p.drawEllipse(c, r * 0.66, r * 0.66);
        p.setBrush(QColor(190, 190, 195));
        p.drawEllipse(c, r * 0.55, r * 0.55);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(c, r * 0.45, r * 0.45);
    p.setBrush(QColor(210, 175, 80));
    p.drawEllipse(c, r * 0.14, r * 0.14);
    p.restore();
}

void circularConnector(QPainter &p, const QPointF &c, qreal r, int pins)
{
    p.save();
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.35), r * 1.3);
    g.setColorAt(0, QColor(245, 245, 245));
    g.setColorAt(1, QColor(120, 122, 128));
    p.setPen(QPen(QColor(60, 60, 65), 1.0));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(40, 42, 46));
    p.drawEllipse(c, r * 0.72, r * 0.72);
    // Keyway.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 205));
    p.drawRect(QRectF(c.x() - r * 0.1, c.y() - r * 0.78, r * 0.2, r * 0.2));
    p.setBrush(QColor(215, 185, 95));
    for (int i = 0; i < pins; ++i) {
        // The circle of contacts starts at the bottom, opposite the keyway, and goes clockwise:
        // four pins land at bottom, left, top and right.
        const qreal a = qDegreesToRadians(90.0 + 360.0 * i / pins);
        p.drawEllipse(c + QPointF(qCos(a), qSin(a)) * r * 0.45, r * 0.09, r * 0.09);
    }
    // The centre contact is extra to pins, so a value of 7 shows eight contacts, and 0 shows just
    // this one.
    p.drawEllipse(c, r * 0.09, r * 0.09);
    p.restore();
}

void rj45(QPainter &p, const QRectF &r)
{
    p.save();
    // Metal shield.
    p.setPen(QPen(QColor(80, 82, 86), 1.0));
    p.setBrush(QColor(196, 198, 202));
    p.drawRoundedRect(r, 2, 2);
    // Opening with the latch notch at the bottom.
    const QRectF open = r.adjusted(r.width() * 0.12, r.height() * 0.14, -r.width() * 0.12, -r.height() * 0.26);
    QPainterPath hole;
    hole.addRect(open);
    hole.addRect(
        QRectF(open.center().x() - open.width() * 0.2, open.bottom() - 0.5, open.width() * 0.4, r.height() * 0.14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(22, 22, 24));
    p.drawPath(hole.simplified());
    // Eight gold contacts along the top of the opening.
    p.setBrush(QColor(225, 190, 90));
    const qreal pitch = open.width() * 0.8 / 8;
    for (int i = 0; i < 8; ++i)
        p.drawRect(QRectF(open.left() + open.width() * 0.1 + i * pitch + pitch * 0.2, open.top() + 1, pitch * 0.6,
                          open.height() * 0.3));
    // Link and activity lamps in the shield corners.
    const qreal lr = r.width() * 0.07;
    led(p, QPointF(r.left() + r.width() * 0.12 + lr, r.bottom() - r.height() * 0.12), lr, QColor(60, 230, 80));
    led(p, QPointF(r.right() - r.width() * 0.12 - lr, r.bottom() - r.height() * 0.12), lr, QColor(255, 170, 30));
    p.restore();
}

// The rectangle covers the shell only. The screws sit outside it and reach 0.48 of its height
// beyond each side, so a shell 30 high needs about 14.4 more units left and right.
void dsub(QPainter &p, const QRectF &shell, int topPins, int bottomPins)
{
    p.save();
    // Jack screws.
    const qreal hr = shell.height() * 0.2;
    for (const qreal x : {shell.left() - hr * 1.4, shell.right() + hr * 1.4}) {
        QPolygonF hex;
        for (int i = 0; i < 6; ++i) {
            const qreal a = qDegreesToRadians(i * 60.0);
            hex << QPointF(x, shell.center().y()) + QPointF(qCos(a), qSin(a)) * hr;
        }
        p.setPen(QPen(QColor(70, 70, 74), 0.8));
        p.setBrush(QColor(185, 187, 190));
        p.drawPolygon(hex);
        p.setBrush(QColor(40, 40, 44));
        p.drawEllipse(QPointF(x, shell.center().y()), hr * 0.4, hr * 0.4);
    }
    // Trapezoid shell, wide edge on top.
    const qreal slope = shell.height() * 0.2;
    QPainterPath trap;
    trap.moveTo(shell.topLeft());
    trap.lineTo(shell.topRight());
    trap.lineTo(shell.right() - slope, shell.bottom());
    trap.lineTo(shell.left() + slope, shell.bottom());
    trap.closeSubpath();
    QLinearGradient g(0, shell.top(), 0, shell.bottom());
    g.setColorAt(0, QColor(230, 231, 233));
    g.setColorAt(1, QColor(140, 142, 146));
    p.setPen(QPen(QColor(70, 70, 74), 1.0));
    p.setBrush(g);
    p.drawPath(trap);
    const QRectF in
        = shell.adjusted(shell.height() * 0.15, shell.height() * 0.15, -shell.height() * 0.15, -shell.height() * 0.15);
    const qreal s2 = slope * 0.8;
    QPainterPath insert;
    insert.moveTo(in.topLeft());
    insert.lineTo(in.topRight());
    insert.lineTo(in.right() - s2, in.bottom());
    insert.lineTo(in.left() + s2, in.bottom());
    insert.closeSubpath();
    p.setBrush(QColor(35, 36, 40));
    p.drawPath(insert);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 190, 100));
    const qreal pr = in.height() * 0.13;
    // The extra half pitch leaves room for the lower row, which is shifted by that much to sit
    // between the upper pins. One pin fewer below than above keeps the lower row within the span
    // of the upper one.
    const qreal pitch = (in.width() - 2 * pr) / (topPins + 0.5);
    for (int i = 0; i < topPins; ++i)
        p.drawEllipse(QPointF(in.left() + pr * 1.8 + i * pitch, in.top() + in.height() * 0.3), pr, pr);
    for (int i = 0; i < bottomPins; ++i)
        p.drawEllipse(QPointF(in.left() + pr * 1.8 + pitch / 2 + i * pitch, in.top() + in.height() * 0.72), pr, pr);
    p.restore();
}

namespace {

QPainterPath triangle(const QPointF &c, qreal size)
{
    // 0.866 is the height of an equilateral triangle with side 1. Size 100 gives 86.6, placed
    // about 52 above and 34.6 below c, so c is not midway between tip and base.
    const qreal h = size * 0.866;
    QPainterPath t;
    t.moveTo(c.x(), c.y() - h * 0.6);
    t.lineTo(c.x() + size / 2, c.y() + h * 0.4);
    t.lineTo(c.x() - size / 2, c.y() + h * 0.4);
    t.closeSubpath();
    return t;
}

void yellowTriangle(QPainter &p, const QPointF &c, qreal size)
{
    const QPainterPath outer = triangle(c, size);
    p.setPen(QPen(QColor(0, 0, 0, 80), size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The shadow's pen is wider than the border's and shifted down, so a soft rim remains after
    // the triangle covers it. Half of each pen width falls outside the nominal size.
    p.drawPath(outer.translated(0, size * 0.03));
    p.setPen(QPen(QColor(25, 25, 25), size * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 200, 20));
    p.drawPath(outer);
}

} // namespace

void warningBadge(QPainter &p, const QPointF &c, qreal size)
{
    p.save();
    yellowTriangle(p, c, size);
    p.setPen(QPen(QColor(25, 25, 25), size * 0.11, Qt::SolidLine, Qt::RoundCap));
    // Round caps lengthen the bar by half its width. At size 100 it ends 6 below c, or 11.5 with
    // the cap, just short of the dot that begins at 13.5.
    p.drawLine(QPointF(c.x(), c.y() - size * 0.2), QPointF(c.x(), c.y() + size * 0.06));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 25));
    p.drawEllipse(QPointF(c.x(), c.y() + size * 0.2), size * 0.065, size * 0.065);
    p.restore();
}

void highVoltageBadge(QPainter &p, const QPointF &c, qreal size)
{
    p.save();
    yellowTriangle(p, c, size);
    const qreal s = size * 0.5;
    QPolygonF bolt;
    // The corners are in units of half the badge size relative to c, so the bolt scales with the
    // triangle. At size 100 the upper tip is 6 right and 31 above c, before the final shift of 4
    // downwards.
    bolt << c + QPointF(0.12, -0.62) * s << c + QPointF(-0.26, 0.06) * s << c + QPointF(0.02, 0.06) * s
         << c + QPointF(-0.14, 0.58) * s << c + QPointF(0.3, -0.12) * s << c + QPointF(0.02, -0.12) * s;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 25));
    p.drawPolygon(bolt.translated(0, size * 0.04));
    p.restore();
}

} // namespace artwork
