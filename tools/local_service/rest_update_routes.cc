// The client's self-update: the manifest and the package downloads.
//   GET  /app/windows/update.json     the seed's "update_manifest" (a string is
//                                     served as it stands, anything else as JSON)
//   POST /test/update/manifest        any body; served as it stands from now on
//   GET  /downloads/<name>            the package's bytes
//   POST /test/update/package         {"size", "pattern", "short_by", "extra",
//                                      "rate", "stall_after", "status"}; replies
//                                      {"size", "sha256"} of the bytes a
//                                      faithful download gets
// The package is made from its pattern as it is sent, so that a large one
// costs the service no memory: byte i is pattern[i % pattern size].
// "short_by" sends that many bytes fewer, "extra" that many more (the
// length announced follows), "rate" caps bytes per second, "stall_after"
// stops sending after that many bytes and holds the connection open.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

constexpr std::size_t kChunk = 65'536;
constexpr char kDefaultPattern[] = "velmora-update-package:";

struct PackageSpec {
  std::uint64_t size = 0;
  std::string pattern = kDefaultPattern;
  std::uint64_t short_by = 0;
  std::uint64_t extra = 0;
  std::uint64_t rate = 0;  // 0: as fast as it goes
  std::int64_t stall_after = -1;
  int status = 200;
};

PackageSpec ReadSpec(const json& stored) {
  PackageSpec spec;
  if (!stored.is_object()) return spec;
  spec.size = stored.value("size", std::uint64_t{0});
  spec.pattern = stored.value("pattern", std::string(kDefaultPattern));
  if (spec.pattern.empty()) spec.pattern = kDefaultPattern;
  spec.short_by = std::min(stored.value("short_by", std::uint64_t{0}), spec.size);
  spec.extra = stored.value("extra", std::uint64_t{0});
  spec.rate = stored.value("rate", std::uint64_t{0});
  spec.stall_after = stored.value("stall_after", std::int64_t{-1});
  spec.status = stored.value("status", 200);
  return spec;
}

// Fills `out` with the pattern's bytes from `offset` on.
void FillPattern(const std::string& pattern, std::uint64_t offset, char* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = pattern[(offset + i) % pattern.size()];
}

std::string Sha256OfPattern(const std::string& pattern, std::uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::string block(kChunk, '\0');
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
    FillPattern(pattern, offset, block.data(), count);
    EVP_DigestUpdate(context.get(), block.data(), count);
    offset += count;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return LowerHex(digest, length);
}

}  // namespace

void RegisterUpdateRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddRoute(server, context, "GET", "/app/windows/update.json", [&context](const httplib::Request&, httplib::Response& response) {
    const json manifest = context.state.With([](json& data) { return data.value("update_manifest", json()); });
    if (manifest.is_null()) return ReplyMessage(response, 404, "暂无更新信息");
    response.status = 200;
    response.set_content(manifest.is_string() ? manifest.get<std::string>() : manifest.dump(), "application/json");
  });

  AddRoute(server, context, "POST", "/test/update/manifest", [&context](const httplib::Request& request, httplib::Response& response) {
    context.state.With([&](json& data) { data["update_manifest"] = request.body; });
    ReplyJson(response, 200, json{{"ok", true}});
  });

  AddRoute(server, context, "POST", "/test/update/package", [&context](const httplib::Request& request, httplib::Response& response) {
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const PackageSpec spec = ReadSpec(*body);
    context.state.With([&](json& data) { data["update_package"] = *body; });
    ReplyJson(response, 200, json{{"size", spec.size}, {"sha256", Sha256OfPattern(spec.pattern, spec.size)}});
  });

  AddRoute(server, context, "GET", R"(/downloads/([^/]+))", [&context](const httplib::Request&, httplib::Response& response) {
    const PackageSpec spec = ReadSpec(context.state.With([](json& data) { return data.value("update_package", json()); }));
    if (spec.status < 200 || spec.status > 299) return ReplyMessage(response, spec.status, "安装包不存在");
    const std::uint64_t length = spec.size - spec.short_by + spec.extra;
    response.status = spec.status;
    response.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [&context, spec, started = std::chrono::steady_clock::now(), buffer = std::string(kChunk, '\0')](
            std::size_t offset, std::size_t wanted, httplib::DataSink& sink) mutable {
          if (spec.stall_after >= 0 && offset >= static_cast<std::uint64_t>(spec.stall_after)) {
            // Hold the connection without a byte until the client gives up,
            // the service stops or two minutes have passed.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (sink.is_writable() && std::chrono::steady_clock::now() < give_up &&
                   context.faults.PauseUnlessShutdown(std::chrono::milliseconds(50))) {
            }
            return false;
          }
          std::size_t count = std::min(wanted, kChunk);
          if (spec.stall_after >= 0) {
            count = std::min<std::size_t>(count, static_cast<std::size_t>(spec.stall_after) - offset);
          }
          if (spec.rate > 0) {
            const auto due = started + std::chrono::microseconds((offset + count) * 1'000'000 / spec.rate);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !context.faults.PauseUnlessShutdown(wait)) return false;
          }
          FillPattern(spec.pattern, offset, buffer.data(), count);
          return sink.write(buffer.data(), count);
        });
  });
}

}  // namespace velmora::local_service
