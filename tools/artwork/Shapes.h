#pragma once

// Drawings kept as data: a list of filled (and optionally outlined) paths, painted in order. The
// same list is rasterised with QPainter for the PNG files and written out as an SVG document for
// the scalable icon, so the two cannot drift apart. Brushes may be solid colours or linear
// gradients in the drawing's own coordinates; nothing else has an SVG counterpart here.

#include <QBrush>
#include <QByteArray>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSize>

namespace artwork {

struct Shape {
    QPainterPath path;
    QBrush brush;
    QPen pen = QPen(Qt::NoPen);
};

// Paints `shapes` drawn on a `design` canvas scaled to fill the painter's `target` size.
void paintShapes(QPainter &p, const QList<Shape> &shapes, const QSize &design, const QSize &target);

// A standalone SVG document of `shapes` with `design` as its size and view box. Numbers are written
// with at most three decimals, so the output is the same on every machine.
QByteArray svgDocument(const QList<Shape> &shapes, const QSize &design);

} // namespace artwork
