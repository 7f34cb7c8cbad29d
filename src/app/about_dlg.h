// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: the program's name, version and protocol version beside its
// icon, and an OK button.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
