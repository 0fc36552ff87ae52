/*
 * Builds what the batch view-model tests feed in: FITS-style headers joined with operator+, frame
 * rows made from them, and small service records. A TestNight turns each header into a
 * FrameResult, wraps it in a FrameRow and keeps a shared reference, so a row lives at least as
 * long as the night holds it. Add is the single way in; AddMany only works out paths and times and
 * calls it.
 */
#pragma once

#include "engine/FrameResult.h"
#include "sessions/BatchGroup.h"
#include "sessions/FrameRow.h"
#include "sessions/ServiceRecords.h"

#include <QList>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

using HeaderEntries = std::vector<std::pair<std::string, std::string>>;

// Argument lookup cannot find this operator, because HeaderEntries is only an alias of a std type,
// so callers need a using directive for this namespace. Entries keep their order, left side first.
inline HeaderEntries operator+(HeaderEntries a, const HeaderEntries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rigs, sites and a target as capture programs write them.
inline const HeaderEntries RigA = {{"TELESCOP", "Esprit 100"}, {"INSTRUME", "ZWO ASI2600MM Pro"},
                                   {"FOCALLEN", "550"},        {"XPIXSZ", "3.76"},
                                   {"NAXIS1", "6248"},         {"NAXIS2", "4176"},
                                   {"XBINNING", "1"}};
inline const HeaderEntries RigB = {{"TELESCOP", "RedCat 51"}, {"INSTRUME", "ZWO ASI294MC"}, {"FOCALLEN", "250"},
                                   {"XPIXSZ", "4.63"},        {"NAXIS1", "4144"},           {"NAXIS2", "2822"},
                                   {"XBINNING", "1"}};
inline const HeaderEntries Backyard = {{"OBSERVAT", "Backyard Obs"}, {"SITELAT", "52.2297"}, {"SITELONG", "21.0122"}};
inline HeaderEntries Sky(const std::string& object, const std::string& ra, const std::string& dec) {
    return {{"OBJECT", object}, {"RA", ra}, {"DEC", dec}};
}

// A synthetic night: frame rows made from results with chosen headers, owned here and handed out as shared rows.
class TestNight {
public:
    std::shared_ptr<FrameRow> Add(const std::string& path, const HeaderEntries& header,
                                  const std::string& dateObs = std::string(), const std::string& verdict = "unknown") {
        FrameResult result;
        result.Path = path;
        result.ImageType = "LIGHT";
        result.Verdict = verdict;
        // The size grows by one per row, from 1000, so the frames of a night differ in size, while
        // a second night filled in the same order gets the same sizes again.
        result.FileSize = 1000 + static_cast<std::int64_t>(m_rows.size());
        for (const auto& [key, value] : header)
            result.Header->Set(key, value);
        if (const std::string* object = result.Header->Find("OBJECT"))
            result.Object = *object;
        if (!dateObs.empty()) {
            result.DateObs = dateObs;
            result.Header->Set("DATE-OBS", dateObs);
        }
        // The deleter posts the deletion to the event loop, so a row outlives its last reference
        // until events are processed; a test that watches for its end must keep the loop running.
        auto row = std::shared_ptr<FrameRow>(new FrameRow(std::move(result)), [](FrameRow* r) { r->deleteLater(); });
        m_rows.push_back(row);
        return row;
    }
    // `count` frames one minute apart from `firstMinute` past 21:00.
    void AddMany(int count, const std::string& name, const HeaderEntries& header, int firstMinute = 0,
                 const std::string& verdict = "unknown") {
        for (int i = 0; i < count; ++i) {
            // Minute 75 gives 22:15. Keep firstMinute + count at 180 or less, since hour 24 would
            // follow 23:59.
            const int minute = firstMinute + i;
            Add("/night/" + name + "_" + std::to_string(i) + ".fits", header,
                "2024-01-15T" + TwoDigits(21 + minute / 60) + ":" + TwoDigits(minute % 60) + ":00", verdict);
        }
    }
    const std::vector<std::shared_ptr<FrameRow>>& Rows() const { return m_rows; }
    // The pointers are borrowed: they hold only while the night or someone else shares the rows.
    QList<FrameRow*> Raw() const {
        QList<FrameRow*> rows;
        for (const auto& row : m_rows)
            rows.append(row.get());
        return rows;
    }

private:
    static std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    std::vector<std::shared_ptr<FrameRow>> m_rows;
};

inline Location MakeLocation(std::int64_t id, const QString& name, double lat = 0, double lon = 0) {
    Location location;
    location.Id = id;
    location.Name = name;
    location.Latitude = lat;
    location.Longitude = lon;
    return location;
}

inline Equipment MakeEquipment(std::int64_t id, const QString& name) {
    Equipment equipment;
    equipment.Id = id;
    equipment.Name = name;
    return equipment;
}

inline Project MakeProject(std::int64_t id, const QString& name, bool collaboration = false,
                           QList<std::int64_t> mosaicIds = {}) {
    Project project;
    project.Id = id;
    project.Name = name;
    project.Collaboration = collaboration;
    project.MosaicIds = std::move(mosaicIds);
    return project;
}

} // namespace vantorel::testing
