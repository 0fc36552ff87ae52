#include "engine/measure/FrameAnalyzer.h"

namespace vantorel {

FrameResult FrameAnalyzer::Describe(const FitsImage& image, const std::string& path) {
    FrameResult result;
    result.Path = path;
    result.Header = image.Header;
    result.Width = image.Width;
    result.Height = image.Height;
    return result;
}

void FrameAnalyzer::ReadHeaderInfo(const FitsImage&, FrameResult&) {}

std::optional<double> FrameAnalyzer::PixelScale(const FitsImage&) {
    return std::nullopt;
}

std::pair<std::optional<double>, std::optional<double>> FrameAnalyzer::Altitude(const FitsImage&) {
    return {};
}

std::optional<std::string> FrameAnalyzer::ImageTypeFromPath(std::string_view) {
    return std::nullopt;
}

bool FrameAnalyzer::IsCaptureParameter(std::string_view) {
    return false;
}

int FrameAnalyzer::PlanWorkers(const std::string& path, int reserved) {
    return PlanWorkers(path, reserved, MachineResources::Current());
}

int FrameAnalyzer::PlanWorkers(const std::string&, int reserved, const MachineResources& machine) {
    return machine.ProcessorCount - reserved > 1 ? machine.ProcessorCount - reserved : 1;
}

FrameResult FrameAnalyzer::Analyze(const FitsImage& image, const std::string& path, const Hook&) {
    FrameResult result = Describe(image, path);
    result.Measured = true;
    return result;
}

double FrameAnalyzer::PixelNoise(const FitsImage&) {
    return 0;
}

} // namespace vantorel
