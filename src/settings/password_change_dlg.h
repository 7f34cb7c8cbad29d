// "Password change": the switch's present password and the new one twice.
#pragma once

#include <QDialog>

#include "device_info.h"

class QLineEdit;

enum PasswordChangeId : int {
    IDC_PWD_SET = 1018,
    IDC_PWD_NEW = 1019,
    IDC_PWD_OLD = 1020,
    IDC_PWD_CONFIRM = 1021,
};

class CPasswordchange : public QDialog {
    Q_OBJECT
public:
    explicit CPasswordchange(QWidget* parent = nullptr);

    // Shows the password known for the selected switch as the old one and
    // keeps the copy the request is built from.
    void OnInitDialog();

public slots:
    void OnSet();

protected:
    // Enter presses no button and Escape does not close.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fail(const char* text);

    quorwin::DeviceInfo m_opened;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLineEdit* m_old = nullptr;
};
