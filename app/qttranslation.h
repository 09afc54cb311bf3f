#pragma once

class QTranslator;

// Qt's own dialogs and buttons (file dialog, message boxes) speak French
// under a French locale. Debian ships qtbase_fr in Qt's translations folder;
// windeployqt puts it in translations/ beside the executable. True when a
// translation was installed.
bool loadQtTranslation(QTranslator *translator);
