#include "signaling/url_parts.h"

#include <algorithm>
#include <cctype>

namespace velmora {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool IsUrlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7f;
}

}  // namespace

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
  UrlParts parts;
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    parts.secure = true;
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  if (!std::all_of(rest.begin(), rest.end(), IsUrlCharacter)) {
    return std::nullopt;
  }

  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  // User information ends at the last "@" of the authority.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) {
    return std::nullopt;
  }
  parts.host = std::string(host);
  if (has_port) {
    const auto port = ParsePort(port_text);
    if (!port) {
      return std::nullopt;
    }
    parts.port = *port;
  } else {
    parts.port = parts.secure ? 443 : 80;
  }

  // The fragment never goes on the wire.
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() != '/') {
    parts.path_and_query = "/" + std::string(tail);
  } else {
    parts.path_and_query = std::string(tail);
  }
  return parts;
}

std::optional<std::string> HttpBaseUrl(std::string_view url) {
  const std::optional<UrlParts> parts = SplitHttpUrl(url);
  if (!parts) {
    return std::nullopt;
  }
  std::string base = parts->secure ? "https://" : "http://";
  base += parts->host;
  if (parts->port != (parts->secure ? 443 : 80)) {
    base += ":" + std::to_string(parts->port);
  }
  return base;
}

std::string HostForResolver(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace velmora
