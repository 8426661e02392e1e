#pragma once
// One agent per user. A second start connects to the running agent's local socket,
// hands over its URL arguments and exits; only when nobody answers does a start become
// the agent and listen. The socket lives in the user's runtime folder, reachable by the
// same user only (folder mode, socket mode and the peer's credentials are all checked).

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace instance {

// $XDG_RUNTIME_DIR/talvorsign.sock, or /tmp/talvorsign-<uid>/talvorsign.sock when the
// runtime folder is missing. Empty when no private folder can be had.
QString socketPath();

enum class HandOff { Delivered, NoAgent, Failed };

// Plain POSIX client (it runs before any Qt application object exists).
HandOff handOff(const QString &path, const QStringList &urls, int timeoutMs = 5000);

class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    // Replaces a stale socket left by an agent that was killed.
    bool listen(const QString &path);

signals:
    void urlsReceived(const QStringList &urls);

private:
    void onNewConnection();
    QLocalServer m_server;
};

}  // namespace instance
