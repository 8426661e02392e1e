// The single-instance socket in-process: delivery in order, malformed messages, stale
// sockets, and who may connect.
#include "app/InstanceMessage.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QFuture>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    static instance::HandOff handOffAsync(const QString &path, const QStringList &urls)
    {
        // The client blocks; run it beside the event loop that serves it.
        QFuture<instance::HandOff> future = QtConcurrent::run([=] { return instance::handOff(path, urls, 3000); });
        QTest::qWaitFor([&] { return future.isFinished(); }, 5000);
        return future.isFinished() ? future.result() : instance::HandOff::Failed;
    }

private slots:
    void deliversUrlsInOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.sock";
        instance::Server server;
        QVERIFY(server.listen(path));
        QSignalSpy received(&server, &instance::Server::urlsReceived);
        const QStringList urls{"einvoicesignv2://h/a,b,c", "talvorsign://x"};
        QCOMPARE(handOffAsync(path, urls), instance::HandOff::Delivered);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), urls);

        // The socket is the user's own.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u);
    }

    void noAgentWhenNobodyListens()
    {
        QTemporaryDir dir;
        QCOMPARE(instance::handOff(dir.path() + "/none.sock", {"x"}), instance::HandOff::NoAgent);
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.sock";
        // What a killed agent leaves behind: a bound socket file nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));
        QCOMPARE(instance::handOff(path, {"x"}), instance::HandOff::NoAgent);

        instance::Server server;
        QVERIFY(server.listen(path));
        QSignalSpy received(&server, &instance::Server::urlsReceived);
        QCOMPARE(handOffAsync(path, {"y"}), instance::HandOff::Delivered);
        QTRY_COMPARE(received.size(), 1);
    }

    void malformedMessageIsDropped()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.sock";
        instance::Server server;
        QVERIFY(server.listen(path));
        QSignalSpy received(&server, &instance::Server::urlsReceived);

        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(2000));
        QByteArray bad(4, '\0');
        bad[3] = 4;
        socket.write(bad + "{\"a\"");
        QTRY_VERIFY(socket.bytesAvailable() > 0);
        QCOMPARE(socket.read(1), QByteArray(1, instance::kDropped));
        QTest::qWait(50);
        QCOMPARE(received.size(), 0);

        // The server still serves the next client.
        QCOMPARE(handOffAsync(path, {"ok"}), instance::HandOff::Delivered);
        QTRY_COMPARE(received.size(), 1);
    }

    void otherUsersAreDropped()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()
            || !QFile::exists("/usr/bin/python3"))
            QSKIP("needs root, setpriv and python3 to connect as another user");
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.sock";
        instance::Server server;
        QVERIFY(server.listen(path));
        QSignalSpy received(&server, &instance::Server::urlsReceived);
        // Even with the folder and socket opened up, the peer's uid is checked.
        QFile::setPermissions(dir.path(), QFileDevice::Permission(0x7777));
        QFile::setPermissions(path, QFileDevice::Permission(0x7777));
        const QByteArray message = instance::encodeMessage({"talvorsign://from-another-user"});
        QProcess other;
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                "import socket,sys\n"
                                "s=socket.socket(socket.AF_UNIX)\n"
                                "s.connect(sys.argv[1]); print('connected', flush=True)\n"
                                "try:\n"
                                "  s.sendall(bytes.fromhex(sys.argv[2])); s.settimeout(2); print('answer', s.recv(1))\n"
                                "except OSError:\n"
                                "  print('dropped')",
                                path, QString::fromLatin1(message.toHex())});
        QVERIFY(other.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, 5000);
        const QByteArray output = other.readAllStandardOutput() + other.readAllStandardError();
        QVERIFY2(output.contains("connected"), output.constData());
        QVERIFY2(output.contains("answer b''") || output.contains("dropped"), output.constData());
        QCOMPARE(received.size(), 0);
    }

    void privateFolderFallback()
    {
        QTemporaryDir dir;
        const QString open = dir.path() + "/open";
        QDir().mkpath(open);
        QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadOther | QFileDevice::ExeOther);
        qputenv("XDG_RUNTIME_DIR", open.toUtf8());
        // A runtime folder others can read is not used.
        QVERIFY(!instance::socketPath().startsWith(open));
        const QString priv = dir.path() + "/private";
        QDir().mkpath(priv);
        QFile::setPermissions(priv, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", priv.toUtf8());
        QCOMPARE(instance::socketPath(), priv + "/talvorsign.sock");
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
