#include "signaling/stream_config_file.h"

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/file_path.h"
#include "base/normalization.h"
#include "base/text_conversion.h"

namespace velmora::app {

bool WriteStreamConfigFile(const std::wstring& path, const velmora::ProbeConfig& config,
                           std::wstring* error) {
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["api_base_url"] = config.api_base_url;
    doc["client_id"] = config.client_id;
    doc["control"] = config.control;
    doc["device_id"] = config.device_id;
    doc["display_code"] = config.display_code;
    doc["h265_backend_override"] = config.h265_backend_override;
    doc["platform"] = config.platform.empty() ? std::string("app") : config.platform;
    doc["transport_mode"] = NormalizeTransportMode(config.transport_mode);
    doc["ttl_seconds"] = config.ttl_seconds;
    doc["use_pro_token"] = config.use_pro_token;
    doc["user_token"] = config.user_token;
    doc["watch"] = config.watch;
    ReplaceFileWhole(FileSystemPath(path), doc.dump(2));
    return true;
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = L"保存推流配置失败: " + Utf8ToWide(failure.what());
    return false;
  }
}

}  // namespace velmora::app
