// Shows the window as the operator finds it after a night's overheating,
// for the README's picture: the high alarm active and unacknowledged, the
// safe reaction's line, the count in the status bar. Shows the window until
// killed.
#include "alarms/alarmstate.h"
#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmview.h"
#include "app/kolvane.h"
#include "support/bannerscene.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KOLVANE window;
    window.move(0, 0);
    window.show();

    // The alarms come to a window already shown, as they do in a run.
    const QDateTime cut(QDate::currentDate(), QTime(2, 13, 5));
    QTimer::singleShot(300, &window, [&window, cut] {
        // The high alarm cut the heating: it cannot be set aside.
        alarms::AlarmConfig config;
        config[alarms::Kind::High] = alarms::defaultsOf(alarms::Kind::High);
        config[alarms::Kind::High].safeReaction = true;
        config[alarms::Kind::NoReading] = alarms::defaultsOf(alarms::Kind::NoReading);
        window.alarmView->banner()->setConfig(config);

        window.alarmView->banner()->updateAlarm(bannerscene::overheating(cut));
        window.alarmView->banner()->updateAlarm(bannerscene::silence(cut));
        window.alarmView->banner()->showSafetyCut(
                AlarmPart::safetyCutText(alarms::Kind::High, cut.addSecs(10)));
    });
    return app.exec();
}
