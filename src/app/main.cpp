#include "AppDelegate.h"
#include "InstanceMessage.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QFile>
#include <QLockFile>
#include <QTimer>
#include <cstdio>
#include <sys/prctl.h>

int main(int argc, char *argv[])
{
#ifdef NDEBUG
    // The agent holds PINs in memory: no core dumps of it, and no other process of the
    // user may attach to it.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList urls = instance::urlArguments(rawArguments);

    // One agent per user: hand our URLs to the running one, if there is one.
    const QString socketPath = instance::socketPath();
    std::unique_ptr<QLockFile> startLock;
    if (!socketPath.isEmpty()) {
        startLock = std::make_unique<QLockFile>(socketPath + QStringLiteral(".lock"));
        startLock->setStaleLockTime(0);
        startLock->tryLock(10000);
        switch (instance::handOff(socketPath, urls)) {
        case instance::HandOff::Delivered:
            return 0;
        case instance::HandOff::Failed:
            std::fprintf(stderr, "talvorsign: the running agent did not take the request\n");
            return 1;
        case instance::HandOff::NoAgent:
            break;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TalvorSign"));
    QApplication::setApplicationDisplayName(QStringLiteral("TalvorSign"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals();

    AppDelegate::Config config;
    config.arguments = QApplication::arguments();
    config.bundleDir = QDir::cleanPath(QApplication::applicationDirPath() + QStringLiteral("/../.."));
    AppDelegate delegate(config);

    instance::Server server;
    server.listen(socketPath);
    startLock.reset();
    QObject::connect(&server, &instance::Server::urlsReceived, &delegate, &AppDelegate::openURLs);

    // macOS hands URLs of the declared schemes to a running application as file-open events.
    struct OpenUrlFilter : QObject {
        AppDelegate *delegate;
        explicit OpenUrlFilter(AppDelegate *d) : delegate(d) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::FileOpen) {
                delegate->openURLs({static_cast<QFileOpenEvent *>(event)->url().toString(QUrl::FullyEncoded)});
                return true;
            }
            return QObject::eventFilter(watched, event);
        }
    } openUrlFilter(&delegate);
    app.installEventFilter(&openUrlFilter);

    QTimer::singleShot(0, &delegate, [&delegate, urls] {
        delegate.applicationDidFinishLaunching();
        delegate.openURLs(urls);
    });
    app.exec();
    delegate.applicationWillTerminate();
    return 0;
}
