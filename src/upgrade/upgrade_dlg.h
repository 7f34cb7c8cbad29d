// "Firmware Upgrade": the modeless top-level window that lists the switches
// of the upgrade, takes an image and a password for them and runs the upgrade
// one switch after the other.
//
// Everything runs on the GUI thread: the waits are timers, the TFTP socket is
// read through a socket notifier. The window deletes itself when closed, and
// closing it at any moment stops every timer of the run.
//
//   upgrade_dlg.cpp        form, rows, selection, Browse, Apply, sort, closing
//   upgrade_run.cpp        the run: trigger, answers, moving on, stopping
//   upgrade_transfer.cpp   the TFTP socket and the transfer's host side
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "tftp_socket.h"
#include "tftp_transfer.h"

class COrvandelDlg;
class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QPushButton;
class QSocketNotifier;

namespace quorwin {
class Rediscovery;
}

class CMUpGradedDlg : public QDialog, private quorwin::TftpTransferHost {
    Q_OBJECT
public:
    enum Image { ICON_ACTIVE = 0, ICON_DONE = 1, ICON_FAILED = 2 };
    enum Column { COL_PROGRESS, COL_STATUS, COL_PRODUCT, COL_IP, COL_VERSION, COL_PATH };
    // Where the run is; every event handler says in which of these it acts.
    enum class RunState {
        Idle,              // no run; buttons enabled
        Triggering,        // trigger out, resent until answered
        Transferring,      // the TFTP write of the image
        PostTransferWait,  // the pause between the final block and the rediscovery
        Rediscovering,     // discovery broadcasts until the switch shows itself
        Halted,            // a row had no entry: only closing remains
        Stopped,           // a send failed: only closing remains
    };

    explicit CMUpGradedDlg(COrvandelDlg* main_dlg);
    ~CMUpGradedDlg() override;

    // Opens the TFTP socket, builds the list from the UpgradeList, registers
    // with the main window and selects the top row. False when the socket
    // could not be opened (the window then has no columns and no rows).
    bool OnInitDialog();

    // The upgrade window messages, called by the main window's dispatcher
    // route and by the rediscovery; each acts only in its run state.
    void OnTriggerAccepted();
    void OnTriggerRefused(const quorwin::CommandContext& copy);
    void OnRediscovered(int upgrade_state);
    // One TFTP datagram from `source_ip` (host order).
    void OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip);

    RunState State() const { return m_state; }
    bool RunActive() const;
    int CurrentRow() const { return m_nCurrentRow; }
    QTreeWidget* List() const { return m_listUpgrade; }

public slots:
    void OnBrowse();
    void OnApply();
    void StartUpgradeRun();
    void OnOK();
    void accept() override;
    void reject() override;

private slots:
    void OnItemChangedUpgradeList();
    void OnColumnClickUpgradeList(int column);
    void OnTftpReadable();
    void OnTriggerTimer();
    void OnTftpTimer();
    void OnPostTransferWaitOver();
    void FlushProgress();

private:
    void BuildForm();
    void AddUpgradeRow(int k);
    void SetRowIcon(int row, int image);
    void ShowRowSettings(QTreeWidgetItem* row);
    void ApplyToRows(const QByteArray& product, const QString& ip_text, const QString& path,
                     const QByteArray& password);
    void CloseOnce();

    // The run.
    bool TriggerCurrentSwitch();
    void SendWriteRequest();
    void HandleTransferOutcome(quorwin::TftpOutcome outcome);
    bool AdvanceToNextSwitch();
    void StopUpgradeRun(bool mark_rest);
    void StopRunTimers();
    void SetButtonsEnabled(bool enabled);
    void SetStatus(const QString& text);
    void SetProgressNow(const QString& text);
    QTreeWidgetItem* CurrentItem() const;
    int SendManagementDatagram(const uint8_t* data, std::size_t len);

    // TftpTransferHost
    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override;
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) override;
    void StartResendTimer() override;
    void StopResendTimer() override;
    void ShowStatus(const std::string& text) override;
    void ShowProgress(const std::string& text) override;

    QPointer<COrvandelDlg> m_mainDlg;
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

    int m_sortColumn = 0;
    bool m_sortAscending = true;
    bool m_closed = false;

    RunState m_state = RunState::Idle;
    int m_nCurrentRow = 0;
    std::vector<uint8_t> m_trigger;  // the trigger datagram a tick resends
    int m_triggerResends = 0;
    std::string m_imagePath;  // bytes of the current row's path, fixed for its transfer

    quorwin::TftpSocket m_tftpSocket;
    QSocketNotifier* m_tftpNotifier = nullptr;
    quorwin::TftpTransfer m_tftp{*this};
    QTimer m_triggerTimer;
    QTimer m_tftpTimer;
    QTimer m_waitTimer;
    QTimer m_progressTimer;  // coalesces the per-block progress text
    QString m_pendingProgress;
    QPointer<quorwin::Rediscovery> m_rediscovery;
};
