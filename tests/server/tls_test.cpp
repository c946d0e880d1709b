// The API client verifies the server's certificate: an https server with a
// self-signed certificate is refused as a network failure.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <thread>

#include "server/api.h"
#include "server/temp_dir.h"

namespace {

// Writes a fresh self-signed certificate for 127.0.0.1 and its key.
bool write_self_signed(const std::filesystem::path& cert, const std::filesystem::path& key) {
  // If key generation fails, pkey stays null and ok turns false, so nothing is written. The frees
  // at the end still run, since both OpenSSL free calls accept null.
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  bool ok = pkey != nullptr && x509 != nullptr;
  if (ok) {
    // Version value 2 marks an X.509 v3 certificate.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Valid from one hour before now until one hour after, so the certificate is current when the
    // handshake happens.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equals subject, which makes the certificate self-signed: no authority the client
    // trusts vouches for it.
    X509_set_issuer_name(x509, name);
    ok = X509_sign(x509, pkey, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* k = std::fopen(key.c_str(), "wb");
    FILE* c = std::fopen(cert.c_str(), "wb");
    ok = k != nullptr && c != nullptr && PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         PEM_write_X509(c, x509) == 1;
    if (k != nullptr) std::fclose(k);
    if (c != nullptr) std::fclose(c);
  }
  X509_free(x509);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(ApiTls, self_signed_certificate_is_refused_as_network_failure) {
  // Proxy variables are cleared so the client connects straight to 127.0.0.1.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  testing_files::TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  ASSERT_TRUE(write_self_signed(cert, key));
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  int logins = 0;
  tls.Post("/api/login", [&](const httplib::Request&, httplib::Response& res) {
    ++logins;
    res.set_content(R"({"token": "t"})", "application/json");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { tls.listen_after_bind(); });
  // Waits up to about five seconds for the server to run, because stop() below only ends a server
  // that is already running.
  for (int i = 0; i < 5000 && !tls.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  server::Api api("https://127.0.0.1:" + std::to_string(port));
  std::string message;
  bool network_failure = false;
  try {
    api.login("pilot", "secret");
  } catch (const server::NetworkError& e) {
    network_failure = true;
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  }
  tls.stop();
  thread.join();

  EXPECT_TRUE(network_failure) << message;
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  // Zero means the handshake failed before the login request was sent.
  EXPECT_EQ(logins, 0);  // the password never reached the server
  EXPECT_FALSE(api.logged_in());
}

}  // namespace
