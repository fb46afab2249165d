/*
 * Renders a list of shapes in two ways: straight onto a painter, or as SVG text. The painter route
 * scales the coordinate system and lets Qt draw. The SVG route walks the same list once,
 * collecting gradient definitions and path elements in separate strings, because the definitions
 * are placed ahead of the paths that refer to them by id. List order is stacking order in both, so
 * later shapes cover earlier ones.
 */
#include "Shapes.h"

#include <QLinearGradient>
#include <QString>
#include <QStringList>

namespace artwork {

namespace {

QString num(qreal v)
{
    // Three decimals are always produced first, so zero stripping stops at the point: 100 gives
    // "100.000", then "100." and "100".
    QString s = QString::number(v, 'f', 3);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    // A tiny negative such as -0.0001 rounds to "-0.000" and is stripped to "-0".
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

QString pathData(const QPainterPath &path)
{
    QStringList d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d << QStringLiteral("M%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::LineToElement:
            d << QStringLiteral("L%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::CurveToElement: {
            // A cubic is one CurveToElement (first control point) and two data elements.
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            d << QStringLiteral("C%1 %2 %3 %4 %5 %6")
                     .arg(num(e.x), num(e.y), num(c2.x), num(c2.y), num(end.x), num(end.y));
            // Skips the two data elements just consumed; a curve at index 1 leaves i at 3, and the
            // loop moves on to 4.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return d.join(QString());
}

// ` colour="#rrggbb" opacity="a"`, the opacity only where the colour is not opaque.
QString colour(const char *colourAttribute, const char *opacityAttribute, const QColor &c)
{
    // HexRgb drops the alpha, hence the separate opacity attribute: alpha 128 becomes 0.502.
    QString out = QStringLiteral(" %1=\"%2\"").arg(QLatin1String(colourAttribute), c.name(QColor::HexRgb));
    if (c.alpha() < 255)
        out += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(opacityAttribute), num(c.alphaF()));
    return out;
}

QString gradient(const QLinearGradient &g, const QString &id)
{
    // userSpaceOnUse keeps the end points in drawing coordinates; SVG's default would read them as
    // fractions of the shape's bounding box.
    QString out = QStringLiteral("  <linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" "
                                 "x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\">\n")
                      .arg(id, num(g.start().x()), num(g.start().y()), num(g.finalStop().x()), num(g.finalStop().y()));
    for (const QGradientStop &stop : g.stops())
        out += QStringLiteral("   <stop offset=\"%1\"%2/>\n")
                   .arg(num(stop.first), colour("stop-color", "stop-opacity", stop.second));
    return out + QStringLiteral("  </linearGradient>\n");
}

} // namespace

void paintShapes(QPainter &p, const QList<Shape> &shapes, const QSize &design, const QSize &target)
{
    p.save();
    // Both sides of the design size must be non-zero. A 256 design on a 64 target scales by 0.25;
    // unequal ratios stretch the drawing.
    p.scale(qreal(target.width()) / design.width(), qreal(target.height()) / design.height());
    for (const Shape &shape : shapes) {
        p.setPen(shape.pen);
        p.setBrush(shape.brush);
        p.drawPath(shape.path);
    }
    p.restore();
}

QByteArray svgDocument(const QList<Shape> &shapes, const QSize &design)
{
    QString defs;
    QString body;
    int gradients = 0;
    for (const Shape &shape : shapes) {
        QString fill;
        if (shape.brush.style() == Qt::LinearGradientPattern) {
            const QString id = QStringLiteral("g%1").arg(++gradients);
            // The style check above makes this cast valid.
            defs += gradient(*static_cast<const QLinearGradient *>(shape.brush.gradient()), id);
            fill = QStringLiteral(" fill=\"url(#%1)\"").arg(id);
        } else if (shape.brush.style() == Qt::SolidPattern) {
            fill = colour("fill", "fill-opacity", shape.brush.color());
        } else {
            // Must be explicit, since SVG fills with black by default.
            fill = QStringLiteral(" fill=\"none\"");
        }
        // SVG defaults to the nonzero rule, which could fill holes that Qt leaves open.
        if (shape.path.fillRule() == Qt::OddEvenFill)
            fill += QStringLiteral(" fill-rule=\"evenodd\"");
        QString stroke;
        if (shape.pen.style() != Qt::NoPen)
            stroke = colour("stroke", "stroke-opacity", shape.pen.color())
                + QStringLiteral(" stroke-width=\"%1\"").arg(num(shape.pen.widthF()));
        body += QStringLiteral(" <path d=\"%1\"%2%3/>\n").arg(pathData(shape.path), fill, stroke);
    }
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\">\n")
                      .arg(design.width())
                      .arg(design.height());
    if (!defs.isEmpty())
        svg += QStringLiteral(" <defs>\n%1 </defs>\n").arg(defs);
    svg += body + QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

} // namespace artwork
