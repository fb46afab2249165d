#pragma once

// The keyboard on push buttons, for the main window and the dialogs that filter it: Return and
// Enter click the focused button, Space does nothing (Space is the shortcut of "New Scan" and
// must never press a button by accident).

class QEvent;
class QObject;

// True when the event was a key press on a push button that this handled; the caller's filter
// then consumes it.
bool handleButtonKey(QObject *watched, QEvent *event);
