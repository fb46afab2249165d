#pragma once

// Shapes built from strokes rather than fonts: the maker's wordmark and mark, and a few symbols that
// appear both on the instruments and in the button icons. Fonts differ from machine to machine, and
// the pictures must be redrawn identically.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace artwork {

// Filled outline of `text` in a geometric sans of round strokes, starting at `origin` on the
// baseline. Supported letters: Q, u, a, r, n, i, x. `xHeight` is the height of a lower-case letter.
QPainterPath wordmark(const QString &text, const QPointF &origin, qreal xHeight, qreal stroke);

// The maker's mark: a ring open at the lower right with a probe-like tail leaving through the gap.
// `tip` receives the tail's end, where a dot sits.
QPainterPath brandMark(const QPointF &centre, qreal radius, qreal thickness, QPointF *tip);

// Open-end wrench lying from top left (the head) to bottom right, filling `bounds` (a square).
QPainterPath wrench(const QRectF &bounds);

} // namespace artwork
