#include <api/video_codecs/video_decoder_factory.h>
#include <gtest/gtest.h>

#include "vykrtc/h265/h265_decoder.h"
#include "vykrtc/preferred_decoder_factory.h"

namespace vykrtc::internal {
namespace {

// Stands in for WebRTC's built-in decoders and records what reaches it.
class FakeBuiltinFactory : public webrtc::VideoDecoderFactory {
 public:
  explicit FakeBuiltinFactory(std::vector<webrtc::SdpVideoFormat> formats, int* creates)
      : formats_(std::move(formats)), creates_(creates) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat&, bool) const override {
    CodecSupport support;
    support.is_supported = false;
    return support;
  }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat&) override {
    ++*creates_;
    return nullptr;
  }

 private:
  std::vector<webrtc::SdpVideoFormat> formats_;
  int* creates_;
};

std::vector<std::string> Names(const std::vector<webrtc::SdpVideoFormat>& formats) {
  std::vector<std::string> names;
  for (const auto& format : formats) names.push_back(format.name);
  return names;
}

TEST(PreferredVideoDecoderFactory, H265OnlyWhenABackEndWasChosen) {
  struct Case {
    const char* name;
    std::vector<webrtc::SdpVideoFormat> builtin;
    bool enabled;
    std::vector<std::string> formats;
    bool ours;  // an "H265" request makes our decoder
  };
  const Case cases[] = {
      {"appended last", {webrtc::SdpVideoFormat("VP8"), webrtc::SdpVideoFormat("VP9")}, true, {"VP8", "VP9", "H265"}, true},
      {"disabled: not offered", {webrtc::SdpVideoFormat("VP8")}, false, {"VP8"}, false},
      {"no second entry", {webrtc::SdpVideoFormat("h265")}, true, {"h265"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int builtin_creates = 0;
    auto debug = std::make_shared<PlatformH265DecoderDebugState>();
    PreferredVideoDecoderFactory factory(std::make_unique<FakeBuiltinFactory>(c.builtin, &builtin_creates), c.enabled,
                                         PlatformH265BackendKind::kFfmpegSoftware, "", debug, nullptr);
    EXPECT_EQ(Names(factory.GetSupportedFormats()), c.formats);
    auto decoder = factory.CreateVideoDecoder(webrtc::SdpVideoFormat("h265"));
    EXPECT_EQ(decoder != nullptr, c.ours);
    EXPECT_EQ(builtin_creates, c.ours ? 0 : 1);
    EXPECT_EQ(debug->CreateCount(), c.ours ? 1 : 0);
    if (decoder) {
      EXPECT_STREQ(decoder->ImplementationName(), kSystemH265DecoderName);
    }
    EXPECT_EQ(factory.QueryCodecSupport(webrtc::SdpVideoFormat("H265"), false).is_supported, c.enabled);
    EXPECT_FALSE(factory.QueryCodecSupport(webrtc::SdpVideoFormat("H265"), true).is_supported);
  }
}

}  // namespace
}  // namespace vykrtc::internal
