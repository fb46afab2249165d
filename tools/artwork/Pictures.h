#pragma once

// The list of every picture the generator draws: file name relative to the resources folder, canvas
// size, and the painting function. Monochrome pictures are forced to pure black afterwards, so the
// application's icon tinting recognises them.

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

QList<Picture> instrumentPictures(); // images/<name>.png of the device catalogue, 256 x 256
QList<Picture> brandPictures(); // images/icon.png and images/logo.png
QList<Picture> buttonIcons(); // icons/<name>.png, 64 x 64, black on transparent

} // namespace artwork
