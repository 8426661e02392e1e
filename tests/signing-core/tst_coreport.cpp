// The signing core on its fixed port: 127.0.0.1:28765 only, and a second core leaves the
// port to the first one.
#include "TokenFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

class TestCorePort : public QObject
{
    Q_OBJECT
private slots:
    void listensOnLoopbackPortOnly()
    {
        fixture::SoftHsm hsm;
        QProcessEnvironment env;
        env.insert(QStringLiteral("SOFTHSM2_CONF"), hsm.confPath());
        env.insert(QStringLiteral("TALVOR_DLL_PATH"), fixture::SoftHsm::modulePath());
        fixture::CoreProcess core;
        QVERIFY2(core.start(env, {}, false), core.output().constData());
        QCOMPARE(core.port(), 28765);
        const QJsonObject status = QJsonDocument::fromJson(fixture::get(28765, "/api/status").body).object();
        QCOMPARE(status.value(QStringLiteral("connected")), QJsonValue(false));

        // Another loopback address reaches the same machine but not the core: it is bound to
        // 127.0.0.1 alone, not to every interface.
        QTcpSocket other;
        other.connectToHost(QStringLiteral("127.0.0.2"), 28765);
        QVERIFY(!other.waitForConnected(2000));

        // A second core finds the port taken and ends; the first one keeps serving.
        fixture::CoreProcess second;
        QVERIFY(!second.start(env, {}, false));
        QCOMPARE(second.process()->state(), QProcess::NotRunning);
        QCOMPARE(second.process()->exitCode(), 1);
        QVERIFY(second.output().contains("cannot listen on 127.0.0.1:28765"));
        QCOMPARE(fixture::get(28765, "/api/status").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestCorePort)
#include "tst_coreport.moc"
