// The TLS side of a hop: the trust store handed to every context, the
// clock of the handshake, and what the handshake saw (the server's
// certificate, the verification's verdict), from which its failure is
// worded.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "ping/net/transport_impl.h"

namespace ping {
namespace {

// The text of an IP address in a certificate: 4 or 16 bytes.
std::string ipText(const ASN1_OCTET_STRING* ip) {
  char buf[INET6_ADDRSTRLEN] = "";
  int len = ASN1_STRING_length(ip);
  const unsigned char* p = ASN1_STRING_get0_data(ip);
  if (len == 4) ::inet_ntop(AF_INET, p, buf, sizeof buf);
  if (len == 16) ::inet_ntop(AF_INET6, p, buf, sizeof buf);
  return buf;
}

// Whether the handshake on ssl agreed on HTTP/2.
bool agreedOnH2(const SSL* ssl) {
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &len);
  return len == 2 && std::memcmp(proto, "h2", 2) == 0;
}

}  // namespace

Transport::Impl* Transport::Impl::owner(const SSL* ssl) {
  return static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

bool Transport::Impl::negotiatedH2() {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK ||
      info == nullptr || info->backend != CURLSSLBACKEND_OPENSSL ||
      info->internals == nullptr)
    return false;
  return agreedOnH2(static_cast<SSL*>(info->internals));
}

void Transport::Impl::onTlsInfo(const SSL* ssl, int where, int ret) {
  Impl* t = owner(ssl);
  if (t == nullptr) return;
  int& reason = t->hop.tlsSeen.reason;
  // A fatal alert from the server, during the handshake or after it.
  if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT &&
      (ret >> 8) == SSL3_AL_FATAL && reason == 0)
    reason = SSL_AD_REASON_OFFSET + (ret & 0xff);
  // The handshake step failed: OpenSSL's reason is on its error queue,
  // which libcurl empties once the step returns.
  if ((where & SSL_CB_EXIT) && ret <= 0 && reason == 0) {
    unsigned long e = ERR_peek_last_error();
    if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_SSL) reason = ERR_GET_REASON(e);
  }
  if (where & SSL_CB_HANDSHAKE_START) {
    t->hop.handshakeSince = std::chrono::steady_clock::now();
    t->hop.tlsSeen = TlsSeen{};
    t->hop.tlsSeen.ctx = SSL_get_SSL_CTX(ssl);
  }
  if (where & SSL_CB_HANDSHAKE_DONE) {
    t->hop.handshakeSince.reset();
    t->hop.tlsSeen.h2 = agreedOnH2(ssl);
  }
}

// Changes no verdict: keeps the first failure and the server's own
// certificate, which libcurl's reason for a failure does not word alike in
// every release.
int Transport::Impl::onVerify(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Impl* t = ssl != nullptr ? owner(ssl) : nullptr;
  if (t == nullptr) return ok;
  TlsSeen& seen = t->hop.tlsSeen;
  if (!ok && seen.verifyError == 0)
    seen.verifyError = X509_STORE_CTX_get_error(store);
  if (X509_STORE_CTX_get_error_depth(store) == 0 && seen.leaf == nullptr) {
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    if (leaf != nullptr && X509_up_ref(leaf) == 1) seen.leaf.reset(leaf);
  }
  return ok;
}

// Called for every new TLS context, the origin's and an https proxy's,
// after libcurl set its own verification mode.
CURLcode Transport::Impl::onSslCtx(CURL*, void* sslctx, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  X509_STORE* store = t->trust.get();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  // Shared, not copied: the store was parsed once for the process.
  SSL_CTX_set1_cert_store(ctx, store);
  if (t->hop.firstCtx == nullptr) t->hop.firstCtx = ctx;
  // OpenSSL's callbacks have no argument of their own. libcurl leaves the
  // application's slot of its contexts alone (7.88 to 8.14 use none).
  SSL_CTX_set_app_data(ctx, t);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), onVerify);
  return CURLE_OK;
}

std::vector<std::string> certNames(X509* cert) {
  std::vector<std::string> names;
  auto* alt = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(alt); i++) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(alt, i);
    if (n->type == GEN_DNS)
      names.emplace_back(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
          static_cast<size_t>(ASN1_STRING_length(n->d.dNSName)));
    else if (n->type == GEN_IPADD)
      names.push_back(ipText(n->d.iPAddress));
  }
  GENERAL_NAMES_free(alt);
  if (!names.empty()) return names;
  // Without alternative names, the subject's common name is the name.
  X509_NAME* subject = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  ASN1_STRING* cn =
      i < 0 ? nullptr
            : X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
  unsigned char* utf8 = nullptr;
  int len = cn != nullptr ? ASN1_STRING_to_UTF8(&utf8, cn) : -1;
  if (len >= 0)
    names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return names;
}

}  // namespace ping
