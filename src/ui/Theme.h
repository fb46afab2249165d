#pragma once

// The theme: the application follows the desktop's light or dark palette. Monochrome button icons
// are recoloured with the palette's window-text colour; coloured icons keep their colours. The
// original icon of every tinted button is kept in a dynamic property, so repeated tints never
// compound.

#include <QList>
#include <QString>

class QImage;
class QPushButton;
class QWidget;

inline constexpr char appStyleSheetPath[] = ":/files/resources/style_sheet.qss";
inline constexpr char selectedButtonStyleSheetPath[] = ":/files/resources/btn_selected.qss";
inline constexpr char originalIconProperty[] = "originalUntintedIcon";

// The whole resource decoded as Latin-1; empty when it cannot be read.
QString readStyleSheet(const QString &resourcePath);

// True when every pixel that is not fully transparent has equal red, green and blue.
bool isMonochromeImage(const QImage &image);

// Recolours the monochrome icons of all buttons below `root` (none when it is null) with the
// window-text colour of its current palette.
void tintButtonIcons(QWidget *root);

// The page buttons mark the page shown, and the filter button an applied filter, with the
// selected-button style sheet; after a change of theme the marks are applied again.
class ButtonMarks
{
public:
    ButtonMarks(QList<QPushButton *> pageButtons, QPushButton *filterButton)
        : m_pageButtons(std::move(pageButtons)), m_filterButton(filterButton)
    {
    }

    // `page` is a position in the page buttons.
    void markPage(int page);
    void markFilter(bool marked);
    void reapply();

private:
    QList<QPushButton *> m_pageButtons;
    QPushButton *m_filterButton;
    int m_page = -1;
    bool m_filter = false;
};
