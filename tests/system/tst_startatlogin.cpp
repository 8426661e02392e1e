// Start at login through the delegate, with each platform's login item in a throw-away
// home: the file follows enable/disable/toggle, the check mark follows the request.
#include "app/AppDelegate.h"
#include "system/LoginItem.h"
#include "system/SystemTexts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kBundle = QStringLiteral("/opt/talvorsign/TalvorSign.app");

enum class Kind { LaunchAgent, XdgAutostart };

std::shared_ptr<sys::LoginItem> makeItem(Kind kind, const QString &home)
{
    if (kind == Kind::LaunchAgent)
        return std::make_shared<sys::LaunchAgentLoginItem>(home, kBundle);
    return std::make_shared<sys::XdgAutostartLoginItem>(home + QStringLiteral("/.config"),
                                                        kBundle + QStringLiteral("/Contents/MacOS/talvorsign"));
}

QByteArray expectedText(Kind kind)
{
    return kind == Kind::LaunchAgent ? sys::launchAgentPlist(kBundle).value()
                                     : sys::xdgAutostartEntry(kBundle + QStringLiteral("/Contents/MacOS/talvorsign")).value();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

struct Fixture {
    QTemporaryDir home;
    AppDelegate delegate{AppDelegate::Config{{"talvorsign"}, kBundle, 1, nullptr}};
    QAction menuItem{QStringLiteral("Khởi động cùng máy (Auto-start)")};
    std::shared_ptr<sys::LoginItem> item;

    explicit Fixture(Kind kind)
    {
        item = makeItem(kind, home.path());
        delegate.setLoginItem(item);
        menuItem.setCheckable(true);
        delegate.autoStartMenuItem = &menuItem;
    }
};

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestStartAtLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(makeItem(Kind::LaunchAgent, "/h")->path(), QStringLiteral("/h/Library/LaunchAgents/com.talvor.talvorsign.plist"));
        QCOMPARE(makeItem(Kind::XdgAutostart, "/h")->path(), QStringLiteral("/h/.config/autostart/com.talvor.talvorsign.desktop"));
    }

    void bothPlatforms_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("macOS LaunchAgent") << Kind::LaunchAgent;
        QTest::newRow("XDG autostart") << Kind::XdgAutostart;
    }

    void enableDisableToggle_data() { bothPlatforms_data(); }
    void enableDisableToggle()
    {
        QFETCH(Kind, kind);
        Fixture f(kind);
        const QString path = f.item->path();
        QVERIFY(!f.delegate.isAutoStartEnabled());

        f.delegate.setAutoStart(true);  // folders made on the way
        QCOMPARE(readAll(path), expectedText(kind));
        QVERIFY(f.delegate.isAutoStartEnabled());
        QVERIFY(f.menuItem.isChecked());
        // Written atomically: nothing but the file is left in its folder.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});

        f.delegate.toggleAutoStart(&f.menuItem);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!f.menuItem.isChecked());
        QVERIFY(!f.delegate.isAutoStartEnabled());

        // Disabling with no file changes nothing on disk and still clears the mark.
        f.menuItem.setChecked(true);
        f.delegate.setAutoStart(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!f.menuItem.isChecked());

        f.delegate.toggleAutoStart(nullptr);
        QCOMPARE(readAll(path), expectedText(kind));
        QVERIFY(f.menuItem.isChecked());
    }

    // Any file at the path counts as enabled; enabling again rewrites it in full.
    void anyFileCountsAsEnabled_data() { bothPlatforms_data(); }
    void anyFileCountsAsEnabled()
    {
        QFETCH(Kind, kind);
        Fixture f(kind);
        const QString path = f.item->path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(f.delegate.isAutoStartEnabled());
        f.delegate.setAutoStart(true);
        QCOMPARE(readAll(path), expectedText(kind));
    }

    // A folder that cannot be written: nothing on disk, the mark follows the request anyway.
    void failuresAreIgnored_data() { bothPlatforms_data(); }
    void failuresAreIgnored()
    {
        QFETCH(Kind, kind);
        Fixture f(kind);
        const QString path = f.item->path();
        // A plain file where the folder should be makes the folder impossible to create.
        const QString blocker = QFileInfo(path).absolutePath();
        QDir().mkpath(QFileInfo(blocker).absolutePath());
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f.delegate.setAutoStart(true);
        QVERIFY(f.menuItem.isChecked());
        QVERIFY(!f.delegate.isAutoStartEnabled());
        QVERIFY(!f.item->enable());
    }

    // The delegate's own login item writes into $XDG_CONFIG_HOME on Linux.
    void defaultItemFollowsTheUsersFolders()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        AppDelegate delegate(AppDelegate::Config{{"talvorsign"}, kBundle, 1, nullptr});
        qunsetenv("XDG_CONFIG_HOME");
#ifdef Q_OS_MACOS
        QSKIP("the macOS item writes into the real home folder");
#endif
        QCOMPARE(delegate.loginItem().path(), config.path() + QStringLiteral("/autostart/com.talvor.talvorsign.desktop"));
        QVERIFY(!delegate.isAutoStartEnabled());
        delegate.setAutoStart(true);
        QCOMPARE(readAll(delegate.loginItem().path()), expectedText(Kind::XdgAutostart));
    }
};

QTEST_MAIN(TestStartAtLogin)
#include "tst_startatlogin.moc"
