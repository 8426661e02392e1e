// The dashboard window: as built, the endless 0.4 s retry while the core is down, hide on
// close, the page's file chooser; and the main menu that lives in the window on Linux.
#include "FakeCore.h"
#include "app/AppDelegate.h"
#include "system/webview/DashboardPage.h"
#include "system/webview/WebView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace {

class Delegate : public AppDelegate
{
public:
    explicit Delegate(int port) : AppDelegate(Config{{"talvorsign"}, QStringLiteral("/nonexistent/TalvorSign.app"), port, nullptr}) {}
    ~Delegate() override { delete window; }  // the agent's window lives as long as the process; a test's does not
    int installs = 0;
    void installSystemCertificate() override { ++installs; }
};

QWebEngineView *web(const AppDelegate &delegate)
{
    return qobject_cast<QWebEngineView *>(delegate.webView.data());
}

QVariant evaluate(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

bool waitForLoad(QWebEngineView *view)
{
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    return loaded.wait(15000) && loaded.last().first().toBool();
}

// A core whose dashboard is `html`, on a free port.
struct Core {
    FakeCore fake;
    explicit Core(const QByteArray &html)
    {
        fake.setResponse("GET", "/", FakeCore::Response::html(html));
        fake.listen();
    }
};

QStringList actionTexts(QMenu *menu)
{
    QStringList rows;
    for (QAction *a : menu->actions())
        rows << (a->isSeparator() ? QStringLiteral("---") : a->text() + QLatin1Char('|') + a->shortcut().toString());
    return rows;
}

QAction *findAction(QMenuBar *bar, const QString &text)
{
    for (QAction *a : bar->findChildren<QAction *>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

}  // namespace

class TestDashboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The agent loads the web view from its module; this test links it in.
        sys::setWebViewApi(sys::linkedWebViewApi());
    }

    void windowAsBuilt()
    {
        FakeCore core;  // never listening
        Delegate delegate(1);
        delegate.buildDashboardWindow();
        QVERIFY(delegate.window);
        QVERIFY(delegate.webView);
        auto *window = qobject_cast<QMainWindow *>(delegate.window.data());
        QVERIFY(window);
        QCOMPARE(window->centralWidget(), web(delegate));
        QCOMPARE(window->windowTitle(), QStringLiteral("TALVOR SIGN ALL IN ONE"));
        QCOMPARE(window->size(), QSize(1040, 660));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window->geometry().center(), QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(1040, 660), screen).center());
        QCOMPARE(window->palette().color(QPalette::Window), QColor::fromRgbF(0.96f, 0.96f, 0.97f));
        QVERIFY(!window->isVisible());  // built hidden
        QCOMPARE(web(delegate)->page()->requestedUrl().toString(), QStringLiteral("http://127.0.0.1:1/"));

        delegate.showMainWindow();
        QVERIFY(window->isVisible());
        window->resize(300, 200);
        QCOMPARE(window->size(), QSize(800, 500));  // cannot be made smaller

        // Closing hides it; the menu command shows the same window again.
        QPointer<QWidget> before = delegate.window;
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(before);
        delegate.showMainWindow();
        QCOMPARE(delegate.window.data(), before.data());
        QVERIFY(window->isVisible());
        window->hide();
    }

    // The core starts late: the window retries every 0.4 s and fills at the first retry
    // after the core answers; showing it again later does not reload the page.
    void retriesUntilTheCoreAnswers()
    {
        FakeCore core;
        QVERIFY(core.listen());
        const quint16 port = core.port();
        core.refuse();
        core.setResponse("GET", "/", FakeCore::Response::html("<html><head><meta charset=utf-8><title>Bảng điều khiển</title></head><body>ok</body></html>"));

        Delegate delegate(port);
        QList<qint64> failures;
        bool loaded = false;
        QElapsedTimer clock;
        clock.start();
        delegate.buildDashboardWindow();
        connect(web(delegate), &QWebEngineView::loadFinished, this, [&](bool ok) {
            if (ok)
                loaded = true;
            else
                failures << clock.elapsed();
        });
        QTRY_VERIFY_WITH_TIMEOUT(failures.size() >= 3, 15000);
        for (qsizetype i = 1; i < failures.size(); ++i)
            QVERIFY2(failures[i] - failures[i - 1] >= 390, "a retry came sooner than 0.4 s after a failure");
        QVERIFY(!loaded);

        QVERIFY(core.listen(port));
        const qint64 answering = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        qInfo("page shown %lld ms after the core began answering", clock.elapsed() - answering);
        QCOMPARE(web(delegate)->title(), QStringLiteral("Bảng điều khiển"));
        QCOMPARE(core.requests("GET", "/").size(), 1);

        delegate.showMainWindow();
        QTest::qWait(500);
        delegate.window->close();
        delegate.showMainWindow();
        QTest::qWait(500);
        QCOMPARE(core.requests("GET", "/").size(), 1);
        delegate.window->hide();
    }

    void fileChooser_data()
    {
        QTest::addColumn<QString>("inputAttributes");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("expectedFileMode");
        QTest::addColumn<int>("expectedFiles");
        QTest::newRow("several") << "multiple" << true << int(QFileDialog::ExistingFiles) << 2;
        QTest::newRow("one") << "" << true << int(QFileDialog::ExistingFile) << 1;
        QTest::newRow("types listed but not filtered") << "accept=\".pdf\"" << true << int(QFileDialog::ExistingFile) << 1;
        QTest::newRow("cancelled") << "multiple" << false << int(QFileDialog::ExistingFiles) << 0;
    }

    // A click on the page's file input opens the chooser with the agent's settings; what is
    // chosen reaches the page, a cancel hands it nothing.
    void fileChooser()
    {
        QFETCH(QString, inputAttributes);
        QFETCH(bool, confirm);
        QFETCH(int, expectedFileMode);
        QFETCH(int, expectedFiles);
        QTemporaryDir dir;
        const QStringList files{dir.filePath("hoa-don.xml"), dir.filePath("hop-dong.pdf")};
        for (const QString &f : files) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        Core core("<html><body style='margin:0'><input type=file id=f " + inputAttributes.toUtf8()
                  + " style='position:fixed;left:0;top:0;width:100%;height:100%'></body></html>");
        Delegate delegate(core.fake.port());
        delegate.buildDashboardWindow();
        QVERIFY(waitForLoad(web(delegate)));
        delegate.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.window));

        struct Seen {
            QString title, accept;
            int fileMode = -1;
            QStringList nameFilters;
            QWidget *parent = nullptr;
            Qt::WindowModality modality = Qt::NonModal;
        } seen;
        bool asked = false;
        sys::DashboardPage::setChooserRunner([&](QFileDialog &dialog) -> std::optional<QStringList> {
            asked = true;
            seen = {dialog.windowTitle(), dialog.labelText(QFileDialog::Accept), int(dialog.fileMode()),
                    dialog.nameFilters(), dialog.parentWidget(), dialog.windowModality()};
            if (!confirm)
                return std::nullopt;
            return dialog.fileMode() == QFileDialog::ExistingFiles ? files : files.mid(0, 1);
        });
        QWidget *target = web(delegate)->focusProxy() ? web(delegate)->focusProxy() : web(delegate);
        QTRY_VERIFY_WITH_TIMEOUT(
            (QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(200, 200)), QTest::qWait(300), asked), 10000);
        sys::DashboardPage::setChooserRunner({});

        QCOMPARE(seen.title, QStringLiteral("Chọn tệp cần ký số (PDF, XML, DOCX...)"));
        QCOMPARE(seen.accept, QStringLiteral("Chọn tệp"));
        QCOMPARE(seen.fileMode, expectedFileMode);
        QVERIFY(seen.nameFilters.isEmpty() || seen.nameFilters == QStringList{QStringLiteral("All Files (*)")});
        QCOMPARE(seen.parent, delegate.window.data());
        QCOMPARE(seen.modality, Qt::WindowModal);

        QTRY_COMPARE(evaluate(web(delegate), "document.getElementById('f').files.length").toInt(), expectedFiles);
        if (expectedFiles > 0) {
            QCOMPARE(evaluate(web(delegate), "Array.from(document.getElementById('f').files).map(f => f.name).join(',')")
                         .toString(),
                     expectedFiles == 2 ? QStringLiteral("hoa-don.xml,hop-dong.pdf") : QStringLiteral("hoa-don.xml"));
        }
        delegate.window->hide();
    }

    // The real chooser: shown modal to the dashboard window, files only, cancel gives nothing.
    void realChooserCancelled()
    {
        QWidget parent;
        QFileDialog dialog(&parent);
        sys::configureFileChooser(dialog, true);
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(!dialog.testOption(QFileDialog::ShowDirsOnly));
        bool shown = false;
        QTimer::singleShot(300, [&] {
            shown = dialog.isVisible();
            dialog.reject();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(shown);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Chọn tệp cần ký số (PDF, XML, DOCX...)"));
    }

    void mainMenuRows()
    {
        Delegate delegate(1);
        delegate.setupMainMenu();
        delegate.buildDashboardWindow();
        auto *window = qobject_cast<QMainWindow *>(delegate.window.data());
        QVERIFY(delegate.mainMenu);
        QCOMPARE(window->menuWidget(), delegate.mainMenu.data());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(web(delegate)->size(), QSize(1040, 660));  // the content below the menu bar
        window->hide();

        const QList<QAction *> menus = delegate.mainMenu->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(actionTexts(menus[0]->menu()),
                 (QStringList{"Về TalvorSign|", "🔐 Cài đặt Chứng thư SSL Trình duyệt (Dịch vụ công/VNPT)|", "---",
                              "Ẩn TalvorSign|Ctrl+H", "Ẩn các ứng dụng khác|Ctrl+Alt+H", "Hiện tất cả|", "---",
                              "Thoát TalvorSign|Ctrl+Q"}));
        QCOMPARE(menus[1]->menu()->title(), QStringLiteral("Edit"));
        QCOMPARE(actionTexts(menus[1]->menu()),
                 (QStringList{"Hoàn tác|Ctrl+Z", "Làm lại|Ctrl+Shift+Z", "---", "Cắt|Ctrl+X", "Sao chép|Ctrl+C",
                              "Dán|Ctrl+V", "Chọn tất cả|Ctrl+A"}));

        findAction(delegate.mainMenu, "🔐 Cài đặt Chứng thư SSL Trình duyệt (Dịch vụ công/VNPT)")->trigger();
        QCOMPARE(delegate.installs, 1);

        // Hide the agent's windows, then show them all again.
        delegate.showMainWindow();
        QVERIFY(window->isVisible());
        findAction(delegate.mainMenu, "Ẩn TalvorSign")->trigger();
        QVERIFY(!window->isVisible());
        findAction(delegate.mainMenu, "Hiện tất cả")->trigger();
        QVERIFY(window->isVisible());
        window->hide();
    }

    // Ctrl+H from another window of the agent (the PIN dialog, say) hides them all.
    void hideShortcutWorksFromOtherWindows()
    {
        Delegate delegate(1);
        delegate.setupMainMenu();
        delegate.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.window));
        QLineEdit other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTest::keyClick(&other, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(!other.isVisible());
        QVERIFY(!delegate.window->isVisible());
        findAction(delegate.mainMenu, "Hiện tất cả")->trigger();
        QVERIFY(other.isVisible());
        QVERIFY(delegate.window->isVisible());
        other.hide();
    }

    // The editing commands reach whatever has the focus: a text field of another window, or
    // a field in the dashboard page.
    void editCommandsReachTheFocus()
    {
        Core core("<html><body><textarea id=t></textarea></body></html>");
        Delegate delegate(core.fake.port());
        delegate.setupMainMenu();
        delegate.buildDashboardWindow();
        QVERIFY(waitForLoad(web(delegate)));
        QMenuBar *bar = delegate.mainMenu;

        QLineEdit field;
        field.show();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        field.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &field);
        QGuiApplication::clipboard()->setText(QStringLiteral("0101234567"));
        findAction(bar, "Dán")->trigger();
        QCOMPARE(field.text(), QStringLiteral("0101234567"));
        findAction(bar, "Chọn tất cả")->trigger();
        QCOMPARE(field.selectedText(), QStringLiteral("0101234567"));
        findAction(bar, "Cắt")->trigger();
        QCOMPARE(field.text(), QString());
        findAction(bar, "Hoàn tác")->trigger();
        QCOMPARE(field.text(), QStringLiteral("0101234567"));
        field.hide();

        delegate.showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(delegate.window));
        evaluate(web(delegate), "document.getElementById('t').focus()");
        web(delegate)->setFocus();
        QTRY_VERIFY(QApplication::focusWidget()
                    && (QApplication::focusWidget() == delegate.webView
                        || web(delegate)->isAncestorOf(QApplication::focusWidget())));
        QGuiApplication::clipboard()->setText(QStringLiteral("Công ty TNHH"));
        findAction(bar, "Dán")->trigger();
        QTRY_COMPARE(evaluate(web(delegate), "document.getElementById('t').value").toString(),
                     QStringLiteral("Công ty TNHH"));
        delegate.window->hide();
    }
};

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
