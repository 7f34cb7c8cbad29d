// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/cli_test_case.h"

#include <QFile>
#include <QTest>

#include "support/private_network.h"
#include "support/switchsim_process.h"

namespace testsupport {

// Gives tests of the command one temporary folder and byte-level file access. Qt Test calls
// initTestCase once before the cases and init before each of them.
QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

QByteArray CliTestCase::WriteFile(const char* name, const QByteArray& bytes) {
    // Readable by its owner alone, as quorwin-cli wants a password file.
    const QByteArray path = WriteFileIn(m_dir, name, bytes);
    // An empty path is passed back to the caller with no permissions set.
    if (!path.isEmpty()) QFile::setPermissions(QFile::decodeName(path), QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

QByteArray CliTestCase::PathOf(const char* name) const {
    return QFile::encodeName(m_dir.filePath(QString::fromLatin1(name)));
}

QByteArray CliTestCase::ReadFile(const QByteArray& path) {
    QFile f(QFile::decodeName(path));
    // An unreadable file and an empty one give the same result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void CliTestCase::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(BinDir() + QStringLiteral("/quorwin-cli")), "build quorwin-cli (it is built with this test)");
}

void CliTestCase::init() {
    // QSKIP returns from this function only, so a derived init() that calls it still runs its
    // remaining lines.
    if (!InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
}

}  // namespace testsupport
