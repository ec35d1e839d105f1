#include "cli/video_io.h"

struct VideoWriter::Process {};

VideoInfo ProbeVideo(const std::string& path) { throw MediaError("'" + path + "': video is not built yet"); }
std::vector<raster::Image> ReadVideoFrames(const std::string& path, int64_t, int64_t) { throw MediaError("'" + path + "': video is not built yet"); }
std::optional<VideoFormat> VideoFormatFromName(const std::string&) { return std::nullopt; }
VideoWriter::VideoWriter(const std::string& path, VideoFormat, int32_t, int32_t, double) { throw MediaError("'" + path + "': video is not built yet"); }
VideoWriter::~VideoWriter() = default;
void VideoWriter::Write(const raster::ImageView&) {}
void VideoWriter::Finish() {}
