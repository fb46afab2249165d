// Device pictures of the catalogue, drawn on a 256 x 256 canvas. They are shown scaled to 90 x 90
// in the device table, so each family is told apart by colour and silhouette first: power supplies
// are dark graphite with blue trim and binding posts, beamline instruments silver with a teal band
// and coaxial inputs, the transducer a ring, the MicroTCA board a green card, the toolkit yellow.

#include "Glyphs.h"
#include "Kit.h"
#include "Pictures.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QtMath>

namespace artwork {

namespace {

const QColor psPanel(60, 66, 75);
const QColor psAccent(45, 125, 225);
const QColor blPanel(212, 216, 221);
const QColor blAccent(22, 160, 148);
const QColor ledRed(255, 62, 42);
// Colours ending in Off are handed to sevenSegment as its last argument, next to the lit colour;
// both belong together when a display is recoloured.
const QColor ledRedOff(44, 14, 12);
const QColor ledGreen(70, 245, 100);
const QColor ledGreenOff(12, 36, 18);
const QColor tftGlass(16, 30, 56);
const QColor tftCyan(90, 225, 255);
const QColor tftCyanOff(22, 42, 70);

QColor grey(const QColor &c, qreal amount)
{
    const int g = qGray(c.rgb());
    return mix(c, QColor(g, g, g, c.alpha()), amount);
}

// The shadow is derived from the front's rectangle: 10 wider on each side, starting 12 above the
// lower edge and ending 14 below it. A front ending at 214 gets one from 202 to 228. Call it
// before the body is painted, which then hides the upper part.
void shadowUnder(QPainter &p, const QRectF &front)
{
    floorShadow(p, QRectF(front.left() - 10, front.bottom() - 12, front.width() + 20, 26));
}

// Runs 8 in from both sides, from 8 to 4.8 above the lower edge, so at 206 to 209.2 on a front
// ending at 214. Controls near the lower edge have to stop short of it. Painter state is restored
// so that the caller's pen and brush survive.
void accentStripe(QPainter &p, const QRectF &front, const QColor &accent)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(front.left() + 8, front.bottom() - 8, front.width() - 16, 3.2), 1.6, 1.6);
    p.restore();
}

// Teal band across the top of every beamline front panel.
void beamlineBand(QPainter &p, const QRectF &front, const QColor &accent = blAccent)
{
    p.save();
    // Gradient coordinates are those of the canvas, not of the band, hence the offset by
    // front.top(). The band covers 5 to 15 below the front's top, which is 95 to 105 on the shared
    // beamline box; screens and connectors are placed below that.
    QLinearGradient g(0, front.top() + 4, 0, front.top() + 14);
    g.setColorAt(0, shade(accent, 120));
    g.setColorAt(1, shade(accent, 85));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(front.left() + 5, front.top() + 5, front.width() - 10, 10), 3, 3);
    p.restore();
}

// Returns the rectangle displayWindow gives back for the glass inside the bezel. Callers lay out
// their contents from this result, not from the bezel they passed in.
QRectF tftScreen(QPainter &p, const QRectF &bezel, const QColor &glass = tftGlass)
{
    return displayWindow(p, bezel, glass);
}

// Silk-screen legend: a short pale line where a printed label would sit.
void legend(QPainter &p, const QPointF &from, qreal length, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, from + QPointF(length, 0));
    p.restore();
}

// All lengths scale with s, measured from c. The plus is centred 0.2 s above c and the minus lies
// 0.5 s below it; at s 18 that is 3.6 up and 9 down, with arms of 7.2 and a line width of 2.88.
void plusMinus(QPainter &p, const QPointF &c, qreal s, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, s * 0.16, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-s * 0.4, -s * 0.2), c + QPointF(s * 0.4, -s * 0.2));
    p.drawLine(c + QPointF(0, -s * 0.6), c + QPointF(0, s * 0.2));
    p.drawLine(c + QPointF(-s * 0.4, s * 0.5), c + QPointF(s * 0.4, s * 0.5));
    p.restore();
}

// ---- power supplies ------------------------------------------------------------------------

// Bench unit: two-line LED display (voltage red, current green), two knobs, power switch and
// output terminals. The recovery variant is dimmed and shows dashes.
void paintPsCompact(QPainter &p, bool recovery)
{
    // The switch, buttons, posts and lamp below stand at canvas coordinates chosen for this
    // rectangle, not computed from it, so moving the front means moving them as well.
    const QRectF front(26, 88, 204, 126);
    // Amount of grey for the painted parts, 0 for the normal unit. The knob caps and the display
    // text switch on `recovery` directly, and the middle post is already near black.
    const qreal off = recovery ? 0.75 : 0.0;
    shadowUnder(p, front);
    box(p, front, grey(psPanel, off), 16);
    accentStripe(p, front, grey(psAccent, off));

    const QRectF glass = displayWindow(p, QRectF(40, 102, 118, 68), QColor(22, 10, 10));
    // The two lines share the glass evenly: 4 free at the top, 5 between the lines, of which 2 lie
    // above the centre and 3 below, and 4 at the bottom. The heights subtract 6 and 7 to give just
    // that.
    const QRectF upper(glass.left() + 6, glass.top() + 4, glass.width() - 12, glass.height() / 2 - 6);
    const QRectF lower(glass.left() + 6, glass.center().y() + 3, glass.width() - 12, glass.height() / 2 - 7);
    if (recovery) {
        sevenSegment(p, upper, QStringLiteral("----"), QColor(150, 60, 50), ledRedOff);
        sevenSegment(p, lower, QStringLiteral("    "), ledGreen, QColor(20, 24, 20));
    } else {
        sevenSegment(p, upper, QStringLiteral("12.000"), ledRed, ledRedOff);
        sevenSegment(p, lower, QStringLiteral("1.500"), ledGreen, ledGreenOff);
    }
    // Reflections go on after the digits, as they lie on the glass in front of them; painted
    // earlier, the digits would cover them.
    glassReflection(p, glass);

    const QColor capColour = recovery ? QColor(120, 120, 120) : QColor(200, 202, 206);
    knob(p, QPointF(194, 118), 17, capColour, -50);
    knob(p, QPointF(194, 160), 17, capColour, 30);

    powerSwitch(p, QRectF(42, 182, 16, 22));
    pushButton(p, QRectF(70, 186, 18, 10), grey(QColor(95, 100, 110), off));
    pushButton(p, QRectF(94, 186, 18, 10), grey(QColor(95, 100, 110), off));
    bindingPost(p, QPointF(146, 194), 8.5, grey(QColor(215, 40, 35), off));
    bindingPost(p, QPointF(172, 194), 8.5, QColor(35, 35, 38));
    bindingPost(p, QPointF(198, 194), 8.5, grey(QColor(40, 160, 70), off));
    led(p, QPointF(121, 191), 2.6, QColor(70, 240, 90), !recovery);

    // Last, because the badge lies over the lower knob and the posts, which would otherwise be
    // drawn across it.
    if (recovery)
        warningBadge(p, QPointF(176, 170), 92);
}

// 19-inch unit, 2U: rack ears and handles, display, status lamps, vents and one large knob.
void paintPsRack(QPainter &p)
{
    const QRectF body(24, 104, 208, 92);
    shadowUnder(p, body);
    box(p, body, psPanel, 11, 3);
    rackEar(p, QRectF(8, 104, 18, 92), shade(psPanel, 115));
    rackEar(p, QRectF(230, 104, 18, 92), shade(psPanel, 115));
    handle(p, QRectF(30, 112, 8, 76));
    handle(p, QRectF(218, 112, 8, 76));
    // Narrowed by 18 on both sides so that, after the stripe's own inset of 8, it runs from 50 to
    // 206 and stays clear of the handles, which end at 38 and begin at 218.
    accentStripe(p, body.adjusted(18, 0, -18, 0), psAccent);

    const QRectF glass = displayWindow(p, QRectF(46, 114, 86, 54), QColor(22, 10, 10));
    sevenSegment(p, QRectF(glass.left() + 5, glass.top() + 3, glass.width() - 10, glass.height() / 2 - 5),
                 QStringLiteral("100.00"), ledRed, ledRedOff);
    sevenSegment(p, QRectF(glass.left() + 5, glass.center().y() + 3, glass.width() - 10, glass.height() / 2 - 6),
                 QStringLiteral("25.00"), ledGreen, ledGreenOff);
    glassReflection(p, glass);
    for (int i = 0; i < 4; ++i)
        pushButton(p, QRectF(47 + i * 22, 174, 17, 9), QColor(95, 100, 110));

    const QColor lamps[6] = {QColor(70, 240, 90), QColor(70, 240, 90), QColor(255, 170, 30),
                             QColor(70, 240, 90), QColor(255, 60, 40), QColor(70, 240, 90)};
    const bool lit[6] = {true, true, false, true, false, true};
    // Column from the remainder, row from the whole-number quotient of i by 3: lamp 4, the red
    // one, goes to column 1 of row 1, at (159, 135).
    for (int i = 0; i < 6; ++i)
        led(p, QPointF(146 + (i % 3) * 13, 122 + (i / 3) * 13), 3.2, lamps[i], lit[i]);
    vents(p, QRectF(140, 148, 38, 36), 5);
    knob(p, QPointF(198, 146), 19, QColor(200, 202, 206), -60);
}

// Tall converter cabinet: DC-link reading and bar graph, input-phase lamps, grille and busbars.
void paintPsDcLink(QPainter &p)
{
    const QRectF front(54, 42, 148, 192);
    shadowUnder(p, front);
    box(p, front, psPanel, 12);
    // Drawn by hand because accentStripe only knows the lower edge; here the stripe stands upright
    // along the left side, 5 in from it and 10 short of the top and bottom.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(psAccent);
    p.drawRoundedRect(QRectF(front.left() + 5, front.top() + 10, 3.2, front.height() - 20), 1.6, 1.6);
    p.restore();

    const QRectF glass = displayWindow(p, QRectF(68, 54, 122, 42), QColor(22, 10, 10));
    sevenSegment(p, glass.adjusted(6, 4, -6, -4), QStringLiteral("650.0"), ledRed, ledRedOff);
    glassReflection(p, glass);
    inset(p, QRectF(68, 102, 122, 14), QColor(18, 20, 24), 2);
    barGraph(p, QRectF(71, 105, 116, 8), 20, 13);

    for (int i = 0; i < 3; ++i) {
        led(p, QPointF(86 + i * 22, 130), 3.6, QColor(70, 240, 90));
        legend(p, QPointF(80 + i * 22, 140), 12, QColor(170, 176, 186));
    }
    knob(p, QPointF(172, 132), 11, QColor(200, 202, 206), 20);
    vents(p, QRectF(70, 152, 116, 40), 7);

    // DC busbar terminals: copper bars with bolts, polarity marks beside them.
    for (int i = 0; i < 2; ++i) {
        // Bars span 78 to 114 and 142 to 178. Pen and brush are set again in each pass, since the
        // polarity strip at the end of the pass leaves the painter without an outline and with its
        // own colour.
        const QRectF bar(78 + i * 64, 200, 36, 24);
        QLinearGradient g(0, bar.top(), 0, bar.bottom());
        g.setColorAt(0, QColor(240, 170, 110));
        g.setColorAt(1, QColor(170, 95, 45));
        p.setPen(QPen(QColor(110, 60, 25), 1.0));
        p.setBrush(g);
        p.drawRoundedRect(bar, 2, 2);
        screw(p, bar.center() + QPointF(-8, 0), 5);
        screw(p, bar.center() + QPointF(8, 0), 5);
        p.setPen(Qt::NoPen);
        p.setBrush(i == 0 ? QColor(220, 45, 40) : QColor(30, 90, 210));
        p.drawRoundedRect(QRectF(bar.left() - 1, bar.top() - 6, bar.width() + 2, 4), 1.5, 1.5);
    }
}

// Same bench unit with a panel of the brand's colour; `badge` 0 plain, 1 circle, 2 diamond,
// 3 triangle, 4 hexagon.
void paintPsOem(QPainter &p, const QColor &accent, int badge)
{
    const QRectF front(26, 88, 204, 126);
    shadowUnder(p, front);
    box(p, front, QColor(226, 228, 231), 16);

    // Brand band across the top with the badge on its left.
    QLinearGradient bg(0, front.top() + 5, 0, front.top() + 25);
    bg.setColorAt(0, shade(accent, 120));
    bg.setColorAt(1, shade(accent, 85));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(front.left() + 5, front.top() + 5, front.width() - 10, 20), 3, 3);
    // Middle of the band, which reaches from 5 to 25 below the front's top: (46, 103) here. The
    // badges are at most 16 high, so they fit in its 20 units.
    const QPointF bc(front.left() + 20, front.top() + 15);
    p.setBrush(QColor(255, 255, 255));
    switch (badge) {
    case 1:
        p.drawEllipse(bc, 7, 7);
        p.setBrush(accent);
        p.drawEllipse(bc, 3, 3);
        break;
    case 2:
        p.drawPolygon(QPolygonF({bc + QPointF(0, -8), bc + QPointF(8, 0), bc + QPointF(0, 8), bc + QPointF(-8, 0)}));
        break;
    case 3:
        p.drawPolygon(QPolygonF({bc + QPointF(0, -7.5), bc + QPointF(8, 6.5), bc + QPointF(-8, 6.5)}));
        break;
    case 4: {
        QPolygonF hex;
        for (int i = 0; i < 6; ++i)
            hex << bc + QPointF(qCos(qDegreesToRadians(i * 60.0)), qSin(qDegreesToRadians(i * 60.0))) * 8;
        p.drawPolygon(hex);
        break;
    }
    // Takes 0 and also numbers without a badge of their own. It is the one case that draws with a
    // pen, which is why the pen is switched off again after the switch.
    default:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.drawEllipse(bc, 6, 6);
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRoundedRect(QRectF(bc.x() + 14, bc.y() - 2, 44, 4), 2, 2);

    const QRectF glass = displayWindow(p, QRectF(40, 122, 112, 58), QColor(10, 20, 12));
    sevenSegment(p, QRectF(glass.left() + 5, glass.top() + 4, glass.width() - 10, glass.height() / 2 - 5),
                 QStringLiteral("48.00"), ledGreen, ledGreenOff);
    sevenSegment(p, QRectF(glass.left() + 5, glass.center().y() + 3, glass.width() - 10, glass.height() / 2 - 6),
                 QStringLiteral("2.500"), ledGreen, ledGreenOff);
    glassReflection(p, glass);

    knob(p, QPointF(186, 142), 18, QColor(70, 74, 80), -40);
    pushButton(p, QRectF(44, 190, 18, 10), QColor(150, 155, 162));
    pushButton(p, QRectF(68, 190, 18, 10), QColor(150, 155, 162));
    led(p, QPointF(100, 195), 2.6, QColor(70, 240, 90));
    bindingPost(p, QPointF(160, 192), 8, QColor(215, 40, 35));
    bindingPost(p, QPointF(186, 192), 8, QColor(35, 35, 38));
    bindingPost(p, QPointF(212, 192), 8, QColor(40, 160, 70));
}

// Unit with a flash-memory controller: amber display, memory-card slot with a chip mark, one knob.
void paintPsFlash(QPainter &p)
{
    const QRectF front(26, 88, 204, 126);
    shadowUnder(p, front);
    box(p, front, QColor(52, 70, 82), 16);
    accentStripe(p, front, psAccent);

    const QRectF glass = displayWindow(p, QRectF(40, 102, 128, 44), QColor(26, 16, 6));
    sevenSegment(p, glass.adjusted(6, 4, -6, -4), QStringLiteral("24.000"), QColor(255, 176, 40), QColor(46, 30, 10));
    glassReflection(p, glass);

    // Card slot with a card half inserted.
    inset(p, QRectF(42, 158, 64, 8), QColor(14, 14, 16), 2);
    // Painted after the slot, whose upper 4 units it hides, so the card seems to stick out by 5
    // above the opening.
    p.setPen(QPen(QColor(20, 40, 90), 0.8));
    p.setBrush(QColor(40, 90, 200));
    p.drawRoundedRect(QRectF(48, 153, 38, 9), 1.5, 1.5);
    // Chip mark: package with pins, the controller's emblem.
    const QRectF chip(118, 154, 26, 18);
    // Flat caps end the pins right at the package edge and 4 units outside it. They stand at x
    // 122, 128, 134 and 140, which leaves 4 to either end of the package.
    p.setPen(QPen(QColor(200, 204, 210), 1.6, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 4; ++i) {
        const qreal x = chip.left() + 4 + i * 6;
        p.drawLine(QPointF(x, chip.top() - 4), QPointF(x, chip.top()));
        p.drawLine(QPointF(x, chip.bottom()), QPointF(x, chip.bottom() + 4));
    }
    p.setPen(QPen(QColor(200, 204, 210), 1.0));
    p.setBrush(QColor(28, 30, 34));
    p.drawRoundedRect(chip, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 176, 40));
    p.drawEllipse(chip.topLeft() + QPointF(5, 5), 2, 2);

    knob(p, QPointF(198, 126), 22, QColor(200, 202, 206), -30);
    powerSwitch(p, QRectF(42, 182, 16, 22));
    pushButton(p, QRectF(70, 186, 18, 10), QColor(95, 100, 110));
    bindingPost(p, QPointF(160, 194), 8.5, QColor(215, 40, 35));
    bindingPost(p, QPointF(186, 194), 8.5, QColor(35, 35, 38));
    bindingPost(p, QPointF(212, 194), 8.5, QColor(40, 160, 70));
}

// Bipolar supply: centre-zero moving-coil meter beside the digital reading, "+/-" mark.
void paintPsBipolar(QPainter &p)
{
    const QRectF front(22, 88, 212, 126);
    shadowUnder(p, front);
    box(p, front, psPanel, 16);
    accentStripe(p, front, psAccent);

    // Meter window.
    const QRectF meter(36, 100, 98, 70);
    p.setPen(QPen(QColor(20, 20, 22), 1.2));
    p.setBrush(QColor(30, 32, 36));
    p.drawRoundedRect(meter, 4, 4);
    // The dial is measured from this face, (40, 104) with 90 x 62: the pivot falls at (85, 160), 6
    // above its lower edge, and a radius of 48 puts the top of the arc at 112, 8 below the upper
    // edge.
    const QRectF face = meter.adjusted(4, 4, -4, -4);
    QLinearGradient fg(0, face.top(), 0, face.bottom());
    fg.setColorAt(0, QColor(252, 250, 240));
    fg.setColorAt(1, QColor(225, 220, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    p.drawRoundedRect(face, 2, 2);
    const QPointF pivot(face.center().x(), face.bottom() - 6);
    const qreal radius = face.height() - 14;
    const QRectF arcBox(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 90, 200), 3, Qt::SolidLine, Qt::FlatCap));
    // drawArc counts in sixteenths of a degree, anticlockwise from the right. Blue covers 90 to
    // 135 degrees, the left and negative half; red covers 45 to 90, the right half. They meet at
    // the zero mark.
    p.drawArc(arcBox, 90 * 16, 45 * 16);
    p.setPen(QPen(QColor(210, 50, 40), 3, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(arcBox, 45 * 16, 45 * 16);
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    for (int i = -4; i <= 4; ++i) {
        // Nine marks, 11.25 degrees apart, fill the same 90 degrees as the arcs: i -4 gives 135, 0
        // gives 90, 4 gives 45. Changing the scale means changing arcs, step and needle together.
        const qreal a = qDegreesToRadians(90.0 - i * 11.25);
        const qreal len = i == 0 ? 10 : (i % 2 == 0 ? 7 : 4);
        // Minus on the sine because y grows downwards on the canvas.
        const QPointF d(qCos(a), -qSin(a));
        p.setPen(QPen(QColor(40, 40, 40), i == 0 ? 2.0 : 1.2));
        p.drawLine(pivot + d * (radius + 2), pivot + d * (radius + 2 - len));
    }
    // 24 degrees left of zero, so on the negative half like the reading -4.250 in the display.
    // Neither is computed from the other; a new reading needs a matching angle here.
    const qreal na = qDegreesToRadians(90.0 + 24.0);
    p.setPen(QPen(QColor(30, 30, 30), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(pivot, pivot + QPointF(qCos(na), -qSin(na)) * (radius + 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(pivot, 3.5, 3.5);
    glassReflection(p, face);

    const QRectF glass = displayWindow(p, QRectF(144, 100, 78, 34), QColor(22, 10, 10));
    sevenSegment(p, glass.adjusted(4, 4, -4, -4), QStringLiteral("-4.250"), ledRed, ledRedOff);
    glassReflection(p, glass);
    knob(p, QPointF(164, 158), 14, QColor(200, 202, 206), -20);
    plusMinus(p, QPointF(206, 158), 18, QColor(235, 238, 242));

    powerSwitch(p, QRectF(38, 182, 16, 22));
    led(p, QPointF(70, 192), 2.6, QColor(70, 240, 90));
    legend(p, QPointF(80, 192), 26, QColor(150, 158, 170));
    bindingPost(p, QPointF(152, 194), 8.5, QColor(215, 40, 35));
    bindingPost(p, QPointF(178, 194), 8.5, QColor(35, 35, 38));
    bindingPost(p, QPointF(204, 194), 8.5, QColor(40, 160, 70));
}

// Serial-to-Ethernet bridge module: small anodised box on mounting tabs, RJ45 and a 9-pin D-sub.
void paintBridge(QPainter &p)
{
    const QRectF front(46, 100, 164, 92);
    // Own shadow instead of shadowUnder: taken from the front it would span 36 to 220, but the
    // mounting tabs reach from 20 to 236.
    floorShadow(p, QRectF(16, 180, 224, 26));
    const QColor metal(54, 104, 170);
    for (const qreal x : {20.0, 210.0}) {
        const QRectF tab(x, 168, 26, 24);
        p.setPen(QPen(shade(metal, 55), 1.2));
        p.setBrush(shade(metal, 110));
        p.drawRoundedRect(tab, 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 22, 26));
        p.drawRoundedRect(QRectF(tab.center().x() - 4, tab.center().y() - 6, 8, 12), 4, 4);
    }
    box(p, front, metal, 14, 6);
    inset(p, QRectF(56, 112, 144, 70), shade(metal, 85), 4);

    rj45(p, QRectF(64, 118, 52, 48));
    dsub(p, QRectF(136, 126, 50, 24), 5, 4);
    led(p, QPointF(140, 170), 3, QColor(70, 240, 90));
    led(p, QPointF(158, 170), 3, QColor(255, 170, 30));
    led(p, QPointF(176, 170), 3, QColor(255, 170, 30), false);
    legend(p, QPointF(70, 174), 40, QColor(190, 210, 235));
}

// ---- beamline instruments ------------------------------------------------------------------

QRectF beamlineBox(QPainter &p, const QColor &panel = blPanel, const QColor &accent = blAccent)
{
    // The beamline painters place their screens and connectors at fixed positions within this
    // front, x 18 to 238 and y 90 to 210, so it cannot be changed on its own. Shadow, body and
    // band go on in this order, each over the one before.
    const QRectF front(18, 90, 220, 120);
    shadowUnder(p, front);
    box(p, front, panel, 15);
    beamlineBand(p, front, accent);
    return front;
}

// Four-channel picoammeter: four channel readings with level bars, four triaxial inputs.
void paintPicoammeter(QPainter &p, bool recovery)
{
    const qreal off = recovery ? 0.8 : 0.0;
    beamlineBox(p, grey(blPanel, off), grey(blAccent, off));
    const QRectF glass = tftScreen(p, QRectF(30, 112, 114, 86), grey(tftGlass, off));
    const QColor channel[4]
        = {QColor(255, 200, 60), QColor(90, 225, 255), QColor(255, 110, 170), QColor(120, 240, 120)};
    const char *values[4] = {"1.254", "0.873", "12.06", "3.410"};
    // Bar lengths are halved when drawn: 60 becomes 30 units, from 14 to 44 in from the glass
    // edge, just short of the digits at 48. Values above 68 would run into them.
    const int bars[4] = {42, 30, 60, 48};
    const qreal row = glass.height() / 4;
    for (int i = 0; i < 4; ++i) {
        const qreal y = glass.top() + i * row;
        if (recovery) {
            sevenSegment(p, QRectF(glass.left() + 16, y + 3, glass.width() - 24, row - 6), QStringLiteral("----"),
                         QColor(125, 145, 165), QColor(26, 34, 44));
            continue;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(channel[i]);
        p.drawRoundedRect(QRectF(glass.left() + 4, y + row / 2 - 4, 6, 8), 1.5, 1.5);
        sevenSegment(p, QRectF(glass.left() + 48, y + 3, glass.width() - 52, row - 7), QString::fromLatin1(values[i]),
                     tftCyan, tftCyanOff);
        p.setBrush(shade(channel[i], 80));
        p.drawRect(QRectF(glass.left() + 14, y + row / 2 - 2, bars[i] * 0.5, 4));
    }
    glassReflection(p, glass);

    const QPointF inputs[4] = {QPointF(174, 132), QPointF(212, 132), QPointF(174, 176), QPointF(212, 176)};
    for (const QPointF &c : inputs)
        bnc(p, c, 12.5, QColor(235, 235, 225), true);
    if (recovery)
        warningBadge(p, QPointF(176, 172), 92);
}

// Beam position monitor readout: position screen and four inputs A-D in a diamond.
void paintBpm(QPainter &p)
{
    beamlineBox(p);
    const QRectF glass = tftScreen(p, QRectF(30, 112, 104, 86));
    p.save();
    // Grid, cross hairs and the glow are cut off at the glass. The restore further down lifts the
    // clip again; without it the connectors to the right would vanish.
    p.setClipRect(glass);
    p.setPen(QPen(QColor(60, 110, 150), 1.0));
    for (int i = 1; i < 4; ++i) {
        p.drawLine(QPointF(glass.left() + glass.width() * i / 4, glass.top()),
                   QPointF(glass.left() + glass.width() * i / 4, glass.bottom()));
        p.drawLine(QPointF(glass.left(), glass.top() + glass.height() * i / 4),
                   QPointF(glass.right(), glass.top() + glass.height() * i / 4));
    }
    p.setPen(QPen(tftCyan, 1.6));
    p.drawLine(QPointF(glass.center().x(), glass.top()), QPointF(glass.center().x(), glass.bottom()));
    p.drawLine(QPointF(glass.left(), glass.center().y()), QPointF(glass.right(), glass.center().y()));
    // Right of the centre and above it, since a negative y points up. The glow fades to full
    // transparency at radius 14, the same as the ellipse drawn, so no rim shows.
    const QPointF beam = glass.center() + QPointF(12, -9);
    QRadialGradient spot(beam, 14);
    spot.setColorAt(0, QColor(255, 210, 80, 255));
    spot.setColorAt(0.35, QColor(255, 140, 40, 200));
    spot.setColorAt(1, QColor(255, 100, 30, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(spot);
    p.drawEllipse(beam, 14, 14);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 230, 150), 1.2));
    p.drawEllipse(beam, 7, 7);
    p.restore();
    glassReflection(p, glass);

    const QPointF c(188, 152);
    p.setPen(QPen(QColor(120, 126, 134), 1.4));
    p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
    p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
    // Top, right, bottom and left of (188, 152). With a reach of 32 plus the radius of 10.5 the
    // group spans x 145.5 to 230.5, between the screen, which ends at 134, and the front's edge at
    // 238.
    for (const QPointF d : {QPointF(0, -32), QPointF(32, 0), QPointF(0, 32), QPointF(-32, 0)})
        bnc(p, c + d, 10.5);
}

// High-voltage bias supply: amber voltage reading, HV warning, SHV outputs with red insulators.
void paintHv(QPainter &p)
{
    const QRectF front = beamlineBox(p);
    const QRectF glass = tftScreen(p, QRectF(30, 112, 118, 50));
    sevenSegment(p, glass.adjusted(6, 6, -6, -6), QStringLiteral("-500.0"), QColor(255, 180, 50), QColor(30, 40, 62));
    glassReflection(p, glass);
    led(p, QPointF(40, 180), 4, QColor(255, 50, 40));
    legend(p, QPointF(50, 180), 22, QColor(120, 126, 134));
    pushButton(p, QRectF(86, 174, 22, 12), QColor(180, 184, 190));
    pushButton(p, QRectF(114, 174, 22, 12), QColor(180, 184, 190));
    // Red warning border around the output field.
    const QRectF field(156, 106, 74, 96);
    p.setPen(QPen(QColor(215, 40, 35), 2.2));
    p.setBrush(QColor(200, 205, 210));
    p.drawRoundedRect(field, 4, 4);
    highVoltageBadge(p, QPointF(field.center().x(), 128), 40);
    bnc(p, QPointF(174, 178), 11.5, QColor(215, 45, 40));
    bnc(p, QPointF(212, 178), 11.5, QColor(215, 45, 40));
    Q_UNUSED(front);
}

// Photon counter: count reading above a pulse histogram, input and gate connectors.
void paintCounter(QPainter &p)
{
    beamlineBox(p);
    const QRectF glass = tftScreen(p, QRectF(30, 112, 134, 86));
    sevenSegment(p, QRectF(glass.left() + 6, glass.top() + 4, glass.width() - 12, 24), QStringLiteral("0012345"),
                 tftCyan, tftCyanOff);
    // One entry per histogram bar, in canvas units. The 14 here, in the width and in the loop have
    // to stay equal.
    const int heights[14] = {4, 7, 12, 20, 30, 38, 42, 39, 31, 22, 14, 8, 5, 3};
    const qreal base = glass.bottom() - 4;
    const qreal w = (glass.width() - 12) / 14;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // The gradient starts at each bar's own top, so low bars run through the full range of
        // colour as well as high ones.
        QLinearGradient g(0, base - heights[i], 0, base);
        g.setColorAt(0, QColor(130, 255, 160));
        g.setColorAt(1, QColor(30, 150, 110));
        p.setBrush(g);
        p.drawRect(QRectF(glass.left() + 6 + i * w + 0.6, base - heights[i], w - 1.2, heights[i]));
    }
    glassReflection(p, glass);
    for (int i = 0; i < 2; ++i) {
        bnc(p, QPointF(200, 132 + i * 46), 12.5, QColor(250, 205, 40));
        led(p, QPointF(226, 118 + i * 46), 2.8, QColor(70, 240, 90), i == 0);
    }
}

// Motion controller: axis screen, jog keys, knob and four circular motor connectors.
void paintMotion(QPainter &p)
{
    beamlineBox(p);
    const QRectF glass = tftScreen(p, QRectF(30, 110, 92, 50));
    const qreal row = glass.height() / 3;
    const QColor axis[3] = {QColor(255, 110, 90), QColor(120, 240, 120), QColor(90, 180, 255)};
    // Share of the track that is filled for each axis: 0.7 colours seven tenths of the width,
    // which is the glass less 20.
    const qreal len[3] = {0.7, 0.35, 0.55};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(axis[i]);
        p.drawRoundedRect(QRectF(glass.left() + 4, glass.top() + i * row + row / 2 - 3, 6, 6), 1.5, 1.5);
        p.setBrush(QColor(40, 60, 90));
        p.drawRect(QRectF(glass.left() + 14, glass.top() + i * row + row / 2 - 2.5, glass.width() - 20, 5));
        p.setBrush(axis[i]);
        p.drawRect(QRectF(glass.left() + 14, glass.top() + i * row + row / 2 - 2.5, (glass.width() - 20) * len[i], 5));
    }
    glassReflection(p, glass);

    // Jog keys in a cross.
    const QPointF jog(152, 134);
    // Keys are 11 wide at 13 from the centre, so their inner edges lie at 7.5 and leave 3 units
    // round the centre key, which reaches 4.5.
    for (const QPointF d : {QPointF(0, -13), QPointF(13, 0), QPointF(0, 13), QPointF(-13, 0)})
        pushButton(p, QRectF(jog.x() + d.x() - 5.5, jog.y() + d.y() - 5.5, 11, 11), QColor(150, 156, 164));
    pushButton(p, QRectF(jog.x() - 4.5, jog.y() - 4.5, 9, 9), QColor(215, 60, 50));
    knob(p, QPointF(204, 134), 17, QColor(70, 74, 80), 40);

    for (int i = 0; i < 4; ++i) {
        const QPointF c(46 + i * 54, 184);
        circularConnector(p, c, 15, 6);
        // Offset towards the upper right of the connector; the last one ends up at x 229, still
        // inside the front's edge at 238. The fourth axis is shown unlit.
        led(p, c + QPointF(21, -13), 2.6, QColor(70, 240, 90), i != 3);
    }
}

// ---- other families ------------------------------------------------------------------------

// Ring-shaped DC current transducer: toroidal head with the conductor aperture, electronics foot
// with a D-sub connector, an orange arrow for the current direction.
void paintCtSensor(QPainter &p)
{
    const QPointF c(128, 110);
    // Ring radii; the hole, gradient, lip and arrow are derived from them. The ring spans y 24 to
    // 196, so the upper part of the foot, which begins at 166 and is painted first, is hidden
    // behind it.
    const qreal outer = 86;
    const qreal inner = 40;
    floorShadow(p, QRectF(40, 214, 176, 26));

    // Electronics foot, partly behind the ring.
    const QRectF foot(84, 166, 88, 64);
    QLinearGradient fg(0, foot.top(), 0, foot.bottom());
    fg.setColorAt(0, QColor(85, 92, 102));
    fg.setColorAt(1, QColor(45, 50, 58));
    p.setPen(QPen(QColor(25, 28, 32), 1.4));
    p.setBrush(fg);
    p.drawRoundedRect(foot, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 54, 60));
    p.drawRoundedRect(QRectF(60, 220, 136, 12), 4, 4);

    QPainterPath ring;
    ring.addEllipse(c, outer, outer);
    ring.addEllipse(c, inner, inner);
    // With odd-even filling the inner circle becomes a hole, through which the background shows;
    // winding would fill it in, as both circles run the same way.
    ring.setFillRule(Qt::OddEvenFill);
    QRadialGradient rg(c, outer);
    // First colour at the rim of the hole, 40 / 86 = 0.465 of the radius. Keep it below the next
    // stop at 0.62, thus inner below about 53, or the stops change places.
    rg.setColorAt(inner / outer, QColor(40, 45, 52));
    rg.setColorAt(0.62, QColor(98, 108, 120));
    rg.setColorAt(0.85, QColor(72, 80, 90));
    rg.setColorAt(1.0, QColor(38, 42, 48));
    p.setPen(QPen(QColor(22, 24, 28), 1.8));
    p.setBrush(rg);
    p.drawPath(ring);
    // Light from the upper left on the torus.
    p.save();
    // Keeps the highlight off the hole and the surroundings, as its circle reaches across both.
    p.setClipPath(ring);
    QRadialGradient hl(c + QPointF(-36, -44), 60);
    hl.setColorAt(0, QColor(255, 255, 255, 90));
    hl.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(hl);
    p.drawEllipse(c + QPointF(-36, -44), 60, 60);
    p.restore();
    // Aperture lip.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 158, 168), 3));
    p.drawEllipse(c, inner + 1.5, inner + 1.5);
    p.setPen(QPen(QColor(15, 16, 18), 1.2));
    p.drawEllipse(c, inner, inner);

    // Current direction arrow on the upper face of the ring.
    const qreal ar = (outer + inner) / 2 + 2;
    const QRectF arcBox(c.x() - ar, c.y() - ar, 2 * ar, 2 * ar);
    p.setPen(QPen(QColor(255, 140, 30), 6, Qt::SolidLine, Qt::FlatCap));
    // A negative span means clockwise: from 125 degrees over the top to 65, where the flat cap
    // meets the base of the arrow head.
    p.drawArc(arcBox, 125 * 16, -60 * 16);
    const qreal ea = qDegreesToRadians(65.0);
    // Centre of the head's base, not its point: at 65 degrees it is about (155.5, 51.1), and the
    // point lies 12 further along the tangent, near (166.3, 56.2).
    const QPointF tip = c + QPointF(qCos(ea), -qSin(ea)) * ar;
    const QPointF along(qSin(ea), qCos(ea)); // clockwise tangent on screen
    const QPointF across(qCos(ea), -qSin(ea));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 140, 30));
    p.drawPolygon(QPolygonF({tip + along * 12, tip + across * 9, tip - across * 9}));

    // Connector and status lamp on the foot.
    dsub(p, QRectF(106, 200, 44, 14), 5, 4);
    // Lamp and screw stand 14 outside the connector's two ends, at 164 and 92, which keeps the
    // foot symmetrical about 128.
    led(p, QPointF(164, 206), 3, QColor(70, 240, 90));
    screw(p, QPointF(92, 206), 3.5);
}

// Plug-in board for a MicroTCA crate: green card with FPGA, memories and an FMC connector behind a
// front plate with handle and lamps; gold edge fingers at the back.
void paintMtcaBoard(QPainter &p)
{
    floorShadow(p, QRectF(12, 204, 236, 22));
    // The board is painted from back to front: card, fingers, traces, chips, then the front plate
    // and its lever. Chips hide the traces that run beneath them, so parts cannot be reordered
    // freely.
    const QRectF pcb(44, 76, 196, 118);
    QLinearGradient g(0, pcb.top(), 0, pcb.bottom());
    g.setColorAt(0, QColor(40, 150, 80));
    g.setColorAt(1, QColor(18, 105, 55));
    p.setPen(QPen(QColor(10, 60, 30), 1.4));
    p.setBrush(g);
    p.drawRoundedRect(pcb, 3, 3);

    // Edge fingers with the key notch.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // Leaving out finger 5 widens the usual gap of 2.2 to 8.6, which forms the notch.
        if (i == 5)
            continue;
        p.setBrush(QColor(235, 190, 70));
        p.drawRect(QRectF(pcb.right() - 9, pcb.top() + 14 + i * 6.4, 9, 4.2));
    }

    // Traces from the FPGA to the fingers.
    p.setPen(QPen(QColor(90, 200, 120, 150), 1.1));
    for (int i = 0; i < 6; ++i) {
        // Traces leave the FPGA's right edge at x 160 with a spacing of 7 and fan out to 11
        // between x 200 and 214, ending at y 94 + 11 * i: 94 for the first, 149 for the last.
        const qreal y = 104 + i * 7;
        p.drawLine(QPointF(160, y), QPointF(200, y));
        p.drawLine(QPointF(200, y), QPointF(214, y - 10 + i * 4));
        p.drawLine(QPointF(214, y - 10 + i * 4), QPointF(pcb.right() - 10, y - 10 + i * 4));
    }

    // FPGA with its lid.
    const QRectF fpga(106, 92, 54, 54);
    p.setPen(QPen(QColor(10, 10, 12), 1.0));
    p.setBrush(QColor(34, 36, 40));
    p.drawRoundedRect(fpga, 3, 3);
    QLinearGradient lid(fpga.topLeft(), fpga.bottomRight());
    lid.setColorAt(0, QColor(215, 218, 222));
    lid.setColorAt(1, QColor(140, 144, 150));
    p.setBrush(lid);
    p.drawRoundedRect(fpga.adjusted(9, 9, -9, -9), 2, 2);
    // Memories and passives.
    p.setBrush(QColor(30, 30, 34));
    for (int i = 0; i < 2; ++i)
        p.drawRect(QRectF(170, 88 + i * 20, 26, 14));
    p.setPen(Qt::NoPen);
    const QPointF passives[10]
        = {QPointF(60, 88),  QPointF(68, 88),   QPointF(60, 98),   QPointF(86, 132),  QPointF(94, 132),
           QPointF(86, 140), QPointF(178, 140), QPointF(186, 140), QPointF(200, 180), QPointF(208, 180)};
    for (const QPointF &pt : passives) {
        p.setBrush(QColor(190, 160, 110));
        p.drawRect(QRectF(pt, QSizeF(5, 3)));
    }
    p.setBrush(QColor(30, 30, 34));
    p.drawRect(QRectF(58, 110, 28, 16));
    // FMC connector: long black body with a grid of contacts.
    const QRectF fmc(62, 158, 110, 20);
    p.setBrush(QColor(26, 26, 28));
    p.setPen(QPen(QColor(0, 0, 0), 1.0));
    p.drawRoundedRect(fmc, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(215, 180, 90));
    // 20 columns at a pitch of 5.2 end at x 167 and 3 rows at 4.4 end at y 173, within the body's
    // 172 and 178. A further column would reach beyond it.
    for (int col = 0; col < 20; ++col)
        for (int r = 0; r < 3; ++r)
            p.drawRect(QRectF(fmc.left() + 4 + col * 5.2, fmc.top() + 4 + r * 4.4, 2.2, 2.2));

    // Front plate with lamps, coaxial inputs and the ejector handle.
    const QRectF plate(22, 60, 24, 146);
    // Brightest in the middle, so the plate looks slightly rounded. It spans 22 to 46 and covers
    // the card's left edge at 44.
    QLinearGradient pg(plate.left(), 0, plate.right(), 0);
    pg.setColorAt(0, QColor(150, 154, 160));
    pg.setColorAt(0.5, QColor(225, 228, 232));
    pg.setColorAt(1, QColor(160, 164, 170));
    p.setPen(QPen(QColor(80, 82, 88), 1.2));
    p.setBrush(pg);
    p.drawRoundedRect(plate, 2, 2);
    screw(p, QPointF(34, 67), 3.5);
    led(p, QPointF(34, 82), 3.4, QColor(60, 140, 255));
    led(p, QPointF(34, 94), 3.4, QColor(255, 60, 40), false);
    led(p, QPointF(34, 106), 3.4, QColor(70, 240, 90));
    for (int i = 0; i < 3; ++i) {
        const QPointF c(34, 124 + i * 16);
        p.setPen(QPen(QColor(90, 90, 95), 0.8));
        p.setBrush(QColor(225, 190, 80));
        p.drawEllipse(c, 5.5, 5.5);
        p.setBrush(QColor(40, 40, 44));
        p.drawEllipse(c, 2.4, 2.4);
    }
    const QRectF lever(16, 174, 34, 34);
    QPainterPath h;
    // Outline clockwise from the top: the two lower corners are rounded by curves with the corner
    // as control point, and closing the path cuts the upper left one off from (16, 184) to (26,
    // 174).
    h.moveTo(lever.left() + 10, lever.top());
    h.lineTo(lever.right(), lever.top());
    h.lineTo(lever.right(), lever.bottom() - 8);
    h.quadTo(lever.right(), lever.bottom(), lever.right() - 8, lever.bottom());
    h.lineTo(lever.left() + 6, lever.bottom());
    h.quadTo(lever.left(), lever.bottom(), lever.left(), lever.bottom() - 6);
    h.lineTo(lever.left(), lever.top() + 10);
    h.closeSubpath();
    QLinearGradient hg(0, lever.top(), 0, lever.bottom());
    hg.setColorAt(0, QColor(70, 72, 78));
    hg.setColorAt(1, QColor(28, 30, 34));
    p.setPen(QPen(QColor(10, 10, 12), 1.0));
    p.setBrush(hg);
    p.drawPath(h);
    p.setPen(QPen(QColor(110, 112, 120), 1.4));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(lever.left() + 8, lever.top() + 14 + i * 5),
                   QPointF(lever.right() - 6, lever.top() + 14 + i * 5));
}

// Service toolkit interface: yellow rugged case with a carrying handle and rubber corners.
void paintToolsBox(QPainter &p)
{
    const QRectF front(34, 98, 188, 116);
    shadowUnder(p, front);
    // Handle on the top face.
    QPainterPath grip;
    grip.moveTo(88, 92);
    // Both control points at y 56 pull the curve up to y 65 in its middle, since a cubic reaches
    // three quarters of the way.
    grip.cubicTo(88, 56, 168, 56, 168, 92);
    p.setPen(QPen(QColor(30, 30, 32), 12, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(grip);
    p.setPen(QPen(QColor(80, 80, 86), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(grip.translated(0, -2));
    box(p, front, QColor(245, 178, 30), 13, 8);
    // Rubber corner bumpers.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 42));
    const qreal s = 20;
    // The offsets turn each corner into the top left of a square that lies inside the front; the
    // top right one starts at (202, 98).
    for (const QPointF corner : {front.topLeft(), front.topRight() - QPointF(s, 0), front.bottomLeft() - QPointF(0, s),
                                 front.bottomRight() - QPointF(s, s)})
        p.drawRoundedRect(QRectF(corner, QSizeF(s, s)), 7, 7);

    inset(p, QRectF(54, 114, 148, 82), QColor(56, 58, 62), 5);
    const QRectF lcd = displayWindow(p, QRectF(62, 122, 64, 32), QColor(150, 185, 70));
    // Dark digits on a light glass here. The unlit colour is close to the glass, (135, 168, 64)
    // against (150, 185, 70), so idle segments show only faintly.
    sevenSegment(p, lcd.adjusted(4, 3, -4, -3), QStringLiteral("12.5"), QColor(30, 40, 20), QColor(135, 168, 64));
    glassReflection(p, lcd);
    rj45(p, QRectF(138, 122, 28, 28));
    circularConnector(p, QPointF(186, 136), 12, 5);
    // Wrench emblem on the lower half of the panel.
    p.setPen(Qt::NoPen);
    // Same yellow as the case; change both together.
    p.setBrush(QColor(245, 178, 30));
    p.drawPath(wrench(QRectF(66, 160, 30, 30)));
    led(p, QPointF(150, 178), 3.2, QColor(70, 240, 90));
    led(p, QPointF(166, 178), 3.2, QColor(255, 170, 30), false);
    pushButton(p, QRectF(178, 172, 16, 12), QColor(200, 60, 50));
}

// Neutral outline of an instrument, for types without a picture of their own.
void paintPlaceholder(QPainter &p)
{
    const QRectF front(34, 96, 188, 116);
    const QColor line(128, 134, 142);
    const QColor fill(222, 225, 229, 210);
    shadowUnder(p, front);
    p.setPen(QPen(line, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Fills are translucent and let what lies beneath show through. The upper face ends at the
    // front's top edge; a part running on behind the front would be seen through it.
    p.setBrush(mix(fill, QColor(245, 246, 248, 210), 0.5));
    p.drawPolygon(QPolygonF({QPointF(front.left() + 2, front.top()), QPointF(front.left() + 16, front.top() - 14),
                             QPointF(front.right() - 16, front.top() - 14), QPointF(front.right() - 2, front.top())}));
    p.setBrush(fill);
    p.drawRoundedRect(front, 7, 7);
    p.setBrush(QColor(190, 195, 202, 220));
    p.drawRoundedRect(QRectF(52, 114, 92, 52), 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(line, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(64, 132), QPointF(112, 132));
    p.drawLine(QPointF(64, 148), QPointF(96, 148));
    p.setPen(QPen(line, 3));
    p.setBrush(QColor(235, 237, 240, 220));
    p.drawEllipse(QPointF(184, 140), 20, 20);
    p.setPen(QPen(line, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(184, 140), QPointF(184, 126));
    p.setPen(QPen(line, 2.4));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(54 + i * 26, 180, 18, 12), 3, 3);
    p.drawEllipse(QPointF(168, 186), 7, 7);
    p.drawEllipse(QPointF(196, 186), 7, 7);
}

} // namespace

// Couples each output name with its canvas size and the function that paints it. Painters taking
// more than a QPainter are wrapped in a lambda that fixes the extra argument, which is how one
// function yields both the normal and the recovery picture.
QList<Picture> instrumentPictures()
{
    const QSize size(256, 256);
    QList<Picture> list = {
        {QStringLiteral("images/ps_compact.png"), size, [](QPainter &p) { paintPsCompact(p, false); }},
        {QStringLiteral("images/ps_recovery.png"), size, [](QPainter &p) { paintPsCompact(p, true); }},
        {QStringLiteral("images/ps_rack.png"), size, paintPsRack},
        {QStringLiteral("images/ps_dclink.png"), size, paintPsDcLink},
        {QStringLiteral("images/ps_flash.png"), size, paintPsFlash},
        {QStringLiteral("images/ps_bipolar.png"), size, paintPsBipolar},
        {QStringLiteral("images/bridge.png"), size, paintBridge},
        {QStringLiteral("images/bl_picoammeter.png"), size, [](QPainter &p) { paintPicoammeter(p, false); }},
        {QStringLiteral("images/bl_recovery.png"), size, [](QPainter &p) { paintPicoammeter(p, true); }},
        {QStringLiteral("images/bl_bpm.png"), size, paintBpm},
        {QStringLiteral("images/bl_hv.png"), size, paintHv},
        {QStringLiteral("images/bl_counter.png"), size, paintCounter},
        {QStringLiteral("images/bl_motion.png"), size, paintMotion},
        {QStringLiteral("images/ct_sensor.png"), size, paintCtSensor},
        {QStringLiteral("images/mtca_board.png"), size, paintMtcaBoard},
        {QStringLiteral("images/tools_box.png"), size, paintToolsBox},
        {QStringLiteral("images/placeholder.png"), size, paintPlaceholder},
    };
    // The OEM unit in its neutral finish and in the four brands' finishes (file suffixes of the
    // brand table).
    struct Brand {
        const char *suffix;
        QColor accent;
        int badge;
    };
    const Brand brands[] = {
        {"", QColor(122, 128, 138), 0},  {"_bw", QColor(30, 64, 150), 1},  {"_dv", QColor(176, 36, 56), 2},
        {"_fk", QColor(74, 148, 44), 3}, {"_hg", QColor(112, 64, 168), 4},
    };
    for (const Brand &b : brands) {
        // Copied so that the lambda can capture by value. `brands` and `b` are gone once this
        // function returns, while the lambdas live on in the returned list; a captured reference
        // would dangle.
        const QColor accent = b.accent;
        const int badge = b.badge;
        list.append({QStringLiteral("images/ps_oem%1.png").arg(QLatin1String(b.suffix)), size,
                     [accent, badge](QPainter &p) { paintPsOem(p, accent, badge); }});
    }
    return list;
}

} // namespace artwork
