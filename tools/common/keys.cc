#include "tools/common/keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "tools/common/failure.h"
#include "tools/common/files.h"

namespace tools {

namespace {

// Stands where OpenSSL would prompt on the terminal.
int no_passphrase(char *, int, int, void *) {
  return -1;
}

bool is_pem(const std::string &bytes) {
  return bytes.find("-----BEGIN ") != std::string::npos;
}

bool is_private_pem(const std::string &bytes) {
  return bytes.find("PRIVATE KEY-----") != std::string::npos;
}

const unsigned char *octets(const std::string &bytes) {
  return reinterpret_cast<const unsigned char *>(bytes.data());
}

long der_length(const std::string &bytes) {
  return static_cast<long>(bytes.size());
}

bio_ptr reader(const std::string &bytes) {
  bio_ptr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio)
    throw failure("out of memory");
  return bio;
}

bool is_encrypted(const std::string &bytes) {
  if (is_pem(bytes))
    return bytes.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           bytes.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  const unsigned char *at = octets(bytes);
  X509_SIG *encrypted = d2i_X509_SIG(nullptr, &at, der_length(bytes));
  X509_SIG_free(encrypted);
  ERR_clear_error();
  return encrypted != nullptr;
}

key_ptr parse_private_key(const std::string &bytes) {
  if (is_pem(bytes))
    return key_ptr(PEM_read_bio_PrivateKey(reader(bytes).get(), nullptr, no_passphrase, nullptr));
  const unsigned char *at = octets(bytes);
  return key_ptr(d2i_AutoPrivateKey(nullptr, &at, der_length(bytes)));
}

key_ptr parse_public_key(const std::string &bytes) {
  if (is_pem(bytes))
    return key_ptr(PEM_read_bio_PUBKEY(reader(bytes).get(), nullptr, no_passphrase, nullptr));
  const unsigned char *at = octets(bytes);
  return key_ptr(d2i_PUBKEY(nullptr, &at, der_length(bytes)));
}

std::vector<cert_ptr> parse_pem_certificates(const std::string &bytes) {
  std::vector<cert_ptr> certs;
  bio_ptr bio = reader(bytes);
  while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr))
    certs.emplace_back(cert);
  // The end of the file is the one good reason to stop.
  bool at_end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (!at_end)
    certs.clear();
  return certs;
}

std::vector<cert_ptr> parse_certificates(const std::string &bytes) {
  if (is_pem(bytes))
    return parse_pem_certificates(bytes);
  std::vector<cert_ptr> certs;
  const unsigned char *at = octets(bytes);
  if (X509 *cert = d2i_X509(nullptr, &at, der_length(bytes)))
    certs.emplace_back(cert);
  ERR_clear_error();
  return certs;
}

template <class Write>
std::string to_pem(Write write) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1)
    throw failure("cannot encode as PEM: " + openssl_reason());
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace

key_ptr load_private_key(const std::string &path) {
  std::string bytes = read_file(path);
  if (is_encrypted(bytes))
    throw failure(path + " is encrypted; decrypt it first: openssl pkey -in " + path +
                  " -out KEY.pem");
  key_ptr key = parse_private_key(bytes);
  ERR_clear_error();
  if (!key)
    throw failure(path + " holds no private key (PEM or DER)");
  return key;
}

key_ptr load_public_key(const std::string &path) {
  std::string bytes = read_file(path);
  key_ptr key = parse_public_key(bytes);
  ERR_clear_error();
  if (key)
    return key;
  if (is_private_pem(bytes) || is_encrypted(bytes))
    throw failure(path + " is a private key; give the public one: openssl pkey -in " + path +
                  " -pubout -out PUB.pem");
  std::vector<cert_ptr> certs = parse_certificates(bytes);
  if (certs.empty())
    throw failure(path + " holds neither a public key nor a certificate (PEM or DER)");
  if (certs.size() > 1)
    throw failure(path + " holds several certificates; give the document signer's only");
  key.reset(X509_get_pubkey(certs[0].get()));
  ERR_clear_error();
  if (!key)
    throw failure("the certificate in " + path + " has no usable public key");
  return key;
}

std::vector<cert_ptr> load_certificates(const std::string &path) {
  std::vector<cert_ptr> certs = parse_certificates(read_file(path));
  if (certs.empty())
    throw failure(path + " holds no readable certificate (PEM or DER)");
  return certs;
}

cert_ptr load_certificate(const std::string &path, const std::string &advice) {
  std::vector<cert_ptr> certs = load_certificates(path);
  if (certs.size() > 1)
    throw failure(path + " holds several certificates where one is wanted" + advice);
  return std::move(certs[0]);
}

std::string private_pem(EVP_PKEY *key) {
  return to_pem([key](BIO *bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string public_pem(EVP_PKEY *key) {
  return to_pem([key](BIO *bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

std::string cert_pem(X509 *cert) {
  return to_pem([cert](BIO *bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string cert_der(X509 *cert) {
  unsigned char *der = nullptr;
  int length = i2d_X509(cert, &der);
  if (length < 0)
    throw failure("cannot encode a certificate: " + openssl_reason());
  std::string bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char *reason = ERR_reason_error_string(code);
  return reason ? reason : "unknown reason";
}

}  // namespace tools
