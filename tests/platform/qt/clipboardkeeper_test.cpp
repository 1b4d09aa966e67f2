// The clipboard keeper with a stand-in xclip found first on PATH: it gets
// the PNG on its stdin and our call does not wait for it to end; without
// xclip the call fails.
#include "platform/qt/clipboardkeeper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

class KeeperTest : public ::testing::Test {
protected:
    void SetUp() override { m_path = qgetenv("PATH"); }
    void TearDown() override { qputenv("PATH", m_path); }
    void usePath(const QString& dir, bool alone = false)
    {
        qputenv("PATH", alone ? QFile::encodeName(dir) : QFile::encodeName(dir) + ":" + m_path);
    }
    QByteArray m_path;
};

TEST_F(KeeperTest, TheKeeperGetsTheDataAndRunsOnAlone)
{
    QTemporaryDir dir;
    const QString got = dir.path() + "/got";
    QFile fake(dir.path() + "/xclip");
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // Records its arguments and input, then keeps running like the real one.
    fake.write(QString("#!/bin/sh\necho \"$@\" > '%1.args'\ncat > '%1.tmp'\nmv '%1.tmp' '%1'\n"
                       "sleep 3\n")
                   .arg(got)
                   .toUtf8());
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    usePath(dir.path());

    QByteArray png(200000, 'p');
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(keepClipboardPng(png));
    EXPECT_LT(clock.elapsed(), 2500) << "the call waited for the keeper";
    for (int i = 0; i < 200 && !QFile::exists(got); ++i)
        QThread::msleep(10);
    QFile data(got);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), png);
    QFile args(got + ".args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "-selection clipboard -t image/png -i\n");
}

TEST_F(KeeperTest, WithoutXclipTheCallFails)
{
    QTemporaryDir empty;
    usePath(empty.path(), true);
    EXPECT_EQ(clipboardKeeperProgram(), QString());
    EXPECT_FALSE(keepClipboardPng("x"));
}

}  // namespace
