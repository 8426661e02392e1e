// The PIN dialog against a fake core: every outcome of a sign request, the empty-PIN
// refusal, the eye, Cancel and replacement while signing, the device pill, and the
// no-certificate card. The modal alert is answered by the test hook.
#include "FakeCore.h"
#include "app/AppDelegate.h"
#include "signing/ModalManager.h"
#include "signing/SignPresentation.h"
#include "signing/SignRequest.h"
#include "ui/Appearance.h"
#include "ui/DraggableHeaderView.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

using namespace signing;

namespace {

struct Alert {
    QString title;
    QString msg;
    bool isError;
};

const QString kRaw = QStringLiteral("einvoicesignv2://sign/eyJ.eyJmdWxsbmFtZSI6IkEifQ.s%2C0101%2C12,0101,12");

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(20, 20, 20));
    p.setColor(QPalette::Text, Qt::white);
    return p;
}

}  // namespace

class TestModalManager : public QObject
{
    Q_OBJECT

    FakeCore *m_core = nullptr;
    std::unique_ptr<core::NetworkCoreTransport> m_transport;
    std::unique_ptr<core::CoreClient> m_client;
    QList<Alert> m_alerts;
    ModalManager *modal() { return ModalManager::shared(); }

    // A dialog for the fake core, shown and active.
    bool openDialog(const QString &company = QStringLiteral("Công ty A"), const QString &taxCode = QStringLiteral("0101"),
                    const QString &invoiceId = QStringLiteral("12"))
    {
        const QPointer<ModernPromptWindow> before = modal()->modalWindow;
        modal()->show(company, taxCode, invoiceId, kRaw, m_core->port());
        if (!QTest::qWaitFor([&] { return modal()->modalWindow && modal()->modalWindow != before && modal()->modalWindow->isVisible(); }, 5000))
            return false;
        return QTest::qWaitForWindowActive(modal()->modalWindow);
    }

    QLineEdit *shownField() { return modal()->isPinVisible ? modal()->plainPinField : modal()->securePinField; }

    QList<PlainLabel *> labelsOf(QWidget *root, const QString &text)
    {
        QList<PlainLabel *> found;
        for (PlainLabel *label : root->findChildren<PlainLabel *>())
            if (label->text() == text)
                found << label;
        return found;
    }

private slots:
    void init()
    {
        m_alerts.clear();
        ModalManager::setAlertHookForTesting([this](const QString &t, const QString &m, bool e) { m_alerts.append({t, m, e}); });
        m_core = new FakeCore(this);
        QVERIFY(m_core->listen());
        m_core->setResponse("GET", "/api/status", FakeCore::Response::json(R"({"connected":true,"certSubject":"CN=A"})"));
        m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(R"({"success":true})"));
        m_transport = std::make_unique<core::NetworkCoreTransport>();
        m_client = std::make_unique<core::CoreClient>(m_transport.get(), m_core->port());
        m_client->timeouts.signMs = 2000;
        modal()->setCoreClient(m_client.get());
        qApp->setPalette(QPalette());
    }

    void cleanup()
    {
        modal()->closeModal();
        QTest::qWait(20);  // lets the closed window go
        modal()->setCoreClient(nullptr);
        ModalManager::setAlertHookForTesting(nullptr);
        delete m_core;
        m_core = nullptr;
        qApp->setPalette(QPalette());
    }

    void sharedIsOneInstanceAndShowWorksFromAnyThread()
    {
        ModalManager *fromWorker = nullptr;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            fromWorker = ModalManager::shared();
            fromWorker->show("Công ty T", "0404", "7", kRaw, m_core->port());  // returns at once
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QCOMPARE(fromWorker, ModalManager::shared());
        QCOMPARE(ModalManager::shared()->thread(), qApp->thread());
        QTRY_VERIFY(modal()->modalWindow);
        QCOMPARE(modal()->modalWindow->thread(), qApp->thread());
        QCOMPARE(labelsOf(modal()->modalWindow, "Công ty T").size(), 1);
    }

    void headerCloseButtonCancels()
    {
        QVERIFY(openDialog());
        auto *header = modal()->modalWindow->findChild<DraggableHeaderView *>();
        QVERIFY(header);
        QCOMPARE(header->geometry(), QRect(0, 8, 620, 38));
        auto *close = header->findChild<IconButton *>();
        QVERIFY(close);
        QCOMPARE(close->geometry(), QRect(574, 8, 24, 24));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!modal()->modalWindow);
        QVERIFY(m_core->requests("POST", "/api/sign-vi-url").isEmpty());
    }

    void dialogShowsTheRequestAndTakesFocus()
    {
        QVERIFY(openDialog());
        ModernPromptWindow *window = modal()->modalWindow;
        QCOMPARE(window->windowTitle(), kDialogTitle);
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window->geometry(), ui::centredFrame(ui::mainScreenVisibleFrame(), 620, 440));
        QCOMPARE(modal()->rawURL, kRaw);
        QCOMPARE(modal()->serverPort, qint64(m_core->port()));
        QCOMPARE(labelsOf(window, "Công ty A").size(), 1);
        QCOMPARE(labelsOf(window, "0101").size(), 1);
        QCOMPARE(labelsOf(window, "#12").size(), 1);
        QVERIFY(modal()->securePinField->isVisible());
        QVERIFY(!modal()->plainPinField->isVisible());
        QCOMPARE(modal()->securePinField->echoMode(), QLineEdit::Password);
        QCOMPARE(QApplication::focusWidget(), modal()->securePinField.data());
        QCOMPARE(modal()->statusLabel->text(), QString());
        QVERIFY(!modal()->spinner->isVisible());
        QCOMPARE(modal()->btnConfirm->text(), kConfirmTitle);
        QVERIFY(modal()->btnConfirm->isPrimary);
        QCOMPARE(modal()->btnCancel->text(), kCancelTitle);
        QVERIFY(!modal()->btnCancel->isPrimary);
        // Typing goes into the PIN field at once.
        QTest::keyClicks(QApplication::focusWidget(), "77");
        QCOMPARE(modal()->securePinField->text(), QString("77"));
    }

    void fieldsFromTheUrlArePlainText()
    {
        QVERIFY(openDialog("<img src=x><b>Công ty</b>", "<a href='http://x'>1</a>", "<i>9</i>"));
        ModernPromptWindow *window = modal()->modalWindow;
        const QList<PlainLabel *> company = labelsOf(window, "<img src=x><b>Công ty</b>");
        QCOMPARE(company.size(), 1);
        QCOMPARE(company.first()->textFormat(), Qt::PlainText);
        QCOMPARE(labelsOf(window, "<a href='http://x'>1</a>").first()->textFormat(), Qt::PlainText);
        QCOMPARE(labelsOf(window, "#<i>9</i>").first()->textFormat(), Qt::PlainText);
        for (QLabel *label : window->findChildren<QLabel *>())
            QVERIFY(label->textFormat() == Qt::PlainText || label->text().isEmpty());
    }

    void emptyFieldsAndLongCompany()
    {
        const QString longName = QStringLiteral("CÔNG TY TRÁCH NHIỆM HỮU HẠN THƯƠNG MẠI DỊCH VỤ XUẤT NHẬP KHẨU ĐẠI PHÁT");
        QVERIFY(openDialog(QString(), QString(), QString()));
        QCOMPARE(labelsOf(modal()->modalWindow, kDefaultCompany).size(), 1);
        QCOMPARE(labelsOf(modal()->modalWindow, kDefaultTaxCode).size(), 1);
        QCOMPARE(labelsOf(modal()->modalWindow, "#").size(), 1);  // no default for the invoice id
        QVERIFY(openDialog(longName));
        PlainLabel *label = labelsOf(modal()->modalWindow, longName).value(0);
        QVERIFY(label);
        QCOMPARE(label->width(), 196);
        QVERIFY(label->shownText().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText()) <= 196);
        QVERIFY(!label->wordWrap());
    }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("answer");  // body; "<refuse>", "<close>", "<timeout>"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("inlineMessage");  // empty: the dialog closed
        QTest::addColumn<QString>("alertTitle");
        QTest::addColumn<QString>("alertMessageStart");
        QTest::addColumn<bool>("isError");

        const QString okMessage = QStringLiteral("\n\nDữ liệu hóa đơn đã được phát hành thành công lên Tổng cục Thuế.");
        const QString defaultError = QStringLiteral("Ký thất bại (Mã PIN không đúng hoặc Token lỗi)");
        QTest::newRow("success with message") << QByteArray(R"({"success":true,"message":"Đã phát hành"})") << 200 << ""
            << "Ký số Thành công" << "✅ Đã phát hành" + okMessage << false;
        QTest::newRow("success without message") << QByteArray(R"({"success":true})") << 200 << ""
            << "Ký số Thành công" << "✅ Ký số thành công!" + okMessage << false;
        QTest::newRow("HTTP 500 with success true") << QByteArray(R"({"success":true})") << 500 << ""
            << "Ký số Thành công" << "✅ Ký số thành công!" + okMessage << false;
        QTest::newRow("refused with error") << QByteArray(R"({"success":false,"error":"Sai mã PIN"})") << 200 << "❌ Sai mã PIN"
            << "Ký số Thất bại" << "❌ Chi tiết lỗi:\nSai mã PIN\n\n" << true;
        QTest::newRow("refused without error") << QByteArray(R"({"success":false})") << 403 << "❌ " + defaultError
            << "Ký số Thất bại" << "❌ Chi tiết lỗi:\n" + defaultError << true;
        QTest::newRow("refused, numeric error") << QByteArray(R"({"success":false,"error":7})") << 200 << "❌ " + defaultError
            << "Ký số Thất bại" << "❌ Chi tiết lỗi:\n" + defaultError << true;
        QTest::newRow("success as a string") << QByteArray(R"({"success":"true","error":"Token khóa"})") << 200 << "❌ Token khóa"
            << "Ký số Thất bại" << "❌ Chi tiết lỗi:\nToken khóa" << true;
        QTest::newRow("invalid: array") << QByteArray("[]") << 200 << "❌ Phản hồi từ hệ thống không hợp lệ"
            << "Lỗi Dữ liệu" << "Dữ liệu trả về từ máy chủ ký số không đúng định dạng." << true;
        QTest::newRow("invalid: empty body") << QByteArray("") << 200 << "❌ Phản hồi từ hệ thống không hợp lệ"
            << "Lỗi Dữ liệu" << "Dữ liệu trả về" << true;
        QTest::newRow("invalid: plain text") << QByteArray("signed") << 200 << "❌ Phản hồi từ hệ thống không hợp lệ"
            << "Lỗi Dữ liệu" << "Dữ liệu trả về" << true;
        QTest::newRow("connection refused") << QByteArray("<refuse>") << 0 << "❌ Lỗi mạng: "
            << "Lỗi Kết nối" << "Không kết nối được với lõi ký số: " << true;
        QTest::newRow("closed without an answer") << QByteArray("<close>") << 0 << "❌ Lỗi mạng: "
            << "Lỗi Kết nối" << "Không kết nối được với lõi ký số: " << true;
        QTest::newRow("no answer in time") << QByteArray("<timeout>") << 0 << "❌ Lỗi mạng: " + core::NetworkCoreTransport::timeoutDescription()
            << "Lỗi Kết nối" << "Không kết nối được với lõi ký số: " + core::NetworkCoreTransport::timeoutDescription() << true;
    }

    void outcomes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, inlineMessage);
        QFETCH(QString, alertTitle);
        QFETCH(QString, alertMessageStart);
        QFETCH(bool, isError);

        if (answer == "<close>") {
            m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::closeWithoutAnswer());
        } else if (answer == "<timeout>") {
            m_client->timeouts.signMs = 300;  // the setting the dialog reads; 25 s in production
            m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(R"({"success":true})").after(3000));
        } else if (answer != "<refuse>") {
            m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(answer, status));
        }
        QVERIFY(openDialog());
        if (answer == "<refuse>")
            m_core->refuse();  // the dialog's own status check has been made by now or fails alike
        const QPointer<ModernPromptWindow> window = modal()->modalWindow;

        QTest::keyClicks(modal()->securePinField, "  5820 3716 ");
        QTest::keyClick(modal()->securePinField, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([this] { return !m_alerts.isEmpty(); }, 5000));
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts[0].title + '|' + m_alerts[0].msg.left(alertMessageStart.size()), alertTitle + '|' + alertMessageStart);
        QCOMPARE(m_alerts[0].isError, isError);

        if (answer != "<refuse>") {
            const QList<FakeCore::Request> posts = m_core->requests("POST", "/api/sign-vi-url");
            QCOMPARE(posts.size(), 1);
            QCOMPARE(posts[0].headers.value("content-type"), QByteArray("application/json"));
            const QJsonObject body = QJsonDocument::fromJson(posts[0].body).object();
            QCOMPARE(body, (QJsonObject{{"url", kRaw}, {"pin", "5820 3716"}}));
        }

        if (inlineMessage.isEmpty()) {  // success: the dialog is gone
            QTest::qWait(10);
            QVERIFY(!modal()->modalWindow);
            QVERIFY(!window);
            return;
        }
        QCOMPARE(modal()->modalWindow.data(), window.data());
        QVERIFY(modal()->statusLabel->text().startsWith(inlineMessage));
        QCOMPARE(modal()->statusLabel->textColor(), QColor::fromRgbF(1.0f, 0.23f, 0.19f));
        QVERIFY(modal()->btnConfirm->isEnabled());
        QVERIFY(modal()->securePinField->isEnabled());
        QVERIFY(!modal()->spinner->isVisible());
        QCOMPARE(modal()->securePinField->text(), QString("  5820 3716 "));  // kept for another try
        if (alertTitle == "Ký số Thất bại") {
            QCOMPARE(modal()->securePinField->selectedText(), QString("  5820 3716 "));
            QCOMPARE(QApplication::focusWidget(), modal()->securePinField.data());
        }
    }

    void emptyPinIsRefusedLocally_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing") << QString();
        QTest::newRow("spaces") << QStringLiteral("    ");
        QTest::newRow("tab") << QStringLiteral("\t");
    }

    void emptyPinIsRefusedLocally()
    {
        QFETCH(QString, typed);
        QVERIFY(openDialog());
        modal()->securePinField->setText(typed);
        QTest::keyClick(modal()->securePinField, Qt::Key_Return);
        QCOMPARE(modal()->statusLabel->text(), kEmptyPinMessage);
        QCOMPARE(modal()->statusLabel->textColor(), QColor::fromRgbF(1.0f, 0.23f, 0.19f));
        QCOMPARE(modal()->pinContainer->borderColor(), QColor::fromRgbF(1.0f, 0.23f, 0.19f));
        QVERIFY(modal()->btnConfirm->isEnabled());
        QVERIFY(!modal()->spinner->isVisible());
        QTest::qWait(100);
        QVERIFY(m_core->requests("POST", "/api/sign-vi-url").isEmpty());
        QVERIFY(m_alerts.isEmpty());

        // Typing restores the normal border; the warning stays until the next message.
        QTest::keyClicks(modal()->securePinField, "1");
        QCOMPARE(modal()->pinContainer->borderColor(), QColor::fromRgbF(0.14f, 0.5f, 0.96f, 0.55f));
        QCOMPARE(modal()->statusLabel->text(), kEmptyPinMessage);
    }

    void eyeMirrorsTextAndMovesFocus()
    {
        QVERIFY(openDialog());
        QTest::keyClicks(modal()->securePinField, "12 34");
        QCOMPARE(modal()->plainPinField->text(), QString("12 34"));

        QTest::mouseClick(modal()->eyeButton, Qt::LeftButton);
        QVERIFY(modal()->isPinVisible);
        QVERIFY(modal()->plainPinField->isVisible());
        QVERIFY(!modal()->securePinField->isVisible());
        QCOMPARE(modal()->plainPinField->text(), QString("12 34"));
        QCOMPARE(QApplication::focusWidget(), modal()->plainPinField.data());

        QTest::keyClicks(QApplication::focusWidget(), "5");
        QCOMPARE(modal()->securePinField->text(), QString("12 345"));

        QTest::mouseClick(modal()->eyeButton, Qt::LeftButton);
        QVERIFY(!modal()->isPinVisible);
        QVERIFY(modal()->securePinField->isVisible());
        QVERIFY(!modal()->plainPinField->isVisible());
        QCOMPARE(QApplication::focusWidget(), modal()->securePinField.data());

        // Confirm with the PIN shown sends the clear field's text.
        QTest::mouseClick(modal()->eyeButton, Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([this] { return !m_alerts.isEmpty(); }, 5000));
        const QJsonObject body = QJsonDocument::fromJson(m_core->requests("POST", "/api/sign-vi-url").value(0).body).object();
        QCOMPARE(body.value("pin").toString(), QString("12 345"));
    }

    void closingEmptiesThePinAndTheNextDialogHidesIt()
    {
        QVERIFY(openDialog());
        QTest::keyClicks(modal()->securePinField, "9999");
        QTest::mouseClick(modal()->eyeButton, Qt::LeftButton);
        const QPointer<QLineEdit> secure = modal()->securePinField, plain = modal()->plainPinField;
        QTest::mouseClick(modal()->btnCancel, Qt::LeftButton);
        QVERIFY(!modal()->modalWindow);
        QVERIFY(!secure || secure->text().isEmpty());
        QVERIFY(!plain || plain->text().isEmpty());
        QTRY_VERIFY(!secure && !plain);  // the closed dialog is released

        QVERIFY(openDialog());
        QVERIFY(!modal()->isPinVisible);
        QVERIFY(modal()->securePinField->isVisible());
        QVERIFY(m_core->requests("POST", "/api/sign-vi-url").isEmpty());
    }

    void cancelWhileSigning()
    {
        m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(R"({"success":true})").after(400));
        QVERIFY(openDialog());
        QTest::keyClicks(modal()->securePinField, "1234");
        QTest::mouseClick(modal()->btnConfirm, Qt::LeftButton);

        // Signing: spinner, blue message, Confirm and PIN fields off, Cancel and eye on.
        QCOMPARE(modal()->statusLabel->text(), kSigningMessage);
        QCOMPARE(modal()->statusLabel->textColor(), QColor::fromRgbF(0.0f, 0.48f, 1.0f));
        QVERIFY(modal()->spinner->isAnimating());
        QVERIFY(modal()->spinner->isVisible());
        QVERIFY(!modal()->btnConfirm->isEnabled());
        QVERIFY(!modal()->securePinField->isEnabled());
        QVERIFY(!modal()->plainPinField->isEnabled());
        QVERIFY(modal()->btnCancel->isEnabled());
        QVERIFY(modal()->eyeButton->isEnabled());
        QTest::mouseClick(modal()->eyeButton, Qt::LeftButton);
        QVERIFY(modal()->isPinVisible);
        // Return while signing starts nothing more.
        QTest::keyClick(modal()->modalWindow, Qt::Key_Return);

        QTest::mouseClick(modal()->btnCancel, Qt::LeftButton);
        QVERIFY(!modal()->modalWindow);
        QVERIFY(QTest::qWaitFor([this] { return !m_alerts.isEmpty(); }, 5000));
        QCOMPARE(m_alerts[0].title, QString("Ký số Thành công"));  // the result is still told
        QVERIFY(!modal()->modalWindow);
        QCOMPARE(m_core->requests("POST", "/api/sign-vi-url").size(), 1);
    }

    void showReplacesADialogThatIsSigning()
    {
        m_core->setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(R"({"success":true})").after(400));
        QVERIFY(openDialog("Công ty A", "0101", "1"));
        const QPointer<ModernPromptWindow> first = modal()->modalWindow;
        QTest::keyClicks(modal()->securePinField, "1234");
        QTest::keyClick(modal()->securePinField, Qt::Key_Return);
        QVERIFY(modal()->spinner->isAnimating());

        QVERIFY(openDialog("Công ty B", "0202", "2"));
        QTRY_VERIFY(!first);
        const QPointer<ModernPromptWindow> second = modal()->modalWindow;
        QCOMPARE(labelsOf(second, "Công ty B").size(), 1);
        QCOMPARE(modal()->securePinField->text(), QString());
        QCOMPARE(modal()->statusLabel->text(), QString());
        QVERIFY(modal()->btnConfirm->isEnabled());
        QTest::keyClicks(modal()->securePinField, "55");

        // The first request's answer is told, but it is not this dialog's: the new one stays.
        QVERIFY(QTest::qWaitFor([this] { return !m_alerts.isEmpty(); }, 5000));
        QCOMPARE(m_alerts[0].title, QString("Ký số Thành công"));
        QTest::qWait(20);
        QCOMPARE(modal()->modalWindow.data(), second.data());
        QCOMPARE(modal()->statusLabel->text(), QString());
        QCOMPARE(modal()->securePinField->text(), QString("55"));
    }

    void devicePill_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("answer");  // "<refuse>": no core
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");

        using K = PillLook::Kind;
        for (bool dark : {false, true}) {
            const char *a = dark ? "dark" : "light";
            QTest::addRow("%s: token", a) << dark << QByteArray(R"({"connected":true,"signMode":"local","certSubject":"CN=A"})") << 200 << int(K::UsbToken);
            QTest::addRow("%s: cloud", a) << dark << QByteArray(R"({"connected":true,"signMode":"online","certSubject":"CN=A"})") << 200 << int(K::Cloud);
            QTest::addRow("%s: no certificate", a) << dark << QByteArray(R"({"connected":true,"certSubject":""})") << 200 << int(K::NoCertificate);
        }
        QTest::newRow("ONLINE in capitals") << false << QByteArray(R"({"connected":true,"signMode":"ONLINE","certSubject":"CN=A"})") << 200 << int(K::UsbToken);
        QTest::newRow("connected as a string") << false << QByteArray(R"({"connected":"true","certSubject":"CN=A"})") << 200 << int(K::NoCertificate);
        QTest::newRow("HTTP 500 with an object") << false << QByteArray(R"({"connected":true,"signMode":"online","certSubject":"CN=A"})") << 500 << int(K::Cloud);
        QTest::newRow("not an object: keeps checking") << false << QByteArray("[1]") << 200 << int(K::Checking);
        QTest::newRow("no core: keeps checking") << true << QByteArray("<refuse>") << 0 << int(K::Checking);
    }

    void devicePill()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(int, kind);
        if (dark)
            qApp->setPalette(darkPalette());
        if (answer == "<refuse>")
            m_core->refuse();
        else
            m_core->setResponse("GET", "/api/status", FakeCore::Response::json(answer, status));
        QVERIFY(openDialog());
        QCOMPARE(modal()->pillLabel->text(), kCheckingPillText);

        const PillLook look = pillLook(PillLook::Kind(kind), dark);
        if (answer == "<refuse>") {
            QTest::qWait(200);
        } else {
            QTRY_COMPARE(m_core->requests("GET", "/api/status").size(), 1);
            QTest::qWait(50);
        }
        QTRY_COMPARE(modal()->pillLabel->text(), look.pillText);
        QCOMPARE(modal()->pillLabel->textColor(), toColor(look.pillTextColor));
        QCOMPARE(modal()->pillView->backgroundColor(), toColor(look.pillBackground));
        QCOMPARE(modal()->pillView->borderColor(), toColor(look.pillBorder));
        QCOMPARE(modal()->dotView->backgroundColor(), toColor(look.dotBackground));
        QCOMPARE(modal()->subTitleLabel->text(), look.subtitle);
        QCOMPARE(modal()->subTitleLabel->textColor(), toColor(look.subtitleColor));
        // Whole sentences: a line too wide for the font is drawn smaller, not cut.
        QCOMPARE(modal()->subTitleLabel->shownText(), look.subtitle);
        QCOMPARE(modal()->pillLabel->shownText(), look.pillText);
        // The look is information only: Confirm stays available.
        QVERIFY(modal()->btnConfirm->isEnabled());
    }

    void lateStatusAnswerLeavesTheNextDialogAlone()
    {
        m_core->enqueue("GET", "/api/status", FakeCore::Response::json(R"({"connected":false})").after(300));
        QVERIFY(openDialog());
        modal()->closeModal();
        m_core->setResponse("GET", "/api/status", FakeCore::Response::json(R"({"connected":true,"signMode":"online","certSubject":"CN=A"})").after(600));
        QVERIFY(openDialog());
        QTest::qWait(450);  // the first dialog's answer has come and gone
        QCOMPARE(modal()->pillLabel->text(), kCheckingPillText);
        QTRY_COMPARE(modal()->pillLabel->text(), pillLook(PillLook::Kind::Cloud, false).pillText);
    }

    void warningCardTakesThePlaceOfTheDialog()
    {
        QVERIFY(openDialog());
        QTest::keyClicks(modal()->securePinField, "1234");
        const QPointer<ModernPromptWindow> dialog = modal()->modalWindow;
        const QPointer<QLineEdit> secure = modal()->securePinField;
        modal()->showAlertModal(kNoCertificateTitle, kNoCertificateMessage);
        QVERIFY(!secure || secure->text().isEmpty());
        QTRY_VERIFY(!dialog);
        ModernPromptWindow *card = modal()->modalWindow;
        QVERIFY(card);
        QCOMPARE(card->geometry(), ui::centredFrame(ui::mainScreenVisibleFrame(), 480, 230));
        QCOMPARE(labelsOf(card, kNoCertificateTitle).size(), 1);
        PlainLabel *message = labelsOf(card, kNoCertificateMessage).value(0);
        QVERIFY(message);
        QVERIFY(message->wordWrap());
        QCOMPARE(message->geometry(), QRect(80, 58, 376, 100));
        QVERIFY(message->heightForWidth(376) <= 100);  // the whole message is seen
        const auto buttons = card->findChildren<ModernActionButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QString("Đã hiểu"));
        QVERIFY(buttons[0]->isPrimary);

        // Return closes it, as does its button.
        QVERIFY(QTest::qWaitForWindowActive(card));
        QTest::keyClick(card, Qt::Key_Return);
        QVERIFY(!modal()->modalWindow);
        modal()->showAlertModal("A", "B");
        QTest::mouseClick(modal()->modalWindow->findChild<ModernActionButton *>(), Qt::LeftButton);
        QVERIFY(!modal()->modalWindow);
        QVERIFY(m_alerts.isEmpty());
    }

    void showAlertIsAModalMessageBox_data()
    {
        QTest::addColumn<bool>("isError");
        QTest::newRow("error") << true;
        QTest::newRow("information") << false;
    }

    void showAlertIsAModalMessageBox()
    {
        QFETCH(bool, isError);
        ModalManager::setAlertHookForTesting(nullptr);
        QString seenTitle, seenInformative;
        int seenIcon = -1;
        QStringList buttons;
        Qt::TextFormat informativeFormat = Qt::AutoText;
        QTimer::singleShot(100, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seenTitle = box->text();
            seenInformative = box->informativeText();
            seenIcon = box->icon();
            if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel"))
                informativeFormat = label->textFormat();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            box->buttons().value(0)->click();
        });
        modal()->showAlert("Ký số Thất bại", "❌ Chi tiết lỗi:\n<a href='x'>y</a>", isError);  // returns once answered
        QCOMPARE(seenTitle, QString("Ký số Thất bại"));
        QCOMPARE(seenInformative, QString("❌ Chi tiết lỗi:\n<a href='x'>y</a>"));
        QCOMPARE(seenIcon, int(isError ? QMessageBox::Warning : QMessageBox::Information));
        QCOMPARE(buttons, QStringList{"Đồng ý"});
        QCOMPARE(informativeFormat, Qt::PlainText);
    }

    void processInvoiceURL_data()
    {
        QTest::addColumn<QByteArray>("status");  // "<refuse>": no core
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("certificate") << QByteArray(R"({"connected":true,"certSubject":"CN=A"})") << 0 << true;
        QTest::newRow("certificate, HTTP 500") << QByteArray(R"({"connected":1,"certSubject":"CN=A"})") << 0 << true;
        QTest::newRow("empty subject") << QByteArray(R"({"connected":true,"certSubject":""})") << 0 << false;
        QTest::newRow("not connected") << QByteArray(R"({"connected":false,"certSubject":"CN=A"})") << 0 << false;
        QTest::newRow("not a status") << QByteArray("<html></html>") << 0 << false;
        QTest::newRow("too late") << QByteArray(R"({"connected":true,"certSubject":"CN=A"})") << 900 << false;
        QTest::newRow("no core") << QByteArray("<refuse>") << 0 << false;
    }

    void processInvoiceURL()
    {
        QFETCH(QByteArray, status);
        QFETCH(int, delayMs);
        QFETCH(bool, dialog);
        if (status == "<refuse>")
            m_core->refuse();
        else
            m_core->setResponse("GET", "/api/status", FakeCore::Response::json(status, QTest::currentDataTag() == QByteArray("certificate, HTTP 500") ? 500 : 200).after(delayMs));
        AppDelegate delegate({{"talvorsign"}, "/nonexistent/TalvorSign.app", m_core->port(), nullptr});
        delegate.coreClient().timeouts.preCheckMs = 300;  // 3.0 s in production; the "too late" core takes 0.9 s

        const QString url = QStringLiteral("talvorsign://sign/x.eyJmdWxsbmFtZSI6IkPDtG5nIHR5IFoifQ.y,0303,HD%2F9");
        delegate.processInvoiceURL(url);
        QVERIFY(!modal()->modalWindow);  // nothing happens before the event loop turns
        QVERIFY(QTest::qWaitFor([this] { return bool(modal()->modalWindow); }, 5000));
        ModernPromptWindow *window = modal()->modalWindow;
        if (dialog) {
            QCOMPARE(window->windowTitle(), kDialogTitle);
            QCOMPARE(labelsOf(window, "Công ty Z").size(), 1);
            QCOMPARE(labelsOf(window, "0303").size(), 1);
            QCOMPARE(labelsOf(window, "#HD/9").size(), 1);
            QCOMPARE(modal()->rawURL, url);
            QCOMPARE(modal()->serverPort, qint64(m_core->port()));
        } else {
            QCOMPARE(labelsOf(window, kNoCertificateTitle).size(), 1);
            QCOMPARE(labelsOf(window, kNoCertificateMessage).size(), 1);
            QVERIFY(!modal()->securePinField);
        }
        modal()->closeModal();
    }

    void productionTimeouts()
    {
        AppDelegate delegate({{"talvorsign"}, "/nonexistent/TalvorSign.app", 1, nullptr});
        delegate.processInvoiceURL("talvorsign://x");
        QTRY_COMPARE(ModalManager::shared()->coreClient(), &delegate.coreClient());
        QCOMPARE(ModalManager::shared()->coreClient()->timeouts.signMs, 25000);
        QCOMPARE(delegate.coreClient().timeouts.preCheckMs, 3000);
        QTRY_VERIFY(modal()->modalWindow);  // port 1: no core, the card
        modal()->closeModal();
    }

    void aGoneClientIsNotUsed()
    {
        auto owner = std::make_unique<QObject>();
        modal()->setCoreClient(m_client.get(), owner.get());
        QCOMPARE(modal()->coreClient(), m_client.get());
        owner.reset();
        QVERIFY(modal()->coreClient() != m_client.get());
        QCOMPARE(modal()->coreClient()->timeouts.signMs, 25000);
        QCOMPARE(modal()->coreClient()->port(), 28765);
    }
};

QTEST_MAIN(TestModalManager)
#include "tst_modalmanager.moc"
