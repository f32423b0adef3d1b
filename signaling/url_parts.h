#pragma once
// Splits the absolute http and https URLs that the session bootstrap and the
// signaling connection handle. Only these two schemes are understood.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct UrlParts {
  bool secure = false;       // https
  std::string host;          // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;    // the scheme's default when the URL names none
  std::string path_and_query;  // "/" when the URL has no path
};

// No value for another scheme (compared without regard to case, as URL
// schemes are), an empty host, a malformed port or a character that does not
// belong in a URL. User name and password are dropped.
std::optional<UrlParts> SplitHttpUrl(std::string_view url);

// Scheme, host and, unless it is the scheme's default, ":" and the port; no
// path and no trailing "/". No value where SplitHttpUrl gives none.
std::optional<std::string> HttpBaseUrl(std::string_view url);

// The host as a name resolver wants it: IPv6 brackets removed.
std::string HostForResolver(const std::string& host);

}  // namespace velmora
