/*
 * Verifies a detached CMS signature over given content and returns facts about the signer's chain.
 * The work has two stages: the signature is first checked against the content without judging the
 * certificate, then a chain is built from the signer's certificate to the anchors read from a
 * file. Each failure goes through refuse, which throws, while the owning handles release the
 * OpenSSL objects.
 */
#include "platform/signing/SignedData.h"

#include "platform/signing/OpenSslHandles.h"
#include "platform/signing/SigningError.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace SignedData {
namespace {

// A signature blob is small; anything larger is not ours.
constexpr qsizetype maximumSignatureSize = 1024 * 1024;
// Counts all certificates the signature carries, the signer's included, and so bounds the work of
// chain building.
constexpr int maximumCertificates = 16;

using namespace OpenSslHandles;

[[noreturn]] void refuse(const QString &reason)
{
    // OpenSSL's error queue belongs to the thread and outlives this call, so it is emptied before
    // throwing; later OpenSSL users would otherwise find stale entries.
    ERR_clear_error();
    throw SigningError(SigningError::invalid, reason);
}

QString text(const ASN1_OBJECT *object, bool numeric)
{
    char buffer[128];
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A result of
    // 128 or more therefore means truncation, and the empty string makes the callers drop the OID
    // instead of storing a shortened one.
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, numeric ? 1 : 0);
    if (length <= 0 || length >= static_cast<int>(sizeof buffer))
        return {};
    return QString::fromLatin1(buffer, length);
}

CertificateFacts factsOf(X509 *certificate)
{
    CertificateFacts facts;
    const int extensionCount = X509_get_ext_count(certificate);
    for (int i = 0; i < extensionCount; ++i) {
        const QString oid = text(X509_EXTENSION_get_object(X509_get_ext(certificate, i)), true);
        if (!oid.isEmpty())
            facts.extensions.insert(oid);
    }
    const X509_NAME *subject = X509_get_subject_name(certificate);
    const int entryCount = X509_NAME_entry_count(subject);
    for (int i = 0; i < entryCount; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, i);
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // On failure nothing was allocated, so the entry can be skipped without a free.
        if (length < 0)
            continue;
        const QString value = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
        OPENSSL_free(utf8);
        const ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(entry);
        const QString oid = text(object, true);
        // Stored under both names, so an organizational unit answers to subject.2.5.4.11 and to
        // subject.OU. A type OpenSSL does not know is stored under its dotted OID only.
        if (!oid.isEmpty())
            facts.subject.insert(oid, value);
        const int nid = OBJ_obj2nid(object);
        if (nid != NID_undef)
            facts.subject.insert(QString::fromLatin1(OBJ_nid2sn(nid)), value);
    }
    return facts;
}

// The anchors file holds certificates and, optionally, revocation lists.
StorePtr loadAnchors(const QString &path, bool checkRevocation)
{
    StorePtr store(X509_STORE_new());
    if (!store)
        refuse(QStringLiteral("cannot check the certificate chain"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(QStringLiteral("cannot read the trust anchors"));
    }
    const QByteArray pem = file.readAll();
    BioPtr bio = memoryBio(pem);
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!infos) {
        refuse(QStringLiteral("cannot read the trust anchors"));
    }
    int anchors = 0;
    bool hasRevocationLists = false;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) == 1)
            ++anchors;
        if (info->crl && X509_STORE_add_crl(store.get(), info->crl) == 1)
            hasRevocationLists = true;
    }
    // The store holds its own references, so the parsed entries can go. They are in a raw pointer
    // and must be freed before refuse can throw below.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (anchors == 0) {
        refuse(QStringLiteral("no trust anchors"));
    }
    unsigned long flags = X509_V_FLAG_X509_STRICT;
    // CRL_CHECK alone covers the leaf; CRL_CHECK_ALL extends it to the whole chain and works only
    // together with it. Both stay off when the file brought no list.
    if (checkRevocation && hasRevocationLists)
        flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    X509_STORE_set_flags(store.get(), flags);
    return store;
}

// Revocation is checked against the lists that the anchors file carries; an
// issuer without a list there is not held against its certificates, since
// nothing here can fetch one. A revoked certificate always fails.
int toleratingMissingRevocationLists(int ok, X509_STORE_CTX *context)
{
    // Returning 1 tells OpenSSL to continue, and the stored error is reset so that it does not
    // linger in the context. Other errors, such as an expired list, keep their failing result.
    if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    return ok;
}

} // namespace

QList<CertificateFacts> verify(const QByteArray &signature, const QByteArray &content, const QString &anchorsPath,
                               bool checkRevocation)
{
    // The upper limit also keeps the size within the int that memoryBio casts to.
    if (signature.isEmpty() || signature.size() > maximumSignatureSize) {
        refuse(QStringLiteral("the signature is missing or malformed"));
    }
    BioPtr signatureBio = memoryBio(signature);
    CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    // Signed data that embeds its own content is refused, since the content to check has to be the
    // bytes passed in.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        refuse(QStringLiteral("the signature is not detached signed data"));
    }
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
        refuse(QStringLiteral("the signature must have exactly one signer"));
    }

    // The content digest and the signer's signature first; the chain is
    // built below against the deployment's anchors alone.
    BioPtr contentBio = memoryBio(content);
    // CMS_BINARY hashes the bytes as they are, without converting line ends. With no extra
    // certificates passed, the signer's certificate has to come from the signature itself.
    if (CMS_verify(cms.get(), nullptr, nullptr, contentBio.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        refuse(QStringLiteral("the signature does not match the sealed resources"));
    }
    // The stack is ours, its certificates are the signature's.
    STACK_OF(X509) *signerStack = CMS_get0_signers(cms.get());
    X509 *leaf = signerStack && sk_X509_num(signerStack) == 1 ? sk_X509_value(signerStack, 0) : nullptr;
    // leafHolder will release one reference, so one is taken here; the signature keeps its own.
    // sk_X509_free then frees the stack without touching the certificates in it.
    if (leaf)
        X509_up_ref(leaf);
    sk_X509_free(signerStack);
    if (!leaf) {
        refuse(QStringLiteral("the signer's certificate is missing"));
    }
    X509Ptr leafHolder(leaf);

    CertificatesPtr carried(CMS_get1_certs(cms.get()));
    if (carried && sk_X509_num(carried.get()) > maximumCertificates) {
        refuse(QStringLiteral("too many certificates"));
    }

    StorePtr store = loadAnchors(anchorsPath, checkRevocation);
    StoreContextPtr context(X509_STORE_CTX_new());
    // The carried certificates may serve as links of the chain but not as its trusted end. The
    // context only borrows store, leaf and carried, so it is declared after them and destroyed
    // before them.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, carried.get()) != 1) {
        refuse(QStringLiteral("cannot check the certificate chain"));
    }
    X509_STORE_CTX_set_verify_cb(context.get(), toleratingMissingRevocationLists);
    if (X509_verify_cert(context.get()) != 1) {
        const int code = X509_STORE_CTX_get_error(context.get());
        refuse(QStringLiteral("the certificate chain is not trusted: %1")
                            .arg(QString::fromLatin1(X509_verify_cert_error_string(code))));
    }
    // OpenSSL orders the chain from the leaf to the anchor, the order SigningFacts expects.
    // Without a chain the facts stay empty, and each certificate test of a requirement is then
    // false.
    CertificatesPtr chain(X509_STORE_CTX_get1_chain(context.get()));
    QList<CertificateFacts> facts;
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
        facts.append(factsOf(sk_X509_value(chain.get(), i)));
    // Calls that were tolerated on the way may have queued errors, so success clears the queue
    // too.
    ERR_clear_error();
    return facts;
}

} // namespace SignedData
