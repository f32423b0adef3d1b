/*
 * Checks how DecodedFrameStatistics turns a sequence of decoded frames into the counters and last
 * values of a VideoSinkSnapshot. The tests record hand-made frames and read the outcome through
 * FillSnapshot. Since frames are compared with earlier ones, the order of the Record calls is part
 * of the input.
 */
#include "app/controller_session/frame_statistics.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// Sets just the fields that are compared between frames; the others keep their defaults.
DecodedFrameFacts Frame(uint64_t id, uint32_t rtp, int32_t poc, bool irap = false) {
  DecodedFrameFacts facts;
  facts.frame_id = id;
  facts.rtp_ts = rtp;
  facts.poc = poc;
  facts.irap = irap;
  return facts;
}

VideoSinkSnapshot SnapshotOf(const DecodedFrameStatistics& stats) {
  VideoSinkSnapshot snapshot;
  stats.FillSnapshot(snapshot);
  return snapshot;
}

TEST(FrameStatisticsTest, FirstFrameComparesWithNothing) {
  DecodedFrameStatistics stats;
  DecodedFrameFacts first = Frame(7, 90000, 12);
  // The numbers from here to req_poc all differ, so a value copied into the wrong snapshot field
  // is noticed.
  first.pixel_format = 23;
  first.slice_type = 2;
  first.requested_refs = 4;
  first.requested_before = 3;
  first.requested_after = 1;
  first.refs = 5;
  first.req_poc = 8;
  first.idr = true;
  stats.Record(first);
  const VideoSinkSnapshot s = SnapshotOf(stats);
  EXPECT_EQ(s.d3d12_frames, 1);
  EXPECT_EQ(s.frame_id_gap_events, 0);
  EXPECT_EQ(s.frame_id_dropped, 0u);
  EXPECT_EQ(s.d3d12_rtp_non_monotonic, 0);
  // A single frame makes no step, so delta and average stay 0 despite the RTP time of 90000.
  EXPECT_EQ(s.last_d3d12_rtp_delta, 0u);
  EXPECT_EQ(s.avg_d3d12_rtp_delta, 0u);
  EXPECT_EQ(s.d3d12_poc_regressions, 0);
  EXPECT_EQ(s.last_d3d12_frame_id, 7u);
  EXPECT_EQ(s.last_d3d12_dxgi_format, 23u);
  EXPECT_EQ(s.last_d3d12_slice_type, 2);
  EXPECT_EQ(s.last_d3d12_requested_refs, 4u);
  EXPECT_EQ(s.last_d3d12_requested_before, 3u);
  EXPECT_EQ(s.last_d3d12_requested_after, 1u);
  EXPECT_EQ(s.last_d3d12_refs, 5u);
  EXPECT_EQ(s.last_d3d12_req_poc, 8);
  // Never set on the frame, so it must stay empty and not turn into 0.
  EXPECT_FALSE(s.last_d3d12_resolved_poc.has_value());
  EXPECT_TRUE(s.last_d3d12_idr);
  EXPECT_FALSE(s.last_d3d12_irap);
}

TEST(FrameStatisticsTest, FrameIdGaps) {
  // From 5 to 9 the ids 6, 7 and 8 are missing: one gap event, three dropped. The next id, a
  // repeat and a lower id count nothing, and neither does a jump from id 0.
  const struct {
    uint64_t first, second;
    int gaps;
    uint64_t dropped;
  } cases[] = {{5, 9, 1, 3}, {5, 6, 0, 0}, {5, 5, 0, 0}, {5, 4, 0, 0}, {0, 9, 0, 0}};
  for (const auto& c : cases) {
    DecodedFrameStatistics stats;
    stats.Record(Frame(c.first, 0, 0));
    stats.Record(Frame(c.second, 0, 0));
    const VideoSinkSnapshot s = SnapshotOf(stats);
    EXPECT_EQ(s.frame_id_gap_events, c.gaps) << c.first << "->" << c.second;
    EXPECT_EQ(s.frame_id_dropped, c.dropped) << c.first << "->" << c.second;
  }
}

TEST(FrameStatisticsTest, RtpStepsAndAverage) {
  DecodedFrameStatistics stats;
  stats.Record(Frame(1, 1000, 0));
  stats.Record(Frame(2, 4000, 1));
  EXPECT_EQ(SnapshotOf(stats).last_d3d12_rtp_delta, 3000u);
  stats.Record(Frame(3, 4000, 2));  // repeat
  VideoSinkSnapshot s = SnapshotOf(stats);
  EXPECT_EQ(s.d3d12_rtp_non_monotonic, 1);
  // The repeated timestamp is counted as non-monotonic but does not overwrite the last step with
  // 0.
  EXPECT_EQ(s.last_d3d12_rtp_delta, 3000u);
  EXPECT_EQ(s.avg_d3d12_rtp_delta, 3000u);
  stats.Record(Frame(4, 10000, 3));  // step of 6000
  s = SnapshotOf(stats);
  // Only forward steps are averaged: (3000 + 6000) / 2 = 4500. Counting the repeat as a step of 0
  // would give 3000.
  EXPECT_EQ(s.avg_d3d12_rtp_delta, 4500u);
  stats.Record(Frame(5, 200, 4));  // 32-bit wrap counts as non-monotonic
  s = SnapshotOf(stats);
  EXPECT_EQ(s.d3d12_rtp_non_monotonic, 2);
  EXPECT_EQ(s.avg_d3d12_rtp_delta, 4500u);
  // The backward frame adds no step, yet its timestamp still becomes the last one.
  EXPECT_EQ(s.last_d3d12_rtp_ts, 200u);
}

TEST(FrameStatisticsTest, PocRegressionsSkipIrap) {
  DecodedFrameStatistics stats;
  stats.Record(Frame(1, 0, 8));
  stats.Record(Frame(2, 0, 4));  // drop on a non-IRAP frame
  EXPECT_EQ(SnapshotOf(stats).d3d12_poc_regressions, 1);
  stats.Record(Frame(3, 0, 0, /*irap=*/true));  // a new key frame resets the count
  stats.Record(Frame(4, 0, 2));
  const VideoSinkSnapshot s = SnapshotOf(stats);
  // Only the drop from 8 to 4 counts. The drop from 4 to 0 lands on an IRAP frame, which neither
  // adds to the total nor clears it, and 0 to 2 is a rise.
  EXPECT_EQ(s.d3d12_poc_regressions, 1);
  EXPECT_EQ(s.d3d12_frames, 4);
  EXPECT_EQ(s.last_d3d12_poc, 2);
}

}  // namespace
}  // namespace velmora::app
