#include "test_ca.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace velmora::testing {
namespace {

void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("openssl step failed: " + command);
  }
}

void MakeCa(const std::filesystem::path& dir, const std::string& name) {
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
      "' -keyout '" + (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".crt")).string() + "'");
}

void MakeServerCert(const std::filesystem::path& dir, const std::string& ca, const std::string& host) {
  const std::string base = (dir / host).string();
  std::ofstream(base + ".ext") << "subjectAltName=DNS:" << host << "\n";
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + host + "' -keyout '" +
      base + ".key' -out '" + base + ".csr'");
  Run("openssl x509 -req -days 2 -in '" + base + ".csr' -CA '" + (dir / (ca + ".crt")).string() + "' -CAkey '" +
      (dir / (ca + ".key")).string() + "' -CAcreateserial -extfile '" + base + ".ext' -out '" + base + ".crt'");
}

TestCa Make() {
  TestCa ca;
  ca.dir = std::filesystem::temp_directory_path() / ("velmora-test-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(ca.dir);
  MakeCa(ca.dir, "trusted-ca");
  MakeCa(ca.dir, "other-ca");
  MakeServerCert(ca.dir, "trusted-ca", "localhost");
  MakeServerCert(ca.dir, "trusted-ca", "other.example");
  ca.ca_bundle = (ca.dir / "trusted-ca.crt").string();
  ca.other_ca_bundle = (ca.dir / "other-ca.crt").string();
  ca.localhost_cert = (ca.dir / "localhost.crt").string();
  ca.localhost_key = (ca.dir / "localhost.key").string();
  ca.wrong_host_cert = (ca.dir / "other.example.crt").string();
  ca.wrong_host_key = (ca.dir / "other.example.key").string();
  return ca;
}

struct Cleanup {
  std::filesystem::path dir;
  ~Cleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

const TestCa& GetTestCa() {
  static const TestCa ca = Make();
  static const Cleanup cleanup{ca.dir};
  return ca;
}

}  // namespace velmora::testing
