#include "app/AppDelegate.h"
#include "status/StatusPresentation.h"
#include "ui/VectorIcon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

// The tray item, its menu and the 2-second status poll.
//
// Linux trays show an icon only: the item's title (" TalvorSign", or the certificate holder's
// short name) is its tooltip there, kept exactly as it would be shown beside the icon.

namespace {

constexpr int kStatusIntervalMs = 2000;
// The state the tray item's padlock is drawn in, kept on the item.
constexpr char kLockConnected[] = "lockConnected";

// Menu texts treat "&" as a mnemonic marker; texts from the core show it as written.
QString menuText(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Qt fires an action's shortcut only where its menu hangs in a window's menu bar; a tray menu
// hangs nowhere. This makes Ctrl+O and Ctrl+Q work while the menu is open, as the rows show.
class MenuKeyEquivalents : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        if (!menu || event->type() != QEvent::KeyPress)
            return false;
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        const QList<QAction *> rows = menu->actions();
        for (QAction *row : rows) {
            if (row->isEnabled() && row->isVisible() && !row->shortcut().isEmpty()
                && row->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                menu->hide();
                row->trigger();
                return true;
            }
        }
        return false;
    }
};

QAction *addInfoRow(QMenu *menu, const QString &title)
{
    QAction *row = menu->addAction(title);
    row->setEnabled(false);
    return row;
}

}  // namespace

void AppDelegate::setupStatusBar()
{
    // Made even when no tray is running yet: Qt embeds the item as soon as one appears.
    auto *item = new QSystemTrayIcon(this);
    statusItem = item;
    item->setToolTip(QStringLiteral(" TalvorSign"));
    item->setIcon(VectorIcon::makeGoldenLockStatusBarIcon(true));
    item->setProperty(kLockConnected, true);

    // A QMenu cannot belong to the tray item (not a widget): it goes with it.
    auto *menu = new QMenu;
    connect(item, &QObject::destroyed, menu, [menu] { delete menu; });

    addInfoRow(menu, QStringLiteral("TALVOR SIGN ALL IN ONE"));
    statusMenuItem = addInfoRow(menu, QStringLiteral("● Đang kiểm tra thiết bị ký..."));
    certInfoMenuItem = addInfoRow(menu, QStringLiteral("Đơn vị: ---"));
    modeMenuItem = addInfoRow(menu, QStringLiteral("Chế độ: USB Token (Cắm trực tiếp)"));
    menu->addSeparator();

    QAction *dashboard = menu->addAction(VectorIcon::makeDashboardIcon(), QStringLiteral("Mở Bảng điều khiển TalvorSign"));
    dashboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(dashboard, &QAction::triggered, this, [this] { showMainWindow(); });

    QAction *certificate = menu->addAction(VectorIcon::makeShieldSSLIcon(),
                                           QStringLiteral("Cài đặt Chứng thư SSL Trình duyệt (DVC/VNPT)"));
    connect(certificate, &QAction::triggered, this, [this] { installSystemCertificate(); });

    QAction *autoStart = menu->addAction(QStringLiteral("Khởi động cùng máy (Auto-start)"));
    autoStart->setCheckable(true);
    autoStart->setChecked(isAutoStartEnabled());
    autoStartMenuItem = autoStart;
    connect(autoStart, &QAction::triggered, this, [this, autoStart] { toggleAutoStart(autoStart); });
    menu->addSeparator();

    QAction *quit = menu->addAction(VectorIcon::makeQuitIcon(), QStringLiteral("Thoát TalvorSign"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, [] { QCoreApplication::quit(); });

    menu->installEventFilter(new MenuKeyEquivalents(menu));
    item->setContextMenu(menu);
    // A status item opens its menu on a plain click too; trays send that as Trigger.
    connect(item, &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !menu->isVisible())
            menu->popup(QCursor::pos());
    });
    item->show();

    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kStatusIntervalMs);
    connect(timer, &QTimer::timeout, this, &AppDelegate::pollStatus);
    timer->start();
    statusTimer = timer;

    pollStatus();
}

void AppDelegate::pollStatus()
{
    // No request is ever skipped or merged: each answer is applied as it arrives, so a late
    // one overwrites a newer one. The callback is dropped if the delegate is gone.
    coreClient().fetchStatus(coreClient().timeouts.plainMs, this, [this](std::optional<core::BackendStatus> status) {
        applyStatusPresentation(status ? status::presentStatus(*status) : status::unreachablePresentation());
    });
}

void AppDelegate::applyStatusPresentation(const status::StatusPresentation &presentation)
{
    if (statusItem) {
        // A tray re-reads the whole icon (over D-Bus on most desktops) on every change: the
        // same state every 2 seconds is left alone.
        if (presentation.lockConnected && statusItem->property(kLockConnected) != *presentation.lockConnected) {
            statusItem->setIcon(VectorIcon::makeGoldenLockStatusBarIcon(*presentation.lockConnected));
            statusItem->setProperty(kLockConnected, *presentation.lockConnected);
        }
        if (statusItem->toolTip() != presentation.buttonTitle)
            statusItem->setToolTip(presentation.buttonTitle);
    }
    if (statusMenuItem)
        statusMenuItem->setText(menuText(presentation.statusText));
    if (certInfoMenuItem) {
        if (presentation.unitText)
            certInfoMenuItem->setText(menuText(*presentation.unitText));
        if (presentation.unitVisible)
            certInfoMenuItem->setVisible(*presentation.unitVisible);
    }
    if (modeMenuItem && presentation.modeText)
        modeMenuItem->setText(menuText(*presentation.modeText));
}
