#pragma once

// What the window's first frame needs and other threads can make ready while the GUI thread builds
// the frame: the font database, whose configuration (one file per rule, parsed before the first
// text can be measured) takes about as long to read as the rest of the frame takes to build, and
// the logo picture, decoded from its resource. Both start on threads of their own as the object is
// made; the GUI thread meets them only where it needs them.

#include <QImage>
#include <QString>

#include <thread>

class QPixmap;

class StartUpPreload
{
public:
    explicit StartUpPreload(const QString &logoPath);
    // Waits for what still runs, so neither thread outlives the window that started it.
    ~StartUpPreload();
    StartUpPreload(const StartUpPreload &) = delete;
    StartUpPreload &operator=(const StartUpPreload &) = delete;

    // The decoded logo; waits for it. A null pixmap when the resource cannot be read.
    QPixmap logo();

private:
    std::thread m_fonts;
    QImage m_logoImage; // written by m_logo until it is joined
    std::thread m_logo;
};
