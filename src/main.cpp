// Quorwin Discovery: one window that finds the switches on the local network,
// lists them and sends them settings and firmware.
#include <QApplication>

#include "app/app_icon.h"
#include "app/main_window.h"
#include "protocol/session.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorwin-discovery"));
    QApplication::setDesktopFileName(QStringLiteral("quorwin-discovery"));
    QApplication::setWindowIcon(ApplicationIcon());

    // Outlives every window: they all work on it.
    quorwin::Session session;
    COrvandelDlg dlg(session);
    dlg.OnInitDialog();
    dlg.show();
    // The result does not matter: the program ends with its window.
    dlg.exec();
    return 0;
}
