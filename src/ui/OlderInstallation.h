#pragma once

// An installation of an older version sits in the user's home folder ("Quarnix/DeviceManager"):
// the user is asked whether to remove it, unless the running program is that installation or
// lives inside it. A removal that fails is said in a warning box.

class QWidget;
struct MainWindowSeams;

void offerOlderInstallationRemoval(QWidget *window, const MainWindowSeams &seams);
