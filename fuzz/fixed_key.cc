#include "fixed_key.h"

#include <openssl/pem.h>

#include "invariant.h"

namespace fuzz {

namespace {

// Protects nothing: it is here so that seeds made by one process fit another.
constexpr char pem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXQIBAAKBgQDs0LkqGXhY0T6FPzOUFc7ejrgQ2GkAnEFItPUXnuMw2E7RJPus\n"
    "f+vOjbhX5aIOLmY/js0aA/vM0CdDInxig6/btmQzhe8WOes6f9rGdTlEM4WVi6rm\n"
    "f5oaec5BH3ZrH1qZTRzRd4Vv467u0mhsoSZ0qA10k5R1FND6tLymcfkJtwIDAQAB\n"
    "AoGBAM/0YgV0JFhqNqqv20048VZCoaQ5RcvBaxq7vVYmsn7cFCpYfaD3HE1f6fdV\n"
    "sT8ew68gaT9lLCKozzGHAQ9JcIyhS1vJMRp6QgCdEEOmglyH8VJKjAFFk5U7UK/t\n"
    "QhhAf4NGL8pVsMc537Y0RkzWNaijcK5ETpEf8HvG4WlEsFwRAkEA+/H6elV4OBp2\n"
    "zBWCNaIcSnbI0ohb4hIAGl8VfjIYatUSVxWI57HH1iYWmJxud5RNMubLdPIRnLwC\n"
    "k+JJKFse4wJBAPCgaMOoedztkVxHAvhz/erB+faJu+wYBRjUw6NAMDXaSUX1s5BN\n"
    "YDW3ZC/0d6uHySqb/Y2SRTosEO0Pforrbh0CQQDrOulXMNe24haKw4Y4Fyx85dzo\n"
    "nIHVWGMaPC6wDYu4q0mdXzDcyqM/MX6lbGDDawaNAOlzPdPt16g8dOlDMZhrAkAn\n"
    "V2KpkrMR7vmUJ7wRmQ1Lw5k1uMEz0Z2LuMWfvE/ljiHqwUgxcKUpQymrOYITVmkK\n"
    "gWSML/0HjMrbp2veFK31AkAZ8iFkhIIdLDaL6JcjwVsSyY59L57xSFKqm6DcGFvt\n"
    "TmYeVMA9SMb8yzY9y/FacsRgwey4xz0HfcixJr+YZeO4\n"
    "-----END RSA PRIVATE KEY-----\n";

}  // namespace

const support::key &fixed_key() {
  static const support::key made = [] {
    BIO *text = BIO_new_mem_buf(pem, -1);
    support::key read(PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(text);
    require(read != nullptr, "the key can be read");
    return read;
  }();
  return made;
}

support::cert fixed_ca() {
  support::cert_options options;
  options.subject = support::common_name("fixed");
  options.public_key = fixed_key();
  options.ca = true;
  return support::make_cert(options);
}

support::cert fixed_device() {
  support::cert_options options;
  options.subject = support::common_name("device");
  options.issuer = support::common_name("fixed");
  options.public_key = options.signing_key = fixed_key();
  options.serial = 5;
  return support::make_cert(options);
}

}  // namespace fuzz
