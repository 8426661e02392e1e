#pragma once
// The PKCS#11 side of the signing core: loads the module named by TALVOR_DLL_PATH, finds the
// token with a certificate and its key, and signs. Every operation initialises the module,
// works and finalises it again, so tokens plugged in (or made) while the core runs are seen,
// and no login survives an operation.

#include "CoreLogic.h"

#include <QByteArray>
#include <QString>

namespace signcore {

// Where the signing certificate was found.
struct SignerInfo {
    bool found = false;
    QString tokenLabel;
    QString tokenSerial;
    QByteArray certificate;  // DER
    QByteArray keyId;        // CKA_ID shared by the certificate and its key
    QString subject;         // subjectLine(certificate)
};

struct SignOutcome {
    Refusal refusal = Refusal::None;
    QString detail;          // PKCS#11 code of a token error, for the message
    QByteArray signature;    // RSA PKCS#1 v1.5 or DER ECDSA, over SHA-256(data)
    SignerInfo signer;
};

class Token
{
public:
    Token() = default;
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    // dlopen()s the module; keeps it loaded for the life of the object.
    bool load(const QString &modulePath);
    bool isLoaded() const { return m_functions != nullptr; }
    QString loadError() const { return m_loadError; }

    // The first initialised token holding an X.509 certificate with a key object of the same
    // CKA_ID (a still-valid certificate preferred). Private keys are usually hidden until
    // login, so a public key with the same CKA_ID counts as the key's trace.
    SignerInfo findSigner();

    // Logs in with `pin`, signs SHA-256(`data`) with the signer's key, logs out and verifies the
    // signature with the certificate.
    SignOutcome sign(const QByteArray &data, const QByteArray &pin);

private:
    void *m_handle = nullptr;
    void *m_functions = nullptr;  // CK_FUNCTION_LIST *
    QString m_loadError;
};

}  // namespace signcore
