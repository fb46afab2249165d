// Button icons: black shapes on transparency, 64 x 64. The application recolours an icon only when
// every visible pixel is grey, so these are drawn in black and forced to black afterwards.

#include "Glyphs.h"
#include "Kit.h"
#include "Pictures.h"

namespace artwork {

namespace {

QPen pen(qreal width)
{
    return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void paintSearch(QPainter &p)
{
    p.setPen(pen(6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(26, 26), 16, 16);
    p.setPen(pen(9));
    // The handle starts 18.4 from the ring's centre, inside its outer edge at 19, while its round
    // cap, reaching back to 13.9, stays out of the lens, whose edge is at 13.
    p.drawLine(QPointF(39, 39), QPointF(54, 54));
}

void paintInfo(QPainter &p)
{
    p.setPen(pen(5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Dot and bar leave a gap of 1.8: the dot ends at 23.7 and the bar's round cap begins at 25.5.
    p.drawEllipse(QPointF(32, 19.5), 4.2, 4.2);
    p.setPen(pen(7));
    p.drawLine(QPointF(32, 29), QPointF(32, 46));
}

void paintCpu(QPainter &p)
{
    p.setPen(pen(4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(15, 15, 34, 34), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(24, 24, 16, 16), 2, 2);
    p.setPen(pen(3.6));
    for (int i = 0; i < 4; ++i) {
        // Pins sit at 21.5, 28.5, 35.5 and 42.5, symmetrical about 32, so one number serves as x
        // for the top and bottom rows and as y for the sides.
        const qreal x = 21.5 + i * 7;
        p.drawLine(QPointF(x, 6), QPointF(x, 12));
        p.drawLine(QPointF(x, 52), QPointF(x, 58));
        p.drawLine(QPointF(6, x), QPointF(12, x));
        p.drawLine(QPointF(52, x), QPointF(58, x));
    }
}

void paintTool(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(wrench(QRectF(2, 2, 60, 60)));
}

void paintFilter(QPainter &p)
{
    QPainterPath funnel;
    funnel.moveTo(9, 11);
    funnel.lineTo(55, 11);
    funnel.lineTo(37, 32);
    funnel.lineTo(37, 52);
    funnel.lineTo(27, 45);
    funnel.lineTo(27, 32);
    funnel.closeSubpath();
    // The outline in the same black rounds the corners and adds 2 units all round, so the top edge
    // spans 7 to 57.
    p.setPen(pen(4));
    p.setBrush(Qt::black);
    p.drawPath(funnel);
}

void paintMonitor(QPainter &p)
{
    p.setPen(pen(5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7, 10, 50, 34), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(QRectF(28, 44, 8, 8));
    // Starts at 51, one unit above the stem's end at 52, so no seam shows between them.
    p.drawRoundedRect(QRectF(18, 51, 28, 6), 3, 3);
}

void paintCross(QPainter &p)
{
    p.setPen(pen(8));
    p.drawLine(QPointF(15, 15), QPointF(49, 49));
    p.drawLine(QPointF(49, 15), QPointF(15, 49));
}

void paintCheck(QPainter &p)
{
    p.setPen(pen(8));
    // Without this, drawPath would also fill the area between the two arms with whatever brush is
    // set.
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(12, 34);
    tick.lineTo(26, 48);
    tick.lineTo(52, 17);
    p.drawPath(tick);
}

} // namespace

QList<Picture> buttonIcons()
{
    const QSize size(64, 64);
    return {
        {QStringLiteral("icons/search.png"), size, paintSearch, true},
        {QStringLiteral("icons/info.png"), size, paintInfo, true},
        {QStringLiteral("icons/cpu.png"), size, paintCpu, true},
        {QStringLiteral("icons/tool.png"), size, paintTool, true},
        {QStringLiteral("icons/filter.png"), size, paintFilter, true},
        {QStringLiteral("icons/monitor.png"), size, paintMonitor, true},
        {QStringLiteral("icons/x.png"), size, paintCross, true},
        {QStringLiteral("icons/check.png"), size, paintCheck, true},
    };
}

} // namespace artwork
