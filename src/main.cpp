// Quorwin Discovery: one window that finds the switches on the local network,
// lists them and sends them settings and firmware.
#include <QApplication>

#include "app/app_icon.h"
#include "app/orvandel_dlg.h"
#include "platform/message_box.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorwin-discovery"));
    QApplication::setDesktopFileName(QStringLiteral("quorwin-discovery"));
    QApplication::setWindowIcon(ApplicationIcon());
    quorwin::platform::InstallMessageBoxSink();

    COrvandelDlg dlg;
    g_pMainDlg = &dlg;
    dlg.OnInitDialog();
    dlg.show();
    // The result does not matter: the program ends with its window.
    dlg.exec();
    return 0;
}
