#include "app/rtc_support/loopback_url.h"

namespace velmora::app {

bool IsLoopbackUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string host = url.substr(scheme_end + 3);
  if (host.rfind("[::1]", 0) == 0) return true;
  host = host.substr(0, host.find_first_of(":/"));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace velmora::app
