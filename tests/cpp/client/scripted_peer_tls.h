#pragma once

// The scripted peer's end of TLS: an OpenSSL server over memory BIOs, so
// that the peer's own raw reads and writes of the socket carry the records
// (a write to a peer that has gone fails there with EPIPE, no signal). Its
// certificate is made here, self-signed; the client end does not check it.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace revizer::client::testing {

template <auto Free>
struct OpensslFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

class PeerTls {
 public:
  PeerTls() {
    std::unique_ptr<EVP_PKEY, OpensslFree<EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, OpensslFree<X509_free>> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("peer TLS: no key");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer.test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("peer TLS: cannot sign");
    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_ || SSL_CTX_use_certificate(context_.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), key.get()) != 1) {
      throw std::runtime_error("peer TLS: no context");
    }
    ssl_.reset(SSL_new(context_.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in, out);  // owned by the SSL from here
    SSL_set_accept_state(ssl_.get());
  }

  // The records that carry `plain` (or the handshake's, when `plain` is empty).
  std::string seal(std::string_view plain) {
    while (!plain.empty()) {
      const int n = SSL_write(ssl_.get(), plain.data(), static_cast<int>(plain.size()));
      if (n <= 0) throw std::runtime_error("peer TLS: write failed");
      plain.remove_prefix(static_cast<std::size_t>(n));
    }
    return drain();
  }
  // Takes record bytes the client sent; returns the plain bytes they complete.
  std::string open(std::string_view records) {
    BIO_write(SSL_get_rbio(ssl_.get()), records.data(), static_cast<int>(records.size()));
    std::string plain;
    char chunk[16384];
    for (;;) {
      const int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      plain.append(chunk, static_cast<std::size_t>(n));
    }
    return plain;
  }
  // One step of the handshake with what the client sent; the bytes to send back.
  std::string handshake(std::string_view records) {
    BIO_write(SSL_get_rbio(ssl_.get()), records.data(), static_cast<int>(records.size()));
    SSL_do_handshake(ssl_.get());
    return drain();
  }
  bool handshake_done() const { return SSL_is_init_finished(ssl_.get()); }

  // The client end's settings: TLS without checking the peer.
  static asio::ssl::context client_context() {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    return context;
  }

 private:
  std::string drain() {
    std::string bytes;
    char chunk[16384];
    for (;;) {
      const int n = BIO_read(SSL_get_wbio(ssl_.get()), chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  std::unique_ptr<SSL_CTX, OpensslFree<SSL_CTX_free>> context_;
  std::unique_ptr<SSL, OpensslFree<SSL_free>> ssl_;
};

}  // namespace revizer::client::testing
