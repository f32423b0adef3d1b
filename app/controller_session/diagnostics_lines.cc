#include "app/controller_session/diagnostics_lines.h"

#include <optional>

#include "app/controller_session/runtime_status_texts.h"
#include "app/rtc_support/key_value_line.h"

namespace velmora::app {
namespace {

std::wstring DirectStatsLine(const wchar_t* tag, const std::string& stats,
                             const vykrtc::RuntimeDiagnostics& diagnostics) {
  return KeyValueLine(tag)
      .Raw(nullptr, Utf8ToWideOrPlaceholder(stats))
      .Text(L"last_event", diagnostics.decoder_last_event)
      .Int(L"key_frames", diagnostics.decoder_key_frames)
      .Int(L"delta_frames", diagnostics.decoder_delta_frames)
      .Take();
}

}  // namespace

std::wstring FormatDecoderDirectStatsLine(const vykrtc::RuntimeDiagnostics& diagnostics) {
  return DirectStatsLine(L"[decoder-direct] stats=", diagnostics.decoder_nv12_stats, diagnostics);
}

std::wstring FormatDecoderDirectKeyStatsLine(const vykrtc::RuntimeDiagnostics& diagnostics) {
  return DirectStatsLine(L"[decoder-direct-key] stats=", diagnostics.decoder_nv12_key_stats, diagnostics);
}

std::wstring FormatDecoderStatusLine(const vykrtc::RuntimeDiagnostics& d, const SessionObserverSnapshot& observer,
                                     const VideoSinkSnapshot& sink, const vykrtc::SessionStats& stats,
                                     bool first_frame, const std::wstring& recv_fps, const std::wstring& decode_fps) {
  return KeyValueLine(L"[decoder] backend=")
      .Raw(nullptr, Utf8ToWideOrPlaceholder(d.status_text))
      .Text(L"video_factory", d.video_factory_name)
      .Text(L"platform_backend", d.platform_h265_backend)
      .Int(L"decode_calls", d.decoder_decode_calls)
      .Int(L"create_count", d.decoder_create_count)
      .Int(L"key_frames", d.decoder_key_frames)
      .Int(L"delta_frames", d.decoder_delta_frames)
      .Int(L"ref_miss", d.decoder_reference_misses)
      .Int(L"ready_drop", d.decoder_ready_drops)
      .Text(L"init_event", d.decoder_init_events)
      .Text(L"direct_nv12_stats", d.decoder_nv12_stats)
      .Text(L"direct_nv12_key_stats", d.decoder_nv12_key_stats)
      .Text(L"last_frame_type", d.decoder_last_frame_kind)
      .Int(L"last_nalu", d.decoder_last_nal_unit_type)
      .Flag(L"irap", d.decoder_last_irap)
      .Flag(L"idr", d.decoder_last_idr)
      .Int(L"bytes", d.decoder_last_frame_bytes)
      .Int(L"rtp_ts", d.decoder_last_rtp_timestamp)
      .Int(L"d3d12_frames", sink.d3d12_frames)
      .Int(L"last_d3d12_frame_id", sink.last_d3d12_frame_id)
      .Int(L"last_d3d12_dxgi_format", sink.last_d3d12_dxgi_format)
      .Int(L"frame_id_gap_events", sink.frame_id_gap_events)
      .Int(L"frame_id_dropped", sink.frame_id_dropped)
      .Int(L"last_d3d12_rtp_ts", sink.last_d3d12_rtp_ts)
      .Int(L"last_d3d12_rtp_delta", sink.last_d3d12_rtp_delta)
      .Int(L"avg_d3d12_rtp_delta", sink.avg_d3d12_rtp_delta)
      .Int(L"d3d12_rtp_non_monotonic", sink.d3d12_rtp_non_monotonic)
      .Int(L"last_d3d12_poc", sink.last_d3d12_poc)
      .Int(L"last_d3d12_slice_type", sink.last_d3d12_slice_type)
      .Int(L"d3d12_poc_regressions", sink.d3d12_poc_regressions)
      .Int(L"last_d3d12_requested_refs", sink.last_d3d12_requested_refs)
      .Int(L"last_d3d12_requested_before", sink.last_d3d12_requested_before)
      .Int(L"last_d3d12_requested_after", sink.last_d3d12_requested_after)
      .Int(L"last_d3d12_refs", sink.last_d3d12_refs)
      .Poc(L"last_d3d12_req_poc", sink.last_d3d12_req_poc)
      .Poc(L"last_d3d12_resolved_poc", sink.last_d3d12_resolved_poc)
      .Flag(L"last_d3d12_irap", sink.last_d3d12_irap)
      .Flag(L"last_d3d12_idr", sink.last_d3d12_idr)
      .Text(L"last_event", d.decoder_last_event)
      .Flag(L"first_frame", first_frame)
      .Flag(L"control_open", stats.control_open || observer.control_open)
      .Flag(L"transport_connected", stats.transport_connected || observer.transport_connected)
      .Statistic(L"frames_received", stats.frames_received)
      .Statistic(L"frames_decoded", stats.frames_decoded)
      .Statistic(L"key_frames_decoded", stats.key_frames_decoded)
      .Raw(L"stats_recv_fps", recv_fps)
      .Raw(L"stats_decode_fps", decode_fps)
      .Statistic(L"packets_received", stats.packets_received)
      .Statistic(L"packets_lost", stats.packets_lost)
      .Statistic(L"jitter_buffer_ms", stats.jitter_buffer_ms)
      .Statistic(L"freeze_count", stats.freeze_count)
      .Statistic(L"network_rtt_ms", stats.network_rtt_ms)
      .Statistic(L"pli_count", stats.pli_count)
      .Statistic(L"fir_count", stats.fir_count)
      .Int(L"keyframe_requests", stats.keyframe_requests)
      .Text(L"decoder_label", stats.decoder_implementation)
      .Int(L"control_msgs", stats.control_messages_received)
      .Raw(L"recent_events", JoinRecentEvents(d.decoder_recent_events))
      .Take();
}

std::wstring JoinRecentEvents(const std::vector<std::string>& events) {
  std::wstring joined;
  const size_t first = events.size() > 3 ? events.size() - 3 : 0;
  for (size_t index = first; index < events.size(); ++index) {
    if (index > first) joined += L"||";
    joined += Utf8ToWideOrPlaceholder(events[index]);
  }
  return joined;
}

}  // namespace velmora::app
