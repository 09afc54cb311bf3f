#include "app/kolvane.h"

#include <QApplication>
#include <QStyle>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KOLVANE window;
    // The form was drawn for "plastique"; toolkits without it get Fusion.
    QStyle *style = QApplication::setStyle(QStringLiteral("plastique"));
    if (!style)
        style = QApplication::setStyle(QStringLiteral("Fusion"));
    window.setStyle(style);
    window.show();
    QApplication::exec();
    return 0;
}
