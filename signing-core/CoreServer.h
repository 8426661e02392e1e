#pragma once
// The core's loopback HTTP interface: GET /api/status, POST /api/sign-vi-url, GET /.

#include "Token.h"

#include <QHttpServer>
#include <QObject>
#include <QString>

namespace signcore {

struct ServerOptions {
    quint16 port = kDefaultPort;    // 0: any free port (tests)
    QString modulePath;             // from TALVOR_DLL_PATH
    QString dataDir;                // per-user data folder: the journal lives here
    QString onlineHost;             // non-empty: report the simulated online mode
};

class CoreServer : public QObject
{
public:
    explicit CoreServer(ServerOptions options, QObject *parent = nullptr);

    // Listens on 127.0.0.1 only. Returns the port, or 0 when it is taken.
    quint16 listen();
    QString journalPath() const;

private:
    QHttpServerResponse status(const QHttpServerRequest &request);
    QHttpServerResponse signUrl(const QHttpServerRequest &request);
    QHttpServerResponse dashboard(const QHttpServerRequest &request);
    QHttpServerResponse refusal(Refusal refusal, const QString &detail = QString());
    void appendJournal(const JournalEntry &entry);
    QList<JournalEntry> recentJournal() const;
    bool ensureModule();

    ServerOptions m_options;
    quint16 m_port = 0;
    QHttpServer m_server;
    Token m_token;
    bool m_loadTried = false;
};

}  // namespace signcore
