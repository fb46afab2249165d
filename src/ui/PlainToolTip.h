#pragma once

// A tooltip that shows its text as it stands. The toolkit takes a tooltip for rich text when it
// merely looks like markup, and then renders it, images included: a device or a file that names
// itself "<img src=...>" would have the window load whatever that names. The text is escaped and
// wrapped in a paragraph, line breaks kept; an empty text stays empty (no tooltip).

#include <QString>

QString plainToolTip(const QString &text);
