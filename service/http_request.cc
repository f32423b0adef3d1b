#include "service/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace velmora {
namespace {

constexpr long kConnectTimeoutMs = 10'000;
// A transfer that moves no byte for this long is given up (the stand-in for
// the send and receive time-outs of 30 s).
constexpr long kStallTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr char kUserAgent[] = "VelmoraProbe/0.1";
constexpr char kCaBundleVariable[] = "VELMORA_CA_BUNDLE";

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("curl_global_init failed");
    }
  });
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void ThrowCurlError(std::string_view operation, CURLcode code, const char* detail) {
  std::string text(operation);
  text += " failed with curl error ";
  text += std::to_string(static_cast<int>(code));
  text += " (";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  text += ")";
  if (IsTlsFailure(code)) {
    text +=
        " (HTTPS secure negotiation failed; check the system clock, the server's certificate and "
        "its host name, and that the CA certificates are up to date)";
  }
  throw std::runtime_error(text);
}

[[noreturn]] void ThrowUrlError(CURLUcode code) {
  std::string text = "curl_url_set failed with curl error ";
  text += std::to_string(static_cast<int>(code));
  text += " (";
  text += curl_url_strerror(code);
  text += ")";
  throw std::runtime_error(text);
}

template <typename Value>
void SetOption(CURL* handle, CURLoption option, std::string_view name, Value value) {
  CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    ThrowCurlError(std::string("curl_easy_setopt(") + std::string(name) + ")", code, nullptr);
  }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Parses the URL up front so that a malformed one fails before anything is
// opened, and so that credentials written into it are never used.
CurlUrl ParseRequestUrl(const std::string& url, bool* https) {
  CurlUrl parsed(curl_url());
  if (!parsed) throw std::runtime_error("curl_url failed: out of memory");
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) ThrowUrlError(code);
  char* scheme = nullptr;
  code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  if (code != CURLUE_OK) ThrowUrlError(code);
  std::string scheme_text(scheme);
  curl_free(scheme);
  if (scheme_text == "https") {
    *https = true;
  } else if (scheme_text == "http") {
    *https = false;
  } else {
    ThrowUrlError(CURLUE_UNSUPPORTED_SCHEME);
  }
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  return parsed;
}

// Later pairs of the same name replace the value of the earlier one in its
// place; curl's own Accept, Content-Type and Expect headers are suppressed so
// that only what the caller asked for goes out (beside Host, User-Agent and
// Content-Length, which every request carries).
CurlSlist BuildHeaderList(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& [name, value] : headers) {
    if (name.empty() || HoldsLineBreak(name) || HoldsLineBreak(value) ||
        name.find(':') != std::string::npos) {
      throw std::runtime_error("HTTP header \"" + name + "\" is not a valid header line");
    }
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const auto& pair) { return EqualsIgnoringCase(pair.first, name); });
    if (same != merged.end()) {
      same->second = value;
    } else {
      merged.emplace_back(name, value);
    }
  }
  auto has = [&](std::string_view name) {
    return std::any_of(merged.begin(), merged.end(),
                       [&](const auto& pair) { return EqualsIgnoringCase(pair.first, name); });
  };
  std::vector<std::string> lines;
  for (const auto& [name, value] : merged) {
    // curl sends "Name;" as a header with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has("Accept")) lines.emplace_back("Accept:");
  if (!has("Content-Type")) lines.emplace_back("Content-Type:");
  if (!has("Expect")) lines.emplace_back("Expect:");

  CurlSlist list;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::runtime_error("curl_slist_append failed: out of memory");
    list.release();
    list.reset(grown);
  }
  return list;
}

struct TransferState {
  std::string body;
  const HttpBodyReader* reader = nullptr;
  const HttpBodySink* sink = nullptr;
  CURL* handle = nullptr;
  bool stopped = false;
  std::exception_ptr failure;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  try {
    if (state->sink != nullptr) {
      long status = 0;
      curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
      if (!(*state->sink)(static_cast<std::int32_t>(status), data, size * count)) {
        state->stopped = true;
        return 0;
      }
      return size * count;
    }
    state->body.append(data, size * count);
    return size * count;
  } catch (...) {
    state->failure = std::current_exception();
    return 0;  // makes curl abort the transfer
  }
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  try {
    return (*state->reader)(buffer, size * count);
  } catch (...) {
    state->failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

struct PerformOptions {
  const HttpBodyReader* reader = nullptr;
  std::uint64_t body_size = 0;
  const HttpBodySink* sink = nullptr;
  long stall_seconds = kStallTimeoutSeconds;
};

struct PerformResult {
  HttpResponse response;
  bool stopped = false;
};

PerformResult Perform(const HttpRequest& request, const PerformOptions& options) {
  const HttpBodyReader* reader = options.reader;
  EnsureCurlGlobalInit();
  bool https = false;
  CurlUrl url = ParseRequestUrl(request.url, &https);
  CurlSlist header_list = BuildHeaderList(request.headers);

  CurlEasy easy(curl_easy_init());
  if (!easy) throw std::runtime_error("curl_easy_init failed");
  CURL* handle = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  TransferState state;
  state.reader = reader;
  state.sink = options.sink;
  state.handle = handle;

  SetOption(handle, CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", error_buffer);
  SetOption(handle, CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
  SetOption(handle, CURLOPT_CURLU, "CURLOPT_CURLU", url.get());
  SetOption(handle, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
  SetOption(handle, CURLOPT_USERAGENT, "CURLOPT_USERAGENT", kUserAgent);
  // The service and the edges speak HTTP/1.1; curl would offer HTTP/2 over TLS.
  SetOption(handle, CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", kConnectTimeoutMs);
  SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", 1L);
  SetOption(handle, CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME", std::max(options.stall_seconds, 1L));
  SetOption(handle, CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
  SetOption(handle, CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", kMaxRedirects);
  // Never follow an https request down to plain http.
  SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", https ? "https" : "http,https");
  // The bearer token stays with the host it was meant for.
  SetOption(handle, CURLOPT_UNRESTRICTED_AUTH, "CURLOPT_UNRESTRICTED_AUTH", 0L);
  SetOption(handle, CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
  SetOption(handle, CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
  SetOption(handle, CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION", static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const char* ca_bundle = std::getenv(kCaBundleVariable);
  if (ca_bundle != nullptr && ca_bundle[0] != '\0') {
    SetOption(handle, CURLOPT_CAINFO, "CURLOPT_CAINFO", ca_bundle);
    SetOption(handle, CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<const char*>(nullptr));
  }
  SetOption(handle, CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", header_list.get());
  SetOption(handle, CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", &WriteBody);
  SetOption(handle, CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void*>(&state));

  const std::string& method = request.method;
  const bool has_body = reader != nullptr || !request.body.empty();
  if (reader != nullptr) {
    SetOption(handle, CURLOPT_POST, "CURLOPT_POST", 1L);
    SetOption(handle, CURLOPT_READFUNCTION, "CURLOPT_READFUNCTION", &ReadBody);
    SetOption(handle, CURLOPT_READDATA, "CURLOPT_READDATA", static_cast<void*>(&state));
    SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE",
              static_cast<curl_off_t>(options.body_size));
  } else if (has_body || method == "POST") {
    // The body is sent from the caller's string, not copied.
    SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE",
              static_cast<curl_off_t>(request.body.size()));
    SetOption(handle, CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", request.body.data());
  } else if (method == "HEAD") {
    SetOption(handle, CURLOPT_NOBODY, "CURLOPT_NOBODY", 1L);
  } else {
    SetOption(handle, CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
  }
  if (method != "GET" && method != "POST" && method != "HEAD") {
    SetOption(handle, CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", method.c_str());
  }

  CURLcode code = curl_easy_perform(handle);
  if (state.failure) std::rethrow_exception(state.failure);
  const bool stopped = state.stopped && code == CURLE_WRITE_ERROR;
  if (code != CURLE_OK && !stopped) ThrowCurlError("curl_easy_perform", code, error_buffer);

  long status = 0;
  code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) ThrowCurlError("curl_easy_getinfo(response_code)", code, error_buffer);

  PerformResult result;
  result.response.status_code = static_cast<std::int32_t>(status);
  result.response.body = std::move(state.body);
  result.stopped = stopped;
  return result;
}

}  // namespace

HttpResponse PerformHttpRequest(const HttpRequest& request) { return Perform(request, {}).response; }

HttpResponse PerformHttpRequest(const HttpRequest& request, const HttpBodyReader& reader,
                                std::uint64_t body_size) {
  PerformOptions options;
  options.reader = &reader;
  options.body_size = body_size;
  return Perform(request, options).response;
}

HttpStreamResult PerformHttpRequest(const HttpRequest& request, const HttpBodySink& sink,
                                    const HttpStreamOptions& options) {
  PerformOptions perform;
  perform.sink = &sink;
  perform.stall_seconds = static_cast<long>(options.stall_limit.count());
  const PerformResult result = Perform(request, perform);
  return HttpStreamResult{result.response.status_code, result.stopped};
}

std::string EscapeQueryValue(const std::string& text) {
  EnsureCurlGlobalInit();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("query value too long");
  }
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw std::runtime_error("curl_easy_escape failed");
  return escaped.get();
}

}  // namespace velmora
