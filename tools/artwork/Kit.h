#pragma once

// Painting parts shared by the instrument pictures: boxes, panels, displays, knobs, connectors and
// badges. Every part draws with antialiasing in the painter's current coordinate system; nothing
// here depends on fonts, so the pictures come out the same on every machine.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace artwork {

// A transparent ARGB canvas and a painter set up for smooth drawing.
QImage transparentCanvas(int width, int height);
void prepare(QPainter &painter);

QColor mix(const QColor &a, const QColor &b, qreal t);
QColor shade(const QColor &c, int factor); // factor > 100 lighter, < 100 darker

// Soft contact shadow under an object standing on a bench.
void floorShadow(QPainter &p, const QRectF &footprint);

// A box seen from the front and slightly above: a trapezoid top face of `depth` pixels behind the
// front face, which gets a vertical metal gradient, a highlight along its upper edge and an outline.
void box(QPainter &p, const QRectF &front, const QColor &panel, qreal depth, qreal radius = 5);
// Flat recessed area (sub-panel, label field) with an inner shadow.
void inset(QPainter &p, const QRectF &r, const QColor &fill, qreal radius = 3);

// Display glass with a bezel. Returns the glass rectangle.
QRectF displayWindow(QPainter &p, const QRectF &bezel, const QColor &glass);
// Faint diagonal reflection over a glass rectangle; drawn last.
void glassReflection(QPainter &p, const QRectF &glass);
// Seven-segment digits fitted into `area`: digits, '-', ' ' and '.' (the point rides on the
// previous digit). Unlit segments are drawn faintly in `off`.
void sevenSegment(QPainter &p, const QRectF &area, const QString &text, const QColor &on, const QColor &off);
// Horizontal segmented bar graph, `lit` of `count` segments on, green then amber then red.
void barGraph(QPainter &p, const QRectF &area, int count, int lit);

void knob(QPainter &p, const QPointF &c, qreal r, const QColor &cap, qreal angleDeg = -40);
void bindingPost(QPainter &p, const QPointF &c, qreal r, const QColor &cap);
void led(QPainter &p, const QPointF &c, qreal r, const QColor &colour, bool on = true);
void pushButton(QPainter &p, const QRectF &r, const QColor &colour);
void powerSwitch(QPainter &p, const QRectF &r);
void screw(QPainter &p, const QPointF &c, qreal r);
void rackEar(QPainter &p, const QRectF &r, const QColor &metal);
void handle(QPainter &p, const QRectF &r);
void vents(QPainter &p, const QRectF &r, int count, bool vertical = false);

// Coaxial input; `ring` colours the insulator (red for high voltage, yellow for logic inputs).
void bnc(QPainter &p, const QPointF &c, qreal r, const QColor &ring = QColor(235, 235, 225), bool triax = false);
void circularConnector(QPainter &p, const QPointF &c, qreal r, int pins);
void rj45(QPainter &p, const QRectF &r);
void dsub(QPainter &p, const QRectF &shell, int topPins, int bottomPins);

// Yellow warning triangle with an exclamation mark, centred on `c`, `size` wide.
void warningBadge(QPainter &p, const QPointF &c, qreal size);
// High-voltage flash in a yellow triangle.
void highVoltageBadge(QPainter &p, const QPointF &c, qreal size);

// Outline of a stroked path as a fillable path (round caps and joins).
QPainterPath strokeOutline(const QPainterPath &centreLine, qreal width, Qt::PenCapStyle cap = Qt::RoundCap);

} // namespace artwork
