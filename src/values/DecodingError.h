#pragma once
// Why a JSON value could not be decoded into a record; the kinds are kept apart.

#include <QString>
#include <exception>
#include <string>

class DecodingError : public std::exception {
public:
    enum class Kind {
        dataCorrupted, // not JSON at all, or not the expected container
        keyNotFound,   // a required key is missing
        valueNotFound, // a required key holds null
        typeMismatch,  // a key holds a value of another type
    };

    DecodingError(Kind kind, QString key)
        : m_kind(kind), m_key(std::move(key)), m_what("decoding error at key " + m_key.toStdString()) {}

    Kind kind() const noexcept { return m_kind; }
    const QString &key() const noexcept { return m_key; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_key;
    std::string m_what;
};
