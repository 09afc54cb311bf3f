/*
 * Builds one controller's folder, file paths and topic prefix from the common ones by inserting
 * its name; only alarmSettingsPath looks at the disk.
 */
#include "settings/controllerpaths.h"

#include <QFileInfo>

namespace controllerpaths {

QString dataFolder(const QString &controller, const QString &common)
{
    return controller.isEmpty() ? common : common + QLatin1Char('/') + controller;
}

QString own(const QString &path, const QString &controller)
{
    if (controller.isEmpty())
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash lastIndexOf gives -1, so left(0) is empty and "a.ini" becomes "four1/a.ini".
    return path.left(slash + 1) + controller + QLatin1Char('/') + path.mid(slash + 1);
}

QString alarmSettingsPath(const QString &controller, const QString &common)
{
    const QString mine = own(common, controller);
    const QFileInfo info(mine);
    // exists() follows links, so isSymLink() is what catches a dangling one.
    return !controller.isEmpty() && (info.exists() || info.isSymLink()) ? mine : common;
}

QString mqttPrefix(const QString &prefix, const QString &controller)
{
    return controller.isEmpty() ? prefix : prefix + QLatin1Char('/') + controller;
}

} // namespace controllerpaths
