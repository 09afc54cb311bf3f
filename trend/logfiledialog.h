#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// "Ouvrir un enregistrement…": the file dialog that offers the acquisition
// logs of data/ but not the latest-reading snapshot beside them, which is
// no log; and the refusal, in a box that fits it.
namespace logfiledialog {

// The dialog, not yet shown, with its filter in place. Qt's own dialog:
// native ones take no filter model.
QFileDialog *create(QWidget *parent);
// Asks for a log; empty when the operator cancels.
QString ask(QWidget *parent);
// The reason a log could not be opened, long paths wrapped.
void showError(QWidget *parent, const QString &title, const QString &error);
// The text with a break allowed after each path separator, so that a long
// path wraps in a message box instead of widening it off the screen.
QString wrappable(const QString &text);

} // namespace logfiledialog
