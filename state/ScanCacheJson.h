#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FrameResult.h"

#include <memory>
#include <string>
#include <string_view>

// The JSON forms of the scan cache's rows: a frame's result and its header, both compact.
namespace vantorel::ScanCacheJson {

// The result record: every field of FrameResult that the cache keeps, keyed by its declared name in declaration
// order, absent values as null, NaN and the infinities as the strings "NaN", "Infinity" and "-Infinity". The
// computed FwhmArcsec and IsLightFrame are written too. Path, Header, Stars, BackgroundMap, RejectedFor, Unusable
// and FileSize are not part of it (the cache keeps the header and the blobs in their own columns).
std::string WriteResult(const FrameResult& result);

// The header dictionary as one object, in the dictionary's order.
std::string WriteHeader(const HeaderDictionary& header);

// Reads a result record. Keys match exactly; unknown keys are ignored; a missing key leaves the field at its
// default. FwhmArcsec and IsLightFrame are ignored; Verdict, Reasons and Warnings are checked but come back as
// "unknown" and empty lists. Throws InvalidDataException for text that is not JSON, a top-level value that is not
// an object (null included) or a value of the wrong kind.
FrameResult ReadResult(std::string_view json);

// Reads a header object into a dictionary whose keys compare ignoring case; a JSON null gives an empty one.
// Throws InvalidDataException for anything else that is not an object of texts.
std::shared_ptr<HeaderDictionary> ReadHeader(std::string_view json);

} // namespace vantorel::ScanCacheJson
