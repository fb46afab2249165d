#include "ui/StartUpPreload.h"

#include <QFontDatabase>
#include <QPixmap>

#include <system_error>

StartUpPreload::StartUpPreload(const QString &logoPath)
{
    // Without a thread to spare the work is simply done where it is needed: the fonts at the first
    // text, the logo here.
    try {
        // Any query fills the whole database once, and the database serialises its users: the GUI
        // thread's first font use waits for this thread instead of reading the configuration itself.
        m_fonts = std::thread([] { QFontDatabase::families(); });
    } catch (const std::system_error &) {
    }
    try {
        m_logo = std::thread([this, logoPath] { m_logoImage = QImage(logoPath); });
    } catch (const std::system_error &) {
        m_logoImage = QImage(logoPath);
    }
}

StartUpPreload::~StartUpPreload()
{
    if (m_logo.joinable())
        m_logo.join();
    if (m_fonts.joinable())
        m_fonts.join();
}

QPixmap StartUpPreload::logo()
{
    if (m_logo.joinable())
        m_logo.join();
    return QPixmap::fromImage(std::move(m_logoImage));
}
