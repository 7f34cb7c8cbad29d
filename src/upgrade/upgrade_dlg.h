// "Firmware Upgrade": the modeless top-level window that lists the switches
// of the upgrade, takes an image and a password for them, and shows the
// session's upgrade run as it goes, one switch after the other.
//
// The run decides (protocol/upgrade_run.h); the window hosts it: its timers,
// its TFTP socket read through a socket notifier, and the rows, icons and
// progress line it shows. It reads only its TFTP socket: the main window
// goes on reading the management socket, and the dispatcher hands the run
// its switch's trigger answers and discovery replies. Everything runs on the
// GUI thread. The window deletes itself when closed, and closing it at any
// moment ends the run.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <string>

#include "platform/message_box.h"
#include "protocol/message.h"
#include "protocol/session.h"
#include "protocol/tftp_socket.h"
#include "protocol/upgrade_run.h"

class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QPushButton;
class QSocketNotifier;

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

    RunState State() const { return m_run.GetState(); }
    bool RunActive() const { return m_run.Active(); }
    int CurrentRow() const { return m_run.CurrentRow(); }
    QTreeWidget* List() const { return m_listUpgrade; }
    quorwin::UpgradeRun& Run() { return m_run; }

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
    void SetButtonsEnabled(bool enabled);
    void SetProgressNow(const QString& text);
    QString ChooseImage();

    // UpgradeRunHost
    void StartTimer(quorwin::UpgradeTimer timer, int ms) override;
    void StopTimer(quorwin::UpgradeTimer timer) override;
    bool SendTftp(const uint8_t* bytes, std::size_t len, uint32_t ip) override;
    void RowStatus(int row, const std::string& text) override;
    void RowIcon(int row, int icon) override;
    void Progress(const std::string& text, bool per_block) override;
    void RunEnded(bool buttons_back) override;
    void RowFirmware(int row, const std::string& before, const std::string& after) override;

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

    int m_sortColumn = 0;
    bool m_sortAscending = true;
    bool m_closed = false;

    quorwin::TftpSocket m_tftpSocket{Messages()};
    QSocketNotifier* m_tftpNotifier = nullptr;
    // One single-shot timer per kind the run asks for, precise: the run's
    // waits are counted in whole seconds and must not come early.
    std::array<QTimer*, 4> m_timers{};
    QTimer m_progressTimer;  // coalesces the per-block progress text
    QString m_pendingProgress;
    quorwin::UpgradeRun m_run{m_session, *this, Messages(), m_options.timings};
};
