#include "CoreServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QTcpServer>

namespace signcore {

namespace {

constexpr int kJournalShown = 20;
constexpr qint64 kJournalTailBytes = 64 * 1024;

std::optional<QByteArray> header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QHttpServerResponse json(const QJsonObject &object, int status = 200)
{
    return QHttpServerResponse(object, QHttpServerResponse::StatusCode(status));
}

}  // namespace

CoreServer::CoreServer(ServerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_server.route(QStringLiteral("/api/status"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &request) { return status(request); });
    m_server.route(QStringLiteral("/api/sign-vi-url"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &request) { return signUrl(request); });
    m_server.route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &request) { return dashboard(request); });
    m_server.afterRequest([](QHttpServerResponse &&response) {
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("X-Content-Type-Options", "nosniff");
        return std::move(response);
    });
}

quint16 CoreServer::listen()
{
    m_port = m_server.listen(QHostAddress::LocalHost, m_options.port);
    return m_port;
}

QString CoreServer::journalPath() const
{
    return m_options.dataDir + QStringLiteral("/journal.jsonl");
}

bool CoreServer::ensureModule()
{
    // Tried again on every request until it loads: the module may appear after the core.
    return m_token.isLoaded() || m_token.load(m_options.modulePath);
}

QHttpServerResponse CoreServer::status(const QHttpServerRequest &request)
{
    if (!hostAllowed(header(request, "Host"), m_port))
        return json(QJsonObject{}, 403);
    const SignerInfo signer = ensureModule() ? m_token.findSigner() : SignerInfo{};
    const bool online = !m_options.onlineHost.isEmpty();
    QJsonObject object;
    object.insert(QLatin1String("connected"), online || signer.found);
    object.insert(QLatin1String("signMode"), online ? QStringLiteral("online") : QStringLiteral("local"));
    object.insert(QLatin1String("certSubject"), signer.subject);
    object.insert(QLatin1String("remoteHost"), m_options.onlineHost);
    object.insert(QLatin1String("tokenLabel"), signer.tokenLabel);
    return json(object);
}

QHttpServerResponse CoreServer::refusal(Refusal refusal, const QString &detail)
{
    QJsonObject object;
    object.insert(QLatin1String("success"), false);
    object.insert(QLatin1String("error"), detail.isEmpty() ? refusalMessage(refusal)
                                                           : refusalMessage(refusal) + QStringLiteral(" (") + detail + ')');
    object.insert(QLatin1String("code"), refusalCode(refusal));
    return json(object, refusalHttpStatus(refusal));
}

QHttpServerResponse CoreServer::signUrl(const QHttpServerRequest &request)
{
    const RequestHeaders headers{header(request, "Host"), header(request, "Origin"), header(request, "Content-Type")};
    if (!signRequestAllowed(headers, m_port))
        return refusal(Refusal::ForeignRequest);
    ParsedSignRequest parsed = parseSignRequestBody(request.body());
    if (parsed.refusal == Refusal::MalformedBody || parsed.refusal == Refusal::EmptyUrl)
        return refusal(parsed.refusal);

    JournalEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.url = parsed.body.url;
    SignOutcome outcome;
    if (parsed.refusal != Refusal::None) {
        outcome.refusal = parsed.refusal;
    } else if (!ensureModule()) {
        outcome.refusal = Refusal::NoModule;
    } else {
        QByteArray pin = parsed.body.pin.toUtf8();
        outcome = m_token.sign(parsed.body.url.toUtf8(), pin);
        pin.fill('\0');
    }
    parsed.body.pin.fill(QChar(0));

    entry.outcome = refusalCode(outcome.refusal);
    entry.signature = outcome.signature;
    entry.certSubject = outcome.signer.subject;
    appendJournal(entry);

    if (outcome.refusal != Refusal::None)
        return refusal(outcome.refusal, outcome.detail);
    QJsonObject object;
    object.insert(QLatin1String("success"), true);
    object.insert(QLatin1String("message"), kSignedMessage);
    object.insert(QLatin1String("signature"), QString::fromLatin1(outcome.signature.toBase64()));
    object.insert(QLatin1String("certSubject"), outcome.signer.subject);
    return json(object);
}

QHttpServerResponse CoreServer::dashboard(const QHttpServerRequest &request)
{
    if (!hostAllowed(header(request, "Host"), m_port))
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
    DashboardState state;
    state.moduleLoaded = ensureModule();
    state.moduleError = m_token.loadError();
    const SignerInfo signer = state.moduleLoaded ? m_token.findSigner() : SignerInfo{};
    state.tokenPresent = signer.found;
    state.tokenLabel = signer.tokenLabel;
    state.certSubject = signer.subject;
    state.signMode = m_options.onlineHost.isEmpty() ? QStringLiteral("local") : QStringLiteral("online");
    state.remoteHost = m_options.onlineHost;
    state.journal = recentJournal();
    QHttpServerResponse response("text/html; charset=utf-8", dashboardHtml(state));
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; form-action 'none'");
    return response;
}

void CoreServer::appendJournal(const JournalEntry &entry)
{
    QDir().mkpath(m_options.dataDir);
    QFile file(journalPath());
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(journalLine(entry));
}

QList<JournalEntry> CoreServer::recentJournal() const
{
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 start = qMax<qint64>(0, file.size() - kJournalTailBytes);
    file.seek(start);
    QByteArray tail = file.readAll();
    if (start > 0)
        tail = tail.mid(tail.indexOf('\n') + 1);  // the first line is cut
    const QList<JournalEntry> entries = parseJournal(tail);
    return entries.mid(qMax<qsizetype>(0, entries.size() - kJournalShown));
}

}  // namespace signcore
