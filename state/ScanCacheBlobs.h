#pragma once

#include "engine/Grid.h"
#include "engine/Star.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The scan cache's binary columns, little-endian.
namespace vantorel::ScanCacheBlobs {

// The most stars a row keeps.
constexpr std::size_t MaxStars = 1000;
// Bytes per star: twelve 32-bit floats and one flag byte.
constexpr std::size_t StarBytes = 49;

// The star count as a signed 32-bit integer, then per star X, Y, Flux, SemiMajor, SemiMinor, Elongation,
// Diameter, Background, WeightedEllip, WeightedAngle, PsfFwhm, ApertureFlux as 32-bit floats and Saturated as one
// byte. More than MaxStars stars keep the MaxStars with the highest Flux, brightest first (equal fluxes keep their
// order); fewer are stored in their own order.
std::string EncodeStars(std::span<const Star> stars);
// Throws InvalidDataException for a negative count or a blob shorter than its count says.
std::vector<Star> DecodeStars(std::span<const unsigned char> blob);

// Rows and Cols as signed 32-bit integers, then the grid's values as 32-bit floats in row-major order.
std::string EncodeGrid(const Grid& grid);
// Reads Rows x Cols floats; throws InvalidDataException for negative sizes or a blob shorter than they say.
Grid DecodeGrid(std::span<const unsigned char> blob);

} // namespace vantorel::ScanCacheBlobs
