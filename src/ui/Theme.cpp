/*
 * Reads style sheets from resources, recolours button icons to suit the current palette and marks
 * selected buttons. ButtonMarks remembers the last page and filter state, so reapply() can restyle
 * the buttons by running both mark methods again. Tinting starts from the icon saved in a
 * property, not from the one on show.
 */
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

QString readStyleSheet(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

bool isMonochromeImage(const QImage &source)
{
    // The cast to QRgb needs 32-bit pixels, and ARGB32 also leaves the colours unmultiplied by
    // alpha.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) != 0 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)))
                return false;
        }
    }
    return true;
}

void tintButtonIcons(QWidget *root)
{
    if (!root)
        return;
    const QColor tint = root->palette().color(QPalette::WindowText);
    const auto buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        // Only the first pass saves the icon; later passes start from the saved one, so an icon
        // set on the button in between is replaced.
        if (!button->property(originalIconProperty).isValid()) {
            if (button->icon().isNull())
                continue;
            button->setProperty(originalIconProperty, QVariant::fromValue(button->icon()));
        }
        const QIcon original = button->property(originalIconProperty).value<QIcon>();
        if (original.isNull())
            continue;

        const QList<QSize> sizes = original.availableSizes(QIcon::Normal, QIcon::Off);
        // An icon that lists no sizes, as scalable ones may, is drawn at the button's icon size.
        const QSize size = sizes.isEmpty() ? button->iconSize() : sizes.first();
        if (size.width() < 0 || size.height() < 0)
            continue;
        QImage image = original.pixmap(size, QIcon::Normal, QIcon::Off).toImage();
        if (image.isNull())
            continue;
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (!isMonochromeImage(image))
            continue;

        QPainter painter(&image);
        // SourceIn keeps the icon's shape: with an opaque tint, a black pixel of alpha 128 becomes
        // the tint at alpha 128.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
        painter.end();
        button->setIcon(QIcon(QPixmap::fromImage(image)));
    }
}

void ButtonMarks::markPage(int page)
{
    m_page = page;
    const QString sheet = readStyleSheet(QString::fromLatin1(selectedButtonStyleSheetPath));
    // A page outside the list, such as the initial -1, clears every mark.
    for (int i = 0; i < m_pageButtons.size(); ++i)
        m_pageButtons.at(i)->setStyleSheet(i == page ? sheet : QString());
}

void ButtonMarks::markFilter(bool marked)
{
    m_filter = marked;
    m_filterButton->setStyleSheet(marked ? readStyleSheet(QString::fromLatin1(selectedButtonStyleSheetPath))
                                         : QString());
}

void ButtonMarks::reapply()
{
    markPage(m_page);
    markFilter(m_filter);
}
