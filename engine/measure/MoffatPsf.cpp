#include "engine/measure/MoffatPsf.h"

#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

namespace {

// Room for the samples of one fit: the grid has 9 to 11 positions each way.
constexpr std::size_t kSampleCapacity = 144;
// Moffat index of the fitted profile.
constexpr double kBeta = 4;
// A fit must explain at least this share of the sample variance.
constexpr double kMinRSquared = 0.9;
// Accepted Levenberg-Marquardt steps per fit.
constexpr int kMaxSteps = 50;
// Stars per block of the parallel loop over the fits (a fit takes about 0.1 ms).
constexpr std::size_t kFitsPerBlock = 16;

// The model with cos theta and sin theta computed by the caller, once per parameter set.
inline double ModelAt(const MoffatPsf::Parameters& p, double c, double s, double u, double v) noexcept {
    const double du = u - p[2];
    const double dv = v - p[3];
    const double xp = du * c + dv * s;
    const double yp = -du * s + dv * c;
    const double t = 1 + xp * xp / (p[4] * p[4]) + yp * yp / (p[5] * p[5]);
    return p[0] * std::pow(t, -kBeta) + p[1];
}

// The sample lists of one fit, allocated once per Measure call and reused for every star.
struct Samples {
    std::vector<double> Xs;
    std::vector<double> Ys;
    std::vector<double> Values;
    std::vector<double> Powers;      // each sample's t^-beta at the solved parameters
    std::vector<double> TrialPowers; // the same at the parameters of a trial step

    Samples() {
        Xs.reserve(kSampleCapacity);
        Ys.reserve(kSampleCapacity);
        Values.reserve(kSampleCapacity);
    }
    void Clear() {
        Xs.clear();
        Ys.clear();
        Values.clear();
    }
};

void SolveKeepingPowers(MoffatPsf::Parameters& p, std::span<const double> xs, std::span<const double> ys,
                        std::span<const double> values, double box, std::vector<double>& powers,
                        std::vector<double>& trialPowers);

std::optional<MoffatPsf::FitResult> FitWith(const MoffatPsf::Plane& plane, double x, double y, double size,
                                            double background, double saturation, Samples& samples) {
    const double box = std::max(3.0, size) * 1.5;
    const double g = box / 2;
    const double left = x - g;
    const double top = y - g;
    if (left < 0 || top < 0 || left + box > plane.Width - 1 || top + box > plane.Height - 1)
        return std::nullopt;

    // A grid of about 10 x 10 positions over the box, aligned on the star's centre.
    const double step = box / 10;
    const double firstX = x - std::floor((x - left) / step) * step;
    const double firstY = y - std::floor((y - top) / step) * step;
    samples.Clear();
    for (double py = firstY; py < top + box; py += step) {
        for (double px = firstX; px < left + box; px += step) {
            const double value = MoffatPsf::Bilinear(plane, px, py);
            if (value >= saturation)
                continue;
            samples.Xs.push_back(px - x);
            samples.Ys.push_back(py - y);
            samples.Values.push_back(value);
        }
    }
    const std::size_t count = samples.Values.size();
    if (count < 10)
        return std::nullopt;

    // Start widths from the second moments of the samples above the background.
    double s = 0;
    double sxx = 0;
    double syy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = samples.Values[i] - background;
        if (d > 0) {
            s += d;
            sxx += d * samples.Xs[i] * samples.Xs[i];
            syy += d * samples.Ys[i] * samples.Ys[i];
        }
    }
    double sx = s > 0 && sxx > 0 ? std::sqrt(sxx / s) : box / 3;
    double sy = s > 0 && syy > 0 ? std::sqrt(syy / s) : box / 3;
    sx = std::clamp(sx, 0.5, box);
    sy = std::clamp(sy, 0.5, box);

    const double peak = MoffatPsf::Bilinear(plane, x, y) - background;
    MoffatPsf::Parameters p = {peak > 0 ? peak : 0.0,    background,       0.0, 0.0,
                               std::max(sx, sy) * 1.001, std::min(sx, sy), 0.0};
    SolveKeepingPowers(p, samples.Xs, samples.Ys, samples.Values, box, samples.Powers, samples.TrialPowers);

    // Coefficient of determination over the samples. The model values are those of the solved parameters, whose
    // powers the solve kept (the same arithmetic on the same inputs as the model's).
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += samples.Values[i];
    const double mean = sum / static_cast<double>(count);
    double ssRes = 0;
    double ssTot = 0;
    const double* powers = samples.Powers.data();
    for (std::size_t i = 0; i < count; ++i) {
        const double r = samples.Values[i] - (p[0] * powers[i] + p[1]);
        ssRes += r * r;
        const double dm = samples.Values[i] - mean;
        ssTot += dm * dm;
    }
    if (ssTot <= 0 || 1 - ssRes / ssTot < kMinRSquared)
        return std::nullopt;

    const double k = MoffatPsf::FwhmFactor();
    const double major = k * std::max(p[4], p[5]);
    const double minor = k * std::min(p[4], p[5]);
    if (major > 0 && minor > 0)
        return MoffatPsf::FitResult{major, minor};
    return std::nullopt;
}

} // namespace

double MoffatPsf::FwhmFactor() noexcept {
    static const double k = 2 * std::sqrt(std::pow(2.0, 1.0 / kBeta) - 1);
    return k;
}

double MoffatPsf::Plane::operator()(std::int32_t row, std::int32_t column) const noexcept {
    const auto at = [this](std::int32_t r, std::int32_t c) {
        return Pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(c)];
    };
    if (!IsMosaic)
        return at(row, column);
    const std::int32_t up = std::max(row - 1, 0);
    const std::int32_t down = std::min(row + 1, Height - 1);
    const std::int32_t leftCol = std::max(column - 1, 0);
    const std::int32_t rightCol = std::min(column + 1, Width - 1);
    const double c = at(row, column);
    // The neighbour sums are single precision on purpose: they are part of the measure's definition.
    const float e = at(up, column) + at(down, column) + at(row, leftCol) + at(row, rightCol);
    const float d = at(up, leftCol) + at(up, rightCol) + at(down, leftCol) + at(down, rightCol);
    if ((row + column) % 2 == GreenParity) {
        // Green pixel: green from itself and the diagonals, red and blue from the edge pairs.
        return ((c + d) / 5 + e * 0.5) / 3;
    }
    // Red or blue pixel: green from the edges, the other colour from the diagonals.
    return (e * 0.25 + c + 0.25 * d) / 3;
}

std::int32_t MoffatPsf::GreenParity(const HeaderDictionary& header, std::int32_t mosaicHeight) {
    std::string pattern = "RGGB";
    if (const std::string* value = header.Find("BAYERPAT")) {
        std::string_view text = TrimAscii(*value);
        if (!text.empty() && (text.front() == '\'' || text.back() == '\'')) {
            while (!text.empty() && text.front() == '\'')
                text.remove_prefix(1);
            while (!text.empty() && text.back() == '\'')
                text.remove_suffix(1);
            text = TrimAscii(text);
        }
        pattern.assign(text);
        for (char& ch : pattern) {
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    const bool greenFirst = !pattern.empty() && pattern.front() == 'G';
    std::int32_t parity = greenFirst ? 0 : 1;
    if (const std::string* order = header.Find("ROWORDER")) {
        const std::string folded = FoldKey(*order);
        if (folded.find("BOTTOM") != std::string::npos && mosaicHeight % 2 == 0)
            parity = 1 - parity;
    }
    return parity;
}

double MoffatPsf::Bilinear(const Plane& plane, double x, double y) noexcept {
    const std::int32_t x0 = SaturatingInt32(std::floor(x));
    const std::int32_t y0 = SaturatingInt32(std::floor(y));
    const std::int32_t x1 = x0 < plane.Width - 1 ? x0 + 1 : plane.Width - 1;
    const std::int32_t y1 = y0 < plane.Height - 1 ? y0 + 1 : plane.Height - 1;
    const double fx = x - x0;
    const double fy = y - y0;
    // A grid position a rounding error left of (or above) the first pixel reads that pixel rather than the one
    // before the plane.
    const std::int32_t rx0 = std::clamp(x0, 0, plane.Width - 1);
    const std::int32_t ry0 = std::clamp(y0, 0, plane.Height - 1);
    const std::int32_t rx1 = std::max(x1, 0);
    const std::int32_t ry1 = std::max(y1, 0);
    return (1 - fy) * ((1 - fx) * plane(ry0, rx0) + fx * plane(ry0, rx1)) +
           fy * ((1 - fx) * plane(ry1, rx0) + fx * plane(ry1, rx1));
}

double MoffatPsf::Model(const Parameters& p, double u, double v) noexcept {
    return ModelAt(p, std::cos(p[6]), std::sin(p[6]), u, v);
}

double MoffatPsf::Cost(const Parameters& p, std::span<const double> xs, std::span<const double> ys,
                       std::span<const double> values) noexcept {
    const double c = std::cos(p[6]);
    const double s = std::sin(p[6]);
    double cost = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double r = values[i] - ModelAt(p, c, s, xs[i], ys[i]);
        cost += r * r;
    }
    return cost;
}

namespace {

// Cost, keeping each sample's t^-beta: the next Jacobian at the same parameters needs the same powers (the same
// arithmetic on the same inputs), and pow is the dearest part of a fit.
// Each sample's t = 1 + (x' / alpha x)^2 + (y' / alpha y)^2 into `t`: a loop of plain arithmetic, which the
// compiler turns into vector code (two samples per division).
void RadiiOf(const double* __restrict xs, const double* __restrict ys, std::size_t n, double x0, double y0, double c,
             double s, double ax2, double ay2, double* __restrict t) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const double du = xs[i] - x0;
        const double dv = ys[i] - y0;
        const double xp = du * c + dv * s;
        const double yp = -du * s + dv * c;
        t[i] = 1 + xp * xp / ax2 + yp * yp / ay2;
    }
}

double CostKeepingPowers(const MoffatPsf::Parameters& p, std::span<const double> xs, std::span<const double> ys,
                         std::span<const double> values, double* powers) noexcept {
    const double c = std::cos(p[6]);
    const double s = std::sin(p[6]);
    const std::size_t n = values.size();
    // The radii first (into the powers' room), then the powers and the residuals.
    RadiiOf(xs.data(), ys.data(), n, p[2], p[3], c, s, p[4] * p[4], p[5] * p[5], powers);
    double cost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        powers[i] = std::pow(powers[i], -kBeta);
        const double r = values[i] - (p[0] * powers[i] + p[1]);
        cost += r * r;
    }
    return cost;
}

// The Jacobian columns 2 to 6 of each sample (the derivatives by x0, y0, alpha x, alpha y and theta; columns 0 and
// 1 are the power and 1) and its residual, column after column in `out` (n values each): a loop of plain arithmetic
// that the compiler turns into vector code, so that the divisions of two samples run at once and the sums that
// follow never wait on them.
void JacobianRows(const double* __restrict xs, const double* __restrict ys, const double* __restrict values,
                  const double* __restrict powers, std::size_t n, double a, double b, double x0, double y0, double ax,
                  double ay, double c, double s, double* __restrict j2, double* __restrict j3, double* __restrict j4,
                  double* __restrict j5, double* __restrict j6, double* __restrict residuals) noexcept {
    const double ax2 = ax * ax;
    const double ay2 = ay * ay;
    const double ax3 = ax2 * ax;
    const double ay3 = ay2 * ay;
    const double inverses = 1 / ax2 - 1 / ay2;
    for (std::size_t i = 0; i < n; ++i) {
        const double du = xs[i] - x0;
        const double dv = ys[i] - y0;
        const double xp = du * c + dv * s;
        const double yp = -du * s + dv * c;
        const double t = 1 + xp * xp / ax2 + yp * yp / ay2;
        const double l = powers[i]; // std::pow(t, -kBeta), kept by the cost of these parameters
        const double m = -4 * a * l / t;
        j2[i] = (2 * yp / ay2 * s - c * 2 * xp / ax2) * m;
        j3[i] = (-2 * yp / ay2 * c - s * 2 * xp / ax2) * m;
        j4[i] = -2 * xp * xp / ax3 * m;
        j5[i] = -2 * yp * yp / ay3 * m;
        j6[i] = 2 * xp * yp * inverses * m;
        residuals[i] = values[i] - (a * l + b);
    }
}

void JacobianOf(const double* xs, const double* ys, const double* values, const double* powers, std::size_t n,
                const MoffatPsf::Parameters& p, double c, double s, double* out) noexcept {
    JacobianRows(xs, ys, values, powers, n, p[0], p[1], p[2], p[3], p[4], p[5], c, s, out, out + n, out + 2 * n,
                 out + 3 * n, out + 4 * n, out + 5 * n);
}

} // namespace

bool MoffatPsf::Solve(Parameters& p, std::span<const double> xs, std::span<const double> ys,
                      std::span<const double> values, double box) {
    std::vector<double> powers;
    std::vector<double> trialPowers;
    SolveKeepingPowers(p, xs, ys, values, box, powers, trialPowers);
    return true;
}

namespace {

// MoffatPsf::Solve, leaving in `powers` each sample's t^-beta at the parameters it gives; `trialPowers` is room
// for those of a trial step. Both are resized to the samples.
void SolveKeepingPowers(MoffatPsf::Parameters& p, std::span<const double> xs, std::span<const double> ys,
                        std::span<const double> values, double box, std::vector<double>& powers,
                        std::vector<double>& trialPowers) {
    using NormalMatrix = MoffatPsf::NormalMatrix;
    using Vector7 = MoffatPsf::Vector7;
    using Parameters = MoffatPsf::Parameters;
    const double offsetLimit = box * 0.5;
    const double widthLimit = box * std::sqrt(2.0) * 0.5;
    double lambda = 0.001;
    // The powers of the current parameters and of the trial ones; an accepted trial swaps them.
    powers.resize(values.size());
    trialPowers.resize(values.size());
    double cost = CostKeepingPowers(p, xs, ys, values, powers.data());

    const std::size_t n = values.size();
    std::vector<double> columns(6 * n);
    for (int round = 0; round < kMaxSteps; ++round) {
        NormalMatrix normal{};
        Vector7 gradient{};
        JacobianOf(xs.data(), ys.data(), values.data(), powers.data(), n, p, std::cos(p[6]), std::sin(p[6]),
                   columns.data());
        for (std::size_t i = 0; i < n; ++i) {
            const Vector7 j = {powers[i],     1.0,           columns[i],        columns[n + i],
                               columns[2 * n + i], columns[3 * n + i], columns[4 * n + i]};
            const double r = columns[5 * n + i];
            for (int row = 0; row < 7; ++row) {
                gradient[row] += r * j[row];
                for (int col = row; col < 7; ++col)
                    normal[row][col] += j[row] * j[col];
            }
        }
        for (int row = 1; row < 7; ++row) {
            for (int col = 0; col < row; ++col)
                normal[row][col] = normal[col][row];
        }

        bool accepted = false;
        while (lambda < 1e10) {
            const std::optional<Vector7> step = MoffatPsf::SolveDamped(normal, gradient, lambda);
            if (!step) {
                lambda *= 10;
                continue;
            }
            Parameters trial;
            for (int k = 0; k < 7; ++k)
                trial[k] = p[k] + (*step)[k];
            trial[0] = std::max(0.0, trial[0]);
            trial[2] = std::clamp(trial[2], -offsetLimit, offsetLimit);
            trial[3] = std::clamp(trial[3], -offsetLimit, offsetLimit);
            trial[4] = std::clamp(std::fabs(trial[4]), 0.05, widthLimit);
            trial[5] = std::clamp(std::fabs(trial[5]), 0.05, widthLimit);
            const double trialCost = CostKeepingPowers(trial, xs, ys, values, trialPowers.data());
            if (!(trialCost < cost)) {
                lambda *= 10;
                continue;
            }
            p = trial;
            powers.swap(trialPowers);
            if (cost * 1e-10 >= cost - trialCost)
                return;
            lambda = std::max(1e-9, lambda / 10);
            cost = trialCost;
            accepted = true;
            break;
        }
        if (!accepted)
            return;
    }
}

} // namespace

std::optional<MoffatPsf::Vector7> MoffatPsf::SolveDamped(const NormalMatrix& normal, const Vector7& gradient,
                                                         double lambda) {
    std::array<std::array<double, 8>, 7> aug;
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 7; ++col)
            aug[row][col] = normal[row][col];
        aug[row][7] = gradient[row];
        aug[row][row] += std::max(1e-12, aug[row][row]) * lambda;
    }
    for (int i = 0; i < 7; ++i) {
        int pivot = i;
        double best = std::fabs(aug[i][i]);
        for (int row = i + 1; row < 7; ++row) {
            const double candidate = std::fabs(aug[row][i]);
            if (candidate > best) {
                best = candidate;
                pivot = row;
            }
        }
        if (best < 1e-300)
            return std::nullopt;
        if (pivot != i)
            std::swap(aug[pivot], aug[i]);
        for (int row = 0; row < 7; ++row) {
            if (row == i)
                continue;
            const double f = aug[row][i] / aug[i][i];
            if (f == 0)
                continue;
            for (int col = i; col < 8; ++col)
                aug[row][col] -= f * aug[i][col];
        }
    }
    Vector7 step;
    for (int row = 0; row < 7; ++row)
        step[row] = aug[row][7] / aug[row][row];
    return step;
}

std::optional<MoffatPsf::FitResult> MoffatPsf::Fit(const Plane& plane, double x, double y, double size,
                                                   double background, double saturation) {
    Samples samples;
    return FitWith(plane, x, y, size, background, saturation, samples);
}

std::optional<MoffatPsf::Result> MoffatPsf::Measure(const FitsImage& image, std::span<const Star> stars,
                                                    double saturation) {
    Plane plane;
    double scale = 1;
    if (image.Mosaic && image.MosaicWidth > 0) {
        plane.Pixels = std::span<const float>(image.Mosaic->data(), image.Mosaic->size());
        plane.Width = image.MosaicWidth;
        plane.Height = static_cast<std::int32_t>(image.Mosaic->size() / static_cast<std::size_t>(image.MosaicWidth));
        plane.GreenParity = image.Header ? GreenParity(*image.Header, plane.Height) : GreenParity({}, plane.Height);
        plane.IsMosaic = true;
        scale = 2;
    } else {
        plane.Pixels = std::span<const float>(image.Pixels.data(), image.Pixels.size());
        plane.Width = image.Width;
        plane.Height = image.Height;
        // A plane shorter than its stated size (only a header was read) has nothing to fit.
        if (static_cast<std::size_t>(std::max(plane.Width, 0)) * static_cast<std::size_t>(std::max(plane.Height, 0)) >
            plane.Pixels.size())
            return std::nullopt;
    }
    if (plane.Width <= 0 || plane.Height <= 0)
        return std::nullopt;

    const std::size_t count = stars.size();
    const std::size_t stride = std::max<std::size_t>(1, (count + kMaxFits - 1) / kMaxFits);
    const std::size_t fitted = (count + stride - 1) / stride;
    // The fits are independent: each writes its own slot, and the slots are read in star order afterwards, so the
    // result does not depend on how the range is split between threads. Each block of stars reuses one set of
    // sample lists.
    std::vector<std::optional<FitResult>> fits(fitted);
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, fitted, kFitsPerBlock), [&](const tbb::blocked_range<std::size_t>& range) {
            Samples samples;
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
                const Star& star = stars[k * stride];
                const double x = scale * star.X + (scale - 1) * 0.5;
                const double y = (scale - 1) * 0.5 + scale * star.Y;
                fits[k] = FitWith(plane, x, y, scale * star.Diameter, star.Background, saturation, samples);
            }
        });

    std::vector<double> fwhms;
    std::vector<double> eccentricities;
    fwhms.reserve(fitted);
    eccentricities.reserve(fitted);
    for (const std::optional<FitResult>& fit : fits) {
        if (!fit)
            continue;
        const double a = fit->MajorFwhm;
        const double b = fit->MinorFwhm;
        fwhms.push_back(std::sqrt(a * b) / scale);
        eccentricities.push_back(std::sqrt(1 - b * b / (a * a)));
    }
    if (fwhms.size() < static_cast<std::size_t>(kMinFits))
        return std::nullopt;
    Result result;
    result.Fits = static_cast<std::int32_t>(fwhms.size());
    result.Fwhm = Stats::Median(std::span<double>(fwhms));
    result.Eccentricity = Stats::Median(std::span<double>(eccentricities));
    return result;
}

} // namespace vantorel
