#pragma once
// The one writer of stream configuration files: the per-launch file a
// stream window host reads, and probe.local.json itself. The file holds the
// user's bearer token, so it is private to the user (mode 0600) from the
// moment it exists, also when an existing file is rewritten; it is replaced
// whole, never left half-written.

#include <string>

#include "signaling/probe_config.h"

namespace velmora::app {

// Writes the twelve keys of the record (platform "app" when empty, the
// transport mode in canonical form, everything else as it stands), pretty
// JSON with two blanks and no line break at the end, creating the folder.
// False with "保存推流配置失败: <reason>" in *error when it cannot.
bool WriteStreamConfigFile(const std::wstring& path, const velmora::ProbeConfig& config,
                           std::wstring* error = nullptr);

}  // namespace velmora::app
