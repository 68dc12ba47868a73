#pragma once
// Why a bundle's signature is refused, or why a bundle could not be signed:
// the kind for callers that decide on it, and a reason for people.

#include <QString>

#include <exception>
#include <string>
#include <utility>

class SigningError : public std::exception {
public:
    enum Code {
        noSuchCode,              // the path is not a bundle folder
        notSigned,               // no signature, or its files cannot be read
        invalid,                 // the signature, its chain, a sealed item or nested code does not hold
        requirementNotSatisfied, // valid, but not by the signer the requirement names
        rejected,                // valid, but the assessment does not accept the signer
        cannotSign,              // signing failed
    };

    SigningError(Code code, QString reason)
        : m_code(code), m_reason(std::move(reason)), m_what(m_reason.toStdString())
    {
    }

    Code code() const noexcept { return m_code; }
    const QString &reason() const noexcept { return m_reason; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Code m_code;
    QString m_reason;
    std::string m_what;
};
