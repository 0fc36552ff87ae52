/*
 * Writes frame results and headers as JSON text and reads them back. One table, kFields, drives
 * both directions for results: each entry pairs a key with a function that writes the value and
 * one that reads or merely checks it. Writing walks the table in order, while reading walks the
 * parsed document and looks each key up in an index built over the same table. The value functions
 * are overloads chosen by the C++ type of the field, so a field of a type already handled needs
 * only a table entry. Bad input of any kind leaves the readers as InvalidDataException.
 */
#include "state/ScanCacheJson.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantorel::ScanCacheJson {

namespace {

using Json = nlohmann::ordered_json;

// --- values -> JSON -------------------------------------------------------------------------------------------

void WriteValue(JsonWriter& w, double v) {
    w.Double(v);
}
void WriteValue(JsonWriter& w, const std::optional<double>& v) {
    w.Double(v);
}
void WriteValue(JsonWriter& w, std::int32_t v) {
    w.Int(v);
}
void WriteValue(JsonWriter& w, const std::optional<std::int32_t>& v) {
    w.Int(v);
}
void WriteValue(JsonWriter& w, bool v) {
    w.Bool(v);
}
void WriteValue(JsonWriter& w, const std::string& v) {
    w.String(v);
}
void WriteValue(JsonWriter& w, const std::optional<std::string>& v) {
    w.String(v);
}
void WriteValue(JsonWriter& w, const std::vector<std::string>& v) {
    w.BeginArray();
    for (const auto& s : v)
        w.String(s);
    w.EndArray();
}
template <typename T>
void WriteArray(JsonWriter& w, const std::vector<T>& values) {
    w.BeginArray();
    for (const T& value : values) {
        // The choice is made at compile time: doubles keep their fraction, and other element
        // types, such as the star counts of a field map, go out as integers.
        if constexpr (std::is_same_v<T, double>)
            w.Double(value);
        else
            w.Int(value);
    }
    w.EndArray();
}
void WriteValue(JsonWriter& w, const std::optional<std::vector<double>>& v) {
    // An absent list becomes null and an empty one becomes [], and the matching ReadValue keeps
    // the two apart.
    if (!v)
        w.Null();
    else
        WriteArray(w, *v);
}
void WriteValue(JsonWriter& w, const std::optional<FieldShape>& v) {
    if (!v) {
        w.Null();
        return;
    }
    w.BeginObject();
    // These key names are spelled out again in the matching ReadValue. A name changed in one place
    // only would be ignored on reading and leave that member at its default.
    w.Key("Cols").Int(v->Cols);
    w.Key("Rows").Int(v->Rows);
    w.Key("Fwhm");
    WriteArray(w, v->Fwhm);
    w.Key("E1");
    WriteArray(w, v->E1);
    w.Key("E2");
    WriteArray(w, v->E2);
    w.Key("Count");
    WriteArray(w, v->Count);
    w.EndObject();
}
void WriteValue(JsonWriter& w, const std::optional<PlateSolution>& v) {
    if (!v) {
        w.Null();
        return;
    }
    w.BeginObject();
    w.Key("RaDeg").Double(v->RaDeg);
    w.Key("DecDeg").Double(v->DecDeg);
    w.Key("PixelScaleArcsec").Double(v->PixelScaleArcsec);
    w.Key("RotationDeg").Double(v->RotationDeg);
    w.Key("FovWidthDeg").Double(v->FovWidthDeg);
    w.Key("FovHeightDeg").Double(v->FovHeightDeg);
    w.Key("Matched").Int(v->Matched);
    w.Key("SensorWidth").Int(v->SensorWidth);
    w.Key("SensorHeight").Int(v->SensorHeight);
    w.Key("CdXX").Double(v->CdXX);
    w.Key("CdXY").Double(v->CdXY);
    w.Key("CdYX").Double(v->CdYX);
    w.Key("CdYY").Double(v->CdYY);
    // Derived from the solution rather than stored in it; the reader checks its kind and then
    // drops it.
    w.Key("HasWcs").Bool(v->HasWcs());
    w.EndObject();
}

// --- JSON -> values -------------------------------------------------------------------------------------------

[[noreturn]] void WrongKind(const char* expected) {
    throw InvalidDataException(std::string("expected ") + expected);
}

// Accepts integers as well as fractions, plus the three strings that stand for values JSON numbers
// cannot express. The match is exact, so "nan" or "1.5" in quotes is refused.
double ReadDouble(const Json& v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (s == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    }
    WrongKind("a number");
}

// Accepts whole numbers that fit and refuses the rest without rounding or clamping. 2147483647
// passes, while 2147483648 and 5.0 both fall through to WrongKind, the latter because the parser
// holds it as a double.
std::int32_t ReadInt32(const Json& v) {
    // Must come before the is_number_integer test, which is also true for unsigned values: a
    // number above the signed 64-bit range would otherwise be converted to a wrong signed one.
    if (v.is_number_unsigned()) {
        const auto value = v.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return static_cast<std::int32_t>(value);
    } else if (v.is_number_integer()) {
        const auto value = v.get<std::int64_t>();
        if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(value);
    } else if (v.is_number_float() && v.get<double>() == 0 && std::signbit(v.get<double>())) {
        return 0; // a bare -0, which Parse reads as a double
    }
    WrongKind("a 32-bit integer");
}

// The reference points into the parsed document, so it must not outlive that document.
const std::string& ReadString(const Json& v) {
    if (!v.is_string())
        WrongKind("a string");
    return v.get_ref<const std::string&>();
}

void ReadValue(const Json& v, double& out) {
    out = ReadDouble(v);
}
void ReadValue(const Json& v, std::optional<double>& out) {
    // Only null means absent. A value of the wrong kind still throws rather than being taken for a
    // missing one.
    out = v.is_null() ? std::nullopt : std::optional<double>(ReadDouble(v));
}
void ReadValue(const Json& v, std::int32_t& out) {
    out = ReadInt32(v);
}
void ReadValue(const Json& v, std::optional<std::int32_t>& out) {
    out = v.is_null() ? std::nullopt : std::optional<std::int32_t>(ReadInt32(v));
}
void ReadValue(const Json& v, bool& out) {
    if (!v.is_boolean())
        WrongKind("true or false");
    out = v.get<bool>();
}
void ReadValue(const Json& v, std::string& out) {
    // A null text reads as empty: the only plain text the record carries (Path) is replaced on reading anyway.
    out = v.is_null() ? std::string() : ReadString(v);
}
void ReadValue(const Json& v, std::optional<std::string>& out) {
    out = v.is_null() ? std::nullopt : std::optional<std::string>(ReadString(v));
}
void ReadValue(const Json& v, std::vector<std::string>& out) {
    // Cleared first, so null gives an empty list whatever the target held before.
    out.clear();
    if (v.is_null())
        return;
    if (!v.is_array())
        WrongKind("an array of strings");
    out.reserve(v.size());
    for (const auto& item : v)
        out.push_back(ReadString(item));
}
// Fills a plain list, for which null and [] both mean empty. A caller that must tell them apart,
// like the optional overload below, tests for null before calling.
void ReadDoubles(const Json& v, std::vector<double>& out) {
    out.clear();
    if (v.is_null())
        return;
    if (!v.is_array())
        WrongKind("an array of numbers");
    out.reserve(v.size());
    for (const auto& item : v)
        out.push_back(ReadDouble(item));
}
void ReadValue(const Json& v, std::optional<std::vector<double>>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    out.emplace();
    ReadDoubles(v, *out);
}
void ReadValue(const Json& v, std::optional<FieldShape>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    if (!v.is_object())
        WrongKind("a field-map object");
    // Filled as a local and moved out only after every key has been read, so an exception part-way
    // leaves the target as it was. Unknown keys are skipped and missing ones keep their defaults.
    FieldShape shape;
    for (const auto& [key, item] : v.items()) {
        if (key == "Cols")
            shape.Cols = ReadInt32(item);
        else if (key == "Rows")
            shape.Rows = ReadInt32(item);
        else if (key == "Fwhm")
            ReadDoubles(item, shape.Fwhm);
        else if (key == "E1")
            ReadDoubles(item, shape.E1);
        else if (key == "E2")
            ReadDoubles(item, shape.E2);
        else if (key == "Count") {
            shape.Count.clear();
            // Goes on to the next key of the field map, leaving the counts empty.
            if (item.is_null())
                continue;
            if (!item.is_array())
                WrongKind("an array of integers");
            shape.Count.reserve(item.size());
            for (const auto& count : item)
                shape.Count.push_back(ReadInt32(count));
        }
    }
    out = std::move(shape);
}
void ReadValue(const Json& v, std::optional<PlateSolution>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    if (!v.is_object())
        WrongKind("a plate-solution object");
    // Built aside like the field map above and assigned at the end, so the target never holds half
    // a solution.
    PlateSolution plate;
    for (const auto& [key, item] : v.items()) {
        if (key == "RaDeg")
            plate.RaDeg = ReadDouble(item);
        else if (key == "DecDeg")
            plate.DecDeg = ReadDouble(item);
        else if (key == "PixelScaleArcsec")
            plate.PixelScaleArcsec = ReadDouble(item);
        else if (key == "RotationDeg")
            plate.RotationDeg = ReadDouble(item);
        else if (key == "FovWidthDeg")
            plate.FovWidthDeg = ReadDouble(item);
        else if (key == "FovHeightDeg")
            plate.FovHeightDeg = ReadDouble(item);
        else if (key == "Matched")
            plate.Matched = ReadInt32(item);
        else if (key == "SensorWidth")
            plate.SensorWidth = ReadInt32(item);
        else if (key == "SensorHeight")
            plate.SensorHeight = ReadInt32(item);
        else if (key == "CdXX")
            plate.CdXX = ReadDouble(item);
        else if (key == "CdXY")
            plate.CdXY = ReadDouble(item);
        else if (key == "CdYX")
            plate.CdYX = ReadDouble(item);
        else if (key == "CdYY")
            plate.CdYY = ReadDouble(item);
        else if (key == "HasWcs") {
            bool ignored = false; // computed from the other keys
            ReadValue(item, ignored);
        }
    }
    out = plate;
}

// --- the record's keys ----------------------------------------------------------------------------------------

struct FieldCodec {
    // Views a string literal in the table below, so it stays valid for the whole run and can also
    // serve as a key in the lookup map.
    std::string_view Key;
    // Plain function pointers, so an entry can hold a template instance or a lambda without
    // captures.
    void (*Write)(JsonWriter&, const FrameResult&);
    void (*Read)(FrameResult&, const Json&);
};

// Makes one writer per FrameResult member, with the member's type picking the WriteValue overload.
// An overload for a new type has to be declared above this template, because the call looks among
// the functions already declared here.
template <auto Member>
void WriteMember(JsonWriter& w, const FrameResult& r) {
    WriteValue(w, r.*Member);
}

// The reading twin of WriteMember, bound by the same rule on where its overloads are declared.
template <auto Member>
void ReadMember(FrameResult& r, const Json& v) {
    ReadValue(v, r.*Member);
}

// A value written for readers of the record but taken from elsewhere when read: its kind is still checked.
template <typename T>
void CheckOnly(FrameResult&, const Json& v) {
    // T decides what is accepted: with std::optional<double> null passes, with bool it is refused.
    // The value itself is thrown away and the FrameResult is not touched.
    T ignored{};
    ReadValue(v, ignored);
}

// The one name gives both the JSON key and the member, so the two cannot drift apart. It also
// means that renaming a member renames its key: records written earlier then carry an unknown key,
// which is ignored, and the member reads back at its default.
#define VANTOREL_FIELD(name)                                                                                           \
    FieldCodec {                                                                                                       \
#name, &WriteMember < &FrameResult::name>, &ReadMember < &FrameResult::name>                                   \
    }

// Declaration order of FrameResult: the key order of the record.
const std::array kFields = {
    VANTOREL_FIELD(Path),
    VANTOREL_FIELD(NStars),
    VANTOREL_FIELD(UnsaturatedStars),
    VANTOREL_FIELD(MedianFwhm),
    VANTOREL_FIELD(PsfFwhm),
    VANTOREL_FIELD(MoffatFwhm),
    VANTOREL_FIELD(MoffatEccentricity),
    VANTOREL_FIELD(AnalysisBin),
    VANTOREL_FIELD(Measured),
    VANTOREL_FIELD(MedianHfr),
    VANTOREL_FIELD(HfrStDev),
    VANTOREL_FIELD(HfrStars),
    VANTOREL_FIELD(CoherentEllip),
    VANTOREL_FIELD(PixelScale),
    FieldCodec{"FwhmArcsec", [](JsonWriter& w, const FrameResult& r) { w.Double(r.FwhmArcsec()); },
               &CheckOnly<std::optional<double>>},
    VANTOREL_FIELD(TrailAngle),
    VANTOREL_FIELD(GhostStrength),
    VANTOREL_FIELD(GhostDx),
    VANTOREL_FIELD(GhostDy),
    VANTOREL_FIELD(SmearEllip),
    VANTOREL_FIELD(SmearAngle),
    VANTOREL_FIELD(SmearNoise),
    VANTOREL_FIELD(TailShift),
    VANTOREL_FIELD(TailDx),
    VANTOREL_FIELD(TailDy),
    VANTOREL_FIELD(StreakExcess),
    VANTOREL_FIELD(StreakZ),
    VANTOREL_FIELD(StreakDx),
    VANTOREL_FIELD(StreakDy),
    VANTOREL_FIELD(StreakLength),
    VANTOREL_FIELD(ShapeSignature),
    VANTOREL_FIELD(ShapeNoise),
    VANTOREL_FIELD(ShapeDeviation),
    VANTOREL_FIELD(WingShare),
    VANTOREL_FIELD(WingRatio),
    VANTOREL_FIELD(Field),
    VANTOREL_FIELD(WEllipMedian),
    VANTOREL_FIELD(FieldRotation),
    VANTOREL_FIELD(NShapeStars),
    VANTOREL_FIELD(SkyLevel),
    VANTOREL_FIELD(Pedestal),
    VANTOREL_FIELD(SkyNoise),
    VANTOREL_FIELD(Error),
    VANTOREL_FIELD(Instrument),
    VANTOREL_FIELD(Object),
    VANTOREL_FIELD(Filter),
    VANTOREL_FIELD(ExpTime),
    VANTOREL_FIELD(DateObs),
    VANTOREL_FIELD(PierSide),
    VANTOREL_FIELD(Altitude),
    VANTOREL_FIELD(Airmass),
    VANTOREL_FIELD(Plate),
    VANTOREL_FIELD(PlateVersion),
    VANTOREL_FIELD(ImageType),
    VANTOREL_FIELD(Width),
    VANTOREL_FIELD(Height),
    VANTOREL_FIELD(BitDepth),
    FieldCodec{"Verdict", &WriteMember<&FrameResult::Verdict>, &CheckOnly<std::optional<std::string>>},
    FieldCodec{"Reasons", &WriteMember<&FrameResult::Reasons>, &CheckOnly<std::vector<std::string>>},
    FieldCodec{"Warnings", &WriteMember<&FrameResult::Warnings>, &CheckOnly<std::vector<std::string>>},
    VANTOREL_FIELD(FwhmRatio),
    VANTOREL_FIELD(HaloSpread),
    VANTOREL_FIELD(HaloRatio),
    VANTOREL_FIELD(HaloGlow),
    VANTOREL_FIELD(HaloGlowRatio),
    VANTOREL_FIELD(RigFwhmRatio),
    VANTOREL_FIELD(StarRatio),
    VANTOREL_FIELD(CloudGlow),
    VANTOREL_FIELD(Transparency),
    VANTOREL_FIELD(TransparencyLoss),
    VANTOREL_FIELD(SkyRatio),
    VANTOREL_FIELD(SkyNoiseRatio),
    VANTOREL_FIELD(SessionSize),
    VANTOREL_FIELD(SessionUnchecked),
    VANTOREL_FIELD(CloudUnchecked),
    VANTOREL_FIELD(BackgroundNoise),
    VANTOREL_FIELD(CnnBadFraction),
    VANTOREL_FIELD(CnnMeanBadProb),
    VANTOREL_FIELD(CnnPatches),
    VANTOREL_FIELD(CnnVerdict),
    VANTOREL_FIELD(CnnModel),
    VANTOREL_FIELD(CnnStretch),
    FieldCodec{"IsLightFrame", [](JsonWriter& w, const FrameResult& r) { w.Bool(r.IsLightFrame()); }, &CheckOnly<bool>},
};

#undef VANTOREL_FIELD

// A key added or dropped by accident stops the build here; a deliberate change has to update the
// number too.
static_assert(kFields.size() == 83, "the record has 83 keys");

// Built once on first use, and the language makes that initialisation safe between threads. The
// pointers stay valid because kFields is a constant array that is never moved, and the map is only
// read afterwards.
const std::unordered_map<std::string_view, const FieldCodec*>& FieldsByKey() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const FieldCodec*> map;
        for (const auto& field : kFields)
            map.emplace(field.Key, &field);
        return map;
    }();
    return table;
}

// The text with every bare "-0" number (no fraction, no exponent) written "-0.0". nlohmann reads a bare -0 as the
// integer 0 and loses the sign the writer kept, so a negative zero read back from the cache would print as 0.
std::string KeepNegativeZeros(std::string_view text) {
    std::string out;
    // Each rewrite turns two characters into four, so the spare 16 cover eight negative zeros
    // before the string has to grow.
    out.reserve(text.size() + 16);
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out.push_back(c);
        if (inString) {
            // Copies an escaped character along with its backslash, so that \" does not end the
            // string and text inside it is left alone.
            if (c == '\\' && i + 1 < text.size())
                out.push_back(text[++i]);
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
            // Looks at the character after the zero. In [-0,-0.5] the first number is followed by
            // a comma and becomes -0.0, while the second is followed by a point and stays as it
            // is.
            const std::size_t after = i + 2;
            const bool bare =
                after >= text.size() || !(text[after] == '.' || text[after] == 'e' || text[after] == 'E' ||
                                          (text[after] >= '0' && text[after] <= '9'));
            if (bare) {
                out.append("0.0");
                // Skips the original zero, which the appended text already contains.
                ++i;
            }
        }
    }
    return out;
}

Json Parse(std::string_view text) {
    try {
        // A quick test that spares most of the work when no rewrite can be needed. It may also
        // match inside a string, such as the date 2024-01-02; the copy then comes out unchanged.
        if (text.find("-0") != std::string_view::npos) {
            const std::string kept = KeepNegativeZeros(text);
            // The parsed document owns its strings, so the rewritten text may go away on return.
            return Json::parse(kept.begin(), kept.end());
        }
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // Translated so that callers have one exception type to handle for bad cache text.
        throw InvalidDataException(std::string("Not valid JSON: ") + e.what());
    }
}

} // namespace

std::string WriteResult(const FrameResult& result) {
    JsonWriter w(JsonStyle::CacheRecord);
    w.BeginObject();
    // Each Write must emit exactly one value, since the key has just been written. Absent fields
    // are written as null rather than left out, so the set of keys is the same for every record.
    for (const auto& field : kFields) {
        w.Key(field.Key);
        field.Write(w, result);
    }
    w.EndObject();
    return w.Take();
}

std::string WriteHeader(const HeaderDictionary& header) {
    JsonWriter w(JsonStyle::CacheRecord);
    w.BeginObject();
    for (const auto& [key, value] : header)
        w.Key(key).String(value);
    w.EndObject();
    return w.Take();
}

FrameResult ReadResult(std::string_view json) {
    const Json document = Parse(json);
    if (!document.is_object())
        throw InvalidDataException("A cached result must be a JSON object");
    FrameResult result;
    const auto& byKey = FieldsByKey();
    // Follows the document's order, not the table's. That is harmless because each Read touches at
    // most its own member.
    for (const auto& [key, value] : document.items()) {
        const auto found = byKey.find(key);
        if (found == byKey.end())
            continue;
        try {
            found->second->Read(result, value);
        } catch (const InvalidDataException& e) {
            // Puts the record's key in front of the reason. If IsLightFrame holds 1, the message
            // names that key and says that true or false was expected.
            throw InvalidDataException("Cached result key " + key + ": " + e.what());
        } catch (const nlohmann::json::exception& e) {
            throw InvalidDataException("Cached result key " + key + ": " + e.what());
        }
    }
    // Set after the loop so that the outcome is the same whether the record carried these three
    // keys or not.
    result.Verdict = "unknown";
    result.Reasons.clear();
    result.Warnings.clear();
    return result;
}

std::shared_ptr<HeaderDictionary> ReadHeader(std::string_view json) {
    const Json document = Parse(json);
    auto header = std::make_shared<HeaderDictionary>();
    // Tested before the object check, which would refuse null; ReadResult has no such exception.
    if (document.is_null())
        return header;
    if (!document.is_object())
        throw InvalidDataException("A cached header must be a JSON object");
    for (const auto& [key, value] : document.items()) {
        // Keeps the key with an empty text instead of dropping it. Numbers and booleans are not
        // converted to text but refused below, and the partly filled dictionary is then discarded.
        if (value.is_null())
            header->Set(key, std::string());
        else if (value.is_string())
            header->Set(key, value.get<std::string>());
        else
            throw InvalidDataException("Cached header value of " + key + " is not a string");
    }
    return header;
}

} // namespace vantorel::ScanCacheJson
