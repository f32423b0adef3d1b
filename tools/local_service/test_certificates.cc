#include "tools/local_service/test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::local_service {
namespace {

// Paths come from mkdtemp and fixed names only, so they need no quoting
// beyond the single quotes.
void Run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

void MakeCa(const std::string& folder, const std::string& name) {
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
      "' -keyout '" + folder + "/" + name + ".key' -out '" + folder + "/" + name +
      ".pem' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

void MakeServer(const std::string& folder, const std::string& name, const std::string& ca,
                const std::string& alt_names) {
  const std::string ext = folder + "/" + name + ".ext";
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                     << "subjectAltName=" << alt_names << "\n";
  Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout '" +
      folder + "/" + name + ".key' -out '" + folder + "/" + name + ".csr'");
  Run("openssl x509 -req -days 2 -in '" + folder + "/" + name + ".csr' -CA '" + folder + "/" + ca + ".pem' -CAkey '" +
      folder + "/" + ca + ".key' -CAcreateserial -out '" + folder + "/" + name + ".pem' -extfile '" + ext + "'");
}

}  // namespace

TestCertificates MakeTestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-certs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  TestCertificates made;
  made.folder = pattern;
  try {
    MakeCa(made.folder, "test-ca");
    MakeCa(made.folder, "other-ca");
    MakeServer(made.folder, "server", "test-ca", "IP:127.0.0.1,IP:::1,DNS:localhost");
    MakeServer(made.folder, "wrong-host", "test-ca", "DNS:service.invalid");
    MakeServer(made.folder, "untrusted", "other-ca", "IP:127.0.0.1,IP:::1,DNS:localhost");
  } catch (...) {
    RemoveTestCertificates(made);
    throw;
  }
  made.ca_cert = made.folder + "/test-ca.pem";
  made.server_cert = made.folder + "/server.pem";
  made.server_key = made.folder + "/server.key";
  made.wrong_host_cert = made.folder + "/wrong-host.pem";
  made.wrong_host_key = made.folder + "/wrong-host.key";
  made.untrusted_cert = made.folder + "/untrusted.pem";
  made.untrusted_key = made.folder + "/untrusted.key";
  return made;
}

void RemoveTestCertificates(const TestCertificates& certificates) {
  std::error_code ignored;
  if (!certificates.folder.empty()) std::filesystem::remove_all(certificates.folder, ignored);
}

}  // namespace velmora::local_service
