// The main window "Quorwin Discovery": the device table and list, the buttons
// of the "Device Setting" group, and the dispatcher's handlers.
//
// The member functions are defined where their topic lives:
//   src/app/        start-up, closing, menu (orvandel_dlg.cpp), discovery and
//                   the socket (discovery.cpp), the device list
//                   (device_list.cpp), layout (orvandel_layout.cpp)
//   src/settings/   CheckSelectedDevice, HasDuplicateIp, the three settings
//                   commands, HandleSetReply, HandleDhcpRefreshReply, OnWebAccess
//   src/upgrade/    OnFirmwareUpgrade, BuildUpgradeList, HasDuplicateSelectedIp,
//                   CountSelectedWithIp, SetUpgradeWindow and the upgrade
//                   window's notifications
//
// Controls carry their ids as object names ("1000", "1001", ...); reach them
// with quorwin::platform::FindControl(dlg, id) or the ids below.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "app/control_resizer.h"
#include "device_table.h"
#include "dispatcher.h"
#include "platform/dialog_units.h"
#include "session_params.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class QMenuBar;
class QSocketNotifier;
class CMUpGradedDlg;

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
// Menu commands (object names of the menu actions).
enum MainMenuId : int { ID_FILE_EXIT = 32771, ID_HELP_ABOUT = 32772 };

// The template's size in dialog units.
inline constexpr int kMainDialogWidthDu = 404;
inline constexpr int kMainDialogHeightDu = 287;

class COrvandelDlg : public QDialog, public quorwin::ReplyHandlers {
    Q_OBJECT
public:
    explicit COrvandelDlg(QWidget* parent = nullptr);
    ~COrvandelDlg() override;

    // Start-up in its fixed order; false when the protocol layer did not start
    // (the window then stays open, empty and inert).
    bool OnInitDialog();
    // Tests: the start-up after a successful protocol start, with these
    // session parameters, but without the socket: no notifier, no discovery.
    void InitForTesting(const quorwin::SessionParams& params);

    quorwin::DeviceTable& Devices() { return m_devices; }
    QTreeWidget* DeviceList() const { return m_listDevices; }
    const quorwin::SessionParams& Session() const { return m_sessionParams; }
    QWidget* ClientArea() const { return m_client; }
    QPushButton* Button(int id) const;
    const quorwin::platform::DialogUnits& Units() const { return m_units; }
    QSize MinTrackSize() const { return m_sizeMinTrack; }
    bool SocketNotificationsEnabled() const { return m_socketNotifier != nullptr; }

    // Device table and list.
    // 1 replaced, 0 appended, -1 not stored: a new switch the full table
    // cannot take (no entry and no row).
    int StoreDevice(quorwin::DeviceInfo d);
    int FindDeviceByMac(const uint8_t mac[6]) const;
    void SetDeviceRow(int row, quorwin::DeviceInfo d, bool update);
    // The MAC of a list row, parsed from its first column; false when unparsable.
    bool RowMac(const QTreeWidgetItem* row, std::array<uint8_t, 6>* mac) const;
    // Selected rows in the order the list shows them.
    QList<QTreeWidgetItem*> SelectedRowsInOrder() const;

    // Selection checks (settings).
    bool CheckSelectedDevice(int* index);
    int HasDuplicateIp(const QString& address_text) const;

    // Upgrade.
    bool BuildUpgradeList();
    bool HasDuplicateSelectedIp() const;
    int CountSelectedWithIp(const QString& text, int selected_count) const;
    void SetUpgradeWindow(CMUpGradedDlg* wnd, int flag);
    CMUpGradedDlg* UpgradeWindow() const;

    // ReplyHandlers
    int HandleDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const quorwin::PacketHeader& h) override;
    int HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const quorwin::PacketHeader& h) override;
    int HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const quorwin::PacketHeader& h) override;
    int HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len, const quorwin::PacketHeader& h) override;
    bool HasUpgradeWindow() override;
    void UpgradeTriggerOk() override;
    void UpgradeTriggerFail() override;
    const void* MessageOwner() override { return static_cast<const void*>(static_cast<const QWidget*>(this)); }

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
    // One datagram from the management socket.
    void OnManagementReadable();
    // Device list notifications.
    void OnColumnClickDeviceList(int column);
    void OnClickDeviceList();
    void OnDblClickDeviceList();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void InitDeviceListColumns();
    void EnableSocketNotification();
    void InitLayout();
    void OnSize();
    void RefreshSettingButtons();
    // Stops the notifier before the descriptor goes away, then closes it.
    void CloseSocket();
    // Starts the list afresh: rows and the table.
    void EmptyDevices();
    void SortDeviceList();

    quorwin::DeviceTable m_devices;
    quorwin::SessionParams m_sessionParams;
    QIcon m_hIcon;
    CControlResizer m_resizer;
    QSize m_sizeMinTrack;  // 0 x 0 until InitLayout
    QTreeWidget* m_listDevices = nullptr;
    QSocketNotifier* m_socketNotifier = nullptr;
    QPointer<CMUpGradedDlg> m_upgradeWnd;
    QMenuBar* m_menuBar = nullptr;
    QWidget* m_client = nullptr;  // the template's client area
    quorwin::platform::DialogUnits m_units;
};

// The one main dialog; set before it is shown, never cleared.
extern COrvandelDlg* g_pMainDlg;

// The device list's sort: the column compared and the one direction flag,
// process-wide, reversed before every sort (1 ascending, 0 descending).
extern int g_nSortColumn;
extern int g_bSortAscending;
// 0 until the main window's first size notification has passed.
extern int g_bSizedOnce;
