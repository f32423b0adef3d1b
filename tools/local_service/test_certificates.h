#pragma once
// Certificates a test makes for itself with the openssl command: a test CA
// and server certificates for the loopback stand-ins, so that certificate
// checks are exercised for real.

#include <string>

namespace velmora::local_service {

struct TestCertificates {
  std::string folder;           // a fresh folder under the temp folder
  std::string ca_cert;          // the trusted test CA (PEM)
  std::string server_cert;      // for 127.0.0.1 and localhost, signed by the CA
  std::string server_key;
  std::string wrong_host_cert;  // signed by the CA, for another host name only
  std::string wrong_host_key;
  std::string untrusted_cert;   // for 127.0.0.1 and localhost, signed by another CA
  std::string untrusted_key;
};

// Throws std::runtime_error when openssl fails.
TestCertificates MakeTestCertificates();

// Removes the folder of the certificates.
void RemoveTestCertificates(const TestCertificates& certificates);

}  // namespace velmora::local_service
