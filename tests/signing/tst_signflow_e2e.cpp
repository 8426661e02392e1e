// The signing flow through the real agent under a virtual X server: a second start hands a
// sign URL to the running agent, the PIN dialog appears in front with the invoice's fields,
// a PIN typed with real key events and Return reach the core as {"url": raw, "pin": trimmed}.
#include "FakeCore.h"
#include "TestEnv.h"
#include "signing/ModalManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QScreen>
#include <QTcpSocket>
#include <QTest>

namespace {

const QByteArray kStatus = R"({"connected":true,"signMode":"local","certSubject":"CN=CÔNG TY AN BÌNH"})";
// Token payload {"fullname":"CÔNG TY AN BÌNH <b>x</b>"}; escapes and a query that must reach the core untouched.
const QString kUrl = QStringLiteral(
    "einvoicesignv2://sign/eyJhbGciOiJIUzI1NiJ9.eyJmdWxsbmFtZSI6IkPDlE5HIFRZIEFOIELDjE5IIDxiPng8L2I-In0.c2ln"
    ",0101234567,HD%2F0042?ref=a%20b&x=%E1%BA%A1");

// xdotool with arguments; its standard output, trimmed.
QByteArray xdotool(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput().trimmed();
}

QByteArray findWindow(const QString &namePattern)
{
    return xdotool({"search", "--onlyvisible", "--name", namePattern}).split('\n').value(0);
}

bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

QImage grabScreenRect(const QRect &rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

}  // namespace

class TestSignFlowEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void urlToPost()
    {
        testenv::AgentSandbox box;
        const QString script = box.root() + "/script.json";
        const QString record = box.root() + "/core.record";
        const QJsonObject routes{{"GET /api/status", QJsonObject{{"body", QString::fromUtf8(kStatus)}}},
                                 {"POST /api/sign-vi-url", QJsonObject{{"body", R"({"success":true})"}}}};
        testenv::writeFile(script, QJsonDocument(routes).toJson());
        QProcess fakeCore;
        fakeCore.start(TALVOR_FAKECORE_PATH, {"--port", "28765", "--script", script, "--record", record});
        QVERIFY(fakeCore.waitForStarted());
        std::unique_ptr<QProcess> agent;
        const auto stopAll = qScopeGuard([&] {
            testenv::stop(agent.get());
            testenv::stop(&fakeCore);
        });
        QTRY_VERIFY_WITH_TIMEOUT(portAnswers(28765), 5000);

        agent = box.start({"--autostart"});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box.runtimeDir() + "/talvorsign.sock"), 10000);
        QVERIFY(findWindow("KESTRELBILL").isEmpty());

        // The browser's start: hands the URL over and exits.
        auto second = box.start({kUrl});
        QVERIFY(second->waitForFinished(5000));
        QCOMPARE(second->exitCode(), 0);

        QByteArray dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialog = findWindow("KESTRELBILL")).isEmpty(), 10000);
        // Centred on the 1440 x 900 screen.
        const QByteArray geometry = xdotool({"getwindowgeometry", dialog});
        QVERIFY2(geometry.contains("Position: 410,230") && geometry.contains("Geometry: 620x440"), geometry.constData());
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), dialog, 5000);
        QTest::qWait(300);  // the device pill's answer has been painted
        const QImage summaryShown = grabScreenRect(QRect(410 + 24, 230 + 156, 572, 64));

        // Real key events to whatever has the focus: the dialog's PIN field.
        int rc = -1;
        xdotool({"type", "--delay", "15", "  8520 1473 "}, &rc);
        QCOMPARE(rc, 0);
        xdotool({"key", "Return"}, &rc);
        QCOMPARE(rc, 0);

        QTRY_VERIFY_WITH_TIMEOUT(testenv::readFile(record).contains("/api/sign-vi-url"), 5000);
        QJsonObject post;
        int posts = 0;
        for (const QByteArray &line : testenv::readFile(record).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value("path") == "/api/sign-vi-url") {
                post = entry;
                ++posts;
            }
        }
        QCOMPARE(posts, 1);
        QCOMPARE(post.value("method").toString(), QString("POST"));
        QCOMPARE(post.value("headers").toObject().value("content-type").toString(), QString("application/json"));
        const QJsonDocument body = QJsonDocument::fromJson(post.value("body").toString().toUtf8());
        QVERIFY(body.isObject());
        QCOMPARE(body.object(), (QJsonObject{{"url", kUrl}, {"pin", "8520 1473"}}));

        // Success: the dialog goes and the result alert comes.
        QTRY_VERIFY_WITH_TIMEOUT(findWindow("KESTRELBILL").isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow("Th.+nh c.+ng").isEmpty(), 5000);

        testenv::stop(agent.get());
        testenv::stop(&fakeCore);

        // The PIN went to the core and nowhere else: not into the agent's output, nor into any
        // file it wrote (its home, runtime and cache folders, the web engine's profile).
        QCOMPARE(testenv::filesContaining(box.root(), "8520 1473", {record}), QStringList());
        QCOMPARE(testenv::filesContaining(box.root(), "8520", {record}), QStringList());

        // The fields the agent showed are the parsed ones: the same dialog drawn here with the
        // expected values gives the same pixels in the summary card; other values do not.
        core::NetworkCoreTransport transport;
        core::CoreClient client(&transport, 1);  // no core: the pill stays in its first look
        ModalManager::shared()->setCoreClient(&client);
        auto shown = [&](const QString &company, const QString &taxCode, const QString &invoiceId) {
            ModalManager::shared()->show(company, taxCode, invoiceId, kUrl, 1);
            QTest::qWaitFor([] { return ModalManager::shared()->modalWindow
                                        && QTest::qWaitForWindowExposed(ModalManager::shared()->modalWindow.data()); });
            QTest::qWait(300);
            const QImage image = grabScreenRect(QRect(410 + 24, 230 + 156, 572, 64));
            ModalManager::shared()->closeModal();
            QTest::qWait(100);
            return image;
        };
        QCOMPARE(shown(QStringLiteral("CÔNG TY AN BÌNH <b>x</b>"), "0101234567", "HD/0042?ref=a b&x=ạ"), summaryShown);
        QVERIFY(shown(QStringLiteral("CÔNG TY AN BÌNH"), "0101234567", "HD/0042?ref=a b&x=ạ") != summaryShown);
    }
};

QTEST_MAIN(TestSignFlowEndToEnd)
#include "tst_signflow_e2e.moc"
