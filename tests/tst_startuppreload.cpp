// The start-up preload: the logo it decodes on its own thread is the picture in the file, a file
// that is missing or damaged gives no picture and no crash, and a preload nobody asks anything of
// still ends its threads.

#include "ui/StartUpPreload.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

class tst_StartUpPreload : public QObject
{
    Q_OBJECT

private slots:
    void logo_data();
    void logo();
    void neverAsked();
};

void tst_StartUpPreload::logo_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("decodable");

    QImage picture(48, 16, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int x = 0; x < 48; ++x)
        picture.setPixelColor(x, x % 16, QColor(200, 30, 30, 255 - 4 * x));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    QTest::addRow("a picture") << png << true;
    QTest::addRow("missing") << QByteArray() << false;
    QTest::addRow("cut short") << png.left(png.size() / 3) << false;
    QTest::addRow("not a picture") << QByteArray("Quarnix\n") << false;
}

void tst_StartUpPreload::logo()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, decodable);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"logo.png"_s);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    StartUpPreload preload(path);
    const QPixmap logo = preload.logo();
    QCOMPARE(!logo.isNull(), decodable);
    if (decodable) {
        const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(logo.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    }
    // The fonts were read meanwhile; the GUI thread finds them.
    QVERIFY(!QFontDatabase::families().isEmpty());
}

void tst_StartUpPreload::neverAsked()
{
    // Made and gone at once: the destructor waits for both threads.
    {
        StartUpPreload preload(u":/no/such/logo.png"_s);
    }
    QVERIFY(!QFontDatabase::families().isEmpty());
}

QTEST_MAIN(tst_StartUpPreload)
#include "tst_startuppreload.moc"
