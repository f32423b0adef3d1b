/*
 * Pins the exact text of the decoder diagnostics lines. The two decoder-direct lines are compared
 * whole, while the long status line is checked by the order of its keys and by selected pairs.
 * Most input fields keep their defaults, so the checks also fix what an unset field prints.
 */
#include "app/controller_session/diagnostics_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace velmora::app {
namespace {

// Returns the keys in line order, duplicates included. A word without an equals sign, such as the
// leading tag, is skipped, and a key ends at the first equals sign: "stats=frames=10" gives
// "stats".
std::vector<std::wstring> Keys(const std::wstring& line) {
  // Every pair is " key=value"; values here hold no blanks.
  std::vector<std::wstring> keys;
  std::wistringstream words(line);
  std::wstring word;
  while (words >> word) {
    const size_t equals = word.find(L'=');
    if (equals != std::wstring::npos) keys.push_back(word.substr(0, equals));
  }
  return keys;
}

TEST(DiagnosticsLinesTest, DecoderDirectStats) {
  vykrtc::RuntimeDiagnostics diagnostics;
  // This value has a blank and equals signs of its own; the line must carry it unchanged and
  // unquoted.
  diagnostics.decoder_nv12_stats = "frames=10 copies=0";
  diagnostics.decoder_nv12_key_stats = "keys=1";
  diagnostics.decoder_last_event = "decoded";
  diagnostics.decoder_key_frames = 1;
  diagnostics.decoder_delta_frames = 9;
  EXPECT_EQ(FormatDecoderDirectStatsLine(diagnostics),
            L"[decoder-direct] stats=frames=10 copies=0 last_event=decoded key_frames=1 delta_frames=9");
  EXPECT_EQ(FormatDecoderDirectKeyStatsLine(diagnostics),
            L"[decoder-direct-key] stats=keys=1 last_event=decoded key_frames=1 delta_frames=9");
}

TEST(DiagnosticsLinesTest, DecoderStatusLineKeysAndValues) {
  vykrtc::RuntimeDiagnostics diagnostics;
  diagnostics.status_text = "webrtc_gn_modular";
  // One event more than the line shows: the check at the end expects only e2 to e4.
  diagnostics.decoder_recent_events = {"e1", "e2", "e3", "e4"};
  SessionObserverSnapshot observer;
  observer.control_open = true;
  VideoSinkSnapshot sink;
  sink.last_d3d12_req_poc = 7;
  vykrtc::SessionStats stats;
  stats.frames_received = 300;
  // Unset counters print -1, so -2 shows that a real negative count is passed through and not
  // taken for a missing one.
  stats.packets_lost = -2;
  stats.decoder_implementation = "ffmpeg_software";
  stats.control_messages_received = 4;
  stats.keyframe_requests = 3;
  // Both rates come in as finished text and must reappear unchanged in stats_recv_fps and
  // stats_decode_fps.
  const std::wstring line =
      FormatDecoderStatusLine(diagnostics, observer, sink, stats, true, L"29.97", L"-1");

  const std::vector<std::wstring> expected_keys = {
      L"backend", L"video_factory", L"platform_backend", L"decode_calls", L"create_count", L"key_frames",
      L"delta_frames", L"ref_miss", L"ready_drop", L"init_event", L"direct_nv12_stats",
      L"direct_nv12_key_stats", L"last_frame_type", L"last_nalu", L"irap", L"idr", L"bytes", L"rtp_ts",
      L"d3d12_frames", L"last_d3d12_frame_id", L"last_d3d12_dxgi_format", L"frame_id_gap_events",
      L"frame_id_dropped", L"last_d3d12_rtp_ts", L"last_d3d12_rtp_delta", L"avg_d3d12_rtp_delta",
      L"d3d12_rtp_non_monotonic", L"last_d3d12_poc", L"last_d3d12_slice_type", L"d3d12_poc_regressions",
      L"last_d3d12_requested_refs", L"last_d3d12_requested_before", L"last_d3d12_requested_after",
      L"last_d3d12_refs", L"last_d3d12_req_poc", L"last_d3d12_resolved_poc", L"last_d3d12_irap",
      L"last_d3d12_idr", L"last_event", L"first_frame", L"control_open", L"transport_connected",
      L"frames_received", L"frames_decoded", L"key_frames_decoded", L"stats_recv_fps", L"stats_decode_fps",
      L"packets_received", L"packets_lost", L"jitter_buffer_ms", L"freeze_count", L"network_rtt_ms",
      L"pli_count", L"fir_count", L"keyframe_requests", L"decoder_label", L"control_msgs", L"recent_events"};
  EXPECT_EQ(expected_keys.size(), 58u);  // the tag's key and 57 pairs
  // Comparing the vectors checks order as well as names, so adding, moving or renaming a key fails
  // here.
  EXPECT_EQ(Keys(line), expected_keys);
  // With start position 0, rfind can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(line.rfind(L"[decoder] backend=webrtc_gn_modular video_factory=builtin ", 0), 0u);
  // The blanks on both sides force a match of the whole pair: without the last one,
  // frames_received=300 would also match 3000.
  for (const wchar_t* pair :
       {L" last_d3d12_req_poc=7 ", L" last_d3d12_resolved_poc=none ", L" last_d3d12_slice_type=-1 ",
        L" first_frame=1 ", L" control_open=1 ", L" transport_connected=0 ", L" frames_received=300 ",
        L" frames_decoded=-1 ", L" stats_recv_fps=29.97 ", L" stats_decode_fps=-1 ", L" packets_lost=-2 ",
        L" network_rtt_ms=-1 ", L" decoder_label=ffmpeg_software ", L" control_msgs=4 ", L" keyframe_requests=3 ", L" last_nalu=-1 ",
        L" last_event=uninitialized "}) {
    EXPECT_NE(line.find(pair), std::wstring::npos) << pair;
  }
  // No blank follows here, because this is the last pair of the line.
  EXPECT_NE(line.find(L" recent_events=e2||e3||e4"), std::wstring::npos);
}

TEST(DiagnosticsLinesTest, RecentEventsAndBlanksInValues) {
  EXPECT_EQ(JoinRecentEvents({}), L"");
  EXPECT_EQ(JoinRecentEvents({"one"}), L"one");
  EXPECT_EQ(JoinRecentEvents({"a", "b", "c", "d"}), L"b||c||d");
  // A byte that is not valid UTF-8 becomes U+FFFD and the rest of the text survives; blanks inside
  // an event are kept.
  EXPECT_EQ(JoinRecentEvents({"\xE4\xBA\x91 x", "bad\xFF"}), L"云 x||bad\uFFFD");

  vykrtc::RuntimeDiagnostics diagnostics;
  const std::wstring empty_events = FormatDecoderStatusLine(diagnostics, {}, {}, {}, false, L"-1", L"-1");
  // " recent_events=" is 15 characters long, so the line has to end right after the equals sign:
  // without events the key stays and its value is empty.
  EXPECT_EQ(empty_events.substr(empty_events.size() - 15), L" recent_events=");
}

}  // namespace
}  // namespace velmora::app
