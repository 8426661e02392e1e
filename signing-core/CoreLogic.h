#pragma once
// Pure parts of the reference signing core: request-body parsing, the request gate, the
// certificate subject line, signature helpers (r‖s → DER, verification), the table of
// Vietnamese answer texts, journal lines and the dashboard page. QtCore and libcrypto only:
// no token, no network, no files.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace signcore {

inline constexpr int kDefaultPort = 28765;

// Why a sign request did not end in a signature. Each has its own text (refusalMessage).
enum class Refusal {
    None,
    MalformedBody,      // not a JSON object with string members "url" and "pin"
    EmptyUrl,
    EmptyPin,
    ForeignRequest,     // sent by a web page or to a foreign host name, not by the agent
    NoModule,           // TALVOR_DLL_PATH unset, or the module cannot be loaded
    NoToken,            // no initialised token with a certificate and its key
    NoPrivateKey,       // certificate found, but no private key for it after login
    UnsupportedKey,     // neither RSA nor EC
    PinIncorrect,
    PinIncorrectFinalTry,  // wrong, and the next wrong PIN locks the token
    PinLocked,
    PinExpired,
    TokenRemoved,
    TokenError,         // any other PKCS#11 failure
    VerifyFailed,       // the token's signature does not verify with the certificate (keep last)
};

// The Vietnamese text shown to the user for a refusal (empty for None).
QString refusalMessage(Refusal refusal);
// A short stable code for journal entries and tests ("pin-incorrect", ...).
QString refusalCode(Refusal refusal);
// The HTTP status sent with a refusal (the agent does not read it; curl users do).
int refusalHttpStatus(Refusal refusal);

// The refusal for a PKCS#11 return value. For C_Login, `tokenFlags` are the token's flags read
// after the failed login (they tell a wrong PIN from the last try and a locked PIN).
Refusal refusalForLogin(unsigned long rv, unsigned long tokenFlags);
// Any other call: a vanished token or session is TokenRemoved, anything else TokenError.
Refusal refusalForTokenCall(unsigned long rv);
// "CKR_PIN_INCORRECT (0x000000a0)" for the codes the core meets, the hex value otherwise.
QString pkcs11ErrorName(unsigned long rv);

inline const QString kSignedMessage = QStringLiteral("Ký số thành công!");

// Body of POST /api/sign-vi-url.
struct SignRequestBody {
    QString url;
    QString pin;
};
struct ParsedSignRequest {
    Refusal refusal = Refusal::None;  // MalformedBody, EmptyUrl or EmptyPin, or None
    SignRequestBody body;
};
// A JSON object whose "url" and "pin" are strings (other members ignored). An empty url or an
// empty PIN is refused before the token is touched: some modules take an empty PIN as "use
// the reader's PIN pad". The PIN is passed on as it is, never trimmed.
ParsedSignRequest parseSignRequestBody(const QByteArray &bytes);

// Who may post a sign request: only a program talking to the loopback address directly.
// - Host (when sent) must be 127.0.0.1:<port> or localhost:<port>: a page that rebinds its
//   own DNS name to 127.0.0.1 still sends its own name.
// - Origin (when sent) must be the core's own origin: browsers send it on every cross-site
//   POST, the agent never sends one.
// - Content-Type must be application/json: a page cannot send that cross-site without a
//   CORS pre-flight, which the core never grants.
struct RequestHeaders {
    std::optional<QByteArray> host;
    std::optional<QByteArray> origin;
    std::optional<QByteArray> contentType;
};
bool hostAllowed(const std::optional<QByteArray> &host, int port);
bool signRequestAllowed(const RequestHeaders &headers, int port);

// The subject of a DER certificate as one line in RFC 2253 order (last RDN first), ", "
// between RDNs, UTF-8 kept, RFC 2253 escapes for special characters and control characters.
// Empty when the bytes are not a certificate.
QString subjectLine(const QByteArray &certificateDer);
// True when `now` lies within the certificate's validity period.
bool certificateValidAt(const QByteArray &certificateDer, const QDateTime &now);
enum class KeyKind { Unknown, Rsa, Ec };
KeyKind certificateKeyKind(const QByteArray &certificateDer);

// The PKCS#1 v1.5 DigestInfo for a SHA-256 digest (what CKM_RSA_PKCS signs).
QByteArray sha256DigestInfo(const QByteArray &digest);
QByteArray sha256(const QByteArray &data);

// A PKCS#11 ECDSA signature (r‖s, two equal halves) as a DER ECDSA-Sig-Value. Nothing when
// the length is odd, zero, or larger than two P-521 halves.
std::optional<QByteArray> ecdsaRawToDer(const QByteArray &rawSignature);

// Verifies `signature` over SHA-256(`data`) with the certificate's public key: RSA PKCS#1
// v1.5, or ECDSA with a DER signature.
bool verifySignature(const QByteArray &certificateDer, const QByteArray &data, const QByteArray &signature);

// One journal entry: one line of compact JSON, so a URL can never break the line structure.
struct JournalEntry {
    QDateTime time;
    QString url;
    QString outcome;        // "signed" or a refusal code
    QByteArray signature;   // empty unless signed
    QString certSubject;
};
QByteArray journalLine(const JournalEntry &entry);
// Entries from the tail of a journal file, oldest first; unreadable lines are skipped.
QList<JournalEntry> parseJournal(const QByteArray &text);

// The dashboard page (GET /): device and certificate state, the recent journal (newest
// first) and a file input. Every text taken from outside is HTML-escaped.
struct DashboardState {
    bool moduleLoaded = false;
    QString moduleError;
    bool tokenPresent = false;
    QString tokenLabel;
    QString certSubject;
    QString signMode;   // "local" or "online"
    QString remoteHost;
    QList<JournalEntry> journal;
};
QByteArray dashboardHtml(const DashboardState &state);

}  // namespace signcore
