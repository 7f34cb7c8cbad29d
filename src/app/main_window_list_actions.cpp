// SPDX-License-Identifier: GPL-3.0-or-later
// What a desktop list offers beyond the template's controls: a context menu
// with the buttons' commands and copies of the selection, Ctrl+C, and a
// filter line (Ctrl+F) that narrows the shown rows. None of them moves a
// control of the template or changes its tab order.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include "app/device_list_model.h"
#include "app/main_window.h"

namespace {

// A cell on one line of tab-separated text: a tab or line break of a
// switch's name would split its row.
QString Cell(QString text) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    }
    return text;
}

}  // namespace

void COrvandelDlg::CreateListActions() {
    // The context menu: the buttons' five commands, each running the button's
    // own handler with its checks and messages, then the copies.
    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("deviceListMenu"));
    auto add = [this](const char* text, void (COrvandelDlg::*handler)()) {
        QAction* a = m_listMenu->addAction(QString::fromLatin1(text));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // Each command under its button's own text.
    const struct {
        int button;
        void (COrvandelDlg::*handler)();
    } commands[] = {
        {IDC_CONFIGURATION_SETTING, &COrvandelDlg::OnConfigurationSetting},
        {IDC_PASSWORD_CHANGE, &COrvandelDlg::OnPasswordChange},
        {IDC_DHCP_REFRESH, &COrvandelDlg::OnDhcpRefresh},
        {IDC_WEB_ACCESS, &COrvandelDlg::OnWebAccess},
        {IDC_FIRMWARE_UPGRADE, &COrvandelDlg::OnFirmwareUpgrade},
    };
    for (const auto& command : commands) {
        connect(m_listMenu->addAction(Button(command.button)->text()), &QAction::triggered, this, command.handler);
    }
    m_listMenu->addSeparator();
    m_copyMac = add("Copy MAC Address", &COrvandelDlg::OnCopyMacAddress);
    m_copyIp = add("Copy IP Address", &COrvandelDlg::OnCopyIpAddress);
    m_copyRow = add("Copy Row", &COrvandelDlg::OnCopyRow);

    m_listDevices->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listDevices, &QWidget::customContextMenuRequested, this, &COrvandelDlg::OnDeviceListContextMenu);
    // The keyboard's ways to the menu, while the list has the focus.
    auto* menu_key = new QAction(m_listDevices);
    menu_key->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    menu_key->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(menu_key, &QAction::triggered, this, &COrvandelDlg::OnDeviceListMenuKey);
    m_listDevices->addAction(menu_key);

    // Anywhere in the window; a text field that has the focus keeps its own
    // Ctrl+C.
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    copy->setShortcutContext(Qt::WindowShortcut);
    connect(copy, &QAction::triggered, this, &COrvandelDlg::OnCopyRows);
    addAction(copy);
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, &COrvandelDlg::OnFindInList);
    addAction(find);

    // The filter line: hidden until asked for; in the tab order just before
    // the list, where hidden it is skipped.
    m_filter = new QLineEdit(m_client);
    m_filter->setObjectName(QStringLiteral("deviceListFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Show only the rows containing... (Esc closes)"));
    m_filter->setClearButtonEnabled(true);
    m_filter->hide();
    m_filter->installEventFilter(this);
    setTabOrder(Button(IDC_EXIT), m_filter);
    connect(m_filter, &QLineEdit::textChanged, m_shownRows, &QSortFilterProxyModel::setFilterFixedString);
}

void COrvandelDlg::OnDeviceListContextMenu(const QPoint& at) {
    // On a row only: a right click there has selected it (or kept the
    // selection it belongs to).
    if (m_listDevices->indexAt(at).isValid()) OpenDeviceListMenu(at);
}

void COrvandelDlg::OnDeviceListMenuKey() {
    const QModelIndex current = m_listDevices->currentIndex();
    const QRect row = current.isValid() ? m_listDevices->visualRect(current) : QRect();
    const bool on_screen = row.isValid() && m_listDevices->viewport()->rect().intersects(row);
    OpenDeviceListMenu(on_screen ? row.center() : QPoint(0, 0));
}

void COrvandelDlg::OpenDeviceListMenu(const QPoint& at) {
    const bool selected = !SelectedRowsInOrder().isEmpty();
    for (QAction* a : {m_copyMac, m_copyIp, m_copyRow}) a->setEnabled(selected);
    m_listMenu->exec(m_listDevices->viewport()->mapToGlobal(at));
}

QString COrvandelDlg::SelectedRowsText(bool with_titles) const {
    const int columns = m_rows->columnCount();
    QString text;
    auto line = [&](auto cell_of) {
        for (int c = 0; c < columns; ++c) {
            if (c > 0) text += QLatin1Char('\t');
            text += Cell(cell_of(c));
        }
        text += QLatin1Char('\n');
    };
    if (with_titles) line([this](int c) { return m_rows->headerData(c, Qt::Horizontal).toString(); });
    for (int row : SelectedRowsInOrder()) line([this, row](int c) { return m_rows->Text(row, c); });
    return text;
}

void COrvandelDlg::OnCopyRows() {
    if (SelectedRowsInOrder().isEmpty()) return;  // the clipboard keeps what it has
    QApplication::clipboard()->setText(SelectedRowsText(true));
}

void COrvandelDlg::OnCopyRow() {
    if (SelectedRowsInOrder().isEmpty()) return;
    QApplication::clipboard()->setText(SelectedRowsText(false));
}

void COrvandelDlg::OnCopyMacAddress() { CopyColumnOfSelection(COL_MAC); }

void COrvandelDlg::OnCopyIpAddress() { CopyColumnOfSelection(COL_IP); }

void COrvandelDlg::CopyColumnOfSelection(int column) {
    // One value ready to paste into a field; several, one a line.
    QStringList values;
    for (int row : SelectedRowsInOrder()) values << Cell(m_rows->Text(row, column));
    if (!values.isEmpty()) QApplication::clipboard()->setText(values.join(QLatin1Char('\n')));
}

void COrvandelDlg::OnFindInList() {
    if (m_filter->isHidden()) {
        m_filter->show();
        PlaceDeviceFilter();
    }
    m_filter->setFocus(Qt::ShortcutFocusReason);
    m_filter->selectAll();
}

void COrvandelDlg::HideDeviceFilter() {
    m_filter->clear();
    m_filter->hide();
    PlaceDeviceFilter();
    m_listDevices->setFocus(Qt::OtherFocusReason);
}

void COrvandelDlg::PlaceDeviceFilter() {
    if (m_listPlace.isEmpty()) m_listPlace = m_listDevices->geometry();
    if (m_filter->isHidden()) {
        m_listDevices->setGeometry(m_listPlace);
        return;
    }
    // The height of the template's edit fields, and a small gap below.
    const int height = m_units.Y(12);
    const int gap = m_units.Y(2);
    m_filter->setGeometry(m_listPlace.x(), m_listPlace.y(), m_listPlace.width(), height);
    m_listDevices->setGeometry(m_listPlace.adjusted(0, height + gap, 0, 0));
}

void COrvandelDlg::RowsFirstSink::ShowMessage(const std::string& text, const std::string& caption, int icon) {
    dlg_.m_rows->CommitWaitingRows();
    dlg_.Messages().ShowMessage(text, caption, icon);
}
