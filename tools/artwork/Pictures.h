#pragma once

// The list of every picture the generator draws: file name relative to the resources folder, canvas
// size, and the painting function; and the few drawings that are also written as SVG. Monochrome pictures are forced to
// pure black afterwards, so the application's icon tinting recognises them.

#include <QByteArray>
#include <QList>
#include <QPainter>
#include <QSize>
#include <QString>

#include <functional>

namespace artwork {

struct Picture {
    QString file;
    QSize size;
    std::function<void(QPainter &)> paint;
    bool monochrome = false;
};

// A picture written as a vector document rather than rasterised.
struct VectorPicture {
    QString file;
    std::function<QByteArray()> document;
};

QList<Picture> instrumentPictures(); // images/<name>.png of the device catalogue, 256 x 256
// images/icon.png, images/logo.png and the application icon at the theme sizes,
// hicolor/<n>x<n>/apps/com.quarnix.DeviceManager.png
QList<Picture> brandPictures();
QList<VectorPicture> brandVectors(); // hicolor/scalable/apps/com.quarnix.DeviceManager.svg
QList<Picture> buttonIcons(); // icons/<name>.png, 64 x 64, black on transparent

} // namespace artwork
