#pragma once
// A certificate authority made for one test run with the openssl command:
// a trusted CA with a "localhost" server certificate, the same CA's
// certificate for another host, and an unrelated CA.

#include <filesystem>
#include <string>

namespace velmora::testing {

struct TestCa {
  std::filesystem::path dir;
  std::string ca_bundle;          // the trusted CA
  std::string other_ca_bundle;    // a CA nobody's certificates come from
  std::string localhost_cert;     // chain for "localhost", signed by ca_bundle
  std::string localhost_key;
  std::string wrong_host_cert;    // for "other.example", signed by ca_bundle
  std::string wrong_host_key;
};

// Made once per process; throws when openssl fails.
const TestCa& GetTestCa();

}  // namespace velmora::testing
