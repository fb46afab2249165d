/*
 * Clicks or mutes a focused push button on key presses; other events and other widgets keep their
 * normal handling.
 */
#include "ui/ButtonKeys.h"

#include <QKeyEvent>
#include <QPushButton>

bool handleButtonKey(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        button->click();
        return true;
    }
    // Reporting Space as handled swallows it; other keys pass through.
    return key == Qt::Key_Space;
}
