/*
 * Streams a file through an OpenSSL digest context in pieces of up to 1 MiB, so memory use does
 * not grow with the file. The path overload opens the file and lends its descriptor to the other
 * one, which starts at the descriptor's current position and leaves closing it to the caller.
 */
#include "platform/digest/FileDigest.h"

#include "platform/files/FileDescriptor.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace FileDigest {

std::optional<QByteArray> sha256(int descriptor, const std::stop_token &stop)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    // One buffer per thread: a signature check digests thousands of small files.
    static thread_local std::vector<char> buffer(1024 * 1024);
    for (;;) {
        if (stop.stop_requested())
            return std::nullopt;
        const ssize_t n = ::read(descriptor, buffer.data(), buffer.size());
        // A signal before any byte arrived loses nothing: the loop looks at stop again and repeats
        // the read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // The raw digest, 32 bytes for SHA-256, not hex text.
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
}

std::optional<QByteArray> sha256(const QString &path)
{
    const FileDescriptor descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.isOpen())
        return std::nullopt;
    return sha256(descriptor.get());
}

} // namespace FileDigest
