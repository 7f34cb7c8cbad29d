// SPDX-License-Identifier: GPL-3.0-or-later
// "Firmware Upgrade": the modeless top-level window that lists the switches
// of the upgrade, takes an image and a password for them, and shows the
// session's upgrade run as it goes: one switch after the other, or with
// "Switches at once" above 1, that many side by side.
//
// The run decides (protocol/upgrade_run.h); the window hosts it: its timers
// (one per kind and lane), its TFTP socket read through a socket notifier,
// and the rows, icons and progress it shows. With one switch at a time the
// "Upgrade State" line shows the switch's progress; with more, each row
// shows its own in its Status while it is in flight, and the line shows the
// totals. Either way, a row whose image is on its way shows the bytes sent
// as a bar behind its Status, until the row ends (transfer_bar_delegate.h). It reads only its TFTP socket: the main window goes on reading the
// management socket, and the dispatcher hands the run its switches' trigger
// answers and discovery replies. Everything runs on the GUI thread. The
// window deletes itself when closed; during a run, its close command and
// Escape ask before they end the run.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operations/upgrade_results.h"
#include "platform/message_box.h"
#include "protocol/message.h"
#include "protocol/session.h"
#include "protocol/tftp_socket.h"
#include "protocol/upgrade_run.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

// What tests put in place of the network and the file dialog; the program
// leaves every member unset.
struct UpgradeWindowOptions {
    quorwin::UpgradeTimings timings;
    // When set, no TFTP socket is opened: datagrams go here and tests feed the
    // answers to CMUpGradedDlg::OnTftpDatagram.
    std::function<bool(const uint8_t*, std::size_t, uint32_t)> send_tftp;
    // Stands in for the open-file dialog of "Browse"; an empty text is a cancel.
    std::function<QString()> choose_image;
};

class CMUpGradedDlg : public QDialog, private quorwin::UpgradeRunHost {
    Q_OBJECT
public:
    enum Image { ICON_ACTIVE = quorwin::UPGRADE_ICON_ACTIVE, ICON_DONE = quorwin::UPGRADE_ICON_DONE,
                 ICON_FAILED = quorwin::UPGRADE_ICON_FAILED };
    enum Column { COL_PROGRESS, COL_STATUS, COL_PRODUCT, COL_IP, COL_VERSION, COL_PATH, COL_FIRMWARE };
    using RunState = quorwin::UpgradeRun::State;

    // `redirect`: where its messages go instead of its own boxes (null: boxes).
    CMUpGradedDlg(quorwin::Session& session, quorwin::MessageSink* redirect,
                  UpgradeWindowOptions options = UpgradeWindowOptions{});
    ~CMUpGradedDlg() override;

    // Opens the TFTP socket, builds the list from the session's upgrade list,
    // makes its run the one that hears trigger answers and selects the top
    // row. False when the socket could not be opened (the window then has no
    // columns and no rows).
    bool OnInitDialog();

    // One TFTP datagram from `source_ip` (host order).
    void OnTftpDatagram(const uint8_t* bytes, std::size_t len, uint32_t source_ip);

    RunState State() const { return m_run->GetState(); }
    bool RunActive() const { return m_run->Active(); }
    int CurrentRow() const { return m_run->CurrentRow(); }
    QTreeWidget* List() const { return m_listUpgrade; }
    quorwin::UpgradeRun& Run() { return *m_run; }
    // The "Switches at once" count.
    QSpinBox* AtOnce() const { return m_spinAtOnce; }

    // The question the close command and Escape ask during a run.
    static const char kEndRunQuestion[];

public slots:
    void OnBrowse();
    void OnApply();
    void StartUpgradeRun();
    void OnOK();
    void accept() override;
    // Escape and the close command: during a run, only when the user says so.
    void reject() override;
    // Closes without asking, ending a run under way (the main window ends,
    // and has asked).
    void CloseNow();

private slots:
    void OnItemChangedUpgradeList();
    void OnColumnClickUpgradeList(int column);
    void OnTftpReadable();
    void FlushProgress();

private:
    quorwin::MessageSink& Messages() { return m_redirect ? *m_redirect : m_messageBoxes; }
    void BuildForm();
    void AddUpgradeRow(int k);
    void SetRowIcon(int row, int image);
    void ShowRowSettings(QTreeWidgetItem* row);
    void ApplyToRows(const QByteArray& product, const QString& ip_text, const QString& path,
                     const std::string& password);
    void CloseOnce();
    // Yes to ending the run; false also when the window was closed meanwhile.
    bool AskToEndRun();
    // Names the switches of `mid_transfer` (rows the run abandoned in the
    // middle of their transfer): they may have no working firmware.
    void TellAbandoned(const std::vector<int>& mid_transfer);
    void SetButtonsEnabled(bool enabled);
    void SetProgressNow(const QString& text);
    // With one switch at a time: its progress on the "Upgrade State" line.
    void ShowProgress(const std::string& text, bool per_block);
    QString ChooseImage();
    // A run of `at_once` lanes, attached to the session as the last one was.
    void MakeRun(int at_once);
    bool SeveralLanes() const { return m_run->Options().at_once > 1; }
    // With several lanes: a row's Status, its progress beside it while in flight.
    void ShowRowStatus(int row);
    // The numbers its Status bar is drawn from; a size of 0 hides the bar.
    void ShowRowBar(int row, int64_t sent, int64_t image_size);
    void ShowTotals();
    // Null when it was never made and `make` is false.
    QTimer* LaneTimer(quorwin::UpgradeTimer timer, int lane, bool make);

    // UpgradeRunHost
    void StartLaneTimer(quorwin::UpgradeTimer timer, int lane, int ms) override;
    void StopLaneTimer(quorwin::UpgradeTimer timer, int lane) override;
    bool SendTftp(const uint8_t* bytes, std::size_t len, uint32_t ip) override;
    void RowStatus(int row, const std::string& text) override;
    void RowIcon(int row, int icon) override;
    void RowProgress(int row, const std::string& text, bool per_block) override;
    void RowBytes(int row, int64_t sent, int64_t image_size, bool per_block) override;
    void RowStarted(int row) override;
    void RunEnded(bool buttons_back) override;
    void RowFirmware(int row, const std::string& before, const std::string& after) override;
    void RowOutcome(int row, const quorwin::UpgradeOutcome& outcome) override;

    quorwin::Session& m_session;
    quorwin::MessageSink* m_redirect;
    quorwin::platform::MessageBoxSink m_messageBoxes{this};
    UpgradeWindowOptions m_options;

    QTreeWidget* m_listUpgrade = nullptr;
    QLineEdit* m_editProduct = nullptr;   // 1041
    QLineEdit* m_editIp = nullptr;        // 1043
    QLineEdit* m_editPath = nullptr;      // 1044
    QLineEdit* m_editProgress = nullptr;  // 1046
    QLineEdit* m_editPassword = nullptr;  // 1048
    QPushButton* m_btnClose = nullptr;    // 1 (IDOK)
    QPushButton* m_btnStart = nullptr;    // 1040
    QPushButton* m_btnBrowse = nullptr;   // 1045
    QPushButton* m_btnApply = nullptr;    // 1047
    QLabel* m_labelAtOnce = nullptr;
    QSpinBox* m_spinAtOnce = nullptr;     // 1049

    int m_sortColumn = 0;
    bool m_sortAscending = true;
    bool m_closed = false;
    bool m_asking = false;  // the question to end the run is open

    quorwin::TftpSocket m_tftpSocket{Messages()};
    QSocketNotifier* m_tftpNotifier = nullptr;
    // One single-shot timer per kind and lane the run asks for (made when
    // first asked for), precise: the run's waits are counted in whole
    // seconds and must not come early.
    std::vector<QTimer*> m_timers;
    QTimer m_progressTimer;  // coalesces the per-block progress texts and bars
    QString m_pendingProgress;
    // What each row shows, by the run's row: its texts with several lanes,
    // its bar with any number.
    struct RowView {
        std::string status, progress;
        bool in_flight = false;
        bool dirty = false;  // a per-block progress not shown yet
        int64_t sent = 0, image_size = 0;
        bool bar_dirty = false;  // per-block bytes not shown yet
    };
    std::vector<RowView> m_rowViews;
    quorwin::UpgradeTally m_tally;  // the totals of a run with several lanes
    std::unique_ptr<quorwin::UpgradeRun> m_run;
};
