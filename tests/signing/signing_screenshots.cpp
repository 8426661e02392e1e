// signing-screenshots OUTDIR: draws the PIN dialog in light and dark appearance with each
// device pill look, a refused PIN, and the no-certificate card, each to a PNG over a plain
// backdrop. Run through tools/signing-screenshots.
#include "FakeCore.h"
#include "signing/ModalManager.h"
#include "signing/SignPresentation.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

namespace {

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(36, 36, 38));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(28, 28, 30));
    p.setColor(QPalette::Text, Qt::white);
    return p;
}

bool save(QWidget *window, bool dark, const QString &path)
{
    QTest::qWait(150);
    const QPixmap card = window->grab();
    QImage out(card.width() + 60, card.height() + 60, QImage::Format_ARGB32);
    out.fill(dark ? QColor(30, 31, 36) : QColor(214, 219, 227));
    QPainter painter(&out);
    painter.drawPixmap(30, 30, card);
    painter.end();
    const bool ok = out.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString outDir = app.arguments().value(1, QStringLiteral("screenshots"));
    QDir().mkpath(outDir);

    FakeCore fake;
    fake.listen();
    fake.setResponse("POST", "/api/sign-vi-url",
                     FakeCore::Response::json(R"J({"success":false,"error":"Sai mã PIN (còn 4 lần thử)"})J"));
    core::NetworkCoreTransport transport;
    core::CoreClient client(&transport, fake.port());
    ModalManager *modal = ModalManager::shared();
    modal->setCoreClient(&client);
    ModalManager::setAlertHookForTesting([](const QString &, const QString &, bool) {});

    const struct {
        const char *name;
        QByteArray status;  // empty: no answer yet, the checking look
    } looks[] = {
        {"checking", {}},
        {"usb-token", R"({"connected":true,"signMode":"local","certSubject":"CN=A"})"},
        {"cloud", R"({"connected":true,"signMode":"online","certSubject":"CN=A"})"},
        {"no-certificate", R"({"connected":false})"},
    };

    bool ok = true;
    for (bool dark : {false, true}) {
        app.setPalette(dark ? darkPalette() : QPalette());
        const QString appearance = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const auto &look : looks) {
            fake.setResponse("GET", "/api/status",
                             look.status.isEmpty() ? FakeCore::Response::json("{}").after(60000)
                                                   : FakeCore::Response::json(look.status));
            modal->show(QStringLiteral("CÔNG TY CỔ PHẦN THƯƠNG MẠI DỊCH VỤ AN BÌNH PHÁT"), QStringLiteral("0101234567"),
                        QStringLiteral("00000042"), QStringLiteral("einvoicesignv2://sign/x.y.z,0101234567,00000042"),
                        fake.port());
            QTest::qWaitFor([modal] { return modal->modalWindow && modal->modalWindow->isVisible(); }, 3000);
            QTest::qWait(200);
            ok &= save(modal->modalWindow, dark, QStringLiteral("%1/pin-dialog-%2-%3.png").arg(outDir, appearance, QLatin1String(look.name)));
        }
        // The last dialog (no certificate) with a PIN typed, shown in clear, and refused by the core.
        QTest::keyClicks(modal->securePinField, "58203716");
        modal->toggleEye();
        modal->onConfirmClicked();
        QTest::qWaitFor([modal] { return modal->btnConfirm && modal->btnConfirm->isEnabled(); }, 3000);
        ok &= save(modal->modalWindow, dark, QStringLiteral("%1/pin-dialog-%2-refused.png").arg(outDir, appearance));
        fake.setResponse("POST", "/api/sign-vi-url", FakeCore::Response::json(R"({"success":false})").after(1500));
        modal->onConfirmClicked();
        ok &= save(modal->modalWindow, dark, QStringLiteral("%1/pin-dialog-%2-signing.png").arg(outDir, appearance));
        QTest::qWaitFor([modal] { return modal->btnConfirm && modal->btnConfirm->isEnabled(); }, 3000);
        fake.setResponse("POST", "/api/sign-vi-url",
                         FakeCore::Response::json(R"J({"success":false,"error":"Sai mã PIN (còn 4 lần thử)"})J"));

        modal->showAlertModal(signing::kNoCertificateTitle, signing::kNoCertificateMessage);
        ok &= save(modal->modalWindow, dark, QStringLiteral("%1/warning-card-%2.png").arg(outDir, appearance));
        modal->closeModal();
    }
    return ok ? 0 : 1;
}
