// The main window "Quorwin Discovery": the device table and list, the buttons
// of the "Device Setting" group, and the dispatcher's handlers.
//
// The member functions are defined where their topic lives:
//   src/app/        start-up, discovery, the device list, layout, closing
//   src/settings/   CheckSelectedDevice, HasDuplicateIp, the three settings
//                   commands, HandleSetReply, HandleDhcpRefreshReply, OnWebAccess
//   src/upgrade/    OnFirmwareUpgrade, BuildUpgradeList, HasDuplicateSelectedIp,
//                   CountSelectedWithIp, SetUpgradeWindow and the upgrade
//                   window's notifications
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "device_table.h"
#include "dispatcher.h"
#include "session_params.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class QSocketNotifier;
class CMUpGradedDlg;

class COrvandelDlg : public QDialog, public quorwin::ReplyHandlers {
    Q_OBJECT
public:
    explicit COrvandelDlg(QWidget* parent = nullptr);
    ~COrvandelDlg() override;

    // Start-up in its fixed order; false when the protocol layer did not start
    // (the window then stays open, empty and inert).
    bool OnInitDialog();

    quorwin::DeviceTable& Devices() { return m_devices; }
    QTreeWidget* DeviceList() const { return m_listDevices; }
    const quorwin::SessionParams& Session() const { return m_sessionParams; }

    // Device table and list.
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
    const void* MessageOwner() override { return this; }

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

private:
    quorwin::DeviceTable m_devices;
    quorwin::SessionParams m_sessionParams;
    QTreeWidget* m_listDevices = nullptr;
    QSocketNotifier* m_socketNotifier = nullptr;
    QPointer<CMUpGradedDlg> m_upgradeWnd;
    // The main-window developer adds the resizer, buttons, menu and the rest here.
};

// The one main dialog; set before it is shown, never cleared.
extern COrvandelDlg* g_pMainDlg;
