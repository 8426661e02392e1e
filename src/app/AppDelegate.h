#pragma once
// The application delegate: owns the long-lived state of the agent and runs its start-up
// sequence. Each subsystem implements its operations in its own folder; the virtual
// operations are the seams tests override.

#include "backend/BackendSupervisor.h"
#include "backend/CoreClient.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>

class QWebEngineView;
namespace status { struct StatusPresentation; }

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    struct Config {
        QStringList arguments;  // the process's argument vector, program path first
        QString bundleDir;      // the folder ending in ".app"
        int serverPort = core::kServerPort;
        core::CoreTransport *transport = nullptr;  // null: the real HTTP transport
    };

    explicit AppDelegate(Config config, QObject *parent = nullptr);
    ~AppDelegate() override;

    // --- stored state -------------------------------------------------------------
    QPointer<QWidget> window;               // the dashboard window
    QPointer<QWebEngineView> webView;       // the web view that fills it
    const int serverPort;                   // 28765
    const QString appTitle = QStringLiteral("TALVOR SIGN ALL IN ONE");
    QPointer<QSystemTrayIcon> statusItem;
    QPointer<QAction> statusMenuItem;
    QPointer<QAction> certInfoMenuItem;
    QPointer<QAction> modeMenuItem;
    QPointer<QAction> autoStartMenuItem;
    QPointer<QTimer> statusTimer;

    QProcess *backendProcess() const { return m_supervisor->backendProcess(); }
    core::CoreClient &coreClient() { return *m_client; }
    BackendSupervisor &supervisor() { return *m_supervisor; }
    const QStringList &arguments() const { return m_config.arguments; }
    const QString &bundleDir() const { return m_config.bundleDir; }
    bool autostartFlag() const { return m_autostart; }

    // --- operations ---------------------------------------------------------------
    virtual bool isAutoStartEnabled();
    virtual void setAutoStart(bool enabled);
    virtual void toggleAutoStart(QAction *sender);
    virtual void applicationDidFinishLaunching();
    virtual void setupStatusBar();
    virtual void showMainWindow();
    virtual void pollStatus();
    // Writes what a status answer (or its absence) shows into the tray item and menu rows 2-4.
    void applyStatusPresentation(const status::StatusPresentation &presentation);
    virtual void checkAndPromptRootCertificate();
    virtual void installSystemCertificate();
    virtual void loadDashboardURL();
    void openURLs(const QStringList &urls);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void applicationWillTerminate() {}
    virtual void ensureBackendRunning();
    virtual void startBackendProcess();
    virtual void processInvoiceURL(const QString &url);
    virtual void setupMainMenu();
    virtual void buildDashboardWindow();

    // Platform steps of the start-up sequence, separate so tests can see them.
    virtual void setActivationPolicyRegular();
    virtual void activateIgnoringOtherApps();
    virtual void makeWindowKeyAndOrderFront();
    // Runs checkAndPromptRootCertificate on a worker thread after `delayMs`.
    virtual void scheduleRootCertificateCheck(int delayMs);

signals:
    void startupFinished();

private:
    Config m_config;
    bool m_autostart = false;
    std::unique_ptr<core::NetworkCoreTransport> m_ownTransport;
    std::unique_ptr<core::CoreClient> m_client;
    BackendSupervisor *m_supervisor = nullptr;
};
