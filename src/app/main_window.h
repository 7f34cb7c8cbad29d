// SPDX-License-Identifier: GPL-3.0-or-later
// The main window "Quorwin Discovery": the list of switches the session has
// found and the buttons of the "Device Setting" group. It shows the session
// and forwards the clicks; the switches' replies go to its MainWindowReplies,
// which shows in the list what the session's table takes. The session is the
// caller's and outlives the window.
//
//   main_window.cpp            controls, menu, start-up, closing
//   main_window_discovery.cpp  discovery and the management socket's readiness
//   main_window_devices.cpp    the device list: rows, sort, clicks
//   main_window_list_actions.cpp  the list's context menu, copy and filter
//   main_window_export.cpp     File > Export List: the shown rows as CSV or JSON
//   main_window_layout.cpp     how the controls follow the window's size
//   main_window_settings.cpp   selection checks, the settings dialogs, web access
//   main_window_upgrade.cpp    the upgrade list and the upgrade window
//
// Controls carry their ids as object names ("1000", "1001", ...); reach them
// with quorwin::platform::FindControl(dlg, id) or the ids below.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/control_resizer.h"
#include "app/main_window_replies.h"
#include "platform/control_builder.h"
#include "platform/message_box.h"
#include "protocol/dispatcher.h"
#include "protocol/message.h"
#include "protocol/session.h"
#include "operations/upgrade_plan.h"
#include "upgrade/upgrade_dlg.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeView;
class QPushButton;
class QMenuBar;
class QSocketNotifier;
class QSortFilterProxyModel;
class CMUpGradedDlg;
class DeviceListModel;

// Control ids of the main window.
enum MainDialogId : int {
    IDC_EXIT = 1000,
    IDC_DEVICE_LIST = 1001,
    IDC_DISCOVER = 1002,
    IDC_CONFIGURATION_SETTING = 1003,
    IDC_PASSWORD_CHANGE = 1004,
    IDC_WEB_ACCESS = 1005,
    IDC_FIRMWARE_UPGRADE = 1006,
    IDC_DHCP_REFRESH = 1034,
    IDC_GROUP_DEVICE_LIST = 1037,
    IDC_GROUP_DEVICE_SETTING = 1038,
};
// The device list's columns.
enum DeviceListColumn : int {
    COL_MAC = 0, COL_IP = 1, COL_VERSION = 2, COL_PRODUCT = 3, COL_SYSTEM_NAME = 4, COL_LOCATION = 5,
    COL_DHCP = 6, COL_MASK = 7, COL_GATEWAY = 8, COL_FIRMWARE = 9, kDeviceListColumns = 10,
};
// Menu commands (object names of the menu actions).
enum MainMenuId : int { ID_FILE_EXIT = 32771, ID_HELP_ABOUT = 32772, ID_FILE_EXPORT_LIST = 32773 };
// The name filters of the export's save dialog.
inline constexpr char kExportCsvFilter[] = "CSV (*.csv)";
inline constexpr char kExportJsonFilter[] = "JSON (*.json)";

// The template's size in dialog units.
inline constexpr int kMainDialogWidthDu = 404;
inline constexpr int kMainDialogHeightDu = 287;

class COrvandelDlg : public QDialog {
    Q_OBJECT
public:
    // `messages`: where the window and everything it opens tell the user
    // things; null for message boxes.
    explicit COrvandelDlg(quorwin::Session& session, quorwin::MessageSink* messages = nullptr,
                          QWidget* parent = nullptr);
    ~COrvandelDlg() override;

    // Start-up in its fixed order; false when the protocol layer did not start
    // (the window then stays open, empty and inert).
    bool OnInitDialog();
    // Tests: the start-up after a successful protocol start, with the
    // session's present parameters and transport as they are: the transport
    // is watched if it is open, but no discovery is sent.
    void InitForTesting();

    quorwin::Session& Session() { return m_session; }
    quorwin::DeviceTable& Devices() { return m_session.Devices(); }
    // The list as shown: the rows of DeviceRows() that pass the filter, in
    // the rows' own order.
    QTreeView* DeviceList() const { return m_listDevices; }
    // Every row of the list, shown or filtered out.
    DeviceListModel* DeviceRows() const { return m_rows; }
    // Where this window's messages go.
    quorwin::MessageSink& Messages() { return m_messagesOverride ? *m_messagesOverride : m_messageBoxes; }
    // What the windows it opens tell the user through instead of their own
    // boxes (tests); null for boxes.
    quorwin::MessageSink* MessagesOverride() const { return m_messagesOverride; }
    QWidget* ClientArea() const { return m_client; }
    QPushButton* Button(int id) const;
    const quorwin::platform::DialogUnits& Units() const { return m_units; }
    QSize MinTrackSize() const { return m_sizeMinTrack; }
    bool SocketNotificationsEnabled() const { return m_socketNotifier != nullptr; }
    // The text shown in the empty list when a discovery got no answer in
    // time; empty while hidden.
    QString NoReplyHint() const;
    void SetNoReplyHintDelayForTesting(int ms) { m_noReplyDelayMs = ms; }
    // Tests: the pause that ends a burst (the list is painted after it).
    void SetBurstPauseForTesting(int ms);

    // Device table and list.
    // A switch as a discovery reply brings it: into the session's table and
    // the list. 1 replaced, 0 appended, -1 not stored: a new switch the full
    // table cannot take (no entry and no row).
    int StoreDevice(quorwin::DeviceInfo d) { return m_replies.StoreDevice(std::move(d)); }
    // Shows a switch the table has taken: every row with its MAC refreshed,
    // or a new row at the end.
    void ShowStoredDevice(const quorwin::DeviceInfo& d);
    // What the dispatcher hands the switches' replies to.
    MainWindowReplies& Replies() { return m_replies; }
    int FindDeviceByMac(const uint8_t mac[6]) const;
    // `row` of DeviceRows(); a new row goes to the end whatever `row` says.
    void SetDeviceRow(int row, quorwin::DeviceInfo d, bool update);
    // The table's entry of the switch a row of DeviceRows() stands for; -1
    // when the row stands for none or the table no longer has it.
    int RowDeviceIndex(int row) const;
    // The selected rows (rows of DeviceRows()) in the order the list shows
    // them; only shown rows can be selected.
    QList<int> SelectedRowsInOrder() const;

    // The list's manners.
    // The selected rows, one line each, their texts as shown joined by tabs;
    // the column titles first when `with_titles`.
    QString SelectedRowsText(bool with_titles) const;
    // The filter line above the list (hidden until Ctrl+F) and the list's
    // context menu.
    QLineEdit* DeviceFilter() const { return m_filter; }
    QMenu* DeviceListMenu() const { return m_listMenu; }

    // Selection checks (settings).
    bool CheckSelectedDevice(int* index);
    int HasDuplicateIp(const QString& address_text) const;

    // Upgrade.
    // The upgrade list from the selected rows' switches, in the list's
    // order; false when none of them stands for a switch the table has.
    bool BuildUpgradeList();
    // Two selected switches on one address: the refusal, or none.
    std::optional<quorwin::AddressClash> SelectedAddressClash() const;
    // The open upgrade window, or null.
    CMUpGradedDlg* UpgradeWindow() const;
    // Whether an upgrade run is under way (closing the window then asks first).
    bool UpgradeRunActive() const;

    // Tests: the network, timings and file dialog of the upgrade windows it opens.
    void SetUpgradeOptionsForTesting(UpgradeWindowOptions options) { m_upgradeOptions = std::move(options); }

    // Tests: what "Web Access" opens a page with instead of the desktop's browser.
    using WebPageOpener = std::function<bool(const QUrl&)>;
    void SetWebPageOpenerForTesting(WebPageOpener opener) { m_webOpener = std::move(opener); }

    // Tests: what stands in for the save dialog of "Export List": it is given
    // the folder offered and returns the file chosen (an empty path is a
    // cancel) and the name filter it was chosen under.
    struct ExportChoice {
        QString path;
        QString filter;
    };
    using ExportFileChooser = std::function<ExportChoice(const QString& folder)>;
    void SetExportChooserForTesting(ExportFileChooser chooser) { m_exportChooser = std::move(chooser); }


public slots:
    void OnDiscover();
    void OnConfigurationSetting();
    void OnPasswordChange();
    void OnDhcpRefresh();
    void OnWebAccess();
    void OnFirmwareUpgrade();
    void OnExit();
    void OnFileExit();
    void OnHelpAbout();
    // File > Export List: the shown rows into a CSV or JSON file.
    void OnExportList();
    // Escape.
    void reject() override;
    void done(int result) override;
    // One datagram from the management socket.
    void OnManagementReadable();
    // Device list notifications.
    void OnColumnClickDeviceList(int column);
    void OnClickDeviceList();
    void OnDblClickDeviceList();
    // Ctrl+C: the selected rows with the column titles.
    void OnCopyRows();
    // The context menu's copies.
    void OnCopyMacAddress();
    void OnCopyIpAddress();
    void OnCopyRow();
    // Ctrl+F: shows the filter line and gives it the focus.
    void OnFindInList();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls(const quorwin::platform::ControlBuilder& c);
    void CreateMenu();
    void InitDeviceListColumns();
    void EnableSocketNotification();
    void InitLayout();
    void OnSize();
    void RefreshSettingButtons();
    // Stops the notifier before the descriptor goes away, then closes it.
    void CloseSocket();
    // While an upgrade runs, asks before the program ends; true to go on closing.
    bool ConfirmQuit();
    // Ends the dialog the way Exit does.
    void Quit();
    // Starts the list afresh: rows and the table.
    void EmptyDevices();
    void ShowNoReplyHint();
    void HoldListPaint();
    void ReleaseListPaint();
    // Says once, until the list is emptied, that switches answered past its size.
    void TellListFull();
    bool RepliesGoToUpgradeRun() const;
    void HideNoReplyHint();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void SortDeviceList();
    void CreateListActions();
    // The context menu at a point of the list's viewport.
    void OpenDeviceListMenu(const QPoint& at);
    void OnDeviceListContextMenu(const QPoint& at);
    void OnDeviceListMenuKey();
    void HideDeviceFilter();
    // The list and the filter line share the list's place while the filter shows.
    void PlaceDeviceFilter();
    void CopyColumnOfSelection(int column);
    ExportChoice ChooseExportFile(const QString& folder);
    // The switches of the shown rows, top to bottom, as the table has them.
    std::vector<quorwin::DeviceInfo> ShownDevices() const;

    // Messages shown while a burst is read: the rows read so far go into the
    // list first, so a box never stands over a list that lacks them.
    class RowsFirstSink : public quorwin::MessageSink {
    public:
        explicit RowsFirstSink(COrvandelDlg& dlg) : dlg_(dlg) {}
        void ShowMessage(const std::string& text, const std::string& caption, int icon) override;

    private:
        COrvandelDlg& dlg_;
    };

    quorwin::Session& m_session;
    quorwin::MessageSink* m_messagesOverride;  // tests; null: message boxes
    quorwin::platform::MessageBoxSink m_messageBoxes{this};
    quorwin::SessionParams m_sessionParams;  // the window's copy, taken at start-up
    WebPageOpener m_webOpener;
    ExportFileChooser m_exportChooser;
    UpgradeWindowOptions m_upgradeOptions;
    QIcon m_hIcon;
    CControlResizer m_resizer;
    QSize m_sizeMinTrack;  // 0 x 0 until InitLayout
    QTreeView* m_listDevices = nullptr;
    DeviceListModel* m_rows = nullptr;
    QSortFilterProxyModel* m_shownRows = nullptr;
    RowsFirstSink m_rowsFirst{*this};
    MainWindowReplies m_replies{m_session, *this, m_rowsFirst};
    QLineEdit* m_filter = nullptr;
    QMenu* m_listMenu = nullptr;
    QAction* m_copyMac = nullptr;
    QAction* m_copyIp = nullptr;
    QAction* m_copyRow = nullptr;
    QRect m_listPlace;  // the list's place as the layout gives it, the filter's included
    QSocketNotifier* m_socketNotifier = nullptr;
    // What to check when nothing answered, drawn in the list's empty area so
    // that a late reply still shows.
    QLabel* m_noReplyHint = nullptr;
    QTimer* m_noReplyTimer = nullptr;
    QTimer* m_paintRelease = nullptr;  // the pause that ends a burst
    QElapsedTimer m_paintHeld;
    int m_noReplyDelayMs = 3000;
    // The user was told that the list is full (until it is emptied).
    bool m_listFullTold = false;
    QPointer<CMUpGradedDlg> m_upgradeWnd;
    QMenuBar* m_menuBar = nullptr;
    QWidget* m_client = nullptr;  // the template's client area
    quorwin::platform::DialogUnits m_units;
    // The device list's sort: the column compared and the one direction
    // flag, reversed before every sort (1 ascending, 0 descending).
    int m_nSortColumn = 0;
    int m_bSortAscending = 1;
    // 0 until the window's first size notification has passed.
    int m_bSizedOnce = 0;
};
