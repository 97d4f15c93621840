// Posts one desktop notice and ends at once, as a window that quits right after a sign-in:
//
//   notice_at_exit TITLE
//
// Exits 0 once the notifier is gone (in the sanitizer build, its leak check runs at that exit).

#include "gui/DesktopNotifier.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    {
        Tarvoline::Zelk::DesktopNotifier notifier;
        notifier.post(QString(argc > 1 ? argv[1] : "Notice"), QString("Posted as it ends"));
    }
    return 0;
}
