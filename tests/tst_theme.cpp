// Icon tinting, the selected-button marks and the refresh on a palette change.

#include "WindowHarness.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Starts from the current application palette and overrides three roles in all three colour
// groups, so the colours are the same whether the window is active, inactive or disabled. Roles
// not set here keep the application's values.
QPalette paletteWithText(const QColor &windowText, const QColor &window)
{
    QPalette p = QApplication::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::WindowText, windowText);
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Highlight,
                   windowText == Qt::white ? QColor(0x3d, 0xae, 0xe9) : QColor(0, 0x55, 0xaa));
    }
    return p;
}

// Neither grey equals the black of the test icon: a button still showing its untinted 0, 0, 0
// fails against 20, 20, 20 as well as against 235, 235, 235.
const QColor darkText(20, 20, 20);
const QColor lightText(235, 235, 235);

// A 16 x 16 icon: black disc on transparent, optionally with one opaque coloured pixel, or a fully
// transparent coloured pixel that must not count.
QIcon makeIcon(bool colouredPixel, bool transparentColouredPixel = false)
{
    // ARGB32 keeps colour and alpha apart, so setPixel can write a pixel that has a red value and
    // an alpha of 0.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    // The disc fills the box from 2 to 14 in both directions: pixel (8, 8) lies inside it and the
    // corner (0, 0) stays clear. Without antialiasing there are no half-transparent edge pixels.
    p.drawEllipse(2, 2, 12, 12);
    // The painter has to let go of the image before its pixels are set directly and it is turned
    // into a pixmap.
    p.end();
    if (colouredPixel)
        image.setPixel(8, 8, qRgba(200, 30, 30, 255));
    if (transparentColouredPixel)
        image.setPixel(0, 0, qRgba(200, 30, 30, 0));
    return QIcon(QPixmap::fromImage(image));
}

// The colour of the icon's first fully opaque pixel as the button shows it now.
QColor centre(const QAbstractButton *button)
{
    // Asks for a size the icon really has, so that scaling does not mix colours. 16 x 16 serves
    // for an icon that lists no sizes.
    const QList<QSize> sizes = button->icon().availableSizes();
    const QImage image = button->icon()
                             .pixmap(sizes.isEmpty() ? QSize(16, 16) : sizes.first())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // Searches row by row from the top, so for the disc the answer comes from its upper edge and
    // not from the middle.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor::fromRgba(image.pixel(x, y));
        }
    }
    // An invalid colour reads as 0, 0, 0 and so matches neither darkText nor lightText: an icon
    // without an opaque pixel fails the tint checks.
    return QColor();
}

// Compares the 8-bit channels only. QColor's own comparison also looks at alpha and the colour
// model.
bool sameRgb(const QColor &a, const QColor &b)
{
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}

struct PaletteEventCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            ++count;
        // Only counts: returning false lets the event go on to the window, which needs it for its
        // refresh.
        return false;
    }
};

} // namespace

class tst_Theme : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void monochromeTest_data();
    void monochromeTest();
    void tintFollowsPalette();
    void nullRootAndIconlessButtons();
    void styleSheetsLoad();
    void windowFollowsPaletteChange();
};

// Runs after each test function and data row. The application palette is shared by the whole
// process, and a default-constructed one takes back what a test has set.
void tst_Theme::cleanup()
{
    QApplication::setPalette(QPalette());
}

void tst_Theme::monochromeTest_data()
{
    QTest::addColumn<QIcon>("icon");
    QTest::addColumn<bool>("monochrome");
    QTest::addRow("black on transparent") << makeIcon(false) << true;
    QTest::addRow("one red pixel") << makeIcon(true) << false;
    // The counterpart of the row above: the same red, but with alpha 0, must leave the icon
    // monochrome.
    QTest::addRow("transparent red pixel") << makeIcon(false, true) << true;
}

void tst_Theme::monochromeTest()
{
    QFETCH(QIcon, icon);
    QFETCH(bool, monochrome);
    QCOMPARE(isMonochromeImage(icon.pixmap(16, 16).toImage()), monochrome);
}

void tst_Theme::tintFollowsPalette()
{
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    auto *mono = new QPushButton(u"mono"_s);
    auto *coloured = new QToolButton;
    auto *check = new QCheckBox(u"check"_s);
    // This icon also has the clear red pixel at (0, 0): it has to be tinted in spite of it, and
    // that pixel's alpha is looked at again at the end.
    mono->setIcon(makeIcon(false, true));
    coloured->setIcon(makeIcon(true));
    check->setIcon(makeIcon(false));
    layout->addWidget(mono);
    layout->addWidget(coloured);
    layout->addWidget(check);
    // Taken before the first tint, as the reference for an icon that must come through each
    // palette unchanged.
    const QImage colouredBefore = coloured->icon().pixmap(16, 16).toImage();

    // The second round starts from an icon that was already tinted: black goes to 235, to 20, to
    // 235 and to 20 again.
    for (int round = 0; round < 2; ++round) {
        root.setPalette(paletteWithText(lightText, Qt::black));
        tintButtonIcons(&root);
        QVERIFY(sameRgb(centre(mono), lightText));
        QVERIFY(sameRgb(centre(check), lightText));
        QCOMPARE(coloured->icon().pixmap(16, 16).toImage(), colouredBefore);

        // Back to light: the tint starts from the original again, it does not compound.
        root.setPalette(paletteWithText(darkText, Qt::white));
        tintButtonIcons(&root);
        QVERIFY(sameRgb(centre(mono), darkText));
        QCOMPARE(coloured->icon().pixmap(16, 16).toImage(), colouredBefore);
    }
    // Transparent pixels stay transparent.
    const QImage tinted = mono->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(tinted.pixel(0, 0)), 0);
    QVERIFY(mono->property(originalIconProperty).isValid());
}

void tst_Theme::nullRootAndIconlessButtons()
{
    // A null root must be accepted and do nothing.
    tintButtonIcons(nullptr);
    QWidget root;
    auto *plain = new QPushButton(u"no icon"_s, &root);
    tintButtonIcons(&root);
    // A button without an icon gets no stored original, so a later tint does not take an empty
    // icon for one.
    QVERIFY(!plain->property(originalIconProperty).isValid());
    QVERIFY(plain->icon().isNull());
}

void tst_Theme::styleSheetsLoad()
{
    const QString app = readStyleSheet(QString::fromLatin1(appStyleSheetPath));
    const QString selected = readStyleSheet(QString::fromLatin1(selectedButtonStyleSheetPath));
    QVERIFY(app.contains(u"#devicePageHeader"_s));
    QVERIFY(selected.contains(u"border-bottom: 2px solid palette(highlight)"_s));
    QVERIFY(readStyleSheet(u":/files/resources/missing.qss"_s).isEmpty());
    // The reset of frame borders must come before any rule that styles a frame subclass.
    QVERIFY(app.indexOf(u"QFrame {"_s) < app.indexOf(u"QHeaderView {"_s));
}

void tst_Theme::windowFollowsPaletteChange()
{
    WindowHarness h;
    h.open().show();
    auto *scan = h.find<QPushButton>("scanBtn");
    auto *info = h.find<QPushButton>("infoBtn");
    // The info button is the marked one here, and the mark is a style sheet of its own. The update
    // button, checked below, has none.
    QVERIFY(!info->styleSheet().isEmpty());

    QApplication::setPalette(paletteWithText(lightText, QColor(30, 30, 30)));
    // The window answers the palette change through events, so the new tint is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(sameRgb(centre(scan), lightText), eventWaitMs);
    // The mark is re-applied after the refresh.
    QVERIFY(!info->styleSheet().isEmpty());
    QVERIFY(h.find<QPushButton>("updateBtn")->styleSheet().isEmpty());

    QApplication::setPalette(paletteWithText(darkText, QColor(250, 250, 250)));
    QTRY_VERIFY_WITH_TIMEOUT(sameRgb(centre(scan), darkText), eventWaitMs);

    // The refresh sets the application style sheet again; that must not start refresh after refresh.
    PaletteEventCounter counter;
    // Installed just before the third switch, so the two earlier ones are not counted.
    h.window->installEventFilter(&counter);
    QApplication::setPalette(paletteWithText(lightText, QColor(30, 30, 30)));
    QTRY_VERIFY_WITH_TIMEOUT(sameRgb(centre(scan), lightText), eventWaitMs);
    // Taken once the new tint shows. If refreshes set each other off, the count would go on rising
    // during the 200 ms that follow.
    const int afterSwitch = counter.count;
    QTest::qWait(200);
    QCOMPARE(counter.count, afterSwitch);
    // Allows one more event besides the one the switch itself causes.
    QVERIFY(afterSwitch <= 2);
}

QTEST_MAIN(tst_Theme)
#include "tst_theme.moc"
