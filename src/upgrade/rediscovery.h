// Watching an upgraded switch come back: after a pause, discovery broadcasts
// at a fixed interval until the dispatcher reports the switch (normal or in
// its loader) or the tries run out. Timers only, on the GUI thread; owned by
// the upgrade window, so closing the window ends it with no trace.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class COrvandelDlg;

namespace quorwin {

class Rediscovery : public QObject {
    Q_OBJECT
public:
    Rediscovery(COrvandelDlg* main_dlg, QObject* parent);
    void Start();

signals:
    // The final upgrade_state of the command context.
    void Finished(int upgrade_state);

private:
    void Attempt();
    void Check();
    void End();

    QPointer<COrvandelDlg> main_;
    QTimer timer_;
    int attempts_ = 0;
    bool waiting_for_check_ = false;
};

}  // namespace quorwin
