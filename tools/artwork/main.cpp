// dm_artwork <output-resources-dir>: redraws every device picture, the window icon, the logo and the
// button icons into <dir>/images and <dir>/icons, and the application icon of the desktop's icon
// theme into <dir>/hicolor. The output depends on nothing but this program
// (no fonts, no system theme), so a rerun reproduces the committed files.

#include "Kit.h"
#include "Pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// Every visible pixel becomes pure black; only the alpha of the antialiased edges is kept.
QImage forceBlack(const QImage &image)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = qRgba(0, 0, 0, qAlpha(line[x]));
    }
    return out;
}

bool render(const artwork::Picture &picture, const QDir &root)
{
    QImage image = artwork::transparentCanvas(picture.size.width(), picture.size.height());
    {
        QPainter painter(&image);
        artwork::prepare(painter);
        picture.paint(painter);
    }
    image = picture.monochrome ? forceBlack(image) : image.convertToFormat(QImage::Format_ARGB32);
    const QString path = root.filePath(picture.file);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
        std::fprintf(stderr, "dm_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool write(const artwork::VectorPicture &picture, const QDir &root)
{
    const QString path = root.filePath(picture.file);
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(picture.document()) < 0 || !file.flush()) {
        std::fprintf(stderr, "dm_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dm_artwork <output-resources-dir>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    QList<artwork::Picture> all = artwork::instrumentPictures();
    all += artwork::brandPictures();
    all += artwork::buttonIcons();
    const QList<artwork::VectorPicture> vectors = artwork::brandVectors();
    int written = 0;
    for (const artwork::Picture &picture : all)
        written += render(picture, root) ? 1 : 0;
    for (const artwork::VectorPicture &picture : vectors)
        written += write(picture, root) ? 1 : 0;
    const qsizetype total = all.size() + vectors.size();
    std::printf("dm_artwork: %d of %lld pictures written to %s\n", written, static_cast<long long>(total),
                qPrintable(root.absolutePath()));
    return written == total ? 0 : 1;
}
