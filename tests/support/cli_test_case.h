// SPDX-License-Identifier: GPL-3.0-or-later
// The base of the test classes that run quorwin-cli against the simulator:
// a folder of its own for the files the command reads, the check that the
// command was built, and the skip outside the private network. A derived
// class that needs more before each case calls CliTestCase::init() first.
//
//   WriteFile(name, bytes)   a file in the folder, its owner's alone (mode 600);
//                            its path as the command takes it
//   PathOf(name)             the path a file of that name has (or would have)
//   ReadFile(path)           what a file holds; empty when it cannot be read
//   Bytes(v)                 a byte vector as a QByteArray
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

namespace testsupport {

QByteArray Bytes(const std::vector<uint8_t>& v);

class CliTestCase : public QObject {
    Q_OBJECT
protected:
    QTemporaryDir m_dir;

    QByteArray WriteFile(const char* name, const QByteArray& bytes);
    QByteArray PathOf(const char* name) const;
    static QByteArray ReadFile(const QByteArray& path);

protected slots:
    void initTestCase();
    void init();
};

}  // namespace testsupport
